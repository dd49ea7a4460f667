/* kalvo-render: renders one public clip of a project to a WAV file through the processor path.
 *
 *   kalvo-render PROJECT CLIP SECONDS OUT.wav [--rate R] [--block N] [--script FILE]
 *                [--no-play]
 *
 * It opens the project folder, printing each of its diagnostics (severity, code and text) to
 * standard error, so that a clip the project leaves out says why; finds the public clip named
 * CLIP, creates a processor that listens for voices, prepares and binds the document's program,
 * starts one voice of the clip and renders SECONDS of audio in blocks of N frames (512 by
 * default; the last block is shorter) at R Hz (48000 by default). After every block it polls the
 * controller and prints each voice event and runtime report with the frame the block started
 * at. The output is a standard WAV file of stereo 32-bit float samples, interleaved
 * (WAVE_FORMAT_IEEE_FLOAT with the 18-byte format chunk and a fact chunk).
 *
 * Streamed clips play the start of their asset from memory and the rest from a stream lane that
 * the library's stream worker fills from disk in real time; the render side never waits for it,
 * as it must not on an audio thread, so audio that is not there in time plays as silence and the
 * controller reports it (a report of kind 6, "... too slowly ..."). The interface tells a host no
 * more than that, so the render goes as fast as it can until such a report arrives, and then
 * starts over with a new processor, paced at 32 times real time, and again at 8, 2 and 1 times
 * while it still falls behind, so that the WAV holds what a device would play; only the lines of
 * the render that is kept are printed. A project that streams nothing renders once, unpaced.
 *
 * With `--script FILE` (and `-` for CLIP) a host script says which voices start, with which
 * inputs, and when their inputs change and they stop; its format is described at
 * `read_script` below.
 *
 * Then, unless --no-play is given or a script renders, it plays the clip on the default output
 * device: it opens the device at the device's own rate, loads the document onto it, starts one
 * voice of the clip and polls the device until the voice has ended, printing the device's voice
 * events. A voice that outlasts what was rendered is stopped there. Without an output device it
 * says that it wrote the WAV only and exits with status 0. Any other failure exits with status 1
 * and the result's name, after releasing what it made. */
#define _POSIX_C_SOURCE 200809L
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "kalvo/kalvo.h"

#define CHANNELS 2u

static uint64_t current_frame = 0;
/* The frame of the block after which the rendered voice ended, when it did. */
static int render_voice_ended = 0;
static uint64_t render_end_frame = 0;

/* Set while the clip plays on the device, whose reports have no render frame. */
static int on_device = 0;

/* Where the render's lines go: standard output, or the buffer of a render that may be started
 * over. */
static FILE* log_out = NULL;
/* Set by a report that a streamed clip fell behind during the render. */
static int stream_fell_behind = 0;

static void print_report(const kalvo_runtime_report* report, void* user) {
    (void)user;
    if (on_device) {
        printf("device: report %u: %s\n", (unsigned)report->kind, report->message);
        return;
    }
    fprintf(log_out, "frame %llu: report %u: %s\n", (unsigned long long)current_frame,
            (unsigned)report->kind, report->message);
    if (report->kind == KALVO_REPORT_STREAM_TOO_SLOW) stream_fell_behind = 1;
}

/* Every diagnostic of the project, on standard error while it opens: why a clip cannot be
 * played (a range past its asset's end, an asset that does not match its registry entry, ...)
 * is said here, and preparing its voice then only names the result. */
static void print_diagnostic(const kalvo_diagnostic* diagnostic, void* user) {
    (void)user;
    const char* severity = diagnostic->severity == KALVO_SEVERITY_ERROR     ? "error"
                           : diagnostic->severity == KALVO_SEVERITY_WARNING ? "warning"
                                                                            : "diagnostic";
    fprintf(stderr, "kalvo-render: %s %u: %s\n", severity, (unsigned)diagnostic->code,
            diagnostic->message);
}

static void print_started(uint32_t voice, const kalvo_clip_id* clip, void* user) {
    (void)clip;
    (void)user;
    fprintf(log_out, "frame %llu: voice %u started\n", (unsigned long long)current_frame,
            (unsigned)voice);
}

static void print_ended(uint32_t voice, void* user) {
    (void)user;
    fprintf(log_out, "frame %llu: voice %u ended\n", (unsigned long long)current_frame,
            (unsigned)voice);
    render_voice_ended = 1;
    render_end_frame = current_frame;
}

static double now_seconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

