/* Programs of real projects on the processor path, through the header and the linked library:
 * preparing (every refusal, the engine-rate range, one fixture per asset that fails to load),
 * bindings (rates, the bound program, fresh and kept voices), blocks of every clip kind of the
 * demo project against the decoded asset, streaming reports and repeatable renders. Run from the
 * repository's root. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"
#include "kalvo/kalvo.h"

/* Path of the demo project, relative to the repository's root; each file path below is built by
   pasting a name onto it. */
#define DEMO "examples/projects/demo/"
#define PLUCK_ID "c1000000-0000-4000-8000-000000000001"
/* Frames in the demo's pluck: its registry size of 4844 bytes is a 44-byte header plus 2400 mono
   16-bit samples of 2 bytes each. */
#define PLUCK_FRAMES 2400

/* The bytes of the clip id PLUCK_ID; clip_of replaces the last byte to name the demo's other
   clips. */
static const uint8_t pluck_id[16] = {0xc1, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};

/* ---- Helpers ---------------------------------------------------------------------------- */

typedef struct {
    /* Reports recorded so far, at most 32; record_report drops any report after that. */
    int count;
    uint32_t kinds[32];
    /* Copies of each report's text, so the checks can run after the callback has returned. */
    char messages[32][512];
    char details[32][256];
    /* Only each report's id count and first id are kept. */
    uint64_t id_counts[32];
    uint8_t first_ids[32][16];
    uint32_t values[32];
    int started;
    int ended;
    /* Ids of the first 64 ended voices, in the order their callbacks arrived; `ended` keeps
       counting past 64. */
    uint32_t ended_ids[64];
} Host;

/* Report callback: stores the kind, message, detail, first id and value of each report in the next
   free row of the Host passed as `user`, and turns a NULL detail into the text "(null)" so the
   later string comparisons always have a string. */
static void record_report(const kalvo_runtime_report* report, void* user) {
    Host* host = (Host*)user;
    if (host->count >= 32) return;
    const int i = host->count++;
    host->kinds[i] = report->kind;
    snprintf(host->messages[i], sizeof host->messages[i], "%s", report->message);
    snprintf(host->details[i], sizeof host->details[i], "%s",
             report->detail != NULL ? report->detail : "(null)");
    host->id_counts[i] = report->id_count;
    if (report->id_count > 0) memcpy(host->first_ids[i], report->ids[0].bytes, 16);
    host->values[i] = report->value;
}

/* Voice-started callback: only counts starts. */
static void record_started(uint32_t voice, const kalvo_clip_id* clip, void* user) {
    (void)voice;
    (void)clip;
    ++((Host*)user)->started;
}

/* Voice-ended callback: counts ends and keeps each ended voice's id, so a test can tell which
   voice was stopped. */
static void record_ended(uint32_t voice, void* user) {
    Host* host = (Host*)user;
    if (host->ended < 64) host->ended_ids[host->ended] = voice;
    ++host->ended;
}

/* Creates an API handle, or returns NULL when creation fails. With a Host, every report goes to
   record_report with that Host; with NULL, no report callback is set. */
static kalvo_api* make_api(Host* host) {
    kalvo_api_config config;
    memset(&config, 0, sizeof config);
    /* The struct's size and the header's version are filled in so the library can check which
       config layout the caller was built against. */
    config.size = sizeof config;
    config.version = KALVO_API_VERSION;
    if (host != NULL) {
        config.report_callback = record_report;
        config.report_user = host;
    }
    kalvo_api_info info;
    kalvo_api* api = NULL;
    if (kalvo_create_api(&config, &info, &api) != KALVO_OK) return NULL;
    return api;
}

/* Returns the document function table that the API hands out for KALVO_INTERFACE_DOCUMENT. */
static const kalvo_document_interface* documents(const kalvo_api* api) {
    const void* table = NULL;
    kalvo_query_interface(api, KALVO_INTERFACE_DOCUMENT, &table);
    return (const kalvo_document_interface*)table;
}

/* Returns the processor function table that the API hands out for KALVO_INTERFACE_PROCESSOR. */
static const kalvo_processor_interface* processors(const kalvo_api* api) {
    const void* table = NULL;
    kalvo_query_interface(api, KALVO_INTERFACE_PROCESSOR, &table);
    return (const kalvo_processor_interface*)table;
}

/* Reads a whole file into a malloc'd buffer that the caller frees, setting `length` to the bytes
   read. Returns NULL only when the file can't be opened. */
static uint8_t* read_file(const char* path, uint64_t* length) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    /* One spare byte holds a terminating zero after the data. */
    uint8_t* bytes = malloc((size_t)size + 1);
    *length = fread(bytes, 1, (size_t)size, file);
    bytes[*length] = 0; /* texts can be searched */
    fclose(file);
    return bytes;
}

/* The demo asset's samples as the decoder gives them. */
static void pluck_samples(float* out) {
    uint64_t length = 0;
    uint8_t* wav = read_file(DEMO "assets/audio/pluck.wav", &length);
    for (int i = 0; i < PLUCK_FRAMES; ++i) {
        const int16_t sample = (int16_t)(wav[44 + 2 * i] | (wav[45 + 2 * i] << 8));
        out[i] = (float)sample / 32768.0f;
    }
    free(wav);
}

/* Id of demo clip n: clip_of(3) ends in 03 and names the "Two layers" stack. */
static kalvo_clip_id clip_of(int n) {
    kalvo_clip_id id;
    memcpy(id.bytes, pluck_id, 16);
    id.bytes[15] = (uint8_t)n;
    return id;
}

