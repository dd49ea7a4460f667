// The processor and audio-device tables. Their slots have their final signatures; until the
// processor path and the device path are built, every slot that returns a result answers
// KALVO_ERROR_UNKNOWN and every other does nothing.
#include "ffi/api.hpp"

namespace kalvo::ffi {
namespace {

kalvo_result create_processor(const kalvo_api*, std::uint32_t, const kalvo_processor_config*,
                              kalvo_processor**, kalvo_controller**) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
void destroy_processor(kalvo_processor*) noexcept {}
kalvo_result prepare_program(kalvo_document*, std::uint32_t, std::uint32_t,
                             kalvo_program**) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
void destroy_program(kalvo_program*) noexcept {}
kalvo_result prepare_program_binding(const kalvo_program*, const kalvo_program*,
                                     kalvo_program_binding**) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result bind_program(kalvo_processor*, kalvo_program_binding*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
void destroy_program_binding(kalvo_program_binding*) noexcept {}
kalvo_result set_processor_gain(kalvo_processor*, float) noexcept { return KALVO_ERROR_UNKNOWN; }
kalvo_result prepare_trigger(const kalvo_program*, kalvo_clip_id, std::uint64_t,
                             const kalvo_voice_input_value*, std::uint64_t,
                             kalvo_trigger**) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result start_trigger(kalvo_processor*, kalvo_trigger*, std::uint32_t*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
void destroy_trigger(kalvo_trigger*) noexcept {}
kalvo_result stop_voice(kalvo_processor*, std::uint32_t) noexcept { return KALVO_ERROR_UNKNOWN; }
kalvo_result stop_all_voices(kalvo_processor*) noexcept { return KALVO_ERROR_UNKNOWN; }
kalvo_result process_block(kalvo_processor*, float*, std::uint32_t, std::uint32_t) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result get_active_voice_count(const kalvo_processor*, std::uint64_t*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result set_voice_input_bool(kalvo_processor*, std::uint32_t, std::uint64_t,
                                  std::int32_t) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result set_voice_input_int(kalvo_processor*, std::uint32_t, std::uint64_t,
                                 std::int32_t) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result set_voice_input_float(kalvo_processor*, std::uint32_t, std::uint64_t,
                                   float) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
void destroy_controller(kalvo_controller*) noexcept {}
kalvo_result set_voice_started_callback(kalvo_controller*, kalvo_voice_started_callback,
                                        void*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result set_voice_ended_callback(kalvo_controller*, kalvo_voice_ended_callback,
                                      void*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result poll_controller(kalvo_controller*) noexcept { return KALVO_ERROR_UNKNOWN; }

kalvo_result open_audio_device(const kalvo_api*, const kalvo_device_config*,
                               kalvo_audio_device**) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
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
kalvo_result get_device_sample_rate(kalvo_audio_device*, std::uint32_t*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}
kalvo_result get_device_buffer_size(kalvo_audio_device*, std::uint32_t*) noexcept {
    return KALVO_ERROR_UNKNOWN;
}

}  // namespace

const kalvo_processor_interface processor_interface = {
    sizeof(kalvo_processor_interface),
    create_processor,
    destroy_processor,
    prepare_program,
    destroy_program,
    prepare_program_binding,
    bind_program,
    destroy_program_binding,
    set_processor_gain,
    prepare_trigger,
    start_trigger,
    destroy_trigger,
    stop_voice,
    stop_all_voices,
    process_block,
    get_active_voice_count,
    set_voice_input_bool,
    set_voice_input_int,
    set_voice_input_float,
    destroy_controller,
    set_voice_started_callback,
    set_voice_ended_callback,
    poll_controller,
};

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