static void sleep_seconds(double seconds) {
    if (!(seconds > 0.0)) return;
    struct timespec wait;
    wait.tv_sec = (time_t)seconds;
    wait.tv_nsec = (long)((seconds - (double)wait.tv_sec) * 1e9);
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

static int fail(const char* what, kalvo_result result) {
    fprintf(stderr, "kalvo-render: %s: %s\n", what, kalvo_result_to_string(result));
    return 1;
}

static int usage(void) {
    fprintf(stderr,
            "usage: kalvo-render PROJECT CLIP SECONDS OUT.wav [--rate R] [--block N]"
            " [--script FILE] [--no-play]\n");
    return 1;
}

/* A whole number in [1, max], or 0. */
static unsigned long parse_count(const char* text, unsigned long max) {
    char* end = NULL;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value == 0 || value > max) return 0;
    return value;
}

static void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(value >> (8 * i));
}

static void put_u16(uint8_t* at, uint16_t value) {
    at[0] = (uint8_t)value;
    at[1] = (uint8_t)(value >> 8);
}

/* The bytes before the samples: the RIFF header, the format chunk in its 18-byte form, the fact
 * chunk and the data chunk's header. */
#define WAV_HEADER 58u

/* A WAVE_FORMAT_IEEE_FLOAT file of `frames` interleaved stereo frames. A format other than PCM
 * carries the format chunk's extension size (cbSize, 0 here: no extension) and a fact chunk with
 * the frame count, which readers such as sox expect. */
static int write_wav(const char* path, const float* samples, uint64_t frames, uint32_t rate) {
    const uint64_t data_bytes = frames * CHANNELS * 4u;
    if (data_bytes > 0xFFFFFFFFu - (WAV_HEADER - 8u)) return 0;
    uint8_t header[WAV_HEADER];
    memcpy(header, "RIFF", 4);
    put_u32(header + 4, (uint32_t)(WAV_HEADER - 8u + data_bytes));
    memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 18);
    put_u16(header + 20, 3); /* IEEE float */
    put_u16(header + 22, CHANNELS);
    put_u32(header + 24, rate);
    put_u32(header + 28, rate * CHANNELS * 4u);
    put_u16(header + 32, CHANNELS * 4u);
    put_u16(header + 34, 32);
    put_u16(header + 36, 0);
    memcpy(header + 38, "fact", 4);
    put_u32(header + 42, 4);
    put_u32(header + 46, (uint32_t)frames);
    memcpy(header + 50, "data", 4);
    put_u32(header + 54, (uint32_t)data_bytes);
    FILE* file = fopen(path, "wb");
    if (file == NULL) return 0;
    int written = fwrite(header, 1, sizeof header, file) == sizeof header;
    for (uint64_t i = 0; written && i < frames * CHANNELS; ++i) {
        uint32_t bits;
        memcpy(&bits, &samples[i], 4);
        uint8_t bytes[4];
        put_u32(bytes, bits);
        written = fwrite(bytes, 1, 4, file) == 4;
    }
    return fclose(file) == 0 && written;
}

/* The document's public clip `index` in `info`: 1 when there is one. */
static int public_clip_at(const kalvo_document_interface* documents,
                          const kalvo_document* document, uint64_t index, kalvo_clip_info* info) {
    memset(info, 0, sizeof *info);
    info->size = sizeof *info;
    return documents->get_clip_info(document, index, info) == KALVO_OK;
}

/* The public clip named `name`: 1 with its id in `out`, else 0. */
static int find_public_clip(const kalvo_document_interface* documents,
                            const kalvo_document* document, const char* name, kalvo_clip_id* out) {
    uint64_t clip_count = 0;
    documents->get_clip_count(document, &clip_count);
    kalvo_clip_info info;
    for (uint64_t i = 0; i < clip_count; ++i) {
        if (public_clip_at(documents, document, i, &info) && strcmp(info.name, name) == 0) {
            *out = info.id;
            return 1;
        }
    }
    return 0;
}

static void list_public_clips(const kalvo_document_interface* documents,
                              const kalvo_document* document, const char* missing) {
    fprintf(stderr, "kalvo-render: the project has no public clip named \"%s\"; its clips:\n",
            missing);
    uint64_t clip_count = 0;
    documents->get_clip_count(document, &clip_count);
    kalvo_clip_info info;
    for (uint64_t i = 0; i < clip_count; ++i)
        if (public_clip_at(documents, document, i, &info)) fprintf(stderr, "  %s\n", info.name);
}