/* A processor of 4 slots, listening, with `lanes` stream lanes. */
static void make_processor(const kalvo_processor_interface* p, const kalvo_api* api, uint32_t rate,
                           uint64_t lanes, Host* host, kalvo_processor** processor,
                           kalvo_controller** controller) {
    /* Four voice slots, listening for voices, so the started and ended callbacks below report to
       `host` whenever poll_controller runs. */
    kalvo_processor_config config;
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.voice_slots = 4;
    config.stream_lanes = lanes;
    config.listen_for_voices = 1;
    CHECK(p->create_processor(api, rate, &config, processor, controller) == KALVO_OK);
    CHECK(p->set_voice_started_callback(*controller, record_started, host) == KALVO_OK);
    CHECK(p->set_voice_ended_callback(*controller, record_ended, host) == KALVO_OK);
}

/* Prepares a program for `rate` with a block size of 256, the same block length that render_left
   uses. */
static kalvo_program* prepare(const kalvo_processor_interface* p, kalvo_document* document,
                              uint32_t rate) {
    kalvo_program* program = NULL;
    CHECK(p->prepare_program(document, rate, 256, &program) == KALVO_OK);
    return program;
}

/* Binds `program` with a binding made against no previous program (NULL), the kind the tests call
   fresh. */
static void bind_fresh(const kalvo_processor_interface* p, kalvo_processor* processor,
                       const kalvo_program* program) {
    kalvo_program_binding* binding = NULL;
    CHECK(p->prepare_program_binding(program, NULL, &binding) == KALVO_OK);
    CHECK(p->bind_program(processor, binding) == KALVO_OK);
}

/* Starts demo clip `clip` on the bound program and returns the voice id that start_trigger gives
   back. */
static uint32_t start(const kalvo_processor_interface* p, kalvo_processor* processor,
                      const kalvo_program* program, int clip) {
    kalvo_trigger* trigger = NULL;
    uint32_t voice = 0;
    CHECK(p->prepare_trigger(program, clip_of(clip), 0, NULL, 0, &trigger) == KALVO_OK);
    CHECK(p->start_trigger(processor, trigger, &voice) == KALVO_OK);
    return voice;
}

/* Renders `frames` frames of the left channel of stereo blocks of 256. */
static void render_left(const kalvo_processor_interface* p, kalvo_processor* processor,
                        kalvo_controller* controller, float* out, int frames) {
    /* The code reads the left channel from block[0..length) and the right from
       block[length..2*length), so each block is laid out one channel after the other. */
    float block[2 * 256];
    for (int at = 0; at < frames; at += 256) {
        /* The last block may be short: 600 frames give blocks of 256, 256 and 88. */
        const int length = frames - at < 256 ? frames - at : 256;
        p->process_block(processor, block, 2, (uint32_t)length);
        for (int f = 0; f < length; ++f) {
            out[at + f] = block[f];
            /* A frame whose right channel differs becomes 1e9, which no expected output equals, so
               any exact comparison fails on it. */
            if (block[f] != block[length + f]) out[at + f] = 1e9f; /* both channels alike */
        }
        /* Polling after every block delivers the voice callbacks that were queued while rendering. */
        p->poll_controller(controller);
    }
}

/* ---- Preparing --------------------------------------------------------------------------- */

static void test_prepare_refusals(void) {
    Host host;
    memset(&host, 0, sizeof host);
    kalvo_api* api = make_api(&host);
    const kalvo_processor_interface* p = processors(api);
    kalvo_document* document = NULL;
    CHECK(documents(api)->open_document_from_path(api, DEMO, &document) == KALVO_OK);

    /* A non-NULL sentinel shows whether a refused call clears the output pointer. */
    kalvo_program* program = (kalvo_program*)(uintptr_t)1;
    CHECK(p->prepare_program(NULL, 48000, 256, &program) == KALVO_ERROR_NULL_POINTER);
    CHECK(p->prepare_program(document, 48000, 256, NULL) == KALVO_ERROR_NULL_POINTER);
    /* Block size 0 with rate 0 is refused as an invalid argument, so the block size is checked
       before the rate, which alone fails compilation on the next call. */
    CHECK(p->prepare_program(document, 0, 0, &program) == KALVO_ERROR_INVALID_ARGUMENT);
    /* After an invalid-argument refusal the output has been set to NULL. */
    CHECK(program == NULL);
    program = (kalvo_program*)(uintptr_t)1;
    CHECK(p->prepare_program(document, 0, 256, &program) == KALVO_ERROR_COMPILATION);
    CHECK(program == NULL);
    static const struct {
        uint32_t rate;
        kalvo_result result;
    } rates[] = {{7999, KALVO_ERROR_COMPILATION},
                 {8000, KALVO_OK},
                 {384000, KALVO_OK},
                 {384001, KALVO_ERROR_COMPILATION}};
    /* Accepted rates run from 8000 to 384000 inclusive; the rows test one step inside and one step
       outside each end. */
    for (size_t i = 0; i < sizeof rates / sizeof rates[0]; ++i) {
        char row[32];
        snprintf(row, sizeof row, "rate %u", (unsigned)rates[i].rate);
        program = NULL;
        CHECK_ROW(p->prepare_program(document, rates[i].rate, 512, &program) == rates[i].result,
                  row);
        CHECK_ROW((program != NULL) == (rates[i].result == KALVO_OK), row);
        /* Destroying is called for the NULL program of refused rows as well. */
        p->destroy_program(program);
    }
    /* None of these refusals went through the report callback. */
    CHECK(host.count == 0);

    kalvo_program_binding* binding = (kalvo_program_binding*)(uintptr_t)1;
    CHECK(p->prepare_program_binding(NULL, NULL, &binding) == KALVO_ERROR_NULL_POINTER);
    /* A null-pointer refusal leaves the output binding untouched. */
    CHECK(binding == (kalvo_program_binding*)(uintptr_t)1);
    documents(api)->destroy_document(document);
    kalvo_destroy_api(api);
}

