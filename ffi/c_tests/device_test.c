/* The audio-device table on libkalvo_testing.so, through the header and the test controls only:
 * the demo's memory clip renders the same samples on the scripted device (interleaved) as through
 * process_block (channel-major); a poll delivers the events queued when it began, while a
 * callback queues more; a missing asset loads with one report through the document's callback.
 * Run from the repository's root. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "harness.h"
#include "kalvo/kalvo.h"
#include "kalvo_testing.h"

#define DEMO "examples/projects/demo"
/* Each block is 480 frames, so eight blocks of stereo fill each capture buffer with 480 * 8 * 2 =
   7680 floats. */
#define FRAMES 480
#define BLOCKS 8

/* Shared with the library's callbacks through their user pointer. The mutex guards the counters
   the callbacks bump, and the tests then read those counters directly. */
typedef struct {
    pthread_mutex_t mutex;
    int started;
    int ended;
    int reports;
    uint32_t last_kind;
    uint8_t first_clip[16];
} Recorder;

/* Counts every runtime report and keeps the kind of the latest, so a test can check both how many
   arrived and which kind came last. */
static void record_report(const kalvo_runtime_report* report, void* user) {
    Recorder* r = (Recorder*)user;
    pthread_mutex_lock(&r->mutex);
    ++r->reports;
    r->last_kind = report->kind;
    pthread_mutex_unlock(&r->mutex);
}

/* The config is zeroed first so every field left unset is zero or NULL. Size and version let the
   library tell which record it was given. Returns NULL when creation fails. */
static kalvo_api* make_api(Recorder* recorder) {
    kalvo_api_config config;
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.version = KALVO_API_VERSION;
    config.report_callback = record_report;
    config.report_user = recorder;
    kalvo_api_info info;
    kalvo_api* api = NULL;
    if (kalvo_create_api(&config, &info, &api) != KALVO_OK) return NULL;
    return api;
}

/* Returns whatever the query left in found, which starts as NULL; the result code is not looked
   at. */
static const void* table(const kalvo_api* api, uint32_t index) {
    const void* found = NULL;
    kalvo_query_interface(api, index, &found);
    return found;
}

/* Copies a fixed 16-byte prefix and overwrites its last byte with n, so ids for different n differ
   only in byte 15. */
