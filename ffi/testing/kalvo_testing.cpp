// The control interface of the testing library: a scripted host behind every device that opens.
#include "ffi/testing/kalvo_testing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "audio_loop/backend/testing/fake_audio_host.hpp"
#include "dravel/io/stream/pool/rt.hpp"
#include "ffi/audio_device.hpp"

namespace {

namespace audio_loop = kalvo::audio_loop;
using audio_loop::testing::FakeAudioHost;
using audio_loop::testing::FakeDevice;

// Forwards to a fake host that the control interface keeps after the runtime lets it go.
class ControlledHost final : public audio_loop::AudioHost {
public:
    explicit ControlledHost(std::shared_ptr<FakeAudioHost> host) : host_(std::move(host)) {}
    std::unique_ptr<audio_loop::AudioDevice> default_output_device() override {
        return host_->default_output_device();
    }
    std::expected<std::vector<std::unique_ptr<audio_loop::AudioDevice>>, audio_loop::AudioError>
    output_devices() override {
        return host_->output_devices();
    }

private:
    std::shared_ptr<FakeAudioHost> host_;
};

// What the lanes of a stream share with the worker and with the voices that claim them: each
// lane's status words and the lane-state table, all atomic, so any thread reads them. Held weakly:
// they go with the stream.
struct StreamLaneWords {
    std::weak_ptr<dravel::LaneStateTable> table;
    std::vector<std::weak_ptr<dravel::LaneStatus>> statuses;
};

// Whether every lane is free in the table (no voice holds it, so none has a request queued) and
// its worker has acknowledged the lane's last stop (it then holds nothing of any source); true
// once the stream is gone. A lane never used has stop and acknowledgement 0. Exact between two
// renders; a render running meanwhile may be seen halfway.
bool lanes_idle(const StreamLaneWords& lanes) {
    const std::shared_ptr<dravel::LaneStateTable> table = lanes.table.lock();
    if (!table) return true;
    for (std::uint64_t i = 0; i < lanes.statuses.size(); ++i) {
        if (i < table->size() && (table->word(i).load() & dravel::lane_owner_mask) != 0)
            return false;
        const std::shared_ptr<dravel::LaneStatus> status = lanes.statuses[i].lock();
        if (!status) continue;
        const auto stop = static_cast<std::uint32_t>(status->stop.load(std::memory_order_acquire));
        if (dravel::ack_seq(status->ack.load(std::memory_order_acquire)) != stop) return false;
    }
    return true;
}

struct Control {
    std::mutex mutex;
    kvt_device_script script = kvt_default_script();
    std::shared_ptr<FakeAudioHost> host;
    std::weak_ptr<audio_loop::DeviceLoop> loop;
    StreamLaneWords lanes;  // of the newest device's newest stream
    void (*after_push)(void*) = nullptr;
    void* after_push_user = nullptr;
};

Control& control() {
    static Control* state = new Control;  // outlives every device
    return *state;
}

std::optional<audio_loop::AudioError> error_of(std::int32_t kind) {
    if (kind < 0) return std::nullopt;
    audio_loop::AudioError error;
    error.kind = static_cast<kalvo::run::StreamErrorKind>(kind);
    return error;
}

std::unique_ptr<audio_loop::AudioHost> scripted_host() {
    Control& c = control();
    const std::lock_guard lock(c.mutex);
    auto host = std::make_shared<FakeAudioHost>();
    const kvt_device_script& s = c.script;
    if (s.present == 0) {
        host->default_device.reset();
    } else {
        FakeDevice device;
        const auto channels = static_cast<std::uint16_t>(s.channels);
        const audio_loop::BufferSizeRange frames{s.min_frames, s.max_frames};
        device.default_config = audio_loop::DefaultOutputConfig{channels, s.default_rate, frames};
        device.ranges = std::vector<audio_loop::SupportedOutputRange>{
            {channels, s.min_rate, s.max_rate, frames}};
        device.build_error = error_of(s.build_error_kind);
        device.play_error = error_of(s.play_error_kind);
        device.frames_per_callback = std::optional<std::uint32_t>(s.frames_per_callback);
        host->default_device = std::move(device);
    }
    c.host = host;
    return std::make_unique<ControlledHost>(std::move(host));
}

void after_push() {
    void (*hook)(void*) = nullptr;
    void* user = nullptr;
    {
        Control& c = control();
        const std::lock_guard lock(c.mutex);
        hook = c.after_push;
        user = c.after_push_user;
    }
    if (hook != nullptr) hook(user);
}

void hook_runtime(kalvo::runtime::AudioRuntime& runtime) {
    Control& c = control();
    {
        const std::lock_guard lock(c.mutex);
        c.loop = runtime.device_loop;
    }
    runtime.after_push = after_push;
    runtime.after_stream_pool_made = [](dravel::StreamPool& pool) {
        StreamLaneWords lanes{pool.table(), {}};
        for (const dravel::StreamLane& lane : pool.lanes()) lanes.statuses.push_back(lane.status);
        Control& c = control();
        const std::lock_guard lock(c.mutex);
        c.lanes = std::move(lanes);
    };
}

std::shared_ptr<FakeAudioHost> current_host() {
    Control& c = control();
    const std::lock_guard lock(c.mutex);
    return c.host;
}

// Installed when the library loads, before any device can open or program be prepared. With
// KVT_OPTIMISE=0 in the environment every program is prepared unoptimised, so that a host can
// render the same project both ways and compare the bits.
[[gnu::constructor]] void install_scripted_host() {
    kalvo::ffi::device_host_factory = scripted_host;
    kalvo::ffi::device_runtime_hook = hook_runtime;
    const char* optimise = std::getenv("KVT_OPTIMISE");
    if (optimise != nullptr && std::strcmp(optimise, "0") == 0)
        kalvo::ffi::program_build_options.optimise = 0;
}

}  // namespace