/* ---- The host script ---------------------------------------------------------------------
 *
 * One action a line; blank lines and lines whose first non-blank character is '#' are skipped.
 * Words are separated by blanks; a word in double quotes may hold blanks (there are no escapes).
 *
 *   at BLOCK start VOICE CLIP [key=KEY] [INPUT=VALUE ...]   a voice of the public clip CLIP,
 *                                                            called VOICE from here on
 *   at BLOCK set VOICE INPUT VALUE                           changes one input of that voice
 *   at BLOCK stop VOICE                                      stops it
 *   at BLOCK stop-all                                        stops every voice
 *
 * BLOCK counts the render's blocks from 0 and never decreases from one line to the next; the
 * actions of a block run before it is processed, in the order of the file. KEY is the voice's
 * trigger key (0 by default). INPUT names an input of the voice's clip; VALUE is true or false, a
 * whole number or a decimal number by the input's kind. VOICE stands for the voice that its
 * latest start started. Each action prints a line: the frame it ran at, the action's words and
 * its outcome (the voice id a start gave, else the result's name). The whole script is read and
 * checked against the document before anything renders; a fault names its line. */

#define SCRIPT_MAX_ACTIONS 256
#define SCRIPT_MAX_VOICES 32
#define SCRIPT_MAX_WORDS 16
#define SCRIPT_LINE 512

enum script_verb { SCRIPT_START, SCRIPT_SET, SCRIPT_STOP, SCRIPT_STOP_ALL };

typedef struct script_action {
    uint64_t block;
    enum script_verb verb;
    unsigned voice; /* the index of its voice name (not for stop-all) */
    kalvo_clip_id clip;
    uint64_t key;
    /* A start's initial inputs; a set's one input. */
    kalvo_voice_input_value values[SCRIPT_MAX_WORDS];
    uint64_t value_count;
    char text[SCRIPT_LINE]; /* its words, for the log */
} script_action;

typedef struct host_script {
    script_action actions[SCRIPT_MAX_ACTIONS];
    uint64_t action_count;
    uint64_t next; /* the first action not run yet */
    char voice_names[SCRIPT_MAX_VOICES][SCRIPT_LINE];
    kalvo_clip_id voice_clips[SCRIPT_MAX_VOICES]; /* while reading: the clip of its latest start */
    uint32_t voice_ids[SCRIPT_MAX_VOICES];        /* while rendering: 0 until started */
    unsigned voice_count;
} host_script;

static int script_fault(const char* path, unsigned line, const char* what, const char* word) {
    fprintf(stderr, "kalvo-render: %s:%u: %s%s%s\n", path, line, what, word ? ": " : "",
            word ? word : "");
    return 0;
}

/* Splits `line` in place into at most `max` words; the count, or -1 for an unclosed quote or too
 * many words. */
static int split_words(char* line, char** words, int max) {
    int count = 0;
    char* at = line;
    for (;;) {
        while (*at != '\0' && isspace((unsigned char)*at)) ++at;
        if (*at == '\0') return count;
        if (count == max) return -1;
        if (*at == '"') {
            words[count++] = ++at;
            while (*at != '\0' && *at != '"') ++at;
            if (*at != '"') return -1;
        } else {
            words[count++] = at;
            while (*at != '\0' && !isspace((unsigned char)*at)) ++at;
            if (*at == '\0') return count;
        }
        *at++ = '\0';
    }
}

static int parse_u64(const char* text, uint64_t* out) {
    char* end = NULL;
    errno = 0;
    if (*text == '-' || *text == '+') return 0;
    const unsigned long long value = strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0') return 0;
    *out = value;
    return 1;
}

/* The input of `clip` named `name` with `text` read by its kind; 0 when there is none or the
 * text does not fit the kind. */
