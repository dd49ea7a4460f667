/* kalvo-render: renders one public clip of a project to a WAV file through the processor path.
 *
 *   kalvo-render PROJECT CLIP SECONDS OUT.wav [--rate R] [--block N]
 *
 * It opens the project folder, finds the public clip named CLIP, creates a processor that
 * listens for voices, prepares and binds the document's program, starts one voice of the clip
 * and renders SECONDS of audio in blocks of N frames (512 by default; the last block is
 * shorter) at R Hz (48000 by default). After every block it polls the controller and prints
 * each voice event and runtime report with the frame the block started at. The output is
 * stereo, 32-bit float, interleaved. Any failure exits with status 1 and the result's name. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kalvo/kalvo.h"

#define CHANNELS 2u

static uint64_t current_frame = 0;

static void print_report(const kalvo_runtime_report* report, void* user) {
    (void)user;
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
}

static int fail(const char* what, kalvo_result result) {
    fprintf(stderr, "kalvo-render: %s: %s\n", what, kalvo_result_to_string(result));
    return 1;
}

static int usage(void) {
    fprintf(stderr, "usage: kalvo-render PROJECT CLIP SECONDS OUT.wav [--rate R] [--block N]\n");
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

int main(int argc, char** argv) {
    if (argc != 5 && argc != 7 && argc != 9) return usage();
    const char* project = argv[1];
    const char* clip_name = argv[2];
    const char* out_path = argv[4];
    char* end = NULL;
    const double seconds = strtod(argv[3], &end);
    if (end == argv[3] || *end != '\0' || !(seconds > 0.0) || seconds > 3600.0) return usage();
    unsigned long rate = 48000;
    unsigned long block = 512;
    for (int i = 5; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rate") == 0)
            rate = parse_count(argv[i + 1], 384000);
        else if (strcmp(argv[i], "--block") == 0)
            block = parse_count(argv[i + 1], 65536);
        else
            return usage();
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
    documents->destroy_document(document);
    kalvo_destroy_api(api);
    free(planar);
    free(out);
    if (!written) {
        fprintf(stderr, "kalvo-render: could not write %s\n", out_path);
        return 1;
    }
    return 0;
}