extern "C" {

kvt_device_script kvt_default_script(void) {
    kvt_device_script script{};
    script.present = 1;
    script.channels = 2;
    script.default_rate = 48000;
    script.min_rate = 8000;
    script.max_rate = 192000;
    script.min_frames = 16;
    script.max_frames = 4096;
    script.frames_per_callback = 480;
    script.build_error_kind = -1;
    script.play_error_kind = -1;
    return script;
}

void kvt_script_next_device(const kvt_device_script* script) {
    kvt_device_script filled = kvt_default_script();
    if (script != nullptr) {
        filled.present = script->present;
        if (script->channels != 0) filled.channels = script->channels;
        if (script->default_rate != 0) filled.default_rate = script->default_rate;
        if (script->min_rate != 0) filled.min_rate = script->min_rate;
        if (script->max_rate != 0) filled.max_rate = script->max_rate;
        if (script->min_frames != 0) filled.min_frames = script->min_frames;
        if (script->max_frames != 0) filled.max_frames = script->max_frames;
        if (script->frames_per_callback != 0)
            filled.frames_per_callback = script->frames_per_callback;
        filled.build_error_kind = script->build_error_kind;
        filled.play_error_kind = script->play_error_kind;
    }
    Control& c = control();
    const std::lock_guard lock(c.mutex);
    c.script = filled;
}

int kvt_tick(uint32_t frames) {
    const auto host = current_host();
    return host && host->tick(frames) ? 1 : 0;
}

uint64_t kvt_last_buffer(float* out, uint64_t capacity) {
    const auto host = current_host();
    if (!host || out == nullptr) return 0;
    const std::vector<float> buffer = host->last_buffer();
    const std::uint64_t n = std::min<std::uint64_t>(capacity, buffer.size());
    std::copy_n(buffer.begin(), n, out);
    return n;
}

int kvt_inject_error(uint32_t kind, const char* message) {
    const auto host = current_host();
    return host && host->inject_error(static_cast<kalvo::run::StreamErrorKind>(kind),
                                      message != nullptr ? message : "")
               ? 1
               : 0;
}

void kvt_wait_for_housekeeping(void) {
    std::shared_ptr<audio_loop::DeviceLoop> loop;
    {
        Control& c = control();
        const std::lock_guard lock(c.mutex);
        loop = c.loop.lock();
    }
    if (!loop) return;
    // A pass already running may have missed what the caller just did: wait for the one after.
    const std::uint64_t passes = loop->shared().passes.load();
    loop->wake();
    loop->wait_for_passes(passes + 1);
    loop->wake();
    loop->wait_for_passes(passes + 2);
}

int kvt_stream_lanes_idle(void) {
    StreamLaneWords lanes;
    {
        Control& c = control();
        const std::lock_guard lock(c.mutex);
        lanes = c.lanes;
    }
    return lanes_idle(lanes) ? 1 : 0;
}

void kvt_set_after_install_push(void (*hook)(void* user), void* user) {
    Control& c = control();
    const std::lock_guard lock(c.mutex);
    c.after_push = hook;
    c.after_push_user = user;
}

}  // extern "C"
