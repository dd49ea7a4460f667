/* The API object, the open slots with every refusal, the host's file callbacks, releases,
 * diagnostics and queries, through the header and the linked library only. Run from the
 * repository's root (the fixtures are read relative to it). */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"
#include "kalvo/kalvo.h"

/* ---- Helpers ---------------------------------------------------------------------------- */

#define SENTINEL ((kalvo_document*)(uintptr_t)0x5E5E5E5E)

/* Keeps the first 64 diagnostics in arrival order, in parallel arrays, so one index describes one
   diagnostic. */
typedef struct {
    int count;
    uint32_t codes[64];
    uint32_t severities[64];
    /* Each message is cut to 511 bytes plus its terminator. */
    char messages[64][512];
    uint64_t id_lengths[64];
    /* Only the first 16-byte id of each id path is kept. */
    uint8_t first_ids[64][16];
} Diagnostics;

/* Diagnostics past the 64th are dropped. A record whose `size` is not 40, or whose `id_path`
   null-ness disagrees with its length, has its code overwritten with 9999 or 9998, so `has_code`
   cannot find its real code. */
static void record_diagnostic(const kalvo_diagnostic* d, void* user) {
    Diagnostics* all = (Diagnostics*)user;
    if (all->count >= 64) return;
    const int i = all->count++;
    all->codes[i] = d->code;
    all->severities[i] = d->severity;
    snprintf(all->messages[i], sizeof all->messages[i], "%s", d->message);
    all->id_lengths[i] = d->id_path_length;
    /* Copies one id's 16 bytes, and only when the path has at least one id. */
    if (d->id_path_length > 0 && d->id_path != NULL) memcpy(all->first_ids[i], d->id_path, 16);
    if (d->size != 40) all->codes[i] = 9999;
    if ((d->id_path == NULL) != (d->id_path_length == 0)) all->codes[i] = 9998;
}

/* Returns a 1-based position so that 0 can mean absent; callers index the arrays with the result
   minus 1. */
static int has_code(const Diagnostics* all, uint32_t code) {
    for (int i = 0; i < all->count; ++i)
        if (all->codes[i] == code) return i + 1;
    return 0;
}

/* The whole record is zeroed first, so every field not set here, including the text fields, starts
   as zero or null. */
static kalvo_api_config config_of(kalvo_diagnostic_callback callback, void* user, uint32_t level) {
    kalvo_api_config config;
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.version = KALVO_API_VERSION;
    config.diagnostic_callback = callback;
    config.diagnostic_user = user;
    config.diagnostic_level = level;
    return config;
}

/* Any refusal becomes NULL; the filled-in info is discarded. */
static kalvo_api* make_api(kalvo_diagnostic_callback callback, void* user, uint32_t level) {
    kalvo_api_config config = config_of(callback, user, level);
    kalvo_api_info info;
    kalvo_api* api = NULL;
    if (kalvo_create_api(&config, &info, &api) != KALVO_OK) return NULL;
    return api;
}

/* The query's result is not checked, so an interface that is not found yields a NULL table, as
   `test_query_interface` shows for unknown indices. */
static const kalvo_document_interface* documents(const kalvo_api* api) {
    const void* table = NULL;
    kalvo_query_interface(api, KALVO_INTERFACE_DOCUMENT, &table);
    return (const kalvo_document_interface*)table;
}

typedef struct {
    const char* name;
    const char* text;
} File;

/* The entries borrow the texts and names, so `files` must outlive them. A NULL text gives a NULL
   data pointer with length 0. */
static void entries_of(const File* files, int count, kalvo_file_entry* entries) {
    for (int i = 0; i < count; ++i) {
        entries[i].name = files[i].name;
        entries[i].data = (const uint8_t*)files[i].text;
        entries[i].length = files[i].text == NULL ? 0 : strlen(files[i].text);
    }
}

#define CLIP_ID "c1000000-0000-4000-8000-000000000001"
/* The bytes the id in `CLIP_ID` is expected to appear as in clip info and diagnostic id paths. */
static const uint8_t clip_id_bytes[16] = {0xc1, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 1};

/* `test_queries` checks the name "Song", the description "About" and the two authors of this
   document. */
static const char* const document_json =
    "{\"version\": 14, \"document\": {\"id\": \"d0000000-0000-4000-8000-000000000001\", "
    "\"name\": \"Song\", \"authors\": [\"Ada\", \"Bo\"], \"description\": \"About\", "
    "\"sample_rate\": 48000, \"context_values\": {\"tempo\": {\"decimal\": 120}}}}";
static const char* const one_clip_json = "[\"" CLIP_ID "\"]";
static const char* const one_clip_tree_json = "{\"entries\": [{\"clip\": \"" CLIP_ID "\"}]}";

/* A clip file of a stack without layers: `name` is JSON (null or a quoted text). */
static void clip_json(char* out, size_t size, const char* name, const char* description,
                      int is_public, const char* inputs) {
    snprintf(out, size,
             "{\"name\": %s, \"description\": \"%s\", \"color\": 0, \"public\": %s, "
             "\"core\": {\"stack\": {\"layers\": []}}, \"core_input_values\": {}, "
             "\"instances\": {}, \"inputs\": %s, \"modulators\": [], "
             "\"mixer\": {\"channels\": [], \"outputs\": []}, "
             "\"connections\": {\"modulations\": [], \"outputs\": []}}",
             name, description, is_public ? "true" : "false", inputs);
}

/* Opens a one-clip project from copied memory. */
static kalvo_result open_one_clip(const kalvo_api* api, const char* clip, kalvo_document** out) {
    /* The smallest project the tests use: document, clip list, tree, an empty asset table and the
       one clip file. */
    const File files[] = {{"document.json", document_json},
                          {"clips.json", one_clip_json},
                          {"clip_tree.json", one_clip_tree_json},
                          {"assets.json", "{}"},
                          {"clips/" CLIP_ID ".json", clip}};
    kalvo_file_entry entries[5];
    entries_of(files, 5, entries);
    return documents(api)->open_document_from_memory(api, entries, 5, out);
}

/* Returns a heap copy with a terminating NUL that the caller frees, or NULL when the file cannot
   be opened. */
static char* read_file(const char* path, uint64_t* length) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    fseek(file, 0, SEEK_END);
    const long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    char* bytes = (char*)malloc((size_t)size + 1);
    *length = fread(bytes, 1, (size_t)size, file);
    bytes[*length] = 0;
    fclose(file);
    return bytes;
}

/* ---- The API object --------------------------------------------------------------------- */

