/* The processor table through the header and the linked library only: creating a processor and
 * its controller (every refusal in its order), the engine-rate range, the gain, blocks with
 * nothing bound, the voice callbacks of a controller that does not listen, and polling with
 * nothing pending. Run from the repository's root. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "harness.h"
#include "kalvo/kalvo.h"

/* Distinct non-NULL values, so a check can see when a refusal overwrote an out pointer with NULL. */
#define PROCESSOR_SENTINEL ((kalvo_processor*)(uintptr_t)0x5E5E5E5E)
#define CONTROLLER_SENTINEL ((kalvo_controller*)(uintptr_t)0x5E5E5E5F)

/* Keeps the kinds of the first 16 reports. Later ones are dropped, and count stops at 16. */
typedef struct {
    int count;
    uint32_t kinds[16];
} Reports;

static void record_report(const kalvo_runtime_report* report, void* user) {
    Reports* all = (Reports*)user;
    if (all->count < 16) all->kinds[all->count++] = report->kind;
}

/* Same setup as the device test: a zeroed config with size, version and the report hook; NULL when
   creation fails. */
static kalvo_api* make_api(Reports* reports) {
    kalvo_api_config config;
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.version = KALVO_API_VERSION;
    config.report_callback = record_report;
    config.report_user = reports;
    kalvo_api_info info;
    kalvo_api* api = NULL;
    if (kalvo_create_api(&config, &info, &api) != KALVO_OK) return NULL;
    return api;
}

/* NULL if the query leaves table untouched. */
static const kalvo_processor_interface* processors(const kalvo_api* api) {
    const void* table = NULL;
    kalvo_query_interface(api, KALVO_INTERFACE_PROCESSOR, &table);
    return (const kalvo_processor_interface*)table;
}

/* Both callbacks count their calls into the int that user points to. */
static void on_started(uint32_t voice, const kalvo_clip_id* clip, void* user) {
    (void)voice;
    (void)clip;
    ++*(int*)user;
}

static void on_ended(uint32_t voice, void* user) {
    (void)voice;
    ++*(int*)user;
}

/* Covers the refusals for missing outs, a NULL api and a zero rate, and which outs each of them
   nulls. */
static void test_null_order(void) {
    Reports reports = {0};
    kalvo_api* api = make_api(&reports);
    const kalvo_processor_interface* p = processors(api);
    CHECK(p->size == sizeof(kalvo_processor_interface));

    kalvo_processor* processor = PROCESSOR_SENTINEL;
    kalvo_controller* controller = CONTROLLER_SENTINEL;
    /* No processor out: the controller out is nulled all the same. */
    CHECK(p->create_processor(api, 48000, NULL, NULL, &controller) == KALVO_ERROR_NULL_POINTER);
    CHECK(controller == NULL);
    /* With both outs missing there is nothing to null, and the refusal is the same. */
    CHECK(p->create_processor(api, 48000, NULL, NULL, NULL) == KALVO_ERROR_NULL_POINTER);
    /* No controller out: the processor out is nulled. */
    CHECK(p->create_processor(api, 48000, NULL, &processor, NULL) == KALVO_ERROR_NULL_POINTER);
    CHECK(processor == NULL);
    /* The sentinels are reset so the next checks see fresh writes. */
    processor = PROCESSOR_SENTINEL;
    controller = CONTROLLER_SENTINEL;
    CHECK(p->create_processor(NULL, 48000, NULL, &processor, &controller) ==
          KALVO_ERROR_NULL_POINTER);
    CHECK(processor == NULL && controller == NULL);
    processor = PROCESSOR_SENTINEL;
    controller = CONTROLLER_SENTINEL;
    /* A zero rate is an invalid argument rather than a null pointer, and it still nulls both outs. */
    CHECK(p->create_processor(api, 0, NULL, &processor, &controller) ==
          KALVO_ERROR_INVALID_ARGUMENT);
    CHECK(processor == NULL && controller == NULL);
    kalvo_destroy_api(api);
}

