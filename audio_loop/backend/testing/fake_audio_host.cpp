/*
 * Implements the scripted host as objects that share one FakeHostState through shared_ptr: the
 * host, each device it hands out and each stream a device builds all point at it, and every access
 * takes its mutex. A device copies its FakeDevice script when created. Building a stream appends a
 * record holding the config and both callbacks, and the stream object refers to that record by
 * index. tick and inject_error run callbacks while holding the mutex, so a stream destructor,
 * which takes the same mutex, waits for a running callback before it marks its record and destroys
 * the callbacks outside the lock.
 */
#include "audio_loop/backend/testing/fake_audio_host.hpp"

#include <mutex>
#include <utility>

namespace kalvo::audio_loop::testing {

struct FakeStreamRecord {
    BuiltStream info;
    DataCallback data;
    ErrorCallback error;
};

struct FakeHostState {
    mutable std::mutex mutex;
    // Records are only appended, never removed, so a stream's index stays valid for the life of
    // the state; pointers into the vector are used only while the mutex is held.
    std::vector<FakeStreamRecord> streams;
    CallbackInstants clock;
    std::vector<float> buffer;
    std::vector<float> last_buffer;

    // The newest stream that plays and still has its callbacks.
    FakeStreamRecord* live_stream() {
        // Only the last record is considered: once a newer stream is built, an older one that
        // still plays is never ticked again.
        if (streams.empty()) return nullptr;
        FakeStreamRecord& newest = streams.back();
        if (!newest.info.played || newest.info.callbacks_gone) return nullptr;
        return &newest;
    }

    // Destroys the callbacks of stream `index` outside the lock, but before returning.
    void drop_callbacks(std::unique_lock<std::mutex>& lock, std::size_t index) {
        // The caller holds the lock on entry and finds it released on return; its unique_lock then
        // does not unlock a second time.
        FakeStreamRecord& record = streams[index];
        record.info.callbacks_gone = true;
        // Moving the callbacks into locals lets their destructors, and so whatever state the
        // callbacks own, run at function exit after the unlock below; the nulling keeps the record
        // visibly empty.
        DataCallback data = std::move(record.data);
        ErrorCallback error = std::move(record.error);
        record.data = nullptr;
        record.error = nullptr;
        lock.unlock();
    }
};

namespace {

class FakeOutputStream final : public OutputStream {
public:
    FakeOutputStream(std::shared_ptr<FakeHostState> state, std::size_t index,
                     std::optional<AudioError> play_error,
                     std::expected<std::optional<std::uint32_t>, AudioError> frames)
        : state_(std::move(state)),
          index_(index),
          play_error_(std::move(play_error)),
          frames_(std::move(frames)) {}

    ~FakeOutputStream() override {
        std::unique_lock lock(state_->mutex);
        state_->streams[index_].info.destroyed = true;
        state_->drop_callbacks(lock, index_);
    }

    std::expected<void, AudioError> play() override {
        // A scripted play error returns before the record is marked, so the stream never counts as
        // playing and tick ignores it.
        if (play_error_) return std::unexpected(*play_error_);
        std::lock_guard lock(state_->mutex);
        state_->streams[index_].info.played = true;
        return {};
    }

    std::expected<std::optional<std::uint32_t>, AudioError> frames_per_callback() const override {
        return frames_;
    }

private:
    std::shared_ptr<FakeHostState> state_;
    std::size_t index_;
    std::optional<AudioError> play_error_;
    std::expected<std::optional<std::uint32_t>, AudioError> frames_;
};

class FakeAudioDevice final : public AudioDevice {
public:
    // The script is copied, so later changes to the host's default_device or devices leave this
    // device's answers as they were.
    FakeAudioDevice(std::shared_ptr<FakeHostState> state, FakeDevice script)
        : state_(std::move(state)), script_(std::move(script)) {}

    std::string id() const override { return script_.id; }
    bool is_output_endpoint() const override { return script_.output_endpoint; }
    std::expected<DefaultOutputConfig, AudioError> default_output_config() const override {
        return script_.default_config;
    }
    std::expected<std::vector<SupportedOutputRange>, AudioError> supported_output_ranges()
        const override {
        return script_.ranges;
    }