static void test_create_api(void) {
    kalvo_api_config config = config_of(NULL, NULL, 0);
    kalvo_api_info info;
    kalvo_api* api = (kalvo_api*)SENTINEL;

    /* Each NULL: nothing written. */
    memset(&info, 0xAB, sizeof info);
    CHECK(kalvo_create_api(NULL, &info, &api) == KALVO_ERROR_NULL_POINTER);
    CHECK(kalvo_create_api(&config, NULL, &api) == KALVO_ERROR_NULL_POINTER);
    CHECK(kalvo_create_api(&config, &info, NULL) == KALVO_ERROR_NULL_POINTER);
    /* None of the three null-argument calls wrote through `out`. */
    CHECK(api == (kalvo_api*)SENTINEL);
    CHECK(info.size == 0xABABABABABABABABu && info.reserved_0 == 0xABABABABu);

    /* Too small: refused, out NULL, info filled, its bytes 12 to 15 left alone. */
    config.size = 87;
    CHECK(kalvo_create_api(&config, &info, &api) == KALVO_ERROR_INVALID_STRUCT_SIZE);
    CHECK(api == NULL);
    /* The info record is still filled on a size refusal, while bytes 12 to 15 keep their fill. */
    CHECK(info.size == 16 && info.version == 0x10000 && info.reserved_0 == 0xABABABABu);

    config.size = sizeof config;
    /* A version other than `KALVO_API_VERSION` is refused, and `out` is cleared. */
    config.version = 0x10001;
    api = (kalvo_api*)SENTINEL;
    CHECK(kalvo_create_api(&config, &info, &api) == KALVO_ERROR_VERSION_MISMATCH);
    CHECK(api == NULL);

    config.version = KALVO_API_VERSION;
    /* Texts in the config with a byte that is not valid UTF-8 do not stop creation. */
    config.text_1 = "a\xFF" "b";
    config.text_3 = "plain";
    config.size = 200; /* a newer host's larger record */
    CHECK(kalvo_create_api(&config, &info, &api) == KALVO_OK);
    CHECK(api != NULL);
    kalvo_destroy_api(api);
    /* Destroying a NULL API is accepted. */
    kalvo_destroy_api(NULL);

    /* A level of 7 counts as 0: warnings arrive. */
    Diagnostics seen;
    memset(&seen, 0, sizeof seen);
    api = make_api(record_diagnostic, &seen, 7);
    char clip[1024];
    /* A public clip with a null name, which is what triggers the expected warning. */
    clip_json(clip, sizeof clip, "null", "", 1, "[]");
    kalvo_document* document = NULL;
    CHECK(open_one_clip(api, clip, &document) == KALVO_OK);
    CHECK(has_code(&seen, KALVO_DIAGNOSTIC_PUBLIC_CLIP_UNNAMED));
    documents(api)->destroy_document(document);
    kalvo_destroy_api(api);
}

/* Interface indices 1 to 3 each return a table whose first 64 bits hold its size. Index 0 and
   indices past 3 are not found. */
static void test_query_interface(void) {
    kalvo_api* api = make_api(NULL, NULL, 0);
    const struct {
        uint32_t index;
        kalvo_result result;
        uint64_t size;
    } cases[] = {{0, KALVO_ERROR_INTERFACE_NOT_FOUND, 0}, {1, KALVO_OK, 96},
                 {2, KALVO_OK, 184},                      {3, KALVO_OK, 120},
                 {4, KALVO_ERROR_INTERFACE_NOT_FOUND, 0}, {0xFFFFFFFFu, KALVO_ERROR_INTERFACE_NOT_FOUND, 0}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Each query starts from a non-NULL pointer, so the `table == NULL` check proves a failing
           query clears it. */
        const void* table = &cases;
        CHECK(kalvo_query_interface(api, cases[i].index, &table) == cases[i].result);
        if (cases[i].result == KALVO_OK)
            CHECK(table != NULL && *(const uint64_t*)table == cases[i].size);
        else
            CHECK(table == NULL);
    }
    const void* untouched = &cases;
    /* A null API is refused without touching `out`. */
    CHECK(kalvo_query_interface(NULL, 1, &untouched) == KALVO_ERROR_NULL_POINTER);
    CHECK(untouched == &cases);
    CHECK(kalvo_query_interface(api, 1, NULL) == KALVO_ERROR_NULL_POINTER);

    /* The device table checks its pointers and the config's size before any device opens. */
    const void* table = NULL;
    kalvo_query_interface(api, KALVO_INTERFACE_DEVICE, &table);
    const kalvo_device_interface* device = (const kalvo_device_interface*)table;
    kalvo_audio_device* out_device = (kalvo_audio_device*)(uintptr_t)0x5E5E;
    CHECK(device->open_audio_device(NULL, NULL, &out_device) == KALVO_ERROR_NULL_POINTER);
    CHECK(device->open_audio_device(api, NULL, NULL) == KALVO_ERROR_NULL_POINTER);
    kalvo_device_config small;
    memset(&small, 0, sizeof small);
    /* A size of 4 falls below the 8-byte minimum of `read_device_config`, and `out_device` must
       then be cleared. */
    small.size = 4;
    CHECK(device->open_audio_device(api, &small, &out_device) == KALVO_ERROR_INVALID_STRUCT_SIZE);
    CHECK(out_device == NULL);
    small.size = sizeof small;
    /* With a full-sized config, this rate is refused by the range check in `open_audio_device`,
       before anything opens. */
    small.sample_rate = 7999;
    CHECK(device->open_audio_device(api, &small, &out_device) ==
          KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE);
    /* Closing a NULL device is accepted. */
    device->close_audio_device(NULL);
    kalvo_destroy_api(api);
}

static void test_result_names(void) {
    const struct {
        kalvo_result code;
        const char* name;
    } cases[] = {
        {0, "KALVO_OK"},
        {1, "KALVO_STATUS_VOICE_LIMIT_REACHED"},
        {-1, "KALVO_ERROR_NULL_POINTER"},
        {-2, "KALVO_ERROR_INVALID_HANDLE"},
        {-3, "KALVO_ERROR_INVALID_STRUCT_SIZE"},
        {-4, "KALVO_ERROR_INVALID_ARGUMENT"},
        {-5, "KALVO_ERROR_OUT_OF_BOUNDS"},
        {-6, "KALVO_ERROR_VERSION_MISMATCH"},
        {-7, "KALVO_ERROR_INTERFACE_NOT_FOUND"},
        {-8, "KALVO_ERROR_CLIP_NOT_FOUND"},
        {-9, "KALVO_ERROR_VOICE_NOT_FOUND"},
        {-10, "KALVO_ERROR_NOT_FOUND"},
        {-11, "KALVO_ERROR_INVALID_PATH"},
        {-12, "KALVO_ERROR_DOCUMENT_LOAD"},
        {-13, "KALVO_ERROR_COMPILATION"},
        {-14, "KALVO_ERROR_SAMPLE_RATE_MISMATCH"},
        {-15, "KALVO_ERROR_NO_AUDIO_DEVICE"},
        {-16, "KALVO_ERROR_AUDIO_LOOP_CLOSED"},
        {-17, "KALVO_ERROR_UNSUPPORTED_FORMAT_VERSION"},
        {-18, "KALVO_ERROR_CLIP_OUTPUTS_ONLY_NOTES"},
        {-19, "KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE"},
        {-20, "KALVO_ERROR_UNSUPPORTED_BUFFER_SIZE"},
        {-21, "KALVO_ERROR_PROGRAM_NOT_BOUND"},
        {-22, "KALVO_ERROR_COMMAND_QUEUE_FULL"},
        {-23, "KALVO_ERROR_NOT_LISTENING_FOR_VOICES"},
        {-1000, "KALVO_ERROR_UNKNOWN"},
        {-24, "KALVO_ERROR_UNKNOWN"},
        {2, "KALVO_ERROR_UNKNOWN"},
        {-999, "KALVO_ERROR_UNKNOWN"},
        {INT32_MIN, "KALVO_ERROR_UNKNOWN"},
        {INT32_MAX, "KALVO_ERROR_UNKNOWN"},
    };
    /* Each known code maps to its own name. The codes outside the known set, on both sides and at
       both 32-bit limits, all map to "KALVO_ERROR_UNKNOWN". */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        CHECK_ROW(strcmp(kalvo_result_to_string(cases[i].code), cases[i].name) == 0,
                  cases[i].name);
}

