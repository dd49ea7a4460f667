// The audio-device table. Its slots have their final signatures; until the device path is built,
// every slot that returns a result answers KALVO_ERROR_UNKNOWN and every other does nothing.
#include "ffi/api.hpp"

namespace kalvo::ffi {
namespace {

// Each slot is noexcept, so an exception raised inside it ends the program rather than unwinding
// into the C caller. Parameters are left unnamed because no body reads any of them.
kalvo_result open_audio_device(const kalvo_api*, const kalvo_device_config*,
                               kalvo_audio_device**) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
// With no result to return, closing accepts any pointer, null included, and has no effect.
void close_audio_device(kalvo_audio_device*) noexcept {}
kalvo_result load_device_program(kalvo_audio_device*, kalvo_document*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result set_device_gain(kalvo_audio_device*, float) noexcept { return KALVO_ERROR_UNKNOWN; }
kalvo_result start_device_voice(kalvo_audio_device*, kalvo_clip_id, std::uint64_t,
                                const kalvo_voice_input_value*, std::uint64_t) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result stop_all_device_voices(kalvo_audio_device*) noexcept { return KALVO_ERROR_UNKNOWN; }
kalvo_result set_device_voice_started_callback(kalvo_audio_device*, kalvo_voice_started_callback,
                                               void*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result set_device_voice_ended_callback(kalvo_audio_device*, kalvo_voice_ended_callback,
                                             void*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result poll_audio_device(kalvo_audio_device*) noexcept { return KALVO_ERROR_UNKNOWN; }
kalvo_result set_device_voice_input_bool(kalvo_audio_device*, std::uint32_t, std::uint64_t,
                                         std::int32_t) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result set_device_voice_input_int(kalvo_audio_device*, std::uint32_t, std::uint64_t,
                                        std::int32_t) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result set_device_voice_input_float(kalvo_audio_device*, std::uint32_t, std::uint64_t,
                                          float) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
// The out parameter is never written, so a caller must check the result before reading the rate;
// the same holds for the buffer size query below.
kalvo_result get_device_sample_rate(kalvo_audio_device*, std::uint32_t*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result get_device_buffer_size(kalvo_audio_device*, std::uint32_t*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}

}  // namespace

// The table is filled by position, so each function must sit at the place of its field in
// kalvo_device_interface, with the struct's size first so a caller can compare it against the size
// it was built with. The functions live in an unnamed namespace, so outside this file this table
// is the only way to reach them.
const kalvo_device_interface device_interface = {
    sizeof(kalvo_device_interface),
    open_audio_device,
    close_audio_device,
    load_device_program,
    set_device_gain,
    start_device_voice,
    stop_all_device_voices,
    set_device_voice_started_callback,
    set_device_voice_ended_callback,
    poll_audio_device,
    set_device_voice_input_bool,
    set_device_voice_input_int,
    set_device_voice_input_float,
    get_device_sample_rate,
    get_device_buffer_size,
};

}  // namespace kalvo::ffi