static int script_input_value(const kalvo_document_interface* documents,
                              const kalvo_document* document, kalvo_clip_id clip,
                              const char* name, const char* text, kalvo_voice_input_value* out) {
    uint64_t count = 0;
    if (documents->get_clip_input_count(document, clip, &count) != KALVO_OK) return 0;
    for (uint64_t i = 0; i < count; ++i) {
        kalvo_clip_input_info info;
        memset(&info, 0, sizeof info);
        info.size = sizeof info;
        if (documents->get_clip_input_info(document, clip, i, &info) != KALVO_OK) continue;
        if (strcmp(info.name, name) != 0) continue;
        out->input = (uint32_t)i;
        char* end = NULL;
        errno = 0;
        if (info.kind == KALVO_INPUT_BOOL) {
            out->type = KALVO_VALUE_BOOL;
            if (strcmp(text, "true") == 0)
                out->value.as_bool = 1;
            else if (strcmp(text, "false") == 0)
                out->value.as_bool = 0;
            else
                return 0;
            return 1;
        }
        if (info.kind == KALVO_INPUT_INTEGER) {
            out->type = KALVO_VALUE_INT;
            const long value = strtol(text, &end, 10);
            if (errno != 0 || end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
                return 0;
            out->value.as_int = (int32_t)value;
            return 1;
        }
        out->type = KALVO_VALUE_FLOAT;
        out->value.as_float = strtof(text, &end);
        return errno == 0 && end != text && *end == '\0';
    }
    return 0;
}

/* The index of voice name `name`, added when `add` is set and it is new; -1 when it is unknown
 * (or the table is full). */
static int script_voice(host_script* script, const char* name, int add) {
    for (unsigned i = 0; i < script->voice_count; ++i)
        if (strcmp(script->voice_names[i], name) == 0) return (int)i;
    if (!add || script->voice_count == SCRIPT_MAX_VOICES || strlen(name) >= SCRIPT_LINE) return -1;
    strcpy(script->voice_names[script->voice_count], name);
    return (int)script->voice_count++;
}

/* The words with one blank between them, those holding a blank in quotes. */
static void join_words(char* out, size_t size, char** words, int count) {
    size_t used = 0;
    out[0] = '\0';
    for (int i = 0; i < count && used < size; ++i) {
        const char* quote = strchr(words[i], ' ') != NULL ? "\"" : "";
        const int n = snprintf(out + used, size - used, "%s%s%s%s", i > 0 ? " " : "", quote,
                               words[i], quote);
        if (n < 0) return;
        used += (size_t)n;
    }
}

/* Reads one action from the words after "at BLOCK"; 0 (with the fault printed) when it is not
 * one. */
static int read_script_action(host_script* script, script_action* action, char** words, int count,
                              const kalvo_document_interface* documents,
                              const kalvo_document* document, const char* path, unsigned line) {
    const char* verb = words[0];
    if (strcmp(verb, "stop-all") == 0) {
        if (count != 1) return script_fault(path, line, "stop-all takes no words", NULL);
        action->verb = SCRIPT_STOP_ALL;
        return 1;
    }
    if (count < 2) return script_fault(path, line, "an action and its voice are expected", verb);
    if (strcmp(verb, "start") == 0) {
        if (count < 3) return script_fault(path, line, "start takes a voice and a clip", NULL);
        const int voice = script_voice(script, words[1], 1);
        if (voice < 0) return script_fault(path, line, "too many voice names", words[1]);
        action->verb = SCRIPT_START;
        action->voice = (unsigned)voice;
        if (!find_public_clip(documents, document, words[2], &action->clip))
            return script_fault(path, line, "no public clip has this name", words[2]);
        script->voice_clips[voice] = action->clip;
        for (int i = 3; i < count; ++i) {
            char* equals = strchr(words[i], '=');
            if (equals == NULL) return script_fault(path, line, "INPUT=VALUE expected", words[i]);
            *equals = '\0';
            if (strcmp(words[i], "key") == 0) {
                if (!parse_u64(equals + 1, &action->key))
                    return script_fault(path, line, "a trigger key is a whole number", equals + 1);
                continue;
            }
            if (!script_input_value(documents, document, action->clip, words[i], equals + 1,
                                    &action->values[action->value_count]))
                return script_fault(path, line, "no input of the clip takes this value", words[i]);
            ++action->value_count;
        }
        return 1;
    }
    const int voice = script_voice(script, words[1], 0);
    if (voice < 0) return script_fault(path, line, "no start names this voice", words[1]);
    action->voice = (unsigned)voice;
    if (strcmp(verb, "stop") == 0) {
        if (count != 2) return script_fault(path, line, "stop takes one voice", NULL);
        action->verb = SCRIPT_STOP;
        return 1;
    }
    if (strcmp(verb, "set") == 0) {
        if (count != 4) return script_fault(path, line, "set takes a voice, an input and a value", NULL);
        action->verb = SCRIPT_SET;
        action->value_count = 1;
        if (!script_input_value(documents, document, script->voice_clips[voice], words[2], words[3],
                                &action->values[0]))
            return script_fault(path, line, "no input of the clip takes this value", words[2]);
        return 1;
    }
    return script_fault(path, line, "unknown action", verb);
}

/* Reads the script at `path` for a render of `blocks` blocks; 0 (with the fault printed) when it
 * cannot be read or holds a fault. */
static int read_script(const char* path, host_script* script, uint64_t blocks,
                       const kalvo_document_interface* documents, const kalvo_document* document) {
    FILE* file = fopen(path, "r");
    if (file == NULL) return script_fault(path, 0, "cannot open the script", NULL);
    char buffer[SCRIPT_LINE];
    unsigned line = 0;
    int ok = 1;
    uint64_t last_block = 0;
    while (ok && fgets(buffer, sizeof buffer, file) != NULL) {
        ++line;
        const size_t length = strlen(buffer);
        if (length + 1 == sizeof buffer && buffer[length - 1] != '\n') {
            ok = script_fault(path, line, "the line is too long", NULL);
            break;
        }
        const char* first = buffer;
        while (isspace((unsigned char)*first)) ++first;
        if (*first == '\0' || *first == '#') continue;
        char* words[SCRIPT_MAX_WORDS];
        const int count = split_words(buffer, words, SCRIPT_MAX_WORDS);
        if (count < 0) {
            ok = script_fault(path, line, "an unclosed quote or too many words", NULL);
            break;
        }
        if (script->action_count == SCRIPT_MAX_ACTIONS) {
            ok = script_fault(path, line, "too many actions", NULL);
            break;
        }
        script_action* action = &script->actions[script->action_count];
        memset(action, 0, sizeof *action);
        if (count < 3 || strcmp(words[0], "at") != 0 || !parse_u64(words[1], &action->block)) {
            ok = script_fault(path, line, "at BLOCK ACTION ... expected", NULL);
            break;
        }
        if (action->block < last_block) {
            ok = script_fault(path, line, "the block is before the line above's", words[1]);
            break;
        }
        if (action->block >= blocks) {
            ok = script_fault(path, line, "the block is past the render's end", words[1]);
            break;
        }
        last_block = action->block;
        join_words(action->text, sizeof action->text, words + 2, count - 2);
        ok = read_script_action(script, action, words + 2, count - 2, documents, document, path,
                                line);
        ++script->action_count;
    }
    fclose(file);
    return ok;
}

/* Runs the actions of block `block` (those not run yet whose block it is). */
static void run_script_block(host_script* script, uint64_t block,
                             const kalvo_processor_interface* processors,
                             kalvo_processor* processor, const kalvo_program* program) {
    for (; script->next < script->action_count && script->actions[script->next].block == block;
         ++script->next) {
        const script_action* action = &script->actions[script->next];
        uint32_t* voice = &script->voice_ids[action->voice];
        kalvo_result result = KALVO_OK;
        if (action->verb == SCRIPT_START) {
            kalvo_trigger* trigger = NULL;
            uint32_t started = 0;
            result = processors->prepare_trigger(program, action->clip, action->key,
                                                 action->values, action->value_count, &trigger);
            if (result == KALVO_OK) {
                result = processors->start_trigger(processor, trigger, &started);
                /* A voice that started took the trigger over. */
                if (result != KALVO_OK) processors->destroy_trigger(trigger);
            }
            *voice = result == KALVO_OK ? started : 0;
            if (result == KALVO_OK) {
                fprintf(log_out, "frame %llu: %s: voice %u\n", (unsigned long long)current_frame,
                        action->text, (unsigned)started);
                continue;
            }
        } else if (action->verb == SCRIPT_SET) {
            const kalvo_voice_input_value* value = &action->values[0];
            if (value->type == KALVO_VALUE_BOOL)
                result = processors->set_voice_input_bool(processor, *voice, value->input,
                                                          (int32_t)value->value.as_bool);
            else if (value->type == KALVO_VALUE_INT)
                result = processors->set_voice_input_int(processor, *voice, value->input,
                                                         value->value.as_int);
            else
                result = processors->set_voice_input_float(processor, *voice, value->input,
                                                           value->value.as_float);
        } else if (action->verb == SCRIPT_STOP) {
            result = processors->stop_voice(processor, *voice);
        } else {
            result = processors->stop_all_voices(processor);
        }
        fprintf(log_out, "frame %llu: %s: %s\n", (unsigned long long)current_frame,
                action->text, kalvo_result_to_string(result));
    }
}

/* ---- Rendering --------------------------------------------------------------------------- */

/* The paces, in times real time, of the renders that start over after a streamed clip fell
 * behind; the first render is not paced. */
static const double paced_speeds[] = {32.0, 8.0, 2.0, 1.0};
#define PACED_RENDERS (sizeof paced_speeds / sizeof paced_speeds[0])

/* What one render plays and where it goes. */
typedef struct render_job {
    const kalvo_processor_interface* processors;
    const kalvo_api* api;
    const kalvo_program* program;
    kalvo_clip_id clip;   /* the voice to start, without a script */
    host_script* script;  /* or NULL */
    uint32_t rate;
    uint32_t block;
    uint64_t total;  /* frames */
    float* planar;   /* one block, channel after channel */
    float* out;      /* every frame, interleaved */
} render_job;

enum render_outcome { RENDERED, FELL_BEHIND, RENDER_FAILED };

/* Renders the whole job once on a processor of its own, at `speed` times real time (0: as fast
 * as it goes), its lines into `log_out`. With `stop_when_behind` it ends as soon as a streamed
 * clip has fallen behind. */
static enum render_outcome render_once(const render_job* job, double speed, int stop_when_behind) {
    const kalvo_processor_interface* processors = job->processors;
    current_frame = 0;
    render_voice_ended = 0;
    render_end_frame = 0;
    stream_fell_behind = 0;
    if (job->script != NULL) {
        job->script->next = 0;
        memset(job->script->voice_ids, 0, sizeof job->script->voice_ids);
    }

    kalvo_processor_config processor_config;
    memset(&processor_config, 0, sizeof processor_config);
    processor_config.size = sizeof processor_config;
    processor_config.listen_for_voices = 1;
    kalvo_processor* processor = NULL;
    kalvo_controller* controller = NULL;
    kalvo_result result = processors->create_processor(job->api, job->rate, &processor_config,
                                                       &processor, &controller);
    if (result != KALVO_OK) {
        fail("creating the processor", result);
        return RENDER_FAILED;
    }
    processors->set_voice_started_callback(controller, print_started, NULL);
    processors->set_voice_ended_callback(controller, print_ended, NULL);

    const char* step = "preparing the binding";
    kalvo_program_binding* binding = NULL;
    result = processors->prepare_program_binding(job->program, NULL, &binding);
    if (result == KALVO_OK) {
        step = "binding the program";
        result = processors->bind_program(processor, binding);
        /* A binding that bound belongs to the processor. */
        if (result != KALVO_OK) processors->destroy_program_binding(binding);
    }
    if (result == KALVO_OK && job->script == NULL) {
        step = "preparing the voice";
        kalvo_trigger* trigger = NULL;
        result = processors->prepare_trigger(job->program, job->clip, 0, NULL, 0, &trigger);
        if (result == KALVO_OK) {
            step = "starting the voice";
            result = processors->start_trigger(processor, trigger, NULL);
            if (result != KALVO_OK) processors->destroy_trigger(trigger);
        }
    }
    enum render_outcome outcome = RENDERED;
    if (result != KALVO_OK) {
        fail(step, result);
        outcome = RENDER_FAILED;
    }

    /* When the next block may start: each block takes at least its share of time at the pace,
     * and one that took longer gives nothing back to the blocks after it, which would then run
     * ahead of the stream worker all at once. */
    double due = now_seconds();
    while (outcome == RENDERED && current_frame < job->total) {
        const uint64_t left = job->total - current_frame;
        const uint32_t frames = (uint32_t)(left < job->block ? left : job->block);
        if (speed > 0.0) {
            sleep_seconds(due - now_seconds());
            const double now = now_seconds();
            due = (due > now ? due : now) + (double)frames / ((double)job->rate * speed);
        }
        if (job->script != NULL)
            run_script_block(job->script, current_frame / job->block, processors, processor,
                             job->program);
        processors->process_block(processor, job->planar, CHANNELS, frames);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < CHANNELS; ++c)
                job->out[(current_frame + f) * CHANNELS + c] = job->planar[c * frames + f];
        processors->poll_controller(controller);
        if (stop_when_behind && stream_fell_behind) {
            outcome = FELL_BEHIND;
            break;
        }
        current_frame += frames;
    }

    processors->destroy_processor(processor);
    /* What the processor let go of last is freed by the controller. */
    processors->poll_controller(controller);
    processors->destroy_controller(controller);
    return outcome;
}

