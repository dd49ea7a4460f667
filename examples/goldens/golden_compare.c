/* golden-compare: checks a render of kalvo-render against its expected files.
 *
 *   golden-compare EXPECTED.wav EXPECTED.log RENDERED.wav RENDERED.log
 *   golden-compare --alter FRAME CHANNEL IN.wav OUT.wav
 *
 * The first form exits 0 when both pairs are equal: the logs byte for byte, the WAV files sample
 * for sample (their data chunks byte for byte, both of stereo 32-bit float samples at the same
 * rate, however their headers lay that out). A rendered log holding a runtime report line
 * ("frame N: report K: ...") that the expected log lacks makes the render invalid (a stream that
 * starved, say): it says so and exits 2 without comparing. Otherwise a difference exits 1,
 * naming the first differing log line, and for the WAV files the first differing frame and
 * channel with both values, or what differs in their formats or lengths.
 *
 * The second form writes a copy of IN.wav (stereo 32-bit float, as kalvo-render writes it) with
 * the lowest bit of one sample flipped, for the test that shows a difference is caught. */
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CHANNELS 2u

typedef struct bytes {
    uint8_t* data;
    size_t length;
} bytes;

static int read_all(const char* path, bytes* out) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        fprintf(stderr, "golden-compare: cannot open %s\n", path);
        return 0;
    }
    size_t capacity = 1 << 16;
    out->data = malloc(capacity);
    out->length = 0;
    for (;;) {
        if (out->data == NULL) break;
        const size_t n = fread(out->data + out->length, 1, capacity - out->length, file);
        out->length += n;
        if (out->length < capacity) break;
        capacity *= 2;
        out->data = realloc(out->data, capacity);
    }
    const int ok = out->data != NULL && !ferror(file);
    fclose(file);
    if (!ok) fprintf(stderr, "golden-compare: cannot read %s\n", path);
    return ok;
}

