// kalvo-render of the release build, as a user runs it: the shipped libkalvo.so, whose device
// path opens ALSA's "default" PCM. With a sound server the demo's memory clip goes the whole way
// through the device path (open the device, load the document, start a voice, its ended
// callback, close) and its tone arrives on the null sink's monitor; with no device reachable
// the WAV is still written and the host exits with status 0.
//
// The release tree is built by the CTest fixture `kalvo_release_build` (examples/CMakeLists.txt).
// The sound-server test needs a server (scripts/sound-server start; .ci/run starts one and
// exports its XDG_RUNTIME_DIR). Without one it skips and says why; on CI (CI=true) it fails.
#include <algorithm>
#include <chrono>
#include <span>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "audio_loop/backend/alsa/testing/tone_capture.hpp"

extern char** environ;

namespace {

namespace capture = kalvo::audio_loop::testing;
namespace fs = std::filesystem;

constexpr const char* demo = "examples/projects/demo";
// The demo's asset: 50 ms of a 440 Hz pluck, mono, at 48 kHz.
constexpr double pluck_hz = 440.0;
// 0.1 s at 48 kHz in stereo 32-bit floats after the 58-byte header (the RIFF header, the
// 18-byte format chunk, the fact chunk and the data chunk's header).
constexpr std::uintmax_t pluck_wav_bytes = 58 + 4800 * 2 * 4;
constexpr auto render_timeout = std::chrono::seconds(60);

// A scratch folder of its own for one test.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "kalvo-render-device.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

struct RenderRun {
    int status = -1;  // the exit status, -1 when it did not exit by itself
    std::string output;  // standard output and standard error
};

// Runs the release kalvo-render with `args` and the environment with `overrides` ("NAME=value"
// replaces NAME) and without the variables named in `removed`; its output goes to a file in
// `scratch`. While it runs, `recorder` (when given) keeps reading, so that its pipe never fills.
RenderRun run_release_render(const std::vector<std::string>& args,
                             const std::vector<std::string>& overrides,
                             const std::vector<std::string_view>& removed,
                             const fs::path& scratch, capture::MonitorRecorder* recorder) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& o : overrides) replaced |= o.substr(0, o.find('=')) == name;
        for (const std::string_view r : removed) replaced |= r == name;
        if (!replaced) env.emplace_back(text);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string program = KALVO_RELEASE_RENDER;
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string log = (scratch / "kalvo-render.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    RenderRun run;
    if (spawned != 0) {
        run.output = "could not start " + program;
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + render_timeout;
    int wait_status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &wait_status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wait_status, 0);
            break;
        }
        if (recorder != nullptr)
            recorder->read_for(10);
        else
            usleep(10000);
    }
    if (WIFEXITED(wait_status)) run.status = WEXITSTATUS(wait_status);
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    run.output = text.str();
    return run;
}