/* One project of one public clip playing asset `ASSET` from memory, its registry entry and its
 * file given by the row. */
#define ASSET "a1000000-0000-4000-8000-000000000001"
/* Project text for a one-clip project. assets.json and the clip file are filled in per row by
   project_of. */
static const char* const document_json =
    "{\"version\": 14, \"document\": {\"id\": \"d0000000-0000-4000-8000-000000000001\", "
    "\"name\": \"Fails\", \"authors\": [], \"description\": \"\", \"sample_rate\": 48000, "
    "\"context_values\": {\"tempo\": {\"decimal\": 120}}}}";
static const char* const clips_json = "[\"" PLUCK_ID "\"]";
static const char* const tree_json = "{\"entries\": [{\"clip\": \"" PLUCK_ID "\"}]}";

/* Writes the registry entry for ASSET, using the content hash and frame count of the row's file so
   that each row reaches the one check it is meant to fail. */
static void assets_json(char* out, size_t size, const char* hash, uint64_t frames) {
    snprintf(out, size,
             "{\"" ASSET "\": {\"path\": \"audio/pluck.wav\", \"original_filename\": "
             "\"pluck.wav\", \"imported_at\": \"2026-12-01T10:00:00Z\", \"content_hash\": "
             "\"%s\", \"file_size_bytes\": 4844, \"kind\": {\"audio\": {\"container\": \"wav\", "
             "\"codec\": \"pcm_s16le\", \"sample_format\": \"s16\", \"bits_per_sample\": 16, "
             "\"sample_rate\": 48000, \"channel_layout\": \"mono\", \"duration_frames\": %llu}}}}",
             hash, (unsigned long long)frames);
}

/* The files of the project; the asset is the demo's pluck, changed by `mode`. */
enum FileMode { ASSET_ABSENT, ASSET_FLIPPED, ASSET_TEXT, ASSET_RATE_44100, ASSET_FORGED, ASSET_PLAIN };

/* One named file of the project, served to the library by the host_* callbacks below. */
typedef struct {
    const char* name;
    const uint8_t* data;
    uint64_t length;
    /* When set, host_open refuses this file with KALVO_ERROR_UNKNOWN. */
    int fail_open;
    /* When set, every host_read of this file returns -1. */
    int fail_read;
} HostFile;

/* Holds a whole test project: the five text files, the asset file when present, and the buffers
   that back them. It is large, so the tests keep it in static storage. */
typedef struct {
    HostFile files[6];
    int count;
    uint8_t asset[8192];
    uint64_t asset_length;
    char assets[2048];
    char clip[4096];
} Project;

/* Fills `project` with the five project files and, unless the mode is ASSET_ABSENT, the pluck
   asset as the sixth. Before that, the asset's bytes and its registry hash and length are changed
   to suit `mode`. */
