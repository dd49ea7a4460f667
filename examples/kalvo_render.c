/* kalvo-render: renders one public clip of a project to a WAV file through the processor path.
 *
 *   kalvo-render PROJECT CLIP SECONDS OUT.wav [--rate R] [--block N] [--no-play]
 *
 * It opens the project folder, finds the public clip named CLIP, creates a processor that
 * listens for voices, prepares and binds the document's program, starts one voice of the clip
 * and renders SECONDS of audio in blocks of N frames (512 by default; the last block is
 * shorter) at R Hz (48000 by default). After every block it polls the controller and prints
 * each voice event and runtime report with the frame the block started at. The output is
 * stereo, 32-bit float, interleaved.
 *
 * Then, unless --no-play is given, it plays the clip on the default output device: it opens the
 * device at the device's own rate, loads the document onto it, starts one voice of the clip and
 * polls the device until the voice has ended, printing the device's voice events. A voice that
 * outlasts what was rendered is stopped there. Without an output device it says that it wrote
 * the WAV only and exits with status 0. Any other failure exits with status 1 and the result's
 * name. */
#define _POSIX_C_SOURCE 200809L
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

static void print_report(const kalvo_runtime_report* report, void* user) {
    (void)user;
    if (on_device)
        printf("device: report %u: %s\n", (unsigned)report->kind, report->message);
    else
        printf("frame %llu: report %u: %s\n", (unsigned long long)current_frame,
               (unsigned)report->kind, report->message);
}

static void print_started(uint32_t voice, const kalvo_clip_id* clip, void* user) {
    (void)clip;
    (void)user;
    printf("frame %llu: voice %u started\n", (unsigned long long)current_frame, (unsigned)voice);
}

static void print_ended(uint32_t voice, void* user) {
    (void)user;
    printf("frame %llu: voice %u ended\n", (unsigned long long)current_frame, (unsigned)voice);
    render_voice_ended = 1;
    render_end_frame = current_frame;
}

static int fail(const char* what, kalvo_result result) {
    fprintf(stderr, "kalvo-render: %s: %s\n", what, kalvo_result_to_string(result));
    return 1;
}