static kalvo_clip_id demo_clip(int n) {
    kalvo_clip_id id;
    const uint8_t first[16] = {0xc1, 0, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
    memcpy(id.bytes, first, 16);
    id.bytes[15] = (uint8_t)n;
    return id;
}

/* Sample rate, buffer size and inputs per voice stay zero, and 1 << 20 gives a 1048576-byte arena. */
static kalvo_device_config small_config(void) {
    kalvo_device_config config;
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.voice_slots = 4;
    config.stream_lanes = 2;
    config.arena_bytes = 1 << 20;
    return config;
}

static void test_same_samples_on_both_paths(void) {
    Recorder recorder = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, {0}};
    kalvo_api* api = make_api(&recorder);
    const kalvo_document_interface* docs = table(api, KALVO_INTERFACE_DOCUMENT);
    const kalvo_device_interface* dev = table(api, KALVO_INTERFACE_DEVICE);
    const kalvo_processor_interface* proc = table(api, KALVO_INTERFACE_PROCESSOR);
    kalvo_document* document = NULL;
    CHECK(docs->open_document_from_path(api, DEMO, &document) == KALVO_OK);

    /* Static, so the two 30720-byte buffers sit outside the stack frame. */
    static float device_out[FRAMES * BLOCKS * 2];
    static float block_out[FRAMES * BLOCKS * 2];
    /* Called before every open_audio_device in this file, always with NULL. */
    kvt_script_next_device(NULL);
    kalvo_device_config config = small_config();
    kalvo_audio_device* device = NULL;
    CHECK(dev->open_audio_device(api, &config, &device) == KALVO_OK);
    CHECK(dev->load_device_program(device, document) == KALVO_OK);
    CHECK(dev->start_device_voice(device, demo_clip(1), 0, NULL, 0) == KALVO_OK);
    /* Each tick must render one block on the device. Its interleaved output, FRAMES * 2 floats, is
       copied into slot b, which starts at float b * 960. */
    for (int b = 0; b < BLOCKS; ++b) {
        CHECK(kvt_tick(FRAMES) == 1);
        CHECK(kvt_last_buffer(device_out + b * FRAMES * 2, FRAMES * 2) == FRAMES * 2);
    }
    /* The device is closed before the processor path renders the same voice from its start. */
    dev->close_audio_device(device);

    kalvo_processor* processor = NULL;
    kalvo_controller* controller = NULL;
    kalvo_program* program = NULL;
    kalvo_program_binding* binding = NULL;
    kalvo_trigger* trigger = NULL;
    uint32_t voice = 0;
    /* The processor and the prepared program both run at 48000 with FRAMES per block, so their
       blocks line up with the device's ticks. */
    CHECK(proc->create_processor(api, 48000, NULL, &processor, &controller) == KALVO_OK);
    CHECK(proc->prepare_program(document, 48000, FRAMES, &program) == KALVO_OK);
    CHECK(proc->prepare_program_binding(program, NULL, &binding) == KALVO_OK);
    CHECK(proc->bind_program(processor, binding) == KALVO_OK);
    CHECK(proc->prepare_trigger(program, demo_clip(1), 0, NULL, 0, &trigger) == KALVO_OK);
    CHECK(proc->start_trigger(processor, trigger, &voice) == KALVO_OK);
    /* Each block writes 960 floats channel-major: channel 0's 480 samples, then channel 1's. */
    for (int b = 0; b < BLOCKS; ++b)
        CHECK(proc->process_block(processor, block_out + b * FRAMES * 2, 2, FRAMES) == KALVO_OK);
    int same = 1;
    int heard = 0;
    for (int b = 0; b < BLOCKS; ++b)
        for (int f = 0; f < FRAMES; ++f)
            for (int c = 0; c < 2; ++c) {
                /* For b = 1, f = 3, c = 1, the interleaved index is (480 + 3) * 2 + 1 = 967 and
                   the channel-major one is 960 + 480 + 3 = 1443. */
                const float interleaved = device_out[(b * FRAMES + f) * 2 + c];
                const float channel_major = block_out[b * FRAMES * 2 + c * FRAMES + f];
                /* Bits are compared rather than values, so a 0.0 on one path against a -0.0 on the
                   other counts as a difference. */
                same = same && memcmp(&interleaved, &channel_major, sizeof(float)) == 0;
                /* Guards against the two paths agreeing only because both were silent. */
                heard = heard || interleaved != 0.0f;
            }
    CHECK(same);
    CHECK(heard);
    proc->destroy_processor(processor);
    proc->destroy_controller(controller);
    proc->destroy_program(program);
    docs->destroy_document(document);
    kalvo_destroy_api(api);
}

/* Passed as the callback's user pointer, so the callback can reach the device table and the open
   device. */
typedef struct {
    Recorder recorder;
    const kalvo_device_interface* dev;
    kalvo_audio_device* device;
} PollState;

/* The first delivery queues one more event behind the poll's back. */
static void started_and_more(uint32_t voice, const kalvo_clip_id* clip, void* user) {
    (void)voice;
    (void)clip;
    PollState* state = (PollState*)user;
    pthread_mutex_lock(&state->recorder.mutex);
    /* The increment happens under the mutex, so only the call that finds zero counts as the first. */
    const int first = state->recorder.started++ == 0;
    pthread_mutex_unlock(&state->recorder.mutex);
    if (first) {
        /* Starts a fourth voice, renders a block and waits for housekeeping, so its started event
           is queued while the poll is still delivering. */
        CHECK(state->dev->start_device_voice(state->device, demo_clip(1), 9, NULL, 0) == KALVO_OK);
        kvt_tick(FRAMES);
        kvt_wait_for_housekeeping();
    }
}