static void project_of(Project* project, enum FileMode mode) {
    static const char* const pluck_hash =
        "869caaff04dfadef23f9baa8227bcbe38e91ea78c22efc5ba41a2691ecae78f9";
    /* The SHA-256 digests of the changed files below (their bytes follow from the demo asset). */
    static const char* const text_hash =
        "52e4a3d15b53febe6e7ddc01ef8e4045dc4822116a8da8c920035531c40067fd";
    static const char* const rate_44100_hash =
        "add2964c78fd0881159edbf998d1126833b07b8b1c0067ebabf4b0f4010f3eb4";
    static const char* const forged_hash =
        "d0a7d2d5fa6cc3b508c59e2cb163d364ded03abf286729ca6f4ee5f3150f3bf7";
    uint64_t length = 0;
    uint8_t* wav = read_file(DEMO "assets/audio/pluck.wav", &length);
    memcpy(project->asset, wav, length);
    free(wav);
    project->asset_length = length;
    /* ASSET_FLIPPED and ASSET_PLAIN keep the pluck's hash and length; only the other modes replace
       them. */
    const char* hash = pluck_hash;
    uint64_t frames = PLUCK_FRAMES;
    switch (mode) {
        /* Byte 100 lies past the 44-byte header in the sample data, so the file still decodes but
           its bytes no longer match pluck_hash. */
        case ASSET_FLIPPED: project->asset[100] ^= 1; break;
        case ASSET_TEXT:
            /* The asset becomes four copies of a 35-byte sentence, 140 bytes with no audio header.
               Its own digest is registered, so decoding is the step that fails. */
            project->asset_length = 0;
            for (int i = 0; i < 4; ++i) {
                memcpy(project->asset + project->asset_length, "this is not audio at all, only text", 35);
                project->asset_length += 35;
            }
            hash = text_hash;
            break;
        case ASSET_RATE_44100: {
            /* The sample rate and the byte rate of a 44.1 kHz file. */
            const uint8_t rates[8] = {0x44, 0xAC, 0, 0, 0x88, 0x58, 0x01, 0};
            /* Offsets 24 and 28 of the WAV header hold the sample rate and the byte rate. The
               registry gets the changed file's hash but keeps 48000 Hz, so only the rate
               disagrees. */
            memcpy(project->asset + 24, rates, 8);
            hash = rate_44100_hash;
            break;
        }
        case ASSET_FORGED: {
            const uint8_t data_size[4] = {0x00, 0xFF, 0xFF, 0xFF};
            const uint8_t riff_size[4] = {0x24, 0xFF, 0xFF, 0xFF};
            /* Offset 40 holds the data chunk's size and offset 4 the RIFF size; both are forged to
               claim far more bytes than the file has. */
            memcpy(project->asset + 40, data_size, 4);
            memcpy(project->asset + 4, riff_size, 4);
            hash = forged_hash;
            /* The registry's duration follows the forged size for 16-bit mono samples, so the
               report is about the length rather than a mismatch with the import. */
            frames = 0xFFFFFF00u / 2;
            break;
        }
        default: break;
    }
    assets_json(project->assets, sizeof project->assets, hash, frames);
    snprintf(project->clip, sizeof project->clip,
             "{\"name\": \"Pluck\", \"description\": \"\", \"color\": 0, \"public\": true, "
             "\"core\": {\"audio\": {\"asset_id\": \"" ASSET "\", \"range\": {\"head_start\": 0, "
             "\"body_start\": 0, \"tail_start\": 2400, \"tail_end\": 2400}, \"load\": "
             "\"in_memory\"}}, \"core_input_values\": {}, \"instances\": {}, \"inputs\": [], "
             "\"modulators\": [], \"mixer\": {\"channels\": [{\"id\": "
             "\"ca000000-0000-4000-8000-000000000001\", \"name\": null, \"input_type\": "
             "{\"audio\": \"mono\"}, \"steps\": []}], \"outputs\": "
             "[\"ca000000-0000-4000-8000-000000000001\"]}, \"connections\": {\"modulations\": [], "
             "\"outputs\": [[\"ca000000-0000-4000-8000-000000000001\", {\"core_output\": "
             "\"output\"}]]}}");
    const char* texts[5] = {document_json, clips_json, tree_json, project->assets, project->clip};
    const char* names[5] = {"document.json", "clips.json", "clip_tree.json", "assets.json",
                            "clips/" PLUCK_ID ".json"};
    /* Clearing the files also resets fail_open and fail_read from an earlier row. */
    memset(project->files, 0, sizeof project->files);
    for (int i = 0; i < 5; ++i) {
        project->files[i].name = names[i];
        project->files[i].data = (const uint8_t*)texts[i];
        project->files[i].length = strlen(texts[i]);
    }
    project->count = 5;
    /* With ASSET_ABSENT the count stays 5, so host_open answers KALVO_ERROR_NOT_FOUND for the
       asset. */
    if (mode != ASSET_ABSENT) {
        project->files[5].name = "assets/audio/pluck.wav";
        project->files[5].data = project->asset;
        project->files[5].length = project->asset_length;
        project->count = 6;
    }
}

/* The host's files: every file of the project, read through a position. */
typedef struct {
    /* Each open handle points at a project file and keeps its own read position, starting at 0. */
    const HostFile* file;
    uint64_t position;
} OpenFile;

/* Opens the project file whose name equals `path` exactly, giving a malloc'd handle that
   host_close frees and the file's full length. */
static kalvo_result host_open(void* user, const char* path, void** out_handle, uint64_t* out_size) {
    Project* project = (Project*)user;
    for (int i = 0; i < project->count; ++i) {
        if (strcmp(project->files[i].name, path) != 0) continue;
        if (project->files[i].fail_open) return KALVO_ERROR_UNKNOWN;
        OpenFile* file = malloc(sizeof *file);
        file->file = &project->files[i];
        file->position = 0;
        *out_handle = file;
        *out_size = project->files[i].length;
        return KALVO_OK;
    }
    return KALVO_ERROR_NOT_FOUND;
}

/* Copies up to `length` bytes from the handle's position and advances it. The return is 0 at the
   end of the file and -1 when the file is set to fail reading. */
static int64_t host_read(void* user, void* handle, uint8_t* buffer, uint64_t length) {
    (void)user;
    OpenFile* file = (OpenFile*)handle;
    if (file->file->fail_read) return -1;
    const uint64_t left = file->file->length - file->position;
    const uint64_t count = length < left ? length : left;
    memcpy(buffer, file->file->data + file->position, count);
    file->position += count;
    return (int64_t)count;
}

/* Origin 0 counts from the start, 1 from the current position, and any other value from the end. A
   target before the start is refused with -1 and leaves the position unchanged. */
static int64_t host_seek(void* user, void* handle, int64_t offset, uint32_t origin) {
    (void)user;
    OpenFile* file = (OpenFile*)handle;
    const int64_t base = origin == 0   ? 0
                         : origin == 1 ? (int64_t)file->position
                                       : (int64_t)file->file->length;
    if (base + offset < 0) return -1;
    file->position = (uint64_t)(base + offset);
    return (int64_t)file->position;
}

static void host_close(void* user, void* handle) {
    (void)user;
    free(handle);
}

/* For each way the asset can fail to load, opens the project through the host file callbacks and
   checks the single report that preparing gives. It also checks that preparing still succeeds and
   that the clip then plays silence. */