    std::expected<std::unique_ptr<OutputStream>, AudioError> build_output_stream(
        const StreamConfig& config, DataCallback data, ErrorCallback error) override {
        // A scripted build error returns before a record is appended, so the refused build does
        // not appear in built().
        if (script_.build_error) return std::unexpected(*script_.build_error);
        std::lock_guard lock(state_->mutex);
        FakeStreamRecord record;
        record.info.device_id = script_.id;
        record.info.config = config;
        // Counts records not yet destroyed before this one is appended: with one earlier stream
        // still alive, live_at_build is 1.
        for (const FakeStreamRecord& other : state_->streams)
            if (!other.info.destroyed) ++record.info.live_at_build;
        record.data = std::move(data);
        record.error = std::move(error);
        state_->streams.push_back(std::move(record));
        return std::make_unique<FakeOutputStream>(state_, state_->streams.size() - 1,
                                                  script_.play_error,
                                                  script_.frames_per_callback);
    }

private:
    std::shared_ptr<FakeHostState> state_;
    FakeDevice script_;
};

}  // namespace

FakeAudioHost::FakeAudioHost() : state_(std::make_shared<FakeHostState>()) {}
FakeAudioHost::~FakeAudioHost() = default;

std::unique_ptr<AudioDevice> FakeAudioHost::default_output_device() {
    // Each call makes a fresh device holding a copy of the current script; null when the script
    // has no default device.
    if (!default_device) return nullptr;
    return std::make_unique<FakeAudioDevice>(state_, *default_device);
}

std::expected<std::vector<std::unique_ptr<AudioDevice>>, AudioError>
FakeAudioHost::output_devices() {
    if (!devices) return std::unexpected(devices.error());
    std::vector<std::unique_ptr<AudioDevice>> list;
    for (const FakeDevice& device : *devices)
        list.push_back(std::make_unique<FakeAudioDevice>(state_, device));
    return list;
}

void FakeAudioHost::set_clock(CallbackInstants instants) {
    std::lock_guard lock(state_->mutex);
    state_->clock = instants;
}

CallbackInstants FakeAudioHost::clock() const {
    std::lock_guard lock(state_->mutex);
    return state_->clock;
}

bool FakeAudioHost::tick(std::uint32_t frames) {
    std::lock_guard lock(state_->mutex);
    FakeStreamRecord* stream = state_->live_stream();
    if (stream == nullptr) return false;
    const StreamConfig& config = stream->info.config;
    // Example: 480 frames at 2 channels gives 960 samples. The buffer only grows, and the span
    // covers exactly the samples of this tick, zeroed so a callback that writes nothing leaves
    // silence.
    const std::size_t samples = std::size_t{frames} * config.channels;
    if (state_->buffer.size() < samples) state_->buffer.resize(samples);
    std::span<float> buffer(state_->buffer.data(), samples);
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    // The callback runs with the mutex held, so a stream destructor on another thread blocks until
    // it returns.
    stream->data(OutputBuffer::of(buffer), state_->clock);
    state_->last_buffer.assign(buffer.begin(), buffer.end());
    // 480 frames at 48000 Hz give 480 × 1,000,000,000 / 48000 = 10,000,000 ns, 10 ms; a rate of 0
    // leaves the clock where it stands instead of dividing by zero.
    const std::uint64_t step =
        config.sample_rate == 0 ? 0 : std::uint64_t{frames} * 1000000000u / config.sample_rate;
    state_->clock.callback = instant_after(state_->clock.callback, step);
    state_->clock.playback = instant_after(state_->clock.playback, step);
    return true;
}

std::vector<float> FakeAudioHost::last_buffer() const {
    std::lock_guard lock(state_->mutex);
    return state_->last_buffer;
}

bool FakeAudioHost::inject_error(run::StreamErrorKind kind, std::string_view message) {
    std::lock_guard lock(state_->mutex);
    FakeStreamRecord* stream = state_->live_stream();
    if (stream == nullptr) return false;
    stream->error(audio_error(kind, message));
    return true;
}

bool FakeAudioHost::drop_callbacks() {
    std::unique_lock lock(state_->mutex);
    // Unlike tick, this does not require the stream to have played; a destroyed stream already has
    // callbacks_gone set, so it yields false.
    if (state_->streams.empty() || state_->streams.back().info.callbacks_gone) return false;
    state_->drop_callbacks(lock, state_->streams.size() - 1);
    return true;
}

std::vector<BuiltStream> FakeAudioHost::built() const {
    std::lock_guard lock(state_->mutex);
    std::vector<BuiltStream> list;
    for (const FakeStreamRecord& record : state_->streams) list.push_back(record.info);
    return list;
}

}  // namespace kalvo::audio_loop::testing