/* ---- Open slots: refusals --------------------------------------------------------------- */

static void test_memory_refusals(void) {
    kalvo_api* api = make_api(NULL, NULL, 0);
    const kalvo_document_interface* table = documents(api);
    const char* const v15 =
        "{\"version\": 15, \"document\": {}}";
    /* A version past the 32-bit range is expected to fail as a load error, not as an unsupported
       version. */
    const char* const v_huge = "{\"version\": 4294967296, \"document\": {}}";
    const struct {
        const char* row;
        kalvo_file_entry entries[3];
        uint64_t count;
        kalvo_result result;
    } cases[] = {
        {"null name", {{NULL, (const uint8_t*)"x", 1}}, 1, KALVO_ERROR_INVALID_ARGUMENT},
        {"name not UTF-8", {{"a\xFF", (const uint8_t*)"x", 1}}, 1, KALVO_ERROR_INVALID_ARGUMENT},
        {"length 5, no data", {{"document.json", NULL, 5}}, 1, KALVO_ERROR_NULL_POINTER},
        {"no document.json", {{"clips.json", (const uint8_t*)"[]", 2}}, 1,
         KALVO_ERROR_INVALID_ARGUMENT},
        {"only ./document.json", {{"./document.json", (const uint8_t*)"{}", 2}}, 1,
         KALVO_ERROR_INVALID_ARGUMENT},
        {"empty document.json", {{"document.json", NULL, 0}}, 1, KALVO_ERROR_DOCUMENT_LOAD},
        {"version 15", {{"document.json", (const uint8_t*)v15, 0}}, 1,
         KALVO_ERROR_UNSUPPORTED_FORMAT_VERSION},
        {"version 4294967296", {{"document.json", (const uint8_t*)v_huge, 0}}, 1,
         KALVO_ERROR_DOCUMENT_LOAD},
        {"a failing entry after good ones",
         {{"document.json", (const uint8_t*)"{}", 2}, {"clips.json", NULL, 3}}, 2,
         KALVO_ERROR_NULL_POINTER},
        {"the later of two alike",
         {{"document.json", (const uint8_t*)v15, 0}, {"document.json", (const uint8_t*)"{}", 2}},
         2, KALVO_ERROR_DOCUMENT_LOAD},
    };
    /* Every row runs through both the copying slot and the borrowing slot, and both must refuse
       with the same code and leave `out` untouched. */
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        kalvo_file_entry entries[3];
        memcpy(entries, cases[i].entries, sizeof entries);
        /* In the table, a length of 0 with data means "use the text's length". Entries with NULL
           data keep their stated length, so "length 5, no data" stays a null-pointer error. */
        for (uint64_t e = 0; e < cases[i].count; ++e)
            if (entries[e].data != NULL && entries[e].length == 0)
                entries[e].length = strlen((const char*)entries[e].data);
        kalvo_document* out = SENTINEL;
        CHECK_ROW(table->open_document_from_memory(api, entries, cases[i].count, &out) ==
                      cases[i].result,
                  cases[i].row);
        CHECK_ROW(out == SENTINEL, cases[i].row);
        out = SENTINEL;
        CHECK_ROW(table->open_document_from_borrowed_memory(api, entries, cases[i].count, NULL,
                                                             NULL, &out) == cases[i].result,
                  cases[i].row);
        CHECK_ROW(out == SENTINEL, cases[i].row);
    }
    kalvo_document* out = SENTINEL;
    /* NULL entries with a nonzero count are a null pointer, but with a count of 0 they are an
       empty project lacking `document.json`. */
    CHECK(table->open_document_from_memory(api, NULL, 1, &out) == KALVO_ERROR_NULL_POINTER);
    CHECK(table->open_document_from_memory(NULL, NULL, 0, &out) == KALVO_ERROR_NULL_POINTER);
    CHECK(table->open_document_from_memory(api, NULL, 0, NULL) == KALVO_ERROR_NULL_POINTER);
    CHECK(table->open_document_from_memory(api, NULL, 0, &out) == KALVO_ERROR_INVALID_ARGUMENT);
    CHECK(out == SENTINEL);

    /* An empty file beside the project opens. */
    char clip[1024];
    clip_json(clip, sizeof clip, "\"A\"", "", 1, "[]");
    /* The extra entry has NULL text, so it is passed as NULL data of length 0. */
    const File files[] = {{"document.json", document_json}, {"clips.json", one_clip_json},
                          {"clip_tree.json", one_clip_tree_json}, {"assets.json", "{}"},
                          {"clips/" CLIP_ID ".json", clip}, {"empty", NULL}};
    kalvo_file_entry entries[6];
    entries_of(files, 6, entries);
    CHECK(table->open_document_from_memory(api, entries, 6, &out) == KALVO_OK);
    table->destroy_document(out);
    kalvo_destroy_api(api);
}

static void test_path_refusals(void) {
    kalvo_api* api = make_api(NULL, NULL, 0);
    const kalvo_document_interface* table = documents(api);
    const struct {
        const char* path;
        kalvo_result result;
    } cases[] = {
        {"src/document/storage/testdata/v14/\xFF", KALVO_ERROR_INVALID_PATH},
        {"src/document/storage/testdata/v14/no_such_folder", KALVO_ERROR_DOCUMENT_LOAD},
        {"src/document/storage/testdata/v14/missing_document", KALVO_ERROR_DOCUMENT_LOAD},
        {"src/document/storage/testdata/v14/version_15", KALVO_ERROR_UNSUPPORTED_FORMAT_VERSION},
        {"src/document/storage/testdata/v14/version_4294967296", KALVO_ERROR_DOCUMENT_LOAD},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        kalvo_document* out = SENTINEL;
        CHECK_ROW(table->open_document_from_path(api, cases[i].path, &out) == cases[i].result,
                  cases[i].path);
        CHECK_ROW(out == SENTINEL, cases[i].path);
    }
    kalvo_document* out = SENTINEL;
    CHECK(table->open_document_from_path(api, NULL, &out) == KALVO_ERROR_NULL_POINTER);
    CHECK(table->open_document_from_path(NULL, "x", &out) == KALVO_ERROR_NULL_POINTER);
    CHECK(out == SENTINEL);
    kalvo_destroy_api(api);
}

/* ---- The host's files: a scripted recorder ---------------------------------------------- */

enum { ANSWER = 0, OPEN_RESULT, OK_WITHOUT_HANDLE, READ_FAILS, READ_TOO_MUCH, SEEK_FAILS };

/* One scripted behaviour for the file whose path matches exactly; every other path answers
   normally. */
typedef struct {
    const char* path;
    int behaviour;
    kalvo_result open_result; /* for OPEN_RESULT */
} Script;

/* The handle `host_open` hands out: the file's text, its length and a read position moved by reads
   and seeks. It also carries the script's behaviour, so read and seek can act on it. */
typedef struct {
    const char* name;
    const char* bytes;
    uint64_t length;
    uint64_t position;
    int behaviour;
} HostFile;

/* A fake host file system. The log and counters are changed under `lock`, and the checks compare
   opens, closes and releases to prove every handle was closed and the release ran once. */