static void test_load_failures(void) {
    static const struct {
        const char* name;
        enum FileMode mode;
        int fail_open;
        int fail_read;
        uint32_t kind;
        /* For example, "audio/pluck.wav can't be opened: " is only the start of the message, since
           the text after the colon is not checked. */
        const char* message; /* the whole message, or its start when `prefix` */
        int prefix;
    } rows[] = {
        {"missing", ASSET_ABSENT, 0, 0, KALVO_REPORT_ASSET_MISSING,
         "audio/pluck.wav is missing from the bundle's assets folder", 0},
        {"unopenable", ASSET_PLAIN, 1, 0, KALVO_REPORT_ASSET_CANNOT_OPEN,
         "audio/pluck.wav can't be opened: ", 1},
        {"undecodable", ASSET_TEXT, 0, 0, KALVO_REPORT_ASSET_CANNOT_DECODE,
         "audio/pluck.wav can't be decoded: ", 1},
        {"changed bytes", ASSET_FLIPPED, 0, 0, KALVO_REPORT_ASSET_NOT_THE_IMPORTED_FILE,
         "audio/pluck.wav isn't the file it was imported or last reloaded from", 0},
        {"another sample rate", ASSET_RATE_44100, 0, 0, KALVO_REPORT_ASSET_CHANGED_SINCE_IMPORT,
         "audio/pluck.wav no longer matches its import: it is 44100 Hz, not 48000 Hz", 0},
        {"forged length", ASSET_FORGED, 0, 0, KALVO_REPORT_ASSET_TOO_LONG,
         "audio/pluck.wav is too long to hold in memory", 0},
        {"read fails", ASSET_PLAIN, 0, 1, KALVO_REPORT_ASSET_CANNOT_READ,
         "audio/pluck.wav can't be read: ", 1},
    };
    for (size_t r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
        Host host;
        memset(&host, 0, sizeof host);
        kalvo_api* api = make_api(&host);
        const kalvo_processor_interface* p = processors(api);
        /* Static because Project is large; it is rebuilt by project_of on each row. */
        static Project project;
        project_of(&project, rows[r].mode);
        /* Set after project_of, which clears the flags. Rows without an asset set files[5] too,
           but host_open never looks past `count`. */
        project.files[5].fail_open = rows[r].fail_open;
        kalvo_host_fs fs;
        memset(&fs, 0, sizeof fs);
        fs.open = host_open;
        fs.read = host_read;
        fs.seek = host_seek;
        fs.close = host_close;
        kalvo_document* document = NULL;
        CHECK_ROW(documents(api)->open_document_from_host_files(api, &fs, &project, NULL,
                                                                &document) == KALVO_OK,
                  rows[r].name);
        /* When opening failed and the check above failed with it, the row is skipped so the later
           calls never get a NULL document. */
        if (document == NULL) continue;
        /* Reading fails only once the document is open. */
        project.files[5].fail_read = rows[r].fail_read;
        kalvo_program* program = NULL;
        CHECK_ROW(p->prepare_program(document, 48000, 256, &program) == KALVO_OK, rows[r].name);
        CHECK_ROW(host.count == 1, rows[r].name);
        if (host.count >= 1) {
            /* With the prefix flag only the row's characters are compared. Otherwise the
               terminating zero is compared as well, so the message must match exactly and have
               nothing after it. */
            const size_t length =
                rows[r].prefix ? strlen(rows[r].message) : strlen(rows[r].message) + 1;
            CHECK_ROW(host.kinds[0] == rows[r].kind, rows[r].name);
            CHECK_ROW(strncmp(host.messages[0], rows[r].message, length) == 0, rows[r].name);
            CHECK_ROW(strcmp(host.details[0], "audio/pluck.wav") == 0, rows[r].name);
            /* The report names the clip that failed through its id, PLUCK_ID. */
            CHECK_ROW(host.id_counts[0] == 1 && memcmp(host.first_ids[0], pluck_id, 16) == 0,
                      rows[r].name);
            CHECK_ROW(host.values[0] == 0, rows[r].name);
            /* On a wrong kind the actual message is printed to help tell which check of the load
               failed. */
            if (host.kinds[0] != rows[r].kind) fprintf(stderr, "  [%s] %s\n", rows[r].name, host.messages[0]);
        }
        /* The program plays silence for the clip that did not load. */
        kalvo_processor* processor = NULL;
        kalvo_controller* controller = NULL;
        /* A processor at the program's 48000 Hz, with two stream lanes, reporting to the same
           Host. */
        make_processor(p, api, 48000, 2, &host, &processor, &controller);
        bind_fresh(p, processor, program);
        /* Plays clip 1, the project's only clip, whose asset failed to load. */
        start(p, processor, program, 1);
        float left[512];
        render_left(p, processor, controller, left, 512);
        float loudest = 0.0f;
        /* The largest sample rendered must be 0. */
        for (int i = 0; i < 512; ++i) loudest = left[i] > loudest ? left[i] : loudest;
        CHECK_ROW(loudest == 0.0f, rows[r].name);
        p->destroy_processor(processor);
        p->destroy_controller(controller);
        p->destroy_program(program);
        documents(api)->destroy_document(document);
        kalvo_destroy_api(api);
    }

    /* Without a report callback the failures are not even collected, and the call succeeds. */
    kalvo_api* api = make_api(NULL);
    /* The same failing project, opened from memory this time, with no Host to receive reports. */
    static Project project;
    project_of(&project, ASSET_ABSENT);
    kalvo_file_entry entries[6];
    for (int i = 0; i < project.count; ++i) {
        entries[i].name = project.files[i].name;
        entries[i].data = project.files[i].data;
        entries[i].length = project.files[i].length;
    }
    kalvo_document* document = NULL;
    CHECK(documents(api)->open_document_from_memory(api, entries, (uint64_t)project.count,
                                                    &document) == KALVO_OK);
    kalvo_program* program = NULL;
    CHECK(processors(api)->prepare_program(document, 48000, 256, &program) == KALVO_OK);
    processors(api)->destroy_program(program);
    documents(api)->destroy_document(document);
    kalvo_destroy_api(api);
}