static void test_rate_range(void) {
    /* Rates from 8000 to 384000 inclusive are accepted; one below or one above is refused. */
    static const struct {
        uint32_t rate;
        kalvo_result result;
    } rows[] = {{7999, KALVO_ERROR_INVALID_ARGUMENT},
                {8000, KALVO_OK},
                {384000, KALVO_OK},
                {384001, KALVO_ERROR_INVALID_ARGUMENT}};
    Reports reports = {0};
    kalvo_api* api = make_api(&reports);
    const kalvo_processor_interface* p = processors(api);
    kalvo_processor_config config;
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.voice_slots = 2;
    config.stream_lanes = 1;
    /* 1 << 16 gives a 65536-byte arena. */
    config.arena_bytes = 1 << 16;
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        kalvo_processor* processor = NULL;
        kalvo_controller* controller = NULL;
        char row[32];
        snprintf(row, sizeof row, "rate %u", (unsigned)rows[i].rate);
        CHECK_ROW(p->create_processor(api, rows[i].rate, &config, &processor, &controller) ==
                      rows[i].result,
                  row);
        /* A processor comes back exactly when the call succeeds. */
        CHECK_ROW((processor != NULL) == (rows[i].result == KALVO_OK), row);
        /* Failing rows leave NULL here, and destroying NULL is accepted, as the end of
           test_idle_processor checks. */
        p->destroy_processor(processor);
        p->destroy_controller(controller);
    }
    kalvo_destroy_api(api);
}

static void test_config_rows(void) {
    /* Size 4 cannot hold even the 8-byte size field and is refused, while size 8 covers only that
       field and is accepted. listen_for_voices sits at offset 48, so size 48 leaves the invalid 2
       unread and succeeds, whereas size 56 reads it and refuses it. Huge slot counts are refused
       with or without room and listening. Two slots with room 1 and listening succeed. */
    static const struct {
        const char* name;
        uint64_t size;
        uint64_t slots;
        uint64_t room;
        uint32_t listen;
        kalvo_result result;
    } rows[] = {
        {"size 4", 4, 0, 0, 0, KALVO_ERROR_INVALID_STRUCT_SIZE},
        {"size 8", 8, 0, 0, 0, KALVO_OK},
        {"size 48 with listen 2", 48, 0, 0, 2, KALVO_OK},
        {"listen 2", 56, 0, 0, 2, KALVO_ERROR_INVALID_ARGUMENT},
        {"slots 2^62, room 0", 56, (uint64_t)1 << 62, 0, 0, KALVO_ERROR_INVALID_ARGUMENT},
        {"slots 2^61 listening", 56, (uint64_t)1 << 61, 0, 1, KALVO_ERROR_INVALID_ARGUMENT},
        {"slots 2^63", 56, (uint64_t)1 << 63, 1, 0, KALVO_ERROR_INVALID_ARGUMENT},
        {"room 1", 56, 2, 1, 1, KALVO_OK},
    };
    Reports reports = {0};
    kalvo_api* api = make_api(&reports);
    const kalvo_processor_interface* p = processors(api);
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        kalvo_processor_config config;
        memset(&config, 0, sizeof config);
        config.size = rows[i].size;
        config.voice_slots = rows[i].slots;
        config.update_room = rows[i].room;
        config.listen_for_voices = rows[i].listen;
        config.arena_bytes = 1 << 16;
        config.stream_lanes = 1;
        /* Sentinels again, so each row shows whether both outs were written. */
        kalvo_processor* processor = PROCESSOR_SENTINEL;
        kalvo_controller* controller = CONTROLLER_SENTINEL;
        CHECK_ROW(p->create_processor(api, 48000, &config, &processor, &controller) ==
                      rows[i].result,
                  rows[i].name);
        CHECK_ROW((processor != NULL) == (rows[i].result == KALVO_OK), rows[i].name);
        CHECK_ROW((controller != NULL) == (rows[i].result == KALVO_OK), rows[i].name);
        /* Here the controller is destroyed before the processor, the opposite of test_rate_range,
           so both orders are used. */
        p->destroy_controller(controller);
        p->destroy_processor(processor);
    }
    kalvo_destroy_api(api);
}