typedef struct {
    pthread_mutex_t lock;
    const File* files;
    int file_count;
    const Script* script;
    int script_count;
    /* At most 128 log lines of 159 characters; later lines are dropped. */
    char log[128][160];
    int log_count;
    int opens;  /* opens that handed out a handle */
    int closes;
    int releases;
    /* How many closes had happened when the release ran. */
    int closes_at_release;
    /* Opens of paths under "assets/", which counts attempts to read asset files. */
    int asset_opens;
    uint64_t smallest_read; /* the smallest read request, 0 before the first */
} Host;

static void host_log(Host* host, const char* line) {
    pthread_mutex_lock(&host->lock);
    if (host->log_count < 128) snprintf(host->log[host->log_count++], 160, "%s", line);
    pthread_mutex_unlock(&host->lock);
}

static int host_logged(Host* host, const char* line) {
    for (int i = 0; i < host->log_count; ++i)
        if (strcmp(host->log[i], line) == 0) return 1;
    return 0;
}

/* Logs every open. A scripted `OPEN_RESULT` returns its code without a handle, and
   `OK_WITHOUT_HANDLE` returns `KALVO_OK` with `out_handle` left unset. Any other scripted
   behaviour is stored in the handle. A path not among the files is `KALVO_ERROR_NOT_FOUND`. */
static kalvo_result host_open(void* user, const char* path, void** out_handle, uint64_t* out_size) {
    Host* host = (Host*)user;
    char line[160];
    snprintf(line, sizeof line, "open %s", path);
    host_log(host, line);
    pthread_mutex_lock(&host->lock);
    if (strncmp(path, "assets/", 7) == 0) ++host->asset_opens;
    pthread_mutex_unlock(&host->lock);
    int behaviour = ANSWER;
    for (int i = 0; i < host->script_count; ++i) {
        if (strcmp(host->script[i].path, path) != 0) continue;
        behaviour = host->script[i].behaviour;
        if (behaviour == OPEN_RESULT) return host->script[i].open_result;
        if (behaviour == OK_WITHOUT_HANDLE) return KALVO_OK;
    }
    for (int i = 0; i < host->file_count; ++i) {
        if (strcmp(host->files[i].name, path) != 0) continue;
        /* Each open allocates its own handle with position 0, and `host_close` frees it. */
        HostFile* file = (HostFile*)calloc(1, sizeof(HostFile));
        file->name = host->files[i].name;
        file->bytes = host->files[i].text;
        file->length = strlen(file->bytes);
        file->behaviour = behaviour;
        *out_handle = file;
        *out_size = file->length;
        pthread_mutex_lock(&host->lock);
        /* Counted only when a handle is handed out, so `opens == closes` checks that every handle
           the library received was closed. */
        ++host->opens;
        pthread_mutex_unlock(&host->lock);
        return KALVO_OK;
    }
    return KALVO_ERROR_NOT_FOUND;
}

/* Records the smallest request length seen, then copies up to `length` bytes from the position.
   For example, the 12-byte kick file read with a 65536-byte request returns 12, and the next call
   returns 0. `READ_FAILS` returns -1, and `READ_TOO_MUCH` claims one byte more than was asked. */
static int64_t host_read(void* user, void* handle, uint8_t* buffer, uint64_t length) {
    Host* host = (Host*)user;
    pthread_mutex_lock(&host->lock);
    if (host->smallest_read == 0 || length < host->smallest_read) host->smallest_read = length;
    pthread_mutex_unlock(&host->lock);
    HostFile* file = (HostFile*)handle;
    if (file->behaviour == READ_FAILS) return -1;
    if (file->behaviour == READ_TOO_MUCH) return (int64_t)length + 1;
    uint64_t count = file->position >= file->length ? 0 : file->length - file->position;
    if (count > length) count = length;
    memcpy(buffer, file->bytes + file->position, count);
    file->position += count;
    return (int64_t)count;
}

/* Origin 0 counts from the start, 1 from the position, and any other value from the end. A target
   before byte 0 fails with -1 and leaves the position. On the 12-byte file, origin 2 with offset
   -2 moves to 10 and returns 10. */
static int64_t host_seek(void* user, void* handle, int64_t offset, uint32_t origin) {
    (void)user;
    HostFile* file = (HostFile*)handle;
    if (file->behaviour == SEEK_FAILS) return -1;
    const int64_t base = origin == 0 ? 0 : origin == 1 ? (int64_t)file->position : (int64_t)file->length;
    if (base + offset < 0) return -1;
    file->position = (uint64_t)(base + offset);
    return (int64_t)file->position;
}

/* Logs the close under the file's name, counts it and frees the handle. */
static void host_close(void* user, void* handle) {
    Host* host = (Host*)user;
    char line[160];
    snprintf(line, sizeof line, "close %s", ((HostFile*)handle)->name);
    host_log(host, line);
    pthread_mutex_lock(&host->lock);
    ++host->closes;
    pthread_mutex_unlock(&host->lock);
    free(handle);
}

/* Records the close count at release time, so a check can compare it with the final close count. */
static void host_release(void* user) {
    Host* host = (Host*)user;
    pthread_mutex_lock(&host->lock);
    ++host->releases;
    host->closes_at_release = host->closes;
    pthread_mutex_unlock(&host->lock);
}

/* The record is zeroed first, so its reserved pointers start NULL, which the refusal checks in
   `test_host_files` rely on. */
static kalvo_host_fs host_callbacks(void) {
    kalvo_host_fs fs;
    memset(&fs, 0, sizeof fs);
    fs.open = host_open;
    fs.read = host_read;
    fs.seek = host_seek;
    fs.close = host_close;
    return fs;
}

/* Resets the log and every counter, and sets up a fresh lock, so each row starts clean. */
static void host_init(Host* host, const File* files, int file_count, const Script* script,
                      int script_count) {
    memset(host, 0, sizeof *host);
    pthread_mutex_init(&host->lock, NULL);
    host->files = files;
    host->file_count = file_count;
    host->script = script;
    host->script_count = script_count;
}

#define ASSET_ID "a1000000-0000-4000-8000-000000000001"
/* One audio asset stored at "audio/kick.wav"; the library asks the host for it under "assets/", as
   listed in `host_project`. */
static const char* const assets_json =
    "{\"" ASSET_ID "\": {\"path\": \"audio/kick.wav\", \"original_filename\": \"kick.wav\", "
    "\"imported_at\": \"2024-05-06T07:08:09Z\", \"content_hash\": "
    "\"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\", "
    "\"file_size_bytes\": 10, \"kind\": {\"audio\": {\"container\": \"wav\", \"codec\": "
    "\"pcm_s16le\", \"sample_format\": \"s16\", \"bits_per_sample\": 16, \"sample_rate\": 48000, "
    "\"channel_layout\": \"mono\", \"duration_frames\": 48000}}}}";
/* A clip whose core plays the asset above. */
static const char* const audio_clip_json =
    "{\"name\": \"Kick\", \"description\": \"\", \"color\": 0, \"public\": true, "
    "\"core\": {\"audio\": {\"asset_id\": \"" ASSET_ID "\", \"range\": {\"head_start\": 0, "
    "\"body_start\": 0, \"tail_start\": 100, \"tail_end\": 200}, \"load\": \"in_memory\"}}, "
    "\"core_input_values\": {}, \"instances\": {}, \"inputs\": [], \"modulators\": [], "
    "\"mixer\": {\"channels\": [], \"outputs\": []}, "
    "\"connections\": {\"modulations\": [], \"outputs\": []}}";