/* ---- Bindings ---------------------------------------------------------------------------- */

static void test_bindings(void) {
    Host host;
    memset(&host, 0, sizeof host);
    kalvo_api* api = make_api(&host);
    const kalvo_processor_interface* p = processors(api);
    kalvo_document* document = NULL;
    CHECK(documents(api)->open_document_from_path(api, DEMO, &document) == KALVO_OK);
    kalvo_processor* processor = NULL;
    kalvo_controller* controller = NULL;
    make_processor(p, api, 48000, 2, &host, &processor, &controller);

    /* A program prepared at 44100 Hz can be bound into a binding, but binding it to the 48000 Hz
       processor is refused. */
    kalvo_program* slow = prepare(p, document, 44100);
    kalvo_program_binding* binding = NULL;
    CHECK(p->prepare_program_binding(slow, NULL, &binding) == KALVO_OK);
    CHECK(p->bind_program(processor, binding) == KALVO_ERROR_SAMPLE_RATE_MISMATCH);
    p->destroy_program_binding(binding);
    p->destroy_program(slow);

    kalvo_program* a = prepare(p, document, 48000);
    kalvo_program* b = prepare(p, document, 48000);
    kalvo_trigger* early = NULL;
    CHECK(p->prepare_trigger(a, clip_of(1), 0, NULL, 0, &early) == KALVO_OK);
    /* No program is bound yet, so the trigger can't start. */
    CHECK(p->start_trigger(processor, early, NULL) == KALVO_ERROR_PROGRAM_NOT_BOUND);
    kalvo_program_binding* against_a = NULL;
    /* A binding of b made against a; it is accepted only while a is the processor's bound program. */
    CHECK(p->prepare_program_binding(b, a, &against_a) == KALVO_OK);
    /* Refused while nothing is bound. */
    CHECK(p->bind_program(processor, against_a) == KALVO_ERROR_PROGRAM_NOT_BOUND);
    bind_fresh(p, processor, a);
    bind_fresh(p, processor, b);
    /* Refused again, since b and not a is now bound. */
    CHECK(p->bind_program(processor, against_a) == KALVO_ERROR_PROGRAM_NOT_BOUND);
    p->destroy_program_binding(against_a);
    /* A trigger of a program that is not the bound one. */
    CHECK(p->start_trigger(processor, early, NULL) == KALVO_ERROR_PROGRAM_NOT_BOUND);
    p->destroy_trigger(early);

    /* A fresh binding stops every voice, each with its ended callback. */
    start(p, processor, b, 1);
    start(p, processor, b, 5);
    p->poll_controller(controller);
    CHECK(host.started == 2);
    /* Binding a fresh stops both voices, and the next poll delivers an ended callback for each. */
    bind_fresh(p, processor, a);
    p->poll_controller(controller);
    CHECK(host.ended == 2);
    /* Set to 9 first so the check shows that the call wrote 0. */
    uint64_t active = 9;
    CHECK(p->get_active_voice_count(processor, &active) == KALVO_OK && active == 0);

    p->destroy_processor(processor);
    p->destroy_controller(controller);
    p->destroy_program(a);
    p->destroy_program(b);
    documents(api)->destroy_document(document);
    kalvo_destroy_api(api);
}