/* Renders the job, starting over at the next pace while a streamed clip falls behind, and prints
 * the lines of the render it keeps. */
static enum render_outcome render(const render_job* job) {
    for (size_t attempt = 0;; ++attempt) {
        const int last = attempt == PACED_RENDERS;
        char* lines = NULL;
        size_t length = 0;
        log_out = open_memstream(&lines, &length);
        if (log_out == NULL) {
            log_out = stdout;
            fprintf(stderr, "kalvo-render: out of memory\n");
            return RENDER_FAILED;
        }
        const enum render_outcome outcome =
            render_once(job, attempt == 0 ? 0.0 : paced_speeds[attempt - 1], !last);
        fclose(log_out);
        log_out = stdout;
        if (outcome != FELL_BEHIND) fwrite(lines, 1, length, stdout);
        free(lines);
        if (outcome != FELL_BEHIND) return outcome;
        fprintf(stderr,
                "kalvo-render: a streamed clip fell behind at frame %llu; rendering again at %g "
                "times real time\n",
                (unsigned long long)current_frame, paced_speeds[attempt]);
    }
}

/* ---- Playing on the output device ---------------------------------------------------------- */

/* The longest a voice may go on after its deadline once it has been stopped. */
#define STOP_GRACE_SECONDS 1.0
/* How long the device may hold audio beyond the stream's buffers before it sounds. */
#define DRAIN_MARGIN_SECONDS 0.2
#define POLL_INTERVAL_SECONDS 0.005