static uint32_t u32_at(const uint8_t* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static uint16_t u16_at(const uint8_t* at) { return (uint16_t)(at[0] | at[1] << 8); }

/* Where a WAV file's samples lie and what its format chunk says of them. */
typedef struct wav_view {
    const uint8_t* data; /* the data chunk's bytes, as far as the file holds them */
    size_t length;
    uint16_t format; /* 3 for IEEE float; an extensible chunk's subformat counts */
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
} wav_view;

/* Walks the RIFF chunks of `wav` to its format and data chunks: 1 with `view` filled, else 0
 * with what is missing printed. */
static int read_wav(const bytes* wav, const char* path, wav_view* view) {
    memset(view, 0, sizeof *view);
    if (wav->length < 12 || memcmp(wav->data, "RIFF", 4) != 0 ||
        memcmp(wav->data + 8, "WAVE", 4) != 0) {
        printf("%s is not a WAV file\n", path);
        return 0;
    }
    int has_format = 0;
    for (size_t at = 12; wav->length - at >= 8;) {
        const uint8_t* chunk = wav->data + at;
        const size_t size = u32_at(chunk + 4);
        const size_t held = size < wav->length - at - 8 ? size : wav->length - at - 8;
        if (memcmp(chunk, "fmt ", 4) == 0 && held >= 16) {
            view->format = u16_at(chunk + 8);
            view->channels = u16_at(chunk + 10);
            view->rate = u32_at(chunk + 12);
            view->bits = u16_at(chunk + 22);
            /* WAVE_FORMAT_EXTENSIBLE: the subformat GUID begins with the format's tag. */
            if (view->format == 0xFFFE && held >= 40) view->format = u16_at(chunk + 32);
            has_format = 1;
        } else if (memcmp(chunk, "data", 4) == 0 && has_format) {
            view->data = chunk + 8;
            view->length = held;
            return 1;
        }
        if (held < size) break;
        at += 8 + size + (size & 1);
        if (at > wav->length) break;
    }
    printf("%s has no %s chunk\n", path, has_format ? "data" : "format");
    return 0;
}

static float sample_at(const wav_view* wav, size_t index) {
    const uint32_t bits = u32_at(wav->data + 4 * index);
    float value;
    memcpy(&value, &bits, 4);
    return value;
}

static uint32_t bits_of(float value) {
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return bits;
}

/* The line of `text` that begins at `at`, up to its line feed, as a NUL-terminated copy in
 * `line` (cut at `size`); the offset of the next line. */
static size_t next_line(const bytes* text, size_t at, char* line, size_t size) {
    size_t end = at;
    while (end < text->length && text->data[end] != '\n') ++end;
    size_t n = end - at < size - 1 ? end - at : size - 1;
    memcpy(line, text->data + at, n);
    line[n] = '\0';
    return end < text->length ? end + 1 : end;
}

static int is_report(const char* line) { return strstr(line, ": report ") != NULL; }

/* Whether `log` holds the line `wanted` whole. */
static int holds_line(const bytes* log, const char* wanted) {
    char line[1024];
    for (size_t at = 0; at < log->length;) {
        at = next_line(log, at, line, sizeof line);
        if (strcmp(line, wanted) == 0) return 1;
    }
    return 0;
}

/* 1 when every report of `rendered` is in `expected`, else 0 with the first one printed. */
static int reports_expected(const bytes* expected, const bytes* rendered, const char* path) {
    char line[1024];
    for (size_t at = 0; at < rendered->length;) {
        at = next_line(rendered, at, line, sizeof line);
        if (is_report(line) && !holds_line(expected, line)) {
            printf("invalid render, not compared: %s holds a report the expected log lacks: %s\n",
                   path, line);
            return 0;
        }
    }
    return 1;
}

static int compare_logs(const bytes* expected, const bytes* rendered) {
    char want[1024];
    char got[1024];
    size_t a = 0;
    size_t b = 0;
    for (unsigned number = 1; a < expected->length || b < rendered->length; ++number) {
        want[0] = got[0] = '\0';
        const int has_want = a < expected->length;
        const int has_got = b < rendered->length;
        if (has_want) a = next_line(expected, a, want, sizeof want);
        if (has_got) b = next_line(rendered, b, got, sizeof got);
        if (has_want != has_got || strcmp(want, got) != 0) {
            printf("the logs differ first at line %u: expected \"%s\"%s, rendered \"%s\"%s\n",
                   number, want, has_want ? "" : " (past its end)", got,
                   has_got ? "" : " (past its end)");
            return 0;
        }
    }
    return 1;
}

static int compare_wavs(const bytes* expected_file, const bytes* rendered_file) {
    wav_view expected;
    wav_view rendered;
    if (!read_wav(expected_file, "the expected WAV", &expected) ||
        !read_wav(rendered_file, "the rendered WAV", &rendered))
        return 0;
    if (expected.format != rendered.format || expected.channels != rendered.channels ||
        expected.rate != rendered.rate || expected.bits != rendered.bits ||
        expected.format != 3 || expected.channels != CHANNELS || expected.bits != 32) {
        printf("the WAV formats differ or are not stereo 32-bit float: expected format %u, %u "
               "channels, %" PRIu32 " Hz, %u bits; rendered %u, %u, %" PRIu32 ", %u\n",
               (unsigned)expected.format, (unsigned)expected.channels, expected.rate,
               (unsigned)expected.bits, (unsigned)rendered.format, (unsigned)rendered.channels,
               rendered.rate, (unsigned)rendered.bits);
        return 0;
    }
    const size_t samples = expected.length / 4;
    const size_t rendered_samples = rendered.length / 4;
    const size_t common = samples < rendered_samples ? samples : rendered_samples;
    for (size_t i = 0; i < common; ++i) {
        const float want = sample_at(&expected, i);
        const float got = sample_at(&rendered, i);
        if (bits_of(want) != bits_of(got)) {
            printf("the WAV files differ first at frame %zu, channel %zu: expected %.9g "
                   "(0x%08" PRIx32 "), rendered %.9g (0x%08" PRIx32 ")\n",
                   i / CHANNELS, i % CHANNELS, (double)want, bits_of(want), (double)got,
                   bits_of(got));
            return 0;
        }
    }
    if (expected.length != rendered.length) {
        printf("the WAV files differ in length: expected %zu frames, rendered %zu\n",
               samples / CHANNELS, rendered_samples / CHANNELS);
        return 0;
    }
    return 1;
}

static int alter(const char* frame_text, const char* channel_text, const char* in,
                 const char* out) {
    const unsigned long frame = strtoul(frame_text, NULL, 10);
    const unsigned long channel = strtoul(channel_text, NULL, 10);
    bytes wav;
    wav_view view;
    if (!read_all(in, &wav) || !read_wav(&wav, in, &view)) return 2;
    const size_t at = 4 * (frame * CHANNELS + channel);
    if (channel >= CHANNELS || at + 4 > view.length) {
        fprintf(stderr, "golden-compare: %s has no frame %lu, channel %lu\n", in, frame, channel);
        return 2;
    }
    wav.data[(size_t)(view.data - wav.data) + at] ^= 1;
    FILE* file = fopen(out, "wb");
    const int ok = file != NULL && fwrite(wav.data, 1, wav.length, file) == wav.length;
    if (file != NULL && fclose(file) != 0) return 2;
    free(wav.data);
    return ok ? 0 : 2;
}

int main(int argc, char** argv) {
    if (argc == 6 && strcmp(argv[1], "--alter") == 0) return alter(argv[2], argv[3], argv[4], argv[5]);
    if (argc != 5) {
        fprintf(stderr,
                "usage: golden-compare EXPECTED.wav EXPECTED.log RENDERED.wav RENDERED.log\n"
                "       golden-compare --alter FRAME CHANNEL IN.wav OUT.wav\n");
        return 2;
    }
    bytes expected_wav, expected_log, rendered_wav, rendered_log;
    if (!read_all(argv[1], &expected_wav) || !read_all(argv[2], &expected_log) ||
        !read_all(argv[3], &rendered_wav) || !read_all(argv[4], &rendered_log))
        return 2;
    int status = 2;
    if (reports_expected(&expected_log, &rendered_log, argv[4])) {
        const int wav_same = compare_wavs(&expected_wav, &rendered_wav);
        const int log_same = compare_logs(&expected_log, &rendered_log);
        status = wav_same && log_same ? 0 : 1;
    }
    free(expected_wav.data);
    free(expected_log.data);
    free(rendered_wav.data);
    free(rendered_log.data);
    return status;
}