/* The demo, and a variant in which only the stack clip ("Two layers", clip 3) changed. */
static void test_kept_voices(void) {
    static const char* const names[] = {
        "document.json", "clips.json", "clip_tree.json", "assets.json", "assets/audio/pluck.wav",
        "clips/c1000000-0000-4000-8000-000000000001.json",
        "clips/c1000000-0000-4000-8000-000000000002.json",
        "clips/c1000000-0000-4000-8000-000000000003.json",
        "clips/c1000000-0000-4000-8000-000000000004.json",
        "clips/c1000000-0000-4000-8000-000000000005.json",
        "clips/c1000000-0000-4000-8000-000000000006.json",
        "clips/c1000000-0000-4000-8000-000000000007.json",
        "clips/c1000000-0000-4000-8000-000000000008.json"};
    /* An enum constant, so the arrays below have a fixed size of 13. */
    enum { count = sizeof names / sizeof names[0] };
    Host host;
    memset(&host, 0, sizeof host);
    kalvo_api* api = make_api(&host);
    const kalvo_processor_interface* p = processors(api);
    kalvo_file_entry entries[count];
    uint8_t* bytes[count];
    for (int i = 0; i < count; ++i) {
        char path[256];
        snprintf(path, sizeof path, DEMO "%s", names[i]);
        entries[i].name = names[i];
        /* read_file's terminating zero lets bytes[7] be searched with strstr below. */
        bytes[i] = read_file(path, &entries[i].length);
        entries[i].data = bytes[i];
    }
    kalvo_document* original = NULL;
    CHECK(documents(api)->open_document_from_memory(api, entries, count, &original) == KALVO_OK);
    /* The stack gains an input: its pipeline's parameters change, the others stay. */
    const char* stack = (const char*)bytes[7];
    const char* inputs = strstr(stack, "\"inputs\": []");
    CHECK(inputs != NULL);
    const char* input =
        "\"inputs\": [{\"id\": \"1a000000-0000-4000-8000-000000000001\", \"name\": \"Level\", "
        "\"description\": \"\", \"kind\": {\"decimal\": {\"bipolar\": false, "
        "\"default_value\": 0.5, \"min\": 0, \"max\": 1}}}]";
    /* Offset of `"inputs": []` in the stack's text; the fallback of 0 only keeps the splice
       defined when the check above failed. */
    const size_t before = inputs != NULL ? (size_t)(inputs - stack) : 0;
    /* The new text drops the 12 characters of `"inputs": []` and adds `input`, so the old length
       plus strlen(input) plus one zero always fits. */
    char* changed_text = malloc(entries[7].length + strlen(input) + 1);
    /* Writes the text before the empty list, then the one-input list, then the rest of the file
       after the empty list. */
    snprintf(changed_text, entries[7].length + strlen(input) + 1, "%.*s%s%s", (int)before, stack,
             input, inputs != NULL ? inputs + strlen("\"inputs\": []") : "");
    /* Only entry 7 changes; all the other entries still point at the demo's bytes. */
    entries[7].data = (const uint8_t*)changed_text;
    entries[7].length = strlen(changed_text);
    kalvo_document* variant = NULL;
    CHECK(documents(api)->open_document_from_memory(api, entries, count, &variant) == KALVO_OK);

    kalvo_processor* processor = NULL;
    kalvo_controller* controller = NULL;
    make_processor(p, api, 48000, 2, &host, &processor, &controller);
    kalvo_program* a = prepare(p, original, 48000);
    kalvo_program* b = prepare(p, variant, 48000);
    bind_fresh(p, processor, a);
    /* Voices of clips 1, 3 and 8, playing on a when the binding against a is applied. */
    const uint32_t pluck = start(p, processor, a, 1);
    const uint32_t layers_voice = start(p, processor, a, 3);
    const uint32_t arpeggio = start(p, processor, a, 8);
    p->poll_controller(controller);
    kalvo_program_binding* binding = NULL;
    CHECK(p->prepare_program_binding(b, a, &binding) == KALVO_OK);
    CHECK(p->bind_program(processor, binding) == KALVO_OK);
    p->poll_controller(controller);
    /* Only the stack clip's voice ended; clips 1 and 8 kept theirs. */
    CHECK(host.ended == 1 && host.ended_ids[0] == layers_voice);
    uint64_t active = 0;
    CHECK(p->get_active_voice_count(processor, &active) == KALVO_OK && active == 2);
    /* Both kept voices are still known to the processor and can be stopped by id. */
    CHECK(p->stop_voice(processor, pluck) == KALVO_OK);
    CHECK(p->stop_voice(processor, arpeggio) == KALVO_OK);

    p->destroy_processor(processor);
    p->destroy_controller(controller);
    p->destroy_program(a);
    p->destroy_program(b);
    documents(api)->destroy_document(original);
    documents(api)->destroy_document(variant);
    /* The changed text and the read files are freed only after both documents are gone. */
    free(changed_text);
    for (int i = 0; i < count; ++i) free(bytes[i]);
    kalvo_destroy_api(api);
}

/* ---- Expected output --------------------------------------------------------------------- */

/* Whether `out` holds the pluck at each of `starts` (frames) and silence everywhere else. */
static int plucks_at(const float* out, int frames, const int* starts, int count, float scale) {
    /* Static, since it holds 2400 floats. */
    static float pluck[PLUCK_FRAMES];
    pluck_samples(pluck);
    for (int f = 0; f < frames; ++f) {
        float expected = 0.0f;
        for (int s = 0; s < count; ++s)
            if (f >= starts[s] && f < starts[s] + PLUCK_FRAMES) expected += pluck[f - starts[s]] * scale;
        if (out[f] != expected) {
            fprintf(stderr, "  frame %d: %.9g, expected %.9g\n", f, out[f], expected);
            return 0;
        }
    }
    return 1;
}

/* Renders each demo clip kind on its own new processor and compares the left channel with the
   pluck decoded directly from the asset file. It also checks that every voice has ended by the end
   of its render. */
static void test_expected_output(void) {
    static const struct {
        const char* name;
        int clip;
        int frames;
        int starts[2];
        int count;
        float scale;
    } rows[] = {
        {"in memory", 1, 6000, {0}, 1, 1.0f},
        {"stack of two layers", 3, 6000, {0}, 1, 2.0f},
        {"sequence", 4, 8000, {0, PLUCK_FRAMES}, 2, 1.0f},
        {"loop twice", 5, 8000, {0, PLUCK_FRAMES}, 2, 1.0f},
        {"choice of the first", 6, 6000, {0}, 1, 1.0f},
        {"timeline on beats one and two", 7, 50000, {0, 24000}, 2, 1.0f},
    };
    Host host;
    memset(&host, 0, sizeof host);
    kalvo_api* api = make_api(&host);
    const kalvo_processor_interface* p = processors(api);
    kalvo_document* document = NULL;
    CHECK(documents(api)->open_document_from_path(api, DEMO, &document) == KALVO_OK);
    /* One program serves every row; each row makes its own processor so no voice carries over. */
    kalvo_program* program = prepare(p, document, 48000);
    /* Static, large enough for the longest row of 50000 frames. */
    static float out[50000];
    for (size_t r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
        kalvo_processor* processor = NULL;
        kalvo_controller* controller = NULL;
        make_processor(p, api, 48000, 2, &host, &processor, &controller);
        bind_fresh(p, processor, program);
        start(p, processor, program, rows[r].clip);
        render_left(p, processor, controller, out, rows[r].frames);
        CHECK_ROW(plucks_at(out, rows[r].frames, rows[r].starts, rows[r].count, rows[r].scale),
                  rows[r].name);
        uint64_t active = 9;
        p->get_active_voice_count(processor, &active);
        CHECK_ROW(active == 0, rows[r].name);
        p->destroy_processor(processor);
        p->destroy_controller(controller);
    }

    /* The notes clip sounds, ends after its last release, and renders the same every time. */
    static float first[60000];
    static float again[60000];
    for (int round = 0; round < 2; ++round) {
        kalvo_processor* processor = NULL;
        kalvo_controller* controller = NULL;
        make_processor(p, api, 48000, 2, &host, &processor, &controller);
        bind_fresh(p, processor, program);
        start(p, processor, program, 8);
        render_left(p, processor, controller, round == 0 ? first : again, 60000);
        uint64_t active = 9;
        p->get_active_voice_count(processor, &active);
        CHECK(active == 0);
        p->destroy_processor(processor);
        p->destroy_controller(controller);
    }
    float loudest = 0.0f;
    /* Something louder than 0.01 must sound within the first second. */
    for (int i = 0; i < 48000; ++i) loudest = first[i] > loudest ? first[i] : loudest;
    CHECK(loudest > 0.01f);
    CHECK(memcmp(first, again, sizeof first) == 0);
    /* The last frame is silent, matching the voice count of 0 checked after each render. */
    CHECK(first[59999] == 0.0f);

    p->destroy_program(program);
    documents(api)->destroy_document(document);
    kalvo_destroy_api(api);
}