static void test_poll_delivers_what_was_queued(void) {
    PollState state = {{PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, {0}}, NULL, NULL};
    kalvo_api* api = make_api(&state.recorder);
    const kalvo_document_interface* docs = table(api, KALVO_INTERFACE_DOCUMENT);
    state.dev = table(api, KALVO_INTERFACE_DEVICE);
    kalvo_document* document = NULL;
    CHECK(docs->open_document_from_path(api, DEMO, &document) == KALVO_OK);
    kvt_script_next_device(NULL);
    kalvo_device_config config = small_config();
    CHECK(state.dev->open_audio_device(api, &config, &state.device) == KALVO_OK);
    CHECK(state.dev->set_device_voice_started_callback(state.device, started_and_more, &state) ==
          KALVO_OK);
    CHECK(state.dev->load_device_program(state.device, document) == KALVO_OK);
    /* Three voices of the same clip, with 0, 1 and 2 as the third argument. */
    for (int k = 0; k < 3; ++k)
        CHECK(state.dev->start_device_voice(state.device, demo_clip(1), (uint64_t)k, NULL, 0) ==
              KALVO_OK);
    /* One block and then housekeeping, so the three started events are queued before the first
       poll. */
    kvt_tick(FRAMES);
    kvt_wait_for_housekeeping();
    /* The first poll delivers only the three events queued when it began, even though the callback
       queued a fourth during it. */
    CHECK(state.dev->poll_audio_device(state.device) == KALVO_OK);
    CHECK(state.recorder.started == 3);
    /* The fourth event, queued during the first poll, is delivered by the next one. */
    CHECK(state.dev->poll_audio_device(state.device) == KALVO_OK);
    CHECK(state.recorder.started == 4);
    state.dev->close_audio_device(state.device);
    docs->destroy_document(document);
    kalvo_destroy_api(api);
}

static void test_missing_asset_reports_through_the_document(void) {
    /* mkdtemp replaces the six X characters and creates the folder. On failure the test records
       one failure and stops. */
    char folder[] = "/tmp/kalvo_device_test_XXXXXX";
    if (mkdtemp(folder) == NULL) {
        CHECK(0);
        return;
    }
    char command[256];
    /* Copying DEMO/. takes the folder's contents, hidden entries included, and then assets is
       removed so an asset is missing. The 29-character path leaves room within 256. */
    snprintf(command, sizeof command, "cp -r " DEMO "/. %s && rm -r %s/assets", folder, folder);
    CHECK(system(command) == 0);

    Recorder device_side = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, {0}};
    Recorder document_side = {PTHREAD_MUTEX_INITIALIZER, 0, 0, 0, 0, {0}};
    /* Two APIs with separate recorders show which API a report goes through. */
    kalvo_api* device_api = make_api(&device_side);
    kalvo_api* document_api = make_api(&document_side);
    const kalvo_document_interface* docs = table(document_api, KALVO_INTERFACE_DOCUMENT);
    const kalvo_device_interface* dev = table(device_api, KALVO_INTERFACE_DEVICE);
    kalvo_document* document = NULL;
    /* The document comes from document_api while the device belongs to device_api. */
    CHECK(docs->open_document_from_path(document_api, folder, &document) == KALVO_OK);
    kvt_script_next_device(NULL);
    kalvo_device_config config = small_config();
    kalvo_audio_device* device = NULL;
    CHECK(dev->open_audio_device(device_api, &config, &device) == KALVO_OK);
    CHECK(dev->load_device_program(device, document) == KALVO_OK);
    /* By the time the load returns, exactly one report has reached the document's recorder, and it
       is of the missing-asset kind. */
    CHECK(document_side.reports == 1 && document_side.last_kind == KALVO_REPORT_ASSET_MISSING);
    CHECK(dev->poll_audio_device(device) == KALVO_OK);
    /* Even after a poll, the device's API has seen no report. */
    CHECK(device_side.reports == 0);
    dev->close_audio_device(device);
    docs->destroy_document(document);
    kalvo_destroy_api(device_api);
    kalvo_destroy_api(document_api);
    /* folder still holds the name mkdtemp filled in, so this removes the copy. */
    snprintf(command, sizeof command, "rm -r %s", folder);
    CHECK(system(command) == 0);
}

int main(void) {
    test_same_samples_on_both_paths();
    test_poll_delivers_what_was_queued();
    test_missing_asset_reports_through_the_document();
    return finish();
}
