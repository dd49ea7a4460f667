// A scripted audio host for tests: every answer of its devices is set by the test, streams run
// only when the test ticks them, and what was built, played and destroyed is recorded.
//
// The clock is manual: `tick(frames)` runs the data callback of the newest playing stream once,
// with a buffer of frames × channels samples and the instants the clock shows, then moves the
// clock on by that many frames at the stream's rate. `inject_error` runs its error callback;
// `drop_callbacks` destroys both callbacks while the stream object stays, as a stream that died
// would leave it. Ticks and injections may come from another thread than the one that destroys
// the stream: a stream's destructor waits for a callback that runs and destroys its callbacks
// before it returns, as a real stream joins its thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_loop/backend/audio_host.hpp"

namespace kalvo::audio_loop::testing {

// What one device answers.
struct FakeDevice {
    std::string id = "fake-output";
    bool output_endpoint = true;
    std::expected<DefaultOutputConfig, AudioError> default_config =
        DefaultOutputConfig{2, 48000, BufferSizeRange{16, 4096}};
    std::expected<std::vector<SupportedOutputRange>, AudioError> ranges =
        std::vector<SupportedOutputRange>{{2, 8000, 192000, BufferSizeRange{16, 4096}}};
    std::optional<AudioError> build_error;  // build_output_stream refuses with it
    std::optional<AudioError> play_error;   // play fails with it
    std::expected<std::optional<std::uint32_t>, AudioError> frames_per_callback =
        std::optional<std::uint32_t>(480);
};

// One stream the host built.
struct BuiltStream {
    std::string device_id;
    StreamConfig config;
    bool played = false;
    bool callbacks_gone = false;  // destroyed with the stream, or dropped by the test
    bool destroyed = false;
    std::size_t live_at_build = 0;  // streams built before it and not destroyed yet
    bool operator==(const BuiltStream&) const = default;
};

struct FakeHostState;

class FakeAudioHost final : public AudioHost {
public:
    FakeAudioHost();
    ~FakeAudioHost() override;
    FakeAudioHost(const FakeAudioHost&) = delete;
    FakeAudioHost& operator=(const FakeAudioHost&) = delete;

    // The script; set it before a stream opens.
    std::optional<FakeDevice> default_device = FakeDevice{};
    std::expected<std::vector<FakeDevice>, AudioError> devices = std::vector<FakeDevice>{};

    std::unique_ptr<AudioDevice> default_output_device() override;
    std::expected<std::vector<std::unique_ptr<AudioDevice>>, AudioError> output_devices() override;

    // Where the clock stands: the instants the next tick hands to the data callback.
    void set_clock(CallbackInstants instants);
    CallbackInstants clock() const;

    // Runs the newest playing stream's data callback over `frames` frames; false when no stream
    // plays with its callbacks.
    bool tick(std::uint32_t frames);
    // The samples the last tick's callback wrote.
    std::vector<float> last_buffer() const;
    // Runs the newest playing stream's error callback; false as for `tick`.
    bool inject_error(run::StreamErrorKind kind, std::string_view message);
    // Destroys the newest stream's callbacks as if its thread had died; false without one.
    bool drop_callbacks();

    // Every stream built so far, oldest first.
    std::vector<BuiltStream> built() const;

private:
    std::shared_ptr<FakeHostState> state_;
};

}  // namespace kalvo::audio_loop::testing