static void print_device_started(uint32_t voice, const kalvo_clip_id* clip, void* user) {
    (void)clip;
    (void)user;
    printf("device: voice %u started\n", (unsigned)voice);
}

static void print_device_ended(uint32_t voice, void* user) {
    printf("device: voice %u ended\n", (unsigned)voice);
    *(int*)user = 1;
}

/* Polls `device` until `*ended` or `deadline` (on the monotonic clock); whether it ended. */
static int poll_until_ended(const kalvo_device_interface* devices, kalvo_audio_device* device,
                            const int* ended, double deadline) {
    for (;;) {
        devices->poll_audio_device(device);
        if (*ended) return 1;
        if (now_seconds() >= deadline) return 0;
        sleep_seconds(POLL_INTERVAL_SECONDS);
    }
}

/* Plays one voice of `clip` on the default output device, for at most `seconds` of the clip
 * after the device's own delay, and waits until what the device holds has sounded. 0 when it
 * played or there is no device to play on, 1 on a failure. */
static int play_on_device(kalvo_api* api, kalvo_document* document, kalvo_clip_id clip,
                          double seconds, uint32_t frames, const char* wav_path) {
    const void* table = NULL;
    kalvo_result result = kalvo_query_interface(api, KALVO_INTERFACE_DEVICE, &table);
    if (result != KALVO_OK) return fail("finding the device interface", result);
    const kalvo_device_interface* devices = (const kalvo_device_interface*)table;

    kalvo_device_config config;
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    /* The render's block as the device's buffer, so that the stream queues a few of them; a
     * device that refuses it opens with its default (periods of about 10 ms). */
    config.buffer_size = frames;
    kalvo_audio_device* device = NULL;
    result = devices->open_audio_device(api, &config, &device);
    if (result == KALVO_ERROR_UNSUPPORTED_BUFFER_SIZE) {
        config.buffer_size = 0;
        result = devices->open_audio_device(api, &config, &device);
    }
    if (result != KALVO_OK) {
        printf("no output device to play on (%s): wrote %s only\n",
               kalvo_result_to_string(result), wav_path);
        return 0;
    }
    uint32_t rate = 0;
    uint32_t buffer = 0;
    devices->get_device_sample_rate(device, &rate);
    devices->get_device_buffer_size(device, &buffer);
    printf("playing on the default output device at %u Hz, %u frames a buffer\n",
           (unsigned)rate, (unsigned)buffer);
    /* The stream queues a few buffers ahead of what sounds. */
    const double delay = rate > 0 ? 4.0 * (double)buffer / (double)rate : 0.0;

    on_device = 1;
    int ended = 0;
    devices->set_device_voice_started_callback(device, print_device_started, NULL);
    devices->set_device_voice_ended_callback(device, print_device_ended, &ended);
    const char* step = "loading the program onto the device";
    result = devices->load_device_program(device, document);
    if (result == KALVO_OK) {
        step = "starting the voice on the device";
        result = devices->start_device_voice(device, clip, 0, NULL, 0);
    }
    if (result != KALVO_OK) {
        devices->close_audio_device(device);
        return fail(step, result);
    }
    const double deadline = now_seconds() + seconds + delay + DRAIN_MARGIN_SECONDS;
    if (!poll_until_ended(devices, device, &ended, deadline)) {
        devices->stop_all_device_voices(device);
        if (!poll_until_ended(devices, device, &ended, deadline + STOP_GRACE_SECONDS)) {
            devices->close_audio_device(device);
            fprintf(stderr, "kalvo-render: the voice on the device did not end\n");
            return 1;
        }
    }
    /* What the stream has queued still has to sound before it closes. */
    sleep_seconds(delay + DRAIN_MARGIN_SECONDS);
    devices->close_audio_device(device);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 5) return usage();
    const char* project = argv[1];
    const char* clip_name = argv[2];
    const char* out_path = argv[4];
    char* end = NULL;
    const double seconds = strtod(argv[3], &end);
    if (end == argv[3] || *end != '\0' || !(seconds > 0.0) || seconds > 3600.0) return usage();
    unsigned long rate = 48000;
    unsigned long block = 512;
    const char* script_path = NULL;
    int play = 1;
    for (int i = 5; i < argc; ++i) {
        if (strcmp(argv[i], "--no-play") == 0) {
            play = 0;
            continue;
        }
        /* Every other option takes a value. */
        if (i + 1 >= argc) return usage();
        if (strcmp(argv[i], "--rate") == 0)
            rate = parse_count(argv[i + 1], 384000);
        else if (strcmp(argv[i], "--block") == 0)
            block = parse_count(argv[i + 1], 65536);
        else if (strcmp(argv[i], "--script") == 0)
            script_path = argv[i + 1];
        else
            return usage();
        ++i;
        if (rate == 0 || block == 0) return usage();
    }
    /* A script starts the voices: the clip argument is then "-", and only then. */
    if ((script_path != NULL) != (strcmp(clip_name, "-") == 0)) return usage();
    const uint64_t total = (uint64_t)(seconds * (double)rate + 0.5);

    /* What is made on the way, released at the end whatever the outcome. */
    kalvo_api* api = NULL;
    kalvo_document* document = NULL;
    kalvo_program* program = NULL;
    host_script* script = NULL;
    float* planar = NULL;
    float* out = NULL;
    const kalvo_document_interface* documents = NULL;
    const kalvo_processor_interface* processors = NULL;
    const void* table = NULL;
    kalvo_clip_id clip;
    memset(&clip, 0, sizeof clip);
    int status = 1;

    kalvo_api_config config;
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.version = KALVO_API_VERSION;
    config.diagnostic_callback = print_diagnostic;
    config.report_callback = print_report;
    kalvo_api_info info;
    log_out = stdout;
    kalvo_result result = kalvo_create_api(&config, &info, &api);
    if (result != KALVO_OK) {
        fail("creating the API object", result);
        goto done;
    }
    result = kalvo_query_interface(api, KALVO_INTERFACE_DOCUMENT, &table);
    if (result != KALVO_OK) {
        fail("finding the document interface", result);
        goto done;
    }
    documents = (const kalvo_document_interface*)table;
    result = kalvo_query_interface(api, KALVO_INTERFACE_PROCESSOR, &table);
    if (result != KALVO_OK) {
        fail("finding the processor interface", result);
        goto done;
    }
    processors = (const kalvo_processor_interface*)table;

    result = documents->open_document_from_path(api, project, &document);
    if (result != KALVO_OK) {
        fail("opening the project", result);
        goto done;
    }

    if (script_path != NULL) {
        script = calloc(1, sizeof *script);
        if (script == NULL) {
            fprintf(stderr, "kalvo-render: out of memory\n");
            goto done;
        }
        if (!read_script(script_path, script, (total + block - 1) / block, documents, document))
            goto done;
    } else if (!find_public_clip(documents, document, clip_name, &clip)) {
        list_public_clips(documents, document, clip_name);
        goto done;
    }

    result = processors->prepare_program(document, (uint32_t)rate, (uint32_t)block, &program);
    if (result != KALVO_OK) {
        fail("preparing the program", result);
        goto done;
    }

    planar = malloc(sizeof(float) * CHANNELS * block);
    out = malloc(sizeof(float) * CHANNELS * (total > 0 ? total : 1));
    if (planar == NULL || out == NULL) {
        fprintf(stderr, "kalvo-render: out of memory\n");
        goto done;
    }
    const render_job job = {.processors = processors,
                            .api = api,
                            .program = program,
                            .clip = clip,
                            .script = script,
                            .rate = (uint32_t)rate,
                            .block = (uint32_t)block,
                            .total = total,
                            .planar = planar,
                            .out = out};
    if (render(&job) != RENDERED) goto done;
    if (!write_wav(out_path, out, total, (uint32_t)rate)) {
        fprintf(stderr, "kalvo-render: could not write %s\n", out_path);
        goto done;
    }
    status = 0;
    if (play && script == NULL) {
        /* As long as the rendered voice lasted, or the whole render when it did not end. */
        const uint64_t played = render_voice_ended ? render_end_frame + block : total;
        status = play_on_device(api, document, clip, (double)played / (double)rate,
                                (uint32_t)block, out_path);
    }

done:
    free(planar);
    free(out);
    free(script);
    if (program != NULL) processors->destroy_program(program);
    if (document != NULL) documents->destroy_document(document);
    if (api != NULL) kalvo_destroy_api(api);
    return status;
}
