/*
 * Builds the heap state that a device stream's data callback owns, and wraps it and the error
 * state in the callables handed to the audio layer. Each callable captures its unique_ptr, so
 * destroying the callback destroys the state and the ring ends inside it.
 */
#include "audio_loop/device_callback.hpp"

#include <utility>

#include "support/fatal.hpp"

namespace kalvo::audio_loop {

std::unique_ptr<DeviceCallbackState> new_device_callback_state(
    run::RunnerAudioLoop loop, support::SpscConsumer<run::LoopCommand> commands,
    support::SpscProducer<run::LoopReport> reports, support::SpscProducer<run::RetiredValue> retire,
    std::uint16_t channels, std::shared_ptr<HousekeepingWake> housekeeping) {
    // The state lives on the heap so its address stays fixed: render.waker points at the sibling
    // waker member, set once the object exists, and moving the unique_ptr leaves that pointer
    // valid.
    auto state = std::unique_ptr<DeviceCallbackState>(new DeviceCallbackState{
        .render =
            {
                .loop = std::move(loop),
                .commands = std::move(commands),
                .reports = std::move(reports),
                .retire = std::move(retire),
                .channels = channels,
                .frames_rendered = 0,
                .last_playback_nanos = 0,
                .waker = nullptr,
            },
        .waker = HousekeepingWaker(std::move(housekeeping)),
    });
    state->render.waker = &state->waker;
    return state;
}

DataCallback device_data_callback(std::unique_ptr<DeviceCallbackState> state) {
    return [state = std::move(state)](OutputBuffer buffer, const CallbackInstants& instants) {
        // as_f32 yields nothing when the buffer holds another sample type, and fatal_message then
        // ends the process rather than render into it.
        const std::optional<std::span<float>> samples = buffer.as_f32();
        if (!samples) support::fatal_message("host supplied incorrect sample type");
        // The host's instants are copied field by field into the run layer's timestamp type.
        run::render_device_block(
            state->render, *samples,
            run::CallbackTimestamps{
                .callback = {instants.callback.seconds, instants.callback.nanoseconds},
                .playback = {instants.playback.seconds, instants.playback.nanoseconds},
            });
    };
}

ErrorCallback device_error_callback(std::unique_ptr<ErrorCallbackState> state) {
    return [state = std::move(state)](const run::LoopStreamError& error) {
        stream_error_callback(*state, error);
    };
}

}  // namespace kalvo::audio_loop
