// The data callback of a device stream: what it owns, and the one function the audio layer's
// stream thread calls each period.
//
// The callback owns the render side of the loop: the runner with its report accounting
// (`run::RunnerAudioLoop`), the consumer end of the command ring, the producer ends of the report
// and retire rings, the stream's channel count, the frames rendered so far, the latest playback
// instant and the handle that wakes the housekeeping thread. Destroying it (with its stream)
// abandons those ring ends, which tells the housekeeping thread to finish draining them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "audio_loop/backend/audio_host.hpp"
#include "audio_loop/device_loop.hpp"
#include "src/run/loop_records.hpp"
#include "src/run/runner_audio_loop.hpp"
#include "support/spsc_ring.hpp"

namespace kalvo::audio_loop {

struct DeviceCallbackState {
    run::RunnerAudioLoop runner_loop;
    support::SpscConsumer<run::LoopCommand> commands;
    support::SpscProducer<run::LoopReport> reports;
    support::SpscProducer<run::RetiredValue> retired;
    std::uint16_t channels = 0;
    std::uint64_t frames_rendered = 0;
    std::uint64_t last_playback_ns = 0;  // the playback instant never goes back
    std::shared_ptr<HousekeepingWake> housekeeping;
};

// Renders one device period into `buffer` (interleaved, `channels` samples per frame) and wakes
// the housekeeping thread to drain what the period wrote.
void render_device_block(DeviceCallbackState& state, std::span<float> buffer,
                         const CallbackInstants& instants);

// The data callback handed to the audio layer: forwards each period to `render_device_block`.
DataCallback device_data_callback(std::unique_ptr<DeviceCallbackState> state);

// The error callback handed to the audio layer: forwards each error to `stream_error_callback`.
ErrorCallback device_error_callback(std::unique_ptr<ErrorCallbackState> state);

}  // namespace kalvo::audio_loop