std::uintmax_t file_size_or_zero(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

TEST(KalvoRenderOnDevice, PlaysTheMemoryClipIntoTheSoundServerAfterWritingTheWav) {
    KALVO_REQUIRE_SOUND_SERVER();
    const ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const capture::SoundServerLock lock;
    capture::MonitorRecorder recorder;
    // The recording runs before anything plays, so that it holds silence ahead of the pluck.
    ASSERT_EQ(recorder.wait_until_recording(), "");

    const fs::path wav = scratch.path() / "pluck.wav";
    const RenderRun run =
        run_release_render({demo, "Pluck", "0.1", wav.string()}, {}, {}, scratch.path(), &recorder);
    // What the server still holds reaches the monitor.
    recorder.read_for(300);
    const std::vector<float> recording = recorder.stop();

    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(file_size_or_zero(wav), pluck_wav_bytes);
    // The render's events, then the device's: one voice that starts and ends.
    const std::size_t rendered = run.output.find("frame 2048: voice 1 ended\n");
    const std::size_t playing = run.output.find("playing on the default output device at ");
    const std::size_t started = run.output.find("device: voice 1 started\n");
    const std::size_t ended = run.output.find("device: voice 1 ended\n");
    EXPECT_NE(rendered, std::string::npos) << run.output;
    EXPECT_NE(playing, std::string::npos) << run.output;
    EXPECT_NE(started, std::string::npos) << run.output;
    EXPECT_NE(ended, std::string::npos) << run.output;
    EXPECT_TRUE(rendered < playing && playing < started && started < ended) << run.output;
    EXPECT_EQ(run.output.find("report"), std::string::npos) << run.output;
    // 50 ms of the pluck in a window of 100 ms has a quarter of its own power, or less when it
    // falls across two windows. A burst that short spreads: its power a quarter below and above
    // is about a twentieth of its own (find_tone asks a hundredth of a steady tone), so the
    // loudest window is measured here, against its neighbours and the silence before it.
    const double rate = static_cast<double>(capture::sound_server_rate);
    const std::size_t window = capture::sound_server_rate / 10;
    std::size_t best = 0;
    double best_power = 0.0;
    double quietest = 1.0;
    for (std::size_t w = 0; (w + 1) * window <= recording.size(); ++w) {
        const double power = capture::goertzel_power(
            std::span<const float>(recording).subspan(w * window, window), pluck_hz, rate);
        if (power > best_power) {
            best_power = power;
            best = w;
        }
    }
    const auto loudest = std::span<const float>(recording).subspan(best * window, window);
    for (std::size_t w = 0; w < best; ++w)
        quietest = std::min(quietest, capture::goertzel_power(
                                          std::span<const float>(recording).subspan(
                                              w * window, window),
                                          pluck_hz, rate));
    const double below = capture::goertzel_power(loudest, pluck_hz * 0.75, rate);
    const double above = capture::goertzel_power(loudest, pluck_hz * 1.25, rate);
    EXPECT_GT(best, 0u) << run.output;
    EXPECT_GT(best_power, 1e-4) << run.output;
    EXPECT_GT(best_power, 8.0 * below) << below;
    EXPECT_GT(best_power, 8.0 * above) << above;
    EXPECT_GT(best_power, 1000.0 * quietest) << quietest;
}

// With no output device (ALSA's "default" names a card that does not exist, and no sound server
// is reachable) the WAV is written all the same, and the host says so and exits with 0; with
// --no-play it does not look for a device at all.
TEST(KalvoRenderOnDevice, WithoutADeviceWritesTheWavOnlyAndExitsZero) {
    const ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path alsa_config = scratch.path() / "asound.conf";
    std::ofstream(alsa_config) << "pcm.!default { type hw card 31 device 0 }\n";
    const fs::path no_server = scratch.path() / "no-server";
    fs::create_directory(no_server);
    const std::vector<std::string> no_device{"ALSA_CONFIG_PATH=" + alsa_config.string(),
                                             "XDG_RUNTIME_DIR=" + no_server.string()};
    const std::vector<std::string_view> unset{"PULSE_SERVER"};

    const fs::path wav = scratch.path() / "pluck.wav";
    const RenderRun run = run_release_render({demo, "Pluck", "0.1", wav.string()}, no_device,
                                             unset, scratch.path(), nullptr);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(file_size_or_zero(wav), pluck_wav_bytes);
    EXPECT_NE(run.output.find("no output device to play on (KALVO_ERROR_NO_AUDIO_DEVICE): wrote " +
                              wav.string() + " only\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("device: voice"), std::string::npos) << run.output;

    const fs::path quiet_wav = scratch.path() / "quiet.wav";
    const RenderRun quiet = run_release_render(
        {demo, "Pluck", "0.1", quiet_wav.string(), "--no-play"}, no_device, unset, scratch.path(),
        nullptr);
    EXPECT_EQ(quiet.status, 0) << quiet.output;
    EXPECT_EQ(file_size_or_zero(quiet_wav), pluck_wav_bytes);
    EXPECT_EQ(quiet.output, "frame 0: voice 1 started\nframe 2048: voice 1 ended\n");
}

}  // namespace