/* Two voices of a streamed clip and one stream lane: the second finds no lane. */
static void test_streaming(void) {
    Host host;
    memset(&host, 0, sizeof host);
    kalvo_api* api = make_api(&host);
    const kalvo_processor_interface* p = processors(api);
    kalvo_document* document = NULL;
    CHECK(documents(api)->open_document_from_path(api, DEMO, &document) == KALVO_OK);
    kalvo_program* program = prepare(p, document, 48000);
    kalvo_processor* processor = NULL;
    kalvo_controller* controller = NULL;
    /* Only one stream lane. */
    make_processor(p, api, 48000, 1, &host, &processor, &controller);
    bind_fresh(p, processor, program);
    const uint32_t first = start(p, processor, program, 2);
    const uint32_t second = start(p, processor, program, 2);
    static float out[4096];
    render_left(p, processor, controller, out, 4096);
    CHECK(host.count == 1);
    CHECK(host.kinds[0] == KALVO_REPORT_NO_FREE_STREAM_LANE);
    CHECK(strcmp(host.messages[0],
                 "clip c1000000-0000-4000-8000-000000000002 found no free stream lane for "
                 "audio/pluck.wav, so it plays only the start held in memory") == 0);
    CHECK(strcmp(host.details[0], "audio/pluck.wav") == 0);
    /* The report names clip 2 through its id, whose last byte is 2. */
    CHECK(host.id_counts[0] == 1 && host.first_ids[0][15] == 2);
    /* The report's value is the voice id of the second voice, the one without a lane. */
    CHECK(host.values[0] == second && first != second);
    p->destroy_processor(processor);
    p->destroy_controller(controller);
    p->destroy_program(program);
    documents(api)->destroy_document(document);
    kalvo_destroy_api(api);
}

/* Release callback: counts how often the borrowed files were released. */
static void count_release(void* user) { ++*(int*)user; }

/* Borrowed files are released once the document, its program and the processor that bound it
 * are all gone, in either order of the processor's two handles. */
static void test_borrowed_release(void) {
    /* Round 0 destroys the controller before the processor, round 1 the processor before the
       controller; each round must release exactly once. */
    for (int processor_first = 0; processor_first < 2; ++processor_first) {
        kalvo_api* api = make_api(NULL);
        const kalvo_processor_interface* p = processors(api);
        static Project project;
        project_of(&project, ASSET_PLAIN);
        kalvo_file_entry entries[6];
        for (int i = 0; i < project.count; ++i) {
            entries[i].name = project.files[i].name;
            entries[i].data = project.files[i].data;
            entries[i].length = project.files[i].length;
        }
        int releases = 0;
        kalvo_document* document = NULL;
        /* The library borrows the entries' bytes rather than owning them, and calls count_release
           with &releases when it is done with them. */
        CHECK(documents(api)->open_document_from_borrowed_memory(
                  api, entries, (uint64_t)project.count, count_release, &releases, &document) ==
              KALVO_OK);
        kalvo_program* program = prepare(p, document, 48000);
        Host host;
        memset(&host, 0, sizeof host);
        kalvo_processor* processor = NULL;
        kalvo_controller* controller = NULL;
        make_processor(p, api, 48000, 1, &host, &processor, &controller);
        bind_fresh(p, processor, program);
        start(p, processor, program, 1);
        static float out[512];
        render_left(p, processor, controller, out, 512);
        documents(api)->destroy_document(document);
        p->destroy_program(program);
        /* The processor still holds the bound program, so nothing is released yet. */
        CHECK(releases == 0);
        if (processor_first) {
            p->destroy_processor(processor);
            p->destroy_controller(controller);
        } else {
            p->destroy_controller(controller);
            p->destroy_processor(processor);
        }
        /* Only once both of the processor's handles are gone are the files released, exactly once. */
        CHECK(releases == 1);
        kalvo_destroy_api(api);
    }
}

/* Runs every test in order; finish decides the exit status from the checks that failed. */
int main(void) {
    test_prepare_refusals();
    test_load_failures();
    test_bindings();
    test_kept_voices();
    test_expected_output();
    test_streaming();
    test_borrowed_release();
    return finish();
}
