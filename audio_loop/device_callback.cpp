#include "audio_loop/device_callback.hpp"

#include <algorithm>
#include <utility>

namespace kalvo::audio_loop {

// The period is silence until the runner renders blocks: the buffer is cleared, the commands wait
// in their ring, and the housekeeping thread is woken as after every period.
void render_device_block(DeviceCallbackState& state, std::span<float> buffer,
                         const CallbackInstants&) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    state.housekeeping->wake();
}

DataCallback device_data_callback(std::unique_ptr<DeviceCallbackState> state) {
    return [state = std::move(state)](std::span<float> buffer, const CallbackInstants& instants) {
        render_device_block(*state, buffer, instants);
    };
}

ErrorCallback device_error_callback(std::unique_ptr<ErrorCallbackState> state) {
    return [state = std::move(state)](const run::LoopStreamError& error) {
        stream_error_callback(*state, error);
    };
}

}  // namespace kalvo::audio_loop
