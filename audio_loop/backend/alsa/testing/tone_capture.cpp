/*
 * Helpers for tests that play into a live sound server. A shell probe and an environment check
 * decide whether such a test runs, and a lock file makes those tests run one at a time. A spawned
 * parec process streams the null sink's monitor into a pipe, which MonitorRecorder drains into a
 * byte buffer. Goertzel measures then find a tone in the float samples. A test takes the lock and
 * waits until the recorder runs, calls read_for while it plays so the pipe never fills, then calls
 * stop and hands the samples to find_tone or tone_onset.
 */
#include "audio_loop/backend/alsa/testing/tone_capture.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

// Passed to posix_spawnp so that parec inherits this process's environment, including the
// XDG_RUNTIME_DIR through which it finds the server.
extern char** environ;

namespace kalvo::audio_loop::testing {

// std::system gives zero only when the shell ran pactl and it exited with status zero; a missing
// pactl or a server that does not answer gives false.
bool sound_server_answers() { return std::system("pactl info >/dev/null 2>&1") == 0; }

bool running_on_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

// The file lives in XDG_RUNTIME_DIR, or /tmp without it, so processes sharing that directory
// contend for one file, and flock blocks until the other holder closes it. If open fails, the
// object holds nothing and the test runs without waiting.
SoundServerLock::SoundServerLock() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    const std::string path =
        fmt::format("{}/kalvo-sound-test.lock", dir != nullptr ? dir : "/tmp");
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) (void)flock(fd_, LOCK_EX);
}

SoundServerLock::~SoundServerLock() {
    if (fd_ >= 0) close(fd_);  // releases the lock
}

// If pipe2 or the spawn fails, the constructor returns with pid_ and pipe_ at -1, so started() is
// false, read_for does nothing and stop returns no samples.
MonitorRecorder::MonitorRecorder() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string rate = fmt::format("--rate={}", sound_server_rate);
    char* argv[] = {const_cast<char*>("parec"),
                    const_cast<char*>("-d"),
                    const_cast<char*>("nullsink.monitor"),
                    const_cast<char*>("--format=float32le"),
                    const_cast<char*>(rate.c_str()),
                    const_cast<char*>("--channels=1"),
                    const_cast<char*>("--raw"),
                    const_cast<char*>("--latency-msec=20"),
                    nullptr};
    pid_t pid = -1;
    const int result = posix_spawnp(&pid, "parec", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end, so the child holds the only one; once parec exits, reads see
    // end of file and the drain loop in stop ends.
    close(fds[1]);
    if (result != 0) {
        close(fds[0]);
        return;
    }
    pid_ = pid;
    pipe_ = fds[0];
}

MonitorRecorder::~MonitorRecorder() { (void)stop(); }

void MonitorRecorder::read_available(int timeout_ms) {
    pollfd fd{pipe_, POLLIN, 0};
    if (poll(&fd, 1, timeout_ms) <= 0) return;
    // At most 64 KiB per call, which is 16384 floats or about a third of a second at 48000 Hz;
    // bytes are appended raw, so a float split across two reads is completed by the next one.
    unsigned char chunk[65536];
    const ssize_t n = read(pipe_, chunk, sizeof chunk);
    if (n > 0) bytes_.insert(bytes_.end(), chunk, chunk + n);
}

bool MonitorRecorder::wait_for_samples(std::size_t samples, int timeout_ms) {
    if (pipe_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (bytes_.size() / sizeof(float) < samples) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        read_available(20);
    }
    return true;
}

std::string_view MonitorRecorder::wait_until_recording() {
    if (!started()) return "parec did not start";
    // A fifth of a second is 9600 samples at 48000 Hz, awaited for up to ten seconds.
    if (!wait_for_samples(sound_server_rate / 5, 10000)) return "the monitor gave no samples";
    return {};
}

void MonitorRecorder::read_for(int ms) {
    if (pipe_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) read_available(5);
}

std::vector<float> MonitorRecorder::stop() {
    if (pid_ > 0) {
        // What is still in the pipe first, then the recorder goes.
        for (int i = 0; i < 5; ++i) read_available(10);
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // With the child reaped, reading with a zero timeout until a read adds nothing collects
        // all it wrote before exiting.
        for (;;) {
            const std::size_t before = bytes_.size();
            read_available(0);
            if (bytes_.size() == before) break;
        }
    }
    if (pipe_ >= 0) {
        close(pipe_);
        pipe_ = -1;
    }
    // A trailing partial float, if any, is dropped by the integer division.
    std::vector<float> samples(bytes_.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes_.data(), samples.size() * sizeof(float));
    return samples;
}

double goertzel_power(std::span<const float> samples, double frequency, double rate) {
    if (samples.empty()) return 0.0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (const float x : samples) {
        const double s0 = x + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The recurrence runs with coefficient 2cos(2πf/rate), and s1²+s2²−c·s1·s2 is the squared
    // magnitude at f. Dividing by n² makes windows of different lengths comparable.
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    const double n = static_cast<double>(samples.size());
    return power / (n * n);
}

ToneSearch find_tone(std::span<const float> recording, double frequency, double rate,
                     double min_power) {
    // At 48000 Hz a window is 4800 samples and at least 9600 are needed; 52800 samples give 11
    // windows, and a trailing partial window is ignored.
    const std::size_t window = static_cast<std::size_t>(rate / 10);
    ToneSearch search;
    if (recording.size() < 2 * window) {
        search.detail = fmt::format("only {} samples recorded", recording.size());
        return search;
    }
    const std::size_t windows = recording.size() / window;
    std::size_t best = 0;
    double best_power = -1.0;
    std::vector<double> powers(windows);
    for (std::size_t w = 0; w < windows; ++w) {
        powers[w] = goertzel_power(recording.subspan(w * window, window), frequency, rate);
        if (powers[w] > best_power) {
            best_power = powers[w];
            best = w;
        }
    }
    const std::span<const float> loudest = recording.subspan(best * window, window);
    const double below = goertzel_power(loudest, frequency * 0.75, rate);
    const double above = goertzel_power(loudest, frequency * 1.25, rate);
    double quietest_before = best_power;
    for (std::size_t w = 0; w < best; ++w) quietest_before = std::min(quietest_before, powers[w]);
    // best > 0 demands an earlier window to compare with. The tone must be 100 times stronger than
    // 0.75 and 1.25 times its frequency (330 and 550 Hz for 440) in the same window. It must also
    // be 1000 times stronger than the quietest window before it.
    search.found = best > 0 && best_power > min_power && best_power > 100.0 * below &&
                   best_power > 100.0 * above && best_power > 1000.0 * quietest_before;
    search.detail = fmt::format(
        "{} windows; loudest at {} with {} at {} Hz, {} at {} Hz, {} at {} Hz; quietest before "
        "it {}",
        windows, best, best_power, frequency, below, frequency * 0.75, above, frequency * 1.25,
        quietest_before);
    return search;
}

std::optional<std::size_t> tone_onset(std::span<const float> recording, std::size_t from,
                                      double frequency, double rate, double min_power) {
    // Windows of rate/100 samples (480 at 48000 Hz) step on from `from`, so the onset is known to
    // within one window; a rate below 100 gives a zero window and no result.
    const std::size_t window = static_cast<std::size_t>(rate / 100);
    for (std::size_t start = from; window > 0 && start + window <= recording.size(); start += window)
        if (goertzel_power(recording.subspan(start, window), frequency, rate) >= min_power)
            return start;
    return std::nullopt;
}

}  // namespace kalvo::audio_loop::testing