/* The texts are filled in by `host_project_files` at run time, because in C a static initializer
   cannot take the value of another object such as `document_json`. */
static const File host_project[] = {{"document.json", NULL}, {"clips.json", NULL},
                                    {"clip_tree.json", NULL}, {"assets.json", NULL},
                                    {"clips/" CLIP_ID ".json", NULL},
                                    {"assets/audio/kick.wav", "RIFF....WAVE"}};

static void host_project_files(File* files) {
    memcpy(files, host_project, sizeof host_project);
    files[0].text = document_json;
    files[1].text = one_clip_json;
    files[2].text = one_clip_tree_json;
    files[3].text = assets_json;
    files[4].text = audio_clip_json;
}

/* Every row opens the audio project through the host callbacks with one scripted behaviour.
   Failures on project files refuse the open without any diagnostics. Failures on the asset still
   open the document and produce an asset diagnostic. Even with every call answering, the first row
   expects an unreadable-asset diagnostic. */
static void test_host_files(void) {
    File files[6];
    host_project_files(files);
    kalvo_host_fs fs = host_callbacks();
    const struct {
        const char* row;
        Script script;
        kalvo_result result;
        uint32_t code;       /* a diagnostic expected, or 0xFFFF */
        const char* message; /* a part of its message, or NULL */
    } cases[] = {
        {"everything answers", {"", ANSWER, 0}, KALVO_OK, KALVO_DIAGNOSTIC_ASSET_FILE_UNREADABLE,
         NULL},
        {"document.json not found", {"document.json", OPEN_RESULT, KALVO_ERROR_NOT_FOUND},
         KALVO_ERROR_DOCUMENT_LOAD, 0xFFFF, NULL},
        {"document.json refused", {"document.json", OPEN_RESULT, KALVO_ERROR_INVALID_ARGUMENT},
         KALVO_ERROR_DOCUMENT_LOAD, 0xFFFF, NULL},
        {"document.json without handle", {"document.json", OK_WITHOUT_HANDLE, 0},
         KALVO_ERROR_DOCUMENT_LOAD, 0xFFFF, NULL},
        {"document.json read fails", {"document.json", READ_FAILS, 0}, KALVO_ERROR_DOCUMENT_LOAD,
         0xFFFF, NULL},
        {"document.json read too much", {"document.json", READ_TOO_MUCH, 0},
         KALVO_ERROR_DOCUMENT_LOAD, 0xFFFF, NULL},
        {"clip file not found", {"clips/" CLIP_ID ".json", OPEN_RESULT, KALVO_ERROR_NOT_FOUND},
         KALVO_OK, KALVO_DIAGNOSTIC_TREE_PLACES_MISSING_CLIP, NULL},
        {"asset not found", {"assets/audio/kick.wav", OPEN_RESULT, KALVO_ERROR_NOT_FOUND},
         KALVO_OK, KALVO_DIAGNOSTIC_ASSET_FILE_MISSING, NULL},
        {"asset refused", {"assets/audio/kick.wav", OPEN_RESULT, KALVO_ERROR_INVALID_ARGUMENT},
         KALVO_OK, KALVO_DIAGNOSTIC_ASSET_FILE_UNOPENABLE, "host open failed: ErrorInvalidArgument"},
        {"asset refused outside the table", {"assets/audio/kick.wav", OPEN_RESULT, 5}, KALVO_OK,
         KALVO_DIAGNOSTIC_ASSET_FILE_UNOPENABLE, "host open failed: ErrorUnknown"},
        {"asset without handle", {"assets/audio/kick.wav", OK_WITHOUT_HANDLE, 0}, KALVO_OK,
         KALVO_DIAGNOSTIC_ASSET_FILE_UNOPENABLE, "host open returned Ok but left out_handle NULL"},
        {"asset read fails", {"assets/audio/kick.wav", READ_FAILS, 0}, KALVO_OK,
         KALVO_DIAGNOSTIC_ASSET_FILE_UNREADABLE, NULL},
        {"asset seek fails", {"assets/audio/kick.wav", SEEK_FAILS, 0}, KALVO_OK,
         KALVO_DIAGNOSTIC_ASSET_FILE_UNREADABLE, NULL},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        Host host;
        /* A fresh host each row, holding only that row's script entry. */
        host_init(&host, files, 6, &cases[i].script, 1);
        Diagnostics seen;
        memset(&seen, 0, sizeof seen);
        kalvo_api* api = make_api(record_diagnostic, &seen, 0);
        kalvo_document* out = SENTINEL;
        const kalvo_result result =
            documents(api)->open_document_from_host_files(api, &fs, &host, host_release, &out);
        CHECK_ROW(result == cases[i].result, cases[i].row);
        /* A refused open leaves `out` untouched and sends no diagnostics. */
        if (result != KALVO_OK) {
            CHECK_ROW(out == SENTINEL, cases[i].row);
            CHECK_ROW(seen.count == 0, cases[i].row);
        } else {
            const int found = has_code(&seen, cases[i].code);
            CHECK_ROW(found, cases[i].row);
            if (found && cases[i].message != NULL)
                CHECK_ROW(strstr(seen.messages[found - 1], cases[i].message) != NULL,
                          cases[i].row);
            /* The release runs when the document is destroyed, not when it opens. */
            CHECK_ROW(host.releases == 0, cases[i].row);
            documents(api)->destroy_document(out);
            CHECK_ROW(host.releases == 1, cases[i].row);
        }
        /* In every row, including failed reads and seeks, each handed-out handle is closed. */
        CHECK_ROW(host.opens == host.closes, cases[i].row);
        if (result != KALVO_OK) CHECK_ROW(host.releases == 0, cases[i].row);
        kalvo_destroy_api(api);
        pthread_mutex_destroy(&host.lock);
    }

    /* The exact paths, one close per open. */
    Host host;
    host_init(&host, files, 6, NULL, 0);
    Diagnostics seen;
    memset(&seen, 0, sizeof seen);
    kalvo_api* api = make_api(record_diagnostic, &seen, 0);
    kalvo_document* out = NULL;
    CHECK(documents(api)->open_document_from_host_files(api, &fs, &host, NULL, &out) == KALVO_OK);
    /* Only the presence of each line is checked, not the order of the opens. */
    const char* const paths[] = {"open document.json", "open clips.json", "open assets.json",
                                 "open clip_tree.json", "open clips/" CLIP_ID ".json",
                                 "open assets/audio/kick.wav"};
    for (int i = 0; i < 6; ++i) CHECK_ROW(host_logged(&host, paths[i]), paths[i]);
    CHECK(host.opens == 6 && host.closes == 6);
    documents(api)->destroy_document(out);
    kalvo_destroy_api(api);

    /* Without a diagnostics callback no asset is opened. */
    host_init(&host, files, 6, NULL, 0);
    api = make_api(NULL, NULL, 0);
    CHECK(documents(api)->open_document_from_host_files(api, &fs, &host, NULL, &out) == KALVO_OK);
    /* Asset files are opened only to report diagnostics about them; with no callback, none is
       opened. */
    CHECK(host.asset_opens == 0);
    documents(api)->destroy_document(out);
    kalvo_destroy_api(api);

    /* A reserved pointer or a missing callback: refused before any call. */
    host_init(&host, files, 6, NULL, 0);
    api = make_api(NULL, NULL, 0);
    kalvo_host_fs reserved = host_callbacks();
    /* Any non-NULL reserved pointer is refused. */
    reserved.reserved[2] = &host;
    out = SENTINEL;
    CHECK(documents(api)->open_document_from_host_files(api, &reserved, &host, host_release,
                                                        &out) == KALVO_ERROR_INVALID_ARGUMENT);
    kalvo_host_fs no_read = host_callbacks();
    no_read.read = NULL;
    CHECK(documents(api)->open_document_from_host_files(api, &no_read, &host, host_release,
                                                        &out) == KALVO_ERROR_INVALID_ARGUMENT);
    CHECK(documents(api)->open_document_from_host_files(api, NULL, &host, host_release, &out) ==
          KALVO_ERROR_NULL_POINTER);
    /* The refusals happen before any host call: the log is empty and the release never ran. */
    CHECK(out == SENTINEL && host.log_count == 0 && host.releases == 0);
    kalvo_destroy_api(api);
}

