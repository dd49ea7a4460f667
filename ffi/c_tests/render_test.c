/* kalvo-render end to end: the demo's memory clip rendered to a WAV equals the decoded asset in
 * both channels, then silence; a second run gives the same file and the same event lines; sox
 * reads the file without a warning; a clip streamed from a long asset renders exactly as the same
 * clip played from memory, without a report; one that holds nothing in memory is reported late
 * and rendered again paced; a clip left out of the program fails with the diagnostic that says
 * why; an unknown clip name fails and lists the public clips; a host script's actions are
 * logged, and faulty scripts are refused with their line named. Every run has --no-play or a
 * script, so none looks for an output device (the output is the render's lines alone, with a
 * device or without one); the playing is tested on the release build
 * (examples/kalvo_render_device_test.cpp). The arguments are kalvo-render's path and a folder for
 * the files it writes. Run from the repository's root. */
#define _POSIX_C_SOURCE 200809L
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "harness.h"

#define DEMO "examples/projects/demo"

static uint8_t* read_file(const char* path, long* length) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    fseek(file, 0, SEEK_END);
    *length = ftell(file);
    fseek(file, 0, SEEK_SET);
    uint8_t* bytes = malloc((size_t)*length + 1);
    if (fread(bytes, 1, (size_t)*length, file) != (size_t)*length) *length = -1;
    fclose(file);
    return bytes;
}

