// What the tests that play through a sound server need: whether one answers, a recorder of the
// null sink's monitor (`parec`), and a Goertzel measure that finds a tone in the recording
// whatever the latency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::audio_loop::testing {

// The rate the test sound server's null sink runs at.
inline constexpr std::uint32_t sound_server_rate = 48000;

// Whether a sound server answers `pactl info` (in the XDG_RUNTIME_DIR of the environment).
bool sound_server_answers();

// Whether the tests run on CI (CI=true), where a missing sound server fails rather than skips.
bool running_on_ci();

// Holds the sound server for one test: tests that play into it run one at a time, even from
// programs that CTest runs side by side, so that no tone of another test lands in a recording.
class SoundServerLock {
public:
    SoundServerLock();
    ~SoundServerLock();
    SoundServerLock(const SoundServerLock&) = delete;
    SoundServerLock& operator=(const SoundServerLock&) = delete;

private:
    int fd_ = -1;
};

// Records the monitor of the sink "nullsink" as mono 32-bit floats at `sound_server_rate`, from
// construction until `stop`.
class MonitorRecorder {
public:
    MonitorRecorder();
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Whether the recorder started.
    bool started() const { return pid_ > 0; }
    // The samples recorded so far: the position on the monitor of what it gave last.
    std::size_t samples() const { return bytes_.size() / sizeof(float); }
    // Waits (bounded) until the recording runs: the recorder started and the monitor gave a fifth
    // of a second, so that the recording holds silence ahead of what plays and the server's sink
    // is awake. The empty text when it runs, else what failed.
    std::string_view wait_until_recording();
    // Keeps reading for `ms` milliseconds, so that the recorder's pipe never fills.
    void read_for(int ms);
    // Stops the recorder and returns everything it recorded.
    std::vector<float> stop();

private:
    void read_available(int timeout_ms);
    // Waits (at most `timeout_ms`) until at least `samples` samples arrived; false on timeout.
    bool wait_for_samples(std::size_t samples, int timeout_ms);

    int pid_ = -1;
    int pipe_ = -1;
    std::vector<unsigned char> bytes_;
};

// The power of `frequency` in `samples` at `rate` (Goertzel), normalised by the window length.
double goertzel_power(std::span<const float> samples, double frequency, double rate);

// What the search for a tone found.
struct ToneSearch {
    bool found = false;
    std::string detail;  // the measures, for a failure message
};

// Looks for `frequency` in windows of 100 ms: it is found when one window holds it at a power of
// at least `min_power` (a sine of amplitude a gives a²/4; the default is an amplitude of 0.2),
// strongly above its neighbours (a quarter below and above) and far above it in a window of
// silence before it.
ToneSearch find_tone(std::span<const float> recording, double frequency, double rate,
                     double min_power = 0.01);

// The first sample of the first window of 10 ms, from sample `from` on, that holds `frequency`
// at a power of at least `min_power`: where a sound starts in a recording of silence before it.
// None when no window holds it.
std::optional<std::size_t> tone_onset(std::span<const float> recording, std::size_t from,
                                      double frequency, double rate, double min_power);

}  // namespace kalvo::audio_loop::testing

// Opens a test that plays into the sound server: without one that answers it skips, saying how to
// start one, except on CI, where the server is started for the tests and its absence fails.
#define KALVO_REQUIRE_SOUND_SERVER()                                                              \
    do {                                                                                          \
        if (!::kalvo::audio_loop::testing::sound_server_answers()) {                             \
            if (::kalvo::audio_loop::testing::running_on_ci())                                    \
                FAIL() << "no sound server answers `pactl info`; CI starts one (.ci/run)";        \
            GTEST_SKIP() << "no sound server answers `pactl info` (scripts/sound-server start "   \
                            "gives one; export the XDG_RUNTIME_DIR it prints)";                   \
        }                                                                                         \
    } while (false)