static int usage(void) {
    fprintf(stderr, "usage: kalvo-render PROJECT CLIP SECONDS OUT.wav [--rate R] [--block N] "
                    "[--no-play]\n");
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

/* A WAVE_FORMAT_IEEE_FLOAT file of `frames` interleaved stereo frames. */
static int write_wav(const char* path, const float* samples, uint64_t frames, uint32_t rate) {
    const uint64_t data_bytes = frames * CHANNELS * 4u;
    if (data_bytes > 0xFFFFFFFFu - 36u) return 0;
    uint8_t header[44];
    memcpy(header, "RIFF", 4);
    put_u32(header + 4, (uint32_t)(36u + data_bytes));
    memcpy(header + 8, "WAVEfmt ", 8);
    put_u32(header + 16, 16);
    put_u16(header + 20, 3); /* IEEE float */
    put_u16(header + 22, CHANNELS);
    put_u32(header + 24, rate);
    put_u32(header + 28, rate * CHANNELS * 4u);
    put_u16(header + 32, CHANNELS * 4u);
    put_u16(header + 34, 32);
    memcpy(header + 36, "data", 4);
    put_u32(header + 40, (uint32_t)data_bytes);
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

/* ---- Playing on the output device ---------------------------------------------------------- */

/* The longest a voice may go on after its deadline once it has been stopped. */
#define STOP_GRACE_SECONDS 1.0
/* How long the device may hold audio beyond the stream's buffers before it sounds. */
#define DRAIN_MARGIN_SECONDS 0.2
#define POLL_INTERVAL_SECONDS 0.005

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
    /* The render's block as the device's buffer, so that the stream queues a few of them and
     * not what the device would take by default (a sound server may take a second or more);
     * a device that refuses it opens with its own. */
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
        else
            return usage();
        ++i;
        if (rate == 0 || block == 0) return usage();
    }
    const uint64_t total = (uint64_t)(seconds * (double)rate + 0.5);

    kalvo_api_config config;
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.version = KALVO_API_VERSION;
    config.report_callback = print_report;
    kalvo_api_info info;
    kalvo_api* api = NULL;
    kalvo_result result = kalvo_create_api(&config, &info, &api);
    if (result != KALVO_OK) return fail("creating the API object", result);
    const void* table = NULL;
    kalvo_query_interface(api, KALVO_INTERFACE_DOCUMENT, &table);
    const kalvo_document_interface* documents = (const kalvo_document_interface*)table;
    kalvo_query_interface(api, KALVO_INTERFACE_PROCESSOR, &table);
    const kalvo_processor_interface* processors = (const kalvo_processor_interface*)table;

    kalvo_document* document = NULL;
    result = documents->open_document_from_path(api, project, &document);
    if (result != KALVO_OK) return fail("opening the project", result);

    uint64_t clip_count = 0;
    documents->get_clip_count(document, &clip_count);
    kalvo_clip_id clip;
    int found = 0;
    for (uint64_t i = 0; i < clip_count && !found; ++i) {
        kalvo_clip_info clip_info;
        memset(&clip_info, 0, sizeof clip_info);
        clip_info.size = sizeof clip_info;
        if (documents->get_clip_info(document, i, &clip_info) != KALVO_OK) continue;
        if (strcmp(clip_info.name, clip_name) == 0) {
            clip = clip_info.id;
            found = 1;
        }
    }
    if (!found) {
        fprintf(stderr, "kalvo-render: the project has no public clip named \"%s\"; its clips:\n",
                clip_name);
        for (uint64_t i = 0; i < clip_count; ++i) {
            kalvo_clip_info clip_info;
            memset(&clip_info, 0, sizeof clip_info);
            clip_info.size = sizeof clip_info;
            if (documents->get_clip_info(document, i, &clip_info) == KALVO_OK)
                fprintf(stderr, "  %s\n", clip_info.name);
        }
        documents->destroy_document(document);
        kalvo_destroy_api(api);
        return 1;
    }

    kalvo_processor_config processor_config;
    memset(&processor_config, 0, sizeof processor_config);
    processor_config.size = sizeof processor_config;
    processor_config.listen_for_voices = 1;
    kalvo_processor* processor = NULL;
    kalvo_controller* controller = NULL;
    result = processors->create_processor(api, (uint32_t)rate, &processor_config, &processor,
                                          &controller);
    if (result != KALVO_OK) return fail("creating the processor", result);
    processors->set_voice_started_callback(controller, print_started, NULL);
    processors->set_voice_ended_callback(controller, print_ended, NULL);

    kalvo_program* program = NULL;
    result = processors->prepare_program(document, (uint32_t)rate, (uint32_t)block, &program);
    if (result != KALVO_OK) return fail("preparing the program", result);
    kalvo_program_binding* binding = NULL;
    result = processors->prepare_program_binding(program, NULL, &binding);
    if (result != KALVO_OK) return fail("preparing the binding", result);
    result = processors->bind_program(processor, binding);
    if (result != KALVO_OK) return fail("binding the program", result);
    kalvo_trigger* trigger = NULL;
    result = processors->prepare_trigger(program, clip, 0, NULL, 0, &trigger);
    if (result != KALVO_OK) return fail("preparing the voice", result);
    result = processors->start_trigger(processor, trigger, NULL);
    if (result != KALVO_OK) return fail("starting the voice", result);

    float* planar = malloc(sizeof(float) * CHANNELS * block);
    float* out = malloc(sizeof(float) * CHANNELS * (total > 0 ? total : 1));
    if (planar == NULL || out == NULL) {
        fprintf(stderr, "kalvo-render: out of memory\n");
        return 1;
    }
    for (current_frame = 0; current_frame < total;) {
        const uint32_t frames =
            (uint32_t)(total - current_frame < block ? total - current_frame : block);
        processors->process_block(processor, planar, CHANNELS, frames);
        for (uint32_t f = 0; f < frames; ++f)
            for (uint32_t c = 0; c < CHANNELS; ++c)
                out[(current_frame + f) * CHANNELS + c] = planar[c * frames + f];
        processors->poll_controller(controller);
        current_frame += frames;
    }
    const int written = write_wav(out_path, out, total, (uint32_t)rate);

    processors->destroy_processor(processor);
    processors->poll_controller(controller);
    processors->destroy_controller(controller);
    processors->destroy_program(program);
    free(planar);
    free(out);
    int status = 0;
    if (!written) {
        fprintf(stderr, "kalvo-render: could not write %s\n", out_path);
        status = 1;
    } else if (play) {
        /* As long as the rendered voice lasted, or the whole render when it did not end. */
        const uint64_t played = render_voice_ended ? render_end_frame + block : total;
        status = play_on_device(api, document, clip, (double)played / (double)rate,
                                (uint32_t)block, out_path);
    }
    documents->destroy_document(document);
    kalvo_destroy_api(api);
    return status;
}