/* Creation succeeds with voice_slots, update_room and listen_for_voices all zero. */
static void test_idle_processor(void) {
    Reports reports = {0};
    kalvo_api* api = make_api(&reports);
    const kalvo_processor_interface* p = processors(api);
    kalvo_processor_config config;
    memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.arena_bytes = 1 << 16;
    config.stream_lanes = 1;
    kalvo_processor* processor = NULL;
    kalvo_controller* controller = NULL;
    CHECK(p->create_processor(api, 48000, &config, &processor, &controller) == KALVO_OK);

    /* Eight floats for 2 channels of 4 frames, plus buffer[8] as a guard that must keep its 7. */
    float buffer[9];
    for (int i = 0; i < 9; ++i) buffer[i] = 7.0f;
    /* The null refusals leave the buffer untouched, as buffer[0] staying 7 shows. */
    CHECK(p->process_block(NULL, buffer, 2, 4) == KALVO_ERROR_NULL_POINTER);
    CHECK(p->process_block(processor, NULL, 2, 4) == KALVO_ERROR_NULL_POINTER);
    CHECK(buffer[0] == 7.0f);
    /* With nothing bound, the block comes back silent. */
    CHECK(p->process_block(processor, buffer, 2, 4) == KALVO_OK);
    int silent = 1;
    for (int i = 0; i < 8; ++i) silent = silent && buffer[i] == 0.0f;
    CHECK(silent);
    CHECK(buffer[8] == 7.0f);
    /* Zero channels, even with 512 frames on a 9-float buffer, is accepted, and so are zero
       frames. */
    CHECK(p->process_block(processor, buffer, 0, 512) == KALVO_OK);
    CHECK(p->process_block(processor, buffer, 2, 0) == KALVO_OK);

    /* Gain: zeros and positive finite values, subnormals included. */
    CHECK(p->set_processor_gain(processor, -0.0f) == KALVO_OK);
    /* 1e-45f rounds to the smallest positive subnormal float. */
    CHECK(p->set_processor_gain(processor, 1e-45f) == KALVO_OK);
    CHECK(p->set_processor_gain(processor, -1.0f) == KALVO_ERROR_INVALID_ARGUMENT);
    CHECK(p->set_processor_gain(processor, INFINITY) == KALVO_ERROR_INVALID_ARGUMENT);
    CHECK(p->set_processor_gain(processor, NAN) == KALVO_ERROR_INVALID_ARGUMENT);
    CHECK(p->set_processor_gain(NULL, 1.0f) == KALVO_ERROR_NULL_POINTER);

    /* 99 is preset so that a write of zero shows. */
    uint64_t count = 99;
    CHECK(p->get_active_voice_count(processor, &count) == KALVO_OK && count == 0);
    CHECK(p->get_active_voice_count(processor, NULL) == KALVO_ERROR_NULL_POINTER);
    /* With no voices, stopping voice 1 finds nothing while stopping all voices succeeds. */
    CHECK(p->stop_voice(processor, 1) == KALVO_ERROR_VOICE_NOT_FOUND);
    CHECK(p->stop_all_voices(processor) == KALVO_OK);
    CHECK(p->stop_all_voices(NULL) == KALVO_ERROR_NULL_POINTER);
    /* A NULL trigger and a NULL binding are both refused as null pointers. */
    CHECK(p->start_trigger(processor, NULL, NULL) == KALVO_ERROR_NULL_POINTER);
    CHECK(p->bind_program(processor, NULL) == KALVO_ERROR_NULL_POINTER);
    /* The index is checked before the voice: 8 inputs per voice by default. */
    CHECK(p->set_voice_input_float(processor, 1, 8, 0.5f) == KALVO_ERROR_OUT_OF_BOUNDS);
    /* Index 7 passes the bound, so the missing voice 1 is what is reported. */
    CHECK(p->set_voice_input_float(processor, 1, 7, 0.5f) == KALVO_ERROR_VOICE_NOT_FOUND);

    /* A controller that does not listen takes NULL callbacks only. */
    int calls = 0;
    /* listen_for_voices was left at zero, so this controller does not listen. */
    CHECK(p->set_voice_started_callback(controller, NULL, NULL) == KALVO_OK);
    CHECK(p->set_voice_ended_callback(controller, NULL, NULL) == KALVO_OK);
    CHECK(p->set_voice_started_callback(controller, on_started, &calls) ==
          KALVO_ERROR_NOT_LISTENING_FOR_VOICES);
    CHECK(p->set_voice_ended_callback(controller, on_ended, &calls) ==
          KALVO_ERROR_NOT_LISTENING_FOR_VOICES);
    CHECK(p->set_voice_started_callback(NULL, NULL, NULL) == KALVO_ERROR_NULL_POINTER);
    /* Polling with nothing pending succeeds, and no report or callback fires anywhere in the test. */
    CHECK(p->poll_controller(controller) == KALVO_OK);
    CHECK(p->poll_controller(NULL) == KALVO_ERROR_NULL_POINTER);
    CHECK(reports.count == 0 && calls == 0);

    p->destroy_controller(controller);
    p->destroy_processor(processor);
    /* Every destroy function accepts NULL. */
    p->destroy_processor(NULL);
    p->destroy_controller(NULL);
    p->destroy_program(NULL);
    p->destroy_program_binding(NULL);
    p->destroy_trigger(NULL);
    kalvo_destroy_api(api);
}

int main(void) {
    test_null_order();
    test_rate_range();
    test_config_rows();
    test_idle_processor();
    return finish();
}