static int borrowed_releases = 0;
/* Adds one to the `int` that `user` points to each time a release runs. */
static void count_release(void* user) { ++*(int*)user; }

/* The borrowing slot calls its release exactly once, at destroy. A refused open does not call it,
   so the count stays at 1. */
static void test_borrowed_release(void) {
    kalvo_api* api = make_api(NULL, NULL, 0);
    char clip[1024];
    clip_json(clip, sizeof clip, "\"A\"", "", 1, "[]");
    File files[] = {{"document.json", document_json}, {"clips.json", one_clip_json},
                    {"clip_tree.json", one_clip_tree_json}, {"assets.json", "{}"},
                    {"clips/" CLIP_ID ".json", clip}};
    kalvo_file_entry entries[5];
    entries_of(files, 5, entries);
    kalvo_document* out = NULL;
    CHECK(documents(api)->open_document_from_borrowed_memory(api, entries, 5, count_release,
                                                             &borrowed_releases, &out) == KALVO_OK);
    CHECK(borrowed_releases == 0);
    documents(api)->destroy_document(out);
    CHECK(borrowed_releases == 1);

    files[0].text = "{\"version\": 15, \"document\": {}}";
    entries_of(files, 5, entries);
    out = SENTINEL;
    CHECK(documents(api)->open_document_from_borrowed_memory(
              api, entries, 5, count_release, &borrowed_releases, &out) ==
          KALVO_ERROR_UNSUPPORTED_FORMAT_VERSION);
    CHECK(out == SENTINEL && borrowed_releases == 1);
    /* Destroying a NULL document is accepted. */
    documents(api)->destroy_document(NULL);
    kalvo_destroy_api(api);
}

/* ---- One fixture through all four slots ------------------------------------------------- */

#define FIXTURE "src/document/storage/testdata/v14/every_kind/"
/* The files of a fixture project, read both from disk and from memory. */
static const char* const fixture_files[] = {
    "document.json", "clips.json", "clip_tree.json", "assets.json",
    "clips/c1000000-0000-4000-8000-000000000001.json",
    "clips/c1000000-0000-4000-8000-000000000002.json",
    "clips/c1000000-0000-4000-8000-000000000003.json",
    "clips/c1000000-0000-4000-8000-000000000004.json",
    "clips/c1000000-0000-4000-8000-000000000005.json",
    "clips/c1000000-0000-4000-8000-000000000006.json",
    "clips/c1000000-0000-4000-8000-000000000007.json",
};
enum { fixture_count = sizeof fixture_files / sizeof fixture_files[0] };

/* A text of every answer of the queries that does not depend on the clip list's order: one line
 * per clip, sorted, then the document's. */
static void answers(const kalvo_document_interface* table, const kalvo_document* document,
                    char* out, size_t size) {
    /* Builds a text independent of clip order: one line per clip, at most 16, sorted, then the
       document's line. Equal texts from two opens mean the queries answered the same. */
    uint64_t count = 0;
    table->get_clip_count(document, &count);
    char lines[16][1024];
    for (uint64_t i = 0; i < count && i < 16; ++i) {
        kalvo_clip_info info;
        memset(&info, 0, sizeof info);
        info.size = sizeof info;
        table->get_clip_info(document, i, &info);
        /* Each line starts with the first and last id byte in hex, so different clips with equal
           names still sort apart. */
        int at = snprintf(lines[i], 1024, "%02x%02x %s|%s|", info.id.bytes[0], info.id.bytes[15],
                          info.name, info.description);
        uint64_t inputs = 0;
        table->get_clip_input_count(document, info.id, &inputs);
        for (uint64_t k = 0; k < inputs; ++k) {
            kalvo_clip_input_info input;
            memset(&input, 0, sizeof input);
            input.size = sizeof input;
            table->get_clip_input_info(document, info.id, k, &input);
            /* The default, min and max are printed through their `as_bool` member as 8 hex digits
               each. */
            at += snprintf(lines[i] + at, 1024 - (size_t)at, "%s:%u:%08x:%08x:%08x;", input.name,
                           input.kind, input.default_value.as_bool, input.min.as_bool,
                           input.max.as_bool);
        }
    }
    /* A few lines: sort by plain selection. */
    out[0] = 0;
    /* Selection sort, which is enough for at most 16 lines. */
    for (uint64_t i = 0; i < count && i < 16; ++i)
        for (uint64_t j = i + 1; j < count && j < 16; ++j)
            if (strcmp(lines[j], lines[i]) < 0) {
                char swap[1024];
                memcpy(swap, lines[i], 1024);
                memcpy(lines[i], lines[j], 1024);
                memcpy(lines[j], swap, 1024);
            }
    size_t at = 0;
    for (uint64_t i = 0; i < count && i < 16; ++i)
        at += (size_t)snprintf(out + at, size - at, "%s\n", lines[i]);
    kalvo_document_info info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    table->get_document_info(document, &info);
    at += (size_t)snprintf(out + at, size - at, "%s|%s|%llu", info.name, info.description,
                           (unsigned long long)info.author_count);
}

/* Opens one fixture through the path, memory copy, borrowed memory and host file slots, and
   requires the same query answers from each. Run from the repository root, since the fixture path
   is relative. */
