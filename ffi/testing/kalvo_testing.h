/* The control interface of libkalvo_testing.so, for tests only: the same library as libkalvo.so
 * with a scripted audio host in place of ALSA. Devices that open take the script set last; the
 * test runs their stream by ticking it, injects stream errors and waits for housekeeping passes,
 * so no test sleeps. Every function may be called from any thread.
 *
 * With KVT_OPTIMISE=0 in the environment when the library loads, `prepare_program` builds every
 * program without the optimiser (the golden renders compare both builds bit for bit). */
#ifndef KALVO_TESTING_H
#define KALVO_TESTING_H

#include <stdint.h>

#if defined(__GNUC__)
#define KVT_EXPORT __attribute__((visibility("default")))
#else
#define KVT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What the default output device answers to the next open_audio_device (and every later one,
 * until the next script). A zero field takes the default in brackets. */
typedef struct kvt_device_script {
    uint32_t present;             /* 0: there is no default output device [1 when never set] */
    uint32_t channels;            /* [2] */
    uint32_t default_rate;        /* [48000] */
    uint32_t min_rate, max_rate;  /* the one supported range [8000, 192000] */
    uint32_t min_frames, max_frames; /* its buffer sizes [16, 4096] */
    uint32_t frames_per_callback; /* what the stream reports [480] */
    int32_t build_error_kind;     /* -1: the stream builds; else the error kind that refuses it */
    int32_t play_error_kind;      /* -1: it plays; else the error kind play fails with */
} kvt_device_script;

/* Every field at its default, errors none. */
KVT_EXPORT kvt_device_script kvt_default_script(void);
KVT_EXPORT void kvt_script_next_device(const kvt_device_script* script);

/* Runs the newest playing stream's data callback over `frames` frames; 0 when none plays. */
KVT_EXPORT int kvt_tick(uint32_t frames);
/* Copies up to `capacity` samples that the last tick wrote (interleaved); returns how many. */
KVT_EXPORT uint64_t kvt_last_buffer(float* out, uint64_t capacity);
/* Runs the newest playing stream's error callback; 0 when none plays. */
KVT_EXPORT int kvt_inject_error(uint32_t kind, const char* message);
/* Returns once a housekeeping pass of the newest device has begun and ended after the call. */
KVT_EXPORT void kvt_wait_for_housekeeping(void);
/* 1 when no lane of the newest device's stream is held by a voice and the stream worker has
 * taken up every lane's last stop, so it holds nothing of any source (also 1 before any open);
 * else 0. Exact between two ticks: a tick running meanwhile may be seen halfway. */
KVT_EXPORT int kvt_stream_lanes_idle(void);
/* Runs `hook(user)` right after each install pushed its batch (NULL: nothing). */
KVT_EXPORT void kvt_set_after_install_push(void (*hook)(void* user), void* user);

#ifdef __cplusplus
}
#endif

#endif
