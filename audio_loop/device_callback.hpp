// The data callback of a device stream: what it owns, and the one function the audio layer's
// stream thread calls each period.
//
// The callback owns the render side of the loop (`run::DeviceRenderState`): the runner with its
// report accounting, the consumer end of the command ring, the producer ends of the report and
// retire rings, the stream's channel count, the frames rendered so far and the latest playback
// instant; and the handle that wakes the housekeeping thread at the end of every period.
// Destroying it (with its stream) abandons those ring ends, which tells the housekeeping thread
// to finish draining them.
#pragma once

#include <cstdint>
#include <memory>

#include "audio_loop/backend/audio_host.hpp"
#include "audio_loop/device_loop.hpp"
#include "src/run/loop_records.hpp"
#include "src/run/render.hpp"
#include "src/run/runner_audio_loop.hpp"
#include "support/spsc_ring.hpp"

namespace kalvo::audio_loop {

// The housekeeping thread's wake as the render side calls it.
class HousekeepingWaker final : public run::BlockWaker {
public:
    explicit HousekeepingWaker(std::shared_ptr<HousekeepingWake> wake) : wake_(std::move(wake)) {}
    void wake() override { wake_->wake(); }

private:
    std::shared_ptr<HousekeepingWake> wake_;
};

struct DeviceCallbackState {
    run::DeviceRenderState render;  // its waker is `waker`
    HousekeepingWaker waker;
};

// The state of a data callback over `loop`, for a stream of `channels` channels, with the render
// side's ends of the command, report and retire rings and the housekeeping thread's wake.
std::unique_ptr<DeviceCallbackState> new_device_callback_state(
    run::RunnerAudioLoop loop, support::SpscConsumer<run::LoopCommand> commands,
    support::SpscProducer<run::LoopReport> reports, support::SpscProducer<run::RetiredValue> retire,
    std::uint16_t channels, std::shared_ptr<HousekeepingWake> housekeeping);

// The data callback handed to the audio layer: renders each period through
// `run::render_device_block`. A buffer that does not hold 32-bit floats is a defect of the layer
// and stops the process.
DataCallback device_data_callback(std::unique_ptr<DeviceCallbackState> state);

// The error callback handed to the audio layer: forwards each error to `stream_error_callback`.
ErrorCallback device_error_callback(std::unique_ptr<ErrorCallbackState> state);

}  // namespace kalvo::audio_loop