static void test_four_slots(void) {
    kalvo_api* api = make_api(NULL, NULL, 0);
    const kalvo_document_interface* table = documents(api);
    File files[fixture_count];
    char* bytes[fixture_count];
    kalvo_file_entry entries[fixture_count];
    for (int i = 0; i < fixture_count; ++i) {
        char path[256];
        snprintf(path, sizeof path, FIXTURE "%s", fixture_files[i]);
        uint64_t length = 0;
        /* The length is not used; the text is NUL-terminated, and `entries_of` takes its length
           with `strlen`. */
        bytes[i] = read_file(path, &length);
        files[i].name = fixture_files[i];
        files[i].text = bytes[i];
    }
    entries_of(files, fixture_count, entries);

    kalvo_document* opened[4] = {NULL, NULL, NULL, NULL};
    CHECK(table->open_document_from_path(api, FIXTURE, &opened[0]) == KALVO_OK);
    CHECK(table->open_document_from_memory(api, entries, fixture_count, &opened[1]) == KALVO_OK);
    CHECK(table->open_document_from_borrowed_memory(api, entries, fixture_count, NULL, NULL,
                                                    &opened[2]) == KALVO_OK);
    Host host;
    host_init(&host, files, fixture_count, NULL, 0);
    kalvo_host_fs fs = host_callbacks();
    /* The host slot serves the same bytes that were read from disk. */
    CHECK(table->open_document_from_host_files(api, &fs, &host, NULL, &opened[3]) == KALVO_OK);

    char expected[8192];
    answers(table, opened[0], expected, sizeof expected);
    CHECK(strstr(expected, "Every kind||1") != NULL);
    CHECK(strstr(expected, "Kick|A short kick|") != NULL);
    for (int i = 1; i < 4; ++i) {
        char got[8192];
        /* A slot that failed to open already failed its check above, so it is skipped here. */
        if (opened[i] == NULL) continue;
        answers(table, opened[i], got, sizeof got);
        CHECK_ROW(strcmp(got, expected) == 0, fixture_files[0]);
    }
    for (int i = 0; i < 4; ++i) table->destroy_document(opened[i]);
    CHECK(host.opens == host.closes);
    /* The project files are read through a 64 KiB buffer. */
    CHECK(host.smallest_read == 65536);
    for (int i = 0; i < fixture_count; ++i) free(bytes[i]);
    kalvo_destroy_api(api);
}

/* ---- Diagnostics ------------------------------------------------------------------------ */

static void test_diagnostics(void) {
    char clip[2048];
    clip_json(clip, sizeof clip, "null", "", 1, "[]");

    /* An unnamed public clip: a warning, dropped at level 3. */
    Diagnostics seen;
    memset(&seen, 0, sizeof seen);
    /* At level 3, the warning about an unnamed public clip is filtered out before the callback. */
    kalvo_api* api = make_api(record_diagnostic, &seen, 3);
    kalvo_document* document = NULL;
    CHECK(open_one_clip(api, clip, &document) == KALVO_OK);
    CHECK(seen.count == 0);
    documents(api)->destroy_document(document);
    kalvo_destroy_api(api);

    memset(&seen, 0, sizeof seen);
    api = make_api(record_diagnostic, &seen, 0);
    CHECK(open_one_clip(api, clip, &document) == KALVO_OK);
    CHECK(seen.count == 1);
    CHECK(seen.codes[0] == KALVO_DIAGNOSTIC_PUBLIC_CLIP_UNNAMED &&
          seen.severities[0] == KALVO_SEVERITY_WARNING);
    /* The warning's id path names just the clip, as its 16 bytes. */
    CHECK(seen.id_lengths[0] == 1 && memcmp(seen.first_ids[0], clip_id_bytes, 16) == 0);
    documents(api)->destroy_document(document);

    /* A decimal bound beyond f32 is refused by the reader already (the warning of a bound that
     * is not finite is for documents built in code). */
    memset(&seen, 0, sizeof seen);
    clip_json(clip, sizeof clip, "\"A\"", "", 1,
              "[{\"id\": \"1a000000-0000-4000-8000-000000000001\", \"name\": \"X\", "
              "\"description\": \"\", \"kind\": {\"decimal\": {\"bipolar\": false, "
              "\"default_value\": 0, \"min\": 0, \"max\": 1e39}}}]");
    document = SENTINEL;
    CHECK(open_one_clip(api, clip, &document) == KALVO_ERROR_DOCUMENT_LOAD);
    CHECK(document == SENTINEL && seen.count == 0);

    /* A message that would hold a NUL arrives as "". */
    memset(&seen, 0, sizeof seen);
    /* A clip named with an escaped NUL, whose one layer instance refers to a clip id the project
       does not contain. */
    snprintf(clip, sizeof clip,
             "{\"name\": \"x\\u0000y\", \"description\": \"\", \"color\": 0, \"public\": true, "
             "\"core\": {\"stack\": {\"layers\": [\"b1000000-0000-4000-8000-000000000001\"]}}, "
             "\"core_input_values\": {}, \"instances\": {\"b1000000-0000-4000-8000-000000000001\": "
             "{\"clip\": \"c9000000-0000-4000-8000-000000000009\", \"input_values\": {}, "
             "\"context_values\": {}}}, \"inputs\": [], \"modulators\": [], "
             "\"mixer\": {\"channels\": [], \"outputs\": []}, "
             "\"connections\": {\"modulations\": [], \"outputs\": []}}");
    document = NULL;
    const kalvo_result nul_result = open_one_clip(api, clip, &document);
    CHECK(nul_result == KALVO_OK);
    if (nul_result != KALVO_OK) fprintf(stderr, "open: %s\n", kalvo_result_to_string(nul_result));
    const int dangling = has_code(&seen, KALVO_DIAGNOSTIC_DANGLING_INSTANCE_REF);
    CHECK(dangling);
    if (dangling) {
        CHECK(seen.messages[dangling - 1][0] == 0);
        /* The dangling reference's id path holds two ids. */
        CHECK(seen.id_lengths[dangling - 1] == 2);
    }
    documents(api)->destroy_document(document);
    kalvo_destroy_api(api);
}

/* ---- Queries ---------------------------------------------------------------------------- */