static uint32_t u32_at(const uint8_t* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

/* The data chunk of a WAV file, found by walking its chunks, with its byte count in `bytes`;
 * NULL when there is none. */
static const uint8_t* wav_samples(const uint8_t* wav, long length, long* bytes) {
    if (wav == NULL || length < 12 || memcmp(wav, "RIFF", 4) != 0 ||
        memcmp(wav + 8, "WAVE", 4) != 0)
        return NULL;
    for (long at = 12; length - at >= 8;) {
        const long size = (long)u32_at(wav + at + 4);
        if (memcmp(wav + at, "data", 4) == 0) {
            *bytes = size < length - at - 8 ? size : length - at - 8;
            return wav + at + 8;
        }
        at += 8 + size + (size & 1);
    }
    return NULL;
}

/* Runs `command`, keeps its standard output in `out`; its exit status. */
static int run(const char* command, char* out, size_t size) {
    FILE* pipe = popen(command, "r");
    if (pipe == NULL) return -1;
    const size_t length = fread(out, 1, size - 1, pipe);
    out[length] = 0;
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Writes `text` to the file `folder`/`name`; 1 on success. */
static int write_text(const char* folder, const char* name, const char* text) {
    char path[1024];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE* file = fopen(path, "w");
    if (file == NULL) return 0;
    const int written = fputs(text, file) >= 0;
    return fclose(file) == 0 && written;
}

#define LONG_FRAMES 192000 /* 4 s of the long asset at 48 kHz, the engine rate */

/* One audio clip of the long asset from its first frame to `frames` (past the asset's end when
 * beyond LONG_FRAMES), loaded as `load` says. */
static int write_long_clip(const char* folder, const char* id, const char* name, int frames,
                           const char* load) {
    char path[256];
    char text[2048];
    snprintf(path, sizeof path, "clips/%s.json", id);
    snprintf(text, sizeof text,
             "{\"name\": \"%s\", \"description\": \"\", \"color\": 0, \"public\": true,\n"
             " \"core\": {\"audio\": {\"asset_id\": \"a1000000-0000-4000-8000-000000000001\",\n"
             "   \"range\": {\"head_start\": 0, \"body_start\": 0, \"tail_start\": %d, "
             "\"tail_end\": %d},\n"
             "   \"load\": %s}},\n"
             " \"core_input_values\": {}, \"instances\": {}, \"inputs\": [], \"modulators\": [],\n"
             " \"mixer\": {\"channels\": [{\"id\": \"ca000000-0000-4000-8000-000000000001\", "
             "\"name\": \"Main\",\n"
             "   \"input_type\": {\"audio\": \"mono\"}, \"steps\": []}],\n"
             "   \"outputs\": [\"ca000000-0000-4000-8000-000000000001\"]},\n"
             " \"connections\": {\"modulations\": [], \"outputs\": "
             "[[\"ca000000-0000-4000-8000-000000000001\", {\"core_output\": \"output\"}]]}}\n",
             name, frames, frames, load);
    return write_text(folder, path, text);
}

#define UNPREFETCHED_FRAMES 12000 /* 250 ms */

/* A project in `folder` of one long mono asset of seeded noise (16-bit PCM at 48 kHz) that the
 * clip "Memory" plays from memory and the clip "Streamed" streams, holding only its first
 * 500 ms; "Unprefetched" streams its first 250 ms holding nothing, and "Past the end" plays on
 * past the asset's end, which leaves it out of the program. The asset's bytes stay in
 * `long_wav`. 1 when every file was written. */
static uint8_t long_wav[44 + 2 * LONG_FRAMES];
static int write_streamed_project(const char* folder) {
    char path[1024];
    snprintf(path, sizeof path, "%s/clips", folder);
    mkdir(folder, 0755);
    mkdir(path, 0755);
    snprintf(path, sizeof path, "%s/assets", folder);
    mkdir(path, 0755);
    snprintf(path, sizeof path, "%s/assets/long.wav", folder);
    uint8_t* wav = long_wav;
    const uint32_t data = 2 * LONG_FRAMES;
    const uint32_t header[] = {0x46464952, 36 + data, 0x45564157, 0x20746d66, 16, 0x00010001,
                               48000,      96000,     0x00100002, 0x61746164, data};
    for (size_t i = 0; i < sizeof header / sizeof header[0]; ++i)
        for (int b = 0; b < 4; ++b) wav[4 * i + b] = (uint8_t)(header[i] >> (8 * b));
    uint32_t state = 12345;
    for (int f = 0; f < LONG_FRAMES; ++f) {
        state = state * 1103515245u + 12345u;
        const int16_t sample = (int16_t)((state >> 16) & 0x7FFF) - 16384;
        wav[44 + 2 * f] = (uint8_t)sample;
        wav[45 + 2 * f] = (uint8_t)((uint16_t)sample >> 8);
    }
    FILE* file = fopen(path, "wb");
    if (file == NULL || fwrite(wav, 1, sizeof long_wav, file) != sizeof long_wav ||
        fclose(file) != 0)
        return 0;
    char command[2048];
    char hash[256];
    snprintf(command, sizeof command, "sha256sum %s", path);
    if (run(command, hash, sizeof hash) != 0 || strlen(hash) < 64) return 0;
    hash[64] = '\0';

    char assets[2048];
    snprintf(assets, sizeof assets,
             "{\"a1000000-0000-4000-8000-000000000001\": {\"path\": \"long.wav\", "
             "\"original_filename\": \"long.wav\",\n"
             " \"imported_at\": \"2026-12-01T10:00:00Z\", \"content_hash\": \"%s\",\n"
             " \"file_size_bytes\": %zu, \"kind\": {\"audio\": {\"container\": \"wav\", "
             "\"codec\": \"pcm_s16le\",\n"
             " \"sample_format\": \"s16\", \"bits_per_sample\": 16, \"sample_rate\": 48000, "
             "\"channel_layout\": \"mono\",\n"
             " \"duration_frames\": %d}}}}\n",
             hash, sizeof long_wav, LONG_FRAMES);
    return write_text(folder, "assets.json", assets) &&
           write_text(folder, "document.json",
                      "{\"version\": 14, \"document\": {\"id\": "
                      "\"d0000000-0000-4000-8000-000000000001\", \"name\": \"Long\",\n"
                      " \"authors\": [], \"description\": \"\", \"sample_rate\": 48000,\n"
                      " \"context_values\": {\"tempo\": {\"decimal\": 120}}}}\n") &&
           write_text(folder, "clips.json",
                      "[\"c1000000-0000-4000-8000-000000000001\", "
                      "\"c1000000-0000-4000-8000-000000000002\",\n"
                      " \"c1000000-0000-4000-8000-000000000003\", "
                      "\"c1000000-0000-4000-8000-000000000004\"]\n") &&
           write_text(folder, "clip_tree.json",
                      "{\"entries\": [{\"clip\": \"c1000000-0000-4000-8000-000000000001\"},\n"
                      " {\"clip\": \"c1000000-0000-4000-8000-000000000002\"},\n"
                      " {\"clip\": \"c1000000-0000-4000-8000-000000000003\"},\n"
                      " {\"clip\": \"c1000000-0000-4000-8000-000000000004\"}]}\n") &&
           write_long_clip(folder, "c1000000-0000-4000-8000-000000000001", "Memory", LONG_FRAMES,
                           "\"in_memory\"") &&
           write_long_clip(folder, "c1000000-0000-4000-8000-000000000002", "Streamed",
                           LONG_FRAMES, "{\"stream\": {\"prefetch_ms\": 500}}") &&
           write_long_clip(folder, "c1000000-0000-4000-8000-000000000003", "Unprefetched",
                           UNPREFETCHED_FRAMES, "{\"stream\": {\"prefetch_ms\": 0}}") &&
           write_long_clip(folder, "c1000000-0000-4000-8000-000000000004", "Past the end",
                           LONG_FRAMES + 4800, "\"in_memory\"");
}

/* The streamed clip renders exactly as the memory clip: the same samples (not silence once the
 * held start is spent, though kalvo-render renders faster than real time) and the same lines,
 * with no report. */
static void check_streamed_as_from_memory(const char* render, const char* folder) {
    char project[1024];
    snprintf(project, sizeof project, "%s/streamed_project", folder);
    CHECK(write_streamed_project(project));
    static char lines[2][8192];
    uint8_t* wavs[2] = {NULL, NULL};
    long lengths[2] = {0, 0};
    const char* clips[2] = {"Memory", "Streamed"};
    for (int i = 0; i < 2; ++i) {
        char path[1024];
        char command[4096];
        snprintf(path, sizeof path, "%s/streamed_%d.wav", folder, i);
        snprintf(command, sizeof command, "%s %s %s 4.1 %s --no-play", render, project, clips[i],
                 path);
        CHECK_ROW(run(command, lines[i], sizeof lines[i]) == 0, clips[i]);
        wavs[i] = read_file(path, &lengths[i]);
        remove(path);
    }
    CHECK(strstr(lines[1], "report") == NULL);
    CHECK(strcmp(lines[0], lines[1]) == 0);
    long bytes[2] = {0, 0};
    const uint8_t* memory = wav_samples(wavs[0], lengths[0], &bytes[0]);
    const uint8_t* streamed = wav_samples(wavs[1], lengths[1], &bytes[1]);
    CHECK(memory != NULL && streamed != NULL && bytes[0] == bytes[1] &&
          bytes[0] == (long)(196800 * 2 * 4));
    if (memory != NULL && streamed != NULL && bytes[0] == bytes[1]) {
        long first_difference = -1;
        for (long i = 0; i < bytes[0] && first_difference < 0; ++i)
            if (memory[i] != streamed[i]) first_difference = i / 8;
        if (first_difference >= 0)
            fprintf(stderr, "the streamed render differs first at frame %ld\n", first_difference);
        CHECK(first_difference < 0);
    }
    free(wavs[0]);
    free(wavs[1]);
}

/* A streamed clip that holds nothing in memory: its first block plays before the stream worker
 * has delivered anything, which is reported, so kalvo-render renders it again paced; the WAV it
 * keeps is the asset's frames wherever the stream delivered them in time (most of them), and
 * silence elsewhere. Then a clip that plays past its asset's end: the diagnostic that leaves it
 * out of the program names the reason on standard error, and the render fails. Runs after
 * check_streamed_as_from_memory, which writes the project. */
static void check_streamed_problems_said(const char* render, const char* folder) {
    char project[1024];
    char path[1024];
    char command[4096];
    static char lines[8192];
    snprintf(project, sizeof project, "%s/streamed_project", folder);
    snprintf(path, sizeof path, "%s/unprefetched.wav", folder);
    snprintf(command, sizeof command, "%s %s Unprefetched 0.25 %s --no-play", render, project,
             path);
    CHECK(run(command, lines, sizeof lines) == 0);
    CHECK(strstr(lines, "frame 0: report 6: ") != NULL &&
          strstr(lines, "too slowly, so the missing audio played as silence") != NULL);
    long length = 0;
    long bytes = 0;
    uint8_t* wav = read_file(path, &length);
    const uint8_t* samples = wav_samples(wav, length, &bytes);
    CHECK(samples != NULL && bytes == (long)(UNPREFETCHED_FRAMES * 2 * 4));
    if (samples != NULL && bytes == (long)(UNPREFETCHED_FRAMES * 2 * 4)) {
        int played = 0;
        int faithful = 1;
        for (int f = 0; f < UNPREFETCHED_FRAMES; ++f) {
            const int16_t sample = (int16_t)(long_wav[44 + 2 * f] | (long_wav[45 + 2 * f] << 8));
            const float asset = (float)sample / 32768.0f;
            float got[2];
            memcpy(got, samples + f * 8, 8);
            if (got[0] == asset && got[1] == asset && asset != 0.0f) ++played;
            else if (got[0] != 0.0f || got[1] != 0.0f) faithful = 0;
        }
        CHECK(faithful);
        CHECK(played > UNPREFETCHED_FRAMES / 2);
    }
    free(wav);
    remove(path);

    static char said[8192];
    snprintf(command, sizeof command, "%s %s \"Past the end\" 0.1 %s --no-play 2>&1", render,
             project, path);
    CHECK(run(command, said, sizeof said) == 1);
    CHECK(strstr(said, "kalvo-render: error 23: clip ") != NULL &&
          strstr(said, "ends at frame 196800, past the end of its asset (192000 frames)") != NULL);
    CHECK(strstr(said, "preparing the voice: KALVO_ERROR_CLIP_NOT_FOUND") != NULL);
    remove(path);
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    char command[2048];
    char first_path[512];
    char second_path[512];
    snprintf(first_path, sizeof first_path, "%s/render_test_1.wav", argv[2]);
    snprintf(second_path, sizeof second_path, "%s/render_test_2.wav", argv[2]);
    static char first_lines[8192];
    static char second_lines[8192];
    snprintf(command, sizeof command, "%s " DEMO " Pluck 0.1 %s --no-play", argv[1], first_path);
    CHECK(run(command, first_lines, sizeof first_lines) == 0);
    snprintf(command, sizeof command, "%s " DEMO " Pluck 0.1 %s --no-play", argv[1], second_path);
    CHECK(run(command, second_lines, sizeof second_lines) == 0);
    CHECK(strcmp(first_lines, second_lines) == 0);
    CHECK(strcmp(first_lines, "frame 0: voice 1 started\nframe 2048: voice 1 ended\n") == 0);

    long first_length = 0;
    long second_length = 0;
    long asset_length = 0;
    uint8_t* first = read_file(first_path, &first_length);
    uint8_t* second = read_file(second_path, &second_length);
    uint8_t* asset = read_file(DEMO "/assets/audio/pluck.wav", &asset_length);
    CHECK(first != NULL && second != NULL && asset != NULL);
    if (first != NULL && second != NULL && asset != NULL) {
        CHECK(first_length == second_length && memcmp(first, second, (size_t)first_length) == 0);
        /* 4,800 stereo float frames. */
        long bytes = 0;
        const uint8_t* samples = wav_samples(first, first_length, &bytes);
        CHECK(samples != NULL && bytes == 4800 * 2 * 4);
        int exact = samples != NULL && bytes == 4800 * 2 * 4;
        for (int f = 0; f < 4800 && exact; ++f) {
            float expected = 0.0f;
            if (f < 2400) {
                const int16_t sample = (int16_t)(asset[44 + 2 * f] | (asset[45 + 2 * f] << 8));
                expected = (float)sample / 32768.0f;
            }
            for (int c = 0; c < 2; ++c) {
                float got;
                memcpy(&got, samples + (f * 2 + c) * 4, 4);
                exact = exact && got == expected;
            }
        }
        CHECK(exact);
    }
    /* A standard float WAV: sox reads every sample and warns of nothing. */
    static char sox[8192];
    snprintf(command, sizeof command, "sox -V2 %s -n stat 2>&1", first_path);
    CHECK(run(command, sox, sizeof sox) == 0);
    CHECK(strstr(sox, "WARN") == NULL && strstr(sox, "FAIL") == NULL);
    const char* read_line = strstr(sox, "Samples read:");
    unsigned long read_count = 0;
    CHECK(read_line != NULL && sscanf(read_line, "Samples read: %lu", &read_count) == 1 &&
          read_count == 4800 * 2);
    free(first);
    free(second);
    free(asset);
    remove(first_path);
    remove(second_path);

    check_streamed_as_from_memory(argv[1], argv[2]);
    check_streamed_problems_said(argv[1], argv[2]);

    static char listing[8192];
    snprintf(command, sizeof command,
             "%s " DEMO " Nothing 0.1 %s/render_test_3.wav --no-play 2>&1", argv[1], argv[2]);
    CHECK(run(command, listing, sizeof listing) == 1);
    CHECK(strstr(listing, "no public clip named \"Nothing\"") != NULL);
    CHECK(strstr(listing, "  Arpeggio\n") != NULL && strstr(listing, "  Two layers\n") != NULL);

    /* A host script: its actions in the log, then scripts that are refused, naming the line. */
    static const struct {
        const char* script;
        const char* said;
    } scripts[] = {
        {"# two voices\n\nat 0 start a \"Two layers\"\nat 0 start b Pluck key=7\nat 4 stop a\n"
         "  at 4 stop-all\n",
         "frame 0: start a \"Two layers\": voice 1\nframe 0: start b Pluck key=7: voice 2\n"
         "frame 0: voice 1 started\nframe 0: voice 2 started\n"
         "frame 2048: stop a: KALVO_OK\nframe 2048: stop-all: KALVO_OK\n"},
        {"at 0 start a Nothing\n", ":1: no public clip has this name: Nothing\n"},
        {"at 2 start a Pluck\nat 1 stop a\n", ":2: the block is before the line above's: 1\n"},
        {"at 10 start a Pluck\n", ":1: the block is past the render's end: 10\n"},
        {"at 0 stop b\n", ":1: no start names this voice: b\n"},
        {"at 0 start a Pluck Level=1\n", ":1: no input of the clip takes this value: Level\n"},
        {"at 0 start a Pluck key=x\n", ":1: a trigger key is a whole number: x\n"},
        {"at 0 start a \"Two layers\n", ":1: an unclosed quote or too many words\n"},
        {"at 0 start a Pluck\nat 0 jump a\n", ":2: unknown action: jump\n"},
        {"0 start a Pluck\n", ":1: at BLOCK ACTION ... expected\n"},
    };
    char script_path[512];
    char script_wav[512];
    snprintf(script_path, sizeof script_path, "%s/render_test.script", argv[2]);
    snprintf(script_wav, sizeof script_wav, "%s/render_test_4.wav", argv[2]);
    for (size_t i = 0; i < sizeof scripts / sizeof scripts[0]; ++i) {
        FILE* file = fopen(script_path, "w");
        CHECK(file != NULL);
        if (file == NULL) break;
        fputs(scripts[i].script, file);
        fclose(file);
        static char said[8192];
        snprintf(command, sizeof command,
                 "%s " DEMO " - 0.1 %s --script %s 2>&1", argv[1], script_wav, script_path);
        const int status = run(command, said, sizeof said);
        if (i == 0) {
            /* The actions of block 4 run before it, the voices end after it. */
            CHECK_ROW(status == 0 && strncmp(said, scripts[i].said, strlen(scripts[i].said)) == 0,
                      scripts[i].script);
        } else {
            const char* at = strstr(said, scripts[i].said);
            CHECK_ROW(status == 1 && at != NULL && strstr(said, script_path) != NULL,
                      scripts[i].script);
        }
    }
    remove(script_path);
    remove(script_wav);
    /* A script needs "-" for the clip, and "-" a script. */
    snprintf(command, sizeof command, "%s " DEMO " - 0.1 %s 2>&1", argv[1], script_wav);
    CHECK(run(command, listing, sizeof listing) == 1 && strstr(listing, "usage:") != NULL);
    return finish();
}