static void test_queries(void) {
    kalvo_api* api = make_api(NULL, NULL, 0);
    const kalvo_document_interface* table = documents(api);
    char clip[2048];
    /* The clip has a null name and a description with an escaped NUL. Its two inputs are an
       unnamed bool input and a named integer input with a range. */
    clip_json(clip, sizeof clip, "null", "cut\\u0000here", 1,
              "[{\"id\": \"1a000000-0000-4000-8000-000000000001\", \"name\": null, "
              "\"description\": \"first\", \"kind\": {\"bool\": {\"default_value\": true}}}, "
              "{\"id\": \"1a000000-0000-4000-8000-000000000002\", \"name\": \"Level\", "
              "\"description\": \"\", \"kind\": {\"integer\": {\"bipolar\": false, "
              "\"default_value\": -3, \"min\": -10, \"max\": 10}}}]");
    kalvo_document* document = NULL;
    CHECK(open_one_clip(api, clip, &document) == KALVO_OK);
    if (document == NULL) return;
    kalvo_clip_id id;
    memcpy(id.bytes, clip_id_bytes, 16);

    /* Preset to a value other than the expected count, so the check proves the count was written. */
    uint64_t count = 99;
    CHECK(table->get_clip_count(document, &count) == KALVO_OK && count == 1);
    CHECK(table->get_clip_count(NULL, &count) == KALVO_ERROR_NULL_POINTER);
    CHECK(table->get_clip_count(document, NULL) == KALVO_ERROR_NULL_POINTER);

    /* Sizes: a field is written only when the size covers all of it. */
    const struct {
        uint64_t size;
        size_t written_up_to; /* bytes after this stay at the sentinel */
    } clip_sizes[] = {{8, 8}, {16, 8}, {24, 24}, {31, 24}, {32, 32}, {40, 40}, {48, 48}, {56, 56}};
    for (size_t i = 0; i < sizeof clip_sizes / sizeof clip_sizes[0]; ++i) {
        unsigned char record[56];
        memset(record, 0xEE, sizeof record);
        memcpy(record, &clip_sizes[i].size, 8);
        CHECK(table->get_clip_info(document, 0, (kalvo_clip_info*)record) == KALVO_OK);
        int untouched = 1;
        for (size_t b = clip_sizes[i].written_up_to; b < sizeof record; ++b)
            untouched = untouched && record[b] == 0xEE;
        CHECK_ROW(untouched, "clip info size");
        uint64_t size_after;
        memcpy(&size_after, record, 8);
        /* The size field itself is never rewritten. */
        CHECK(size_after == clip_sizes[i].size);
        if (clip_sizes[i].size >= 24) CHECK(memcmp(record + 8, clip_id_bytes, 16) == 0);
    }
    const struct {
        uint64_t size;
        size_t written_up_to;
    } input_sizes[] = {{8, 8}, {16, 16}, {24, 24}, {31, 28}, {32, 28}, {40, 40}, {48, 48}, {56, 56}};
    for (size_t i = 0; i < sizeof input_sizes / sizeof input_sizes[0]; ++i) {
        unsigned char record[56];
        memset(record, 0xEE, sizeof record);
        memcpy(record, &input_sizes[i].size, 8);
        CHECK(table->get_clip_input_info(document, id, 0, (kalvo_clip_input_info*)record) ==
              KALVO_OK);
        int untouched = 1;
        for (size_t b = input_sizes[i].written_up_to; b < sizeof record; ++b)
            untouched = untouched && record[b] == 0xEE;
        CHECK_ROW(untouched, "input info size");
    }
    const struct {
        uint64_t size;
        size_t written_up_to;
    } document_sizes[] = {{8, 8}, {16, 16}, {24, 24}, {31, 24}, {32, 32}, {40, 40}, {48, 48}};
    for (size_t i = 0; i < sizeof document_sizes / sizeof document_sizes[0]; ++i) {
        unsigned char record[56];
        memset(record, 0xEE, sizeof record);
        memcpy(record, &document_sizes[i].size, 8);
        CHECK(table->get_document_info(document, (kalvo_document_info*)record) == KALVO_OK);
        int untouched = 1;
        for (size_t b = document_sizes[i].written_up_to; b < sizeof record; ++b)
            untouched = untouched && record[b] == 0xEE;
        CHECK_ROW(untouched, "document info size");
    }

    kalvo_clip_info info;
    memset(&info, 0, sizeof info);
    info.size = sizeof info;
    CHECK(table->get_clip_info(document, 0, &info) == KALVO_OK);
    /* An unnamed clip reports an empty, non-NULL name of length 0. */
    CHECK(info.name != NULL && info.name[0] == 0 && info.name_length == 0);
    /* The description stops at the escaped NUL, and its length counts only the 3 bytes before it. */
    CHECK(strcmp(info.description, "cut") == 0 && info.description_length == 3);
    const char* first_name = info.name;
    /* A second query returns the same name pointer, so the text stays where it is between calls. */
    CHECK(table->get_clip_info(document, 0, &info) == KALVO_OK && info.name == first_name);
    CHECK(table->get_clip_info(document, 1, &info) == KALVO_ERROR_OUT_OF_BOUNDS);
    info.size = 7;
    /* The size is checked before the index, so index 5 with size 7 is still a size refusal. */
    CHECK(table->get_clip_info(document, 0, &info) == KALVO_ERROR_INVALID_STRUCT_SIZE);
    info.size = 7;
    CHECK(table->get_clip_info(document, 5, &info) == KALVO_ERROR_INVALID_STRUCT_SIZE);

    kalvo_clip_input_info input;
    memset(&input, 0, sizeof input);
    input.size = sizeof input;
    CHECK(table->get_clip_input_count(document, id, &count) == KALVO_OK && count == 2);
    CHECK(table->get_clip_input_info(document, id, 0, &input) == KALVO_OK);
    /* An unnamed input is reported under the name "Input". */
    CHECK(strcmp(input.name, "Input") == 0 && input.name_length == 5);
    CHECK(input.kind == KALVO_INPUT_BOOL && input.default_value.as_bool == 1 &&
          input.min.as_bool == 0 && input.max.as_bool == 0);
    CHECK(strcmp(input.description, "first") == 0);
    CHECK(table->get_clip_input_info(document, id, 1, &input) == KALVO_OK);
    CHECK(strcmp(input.name, "Level") == 0 && input.kind == KALVO_INPUT_INTEGER);
    CHECK(input.default_value.as_int == -3 && input.min.as_int == -10 && input.max.as_int == 10);
    CHECK(table->get_clip_input_info(document, id, 2, &input) == KALVO_ERROR_OUT_OF_BOUNDS);
    kalvo_clip_id other;
    memset(other.bytes, 0x42, 16);
    CHECK(table->get_clip_input_count(document, other, &count) == KALVO_ERROR_CLIP_NOT_FOUND);
    CHECK(table->get_clip_input_info(document, other, 0, &input) == KALVO_ERROR_CLIP_NOT_FOUND);
    input.size = 0;
    /* Here, too, the size is checked before the clip is looked up. */
    CHECK(table->get_clip_input_info(document, other, 0, &input) ==
          KALVO_ERROR_INVALID_STRUCT_SIZE);

    kalvo_document_info about;
    memset(&about, 0, sizeof about);
    about.size = sizeof about;
    CHECK(table->get_document_info(document, &about) == KALVO_OK);
    CHECK(strcmp(about.name, "Song") == 0 && about.name_length == 4);
    CHECK(strcmp(about.description, "About") == 0 && about.author_count == 2);
    const char* author = NULL;
    uint64_t length = 0;
    /* Authors are indexed from 0, so index 1 is the second, "Bo". */
    CHECK(table->get_document_author(document, 1, &author, &length) == KALVO_OK);
    CHECK(strcmp(author, "Bo") == 0 && length == 2);
    CHECK(table->get_document_author(document, 2, &author, &length) == KALVO_ERROR_OUT_OF_BOUNDS);
    CHECK(table->get_document_author(document, 0, NULL, &length) == KALVO_ERROR_NULL_POINTER);
    table->destroy_document(document);

    /* A clip that is not public is unknown; a document without public clips has none. */
    clip_json(clip, sizeof clip, "\"Hidden\"", "", 0, "[]");
    CHECK(open_one_clip(api, clip, &document) == KALVO_OK);
    CHECK(table->get_clip_count(document, &count) == KALVO_OK && count == 0);
    info.size = sizeof info;
    CHECK(table->get_clip_info(document, 0, &info) == KALVO_ERROR_OUT_OF_BOUNDS);
    CHECK(table->get_clip_input_count(document, id, &count) == KALVO_ERROR_CLIP_NOT_FOUND);
    table->destroy_document(document);

    /* A public clip without inputs. */
    clip_json(clip, sizeof clip, "\"Open\"", "", 1, "[]");
    CHECK(open_one_clip(api, clip, &document) == KALVO_OK);
    CHECK(table->get_clip_input_count(document, id, &count) == KALVO_OK && count == 0);
    input.size = sizeof input;
    CHECK(table->get_clip_input_info(document, id, 0, &input) == KALVO_ERROR_OUT_OF_BOUNDS);
    table->destroy_document(document);
    kalvo_destroy_api(api);
}

/* Runs every test in order and exits with what the harness's `finish()` returns. */
int main(void) {
    test_create_api();
    test_query_interface();
    test_result_names();
    test_memory_refusals();
    test_path_refusals();
    test_host_files();
    test_borrowed_release();
    test_four_slots();
    test_diagnostics();
    test_queries();
    return finish();
}
