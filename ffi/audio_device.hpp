// The audio-device path of the C interface: the `kalvo_audio_device` handle over an audio runtime
// that drives the system's default output device, and its fourteen slots.
//
// Locks nest in one order only: the build lock, then the device lock, then the stream-asset-name
// lock; the event sink takes the events lock, then the stream-asset-name lock. No library lock is
// held while a host callback runs: a poll pops one event at a time and delivers it unlocked, and
// load failures are reported after every lock of a load is released.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "audio_loop/backend/audio_host.hpp"
#include "ffi/api.hpp"
#include "ffi/processor.hpp"
#include "kalvo/kalvo.h"
#include "runtime/audio_runtime.hpp"
#include "runtime/install.hpp"
#include "runtime/runtime_state.hpp"
#include "src/build/driver.hpp"
#include "support/hash.hpp"
#include "tindra/data_type/scalar_value.hpp"

namespace kalvo::ffi {

// The device's voice events and reports, first in first out; unbounded, so a host that never
// polls keeps growing it.
struct DeviceEvents {
    std::mutex mutex;
    std::deque<DeviceEvent> queue;
};

// The registry name of the asset each streaming clip of the loaded program streams.
struct StreamAssetNames {
    std::mutex mutex;
    support::HashMap<document::ClipId, std::string> names;
};

// A device's settings, defaults filled in.
struct DeviceSettings {
    std::uint64_t arena_bytes = 20971520;
    std::uint32_t sample_rate = 0;  // 0: the device's default
    std::uint32_t buffer_size = 0;  // 0: the device's default
    std::uint32_t voice_slots = 64;
    std::uint64_t inputs_per_voice = 8;
    std::uint64_t stream_lanes = 32;
};

// The config read by its size (KALVO_ERROR_INVALID_STRUCT_SIZE below 8 bytes;
// KALVO_ERROR_INVALID_ARGUMENT for voice slots or stream lanes the runner cannot number); null
// gives the defaults.
std::expected<DeviceSettings, kalvo_result> read_device_config(const kalvo_device_config* config);

// The output layer a device opens on: ALSA's "default" PCM unless a test library put another
// factory here before the open.
using DeviceHostFactory = std::unique_ptr<audio_loop::AudioHost> (*)();
extern DeviceHostFactory device_host_factory;

// Tests only: what a device opened from now on does with its runtime right after the open (the
// testing library's hooks); null for nothing.
extern void (*device_runtime_hook)(runtime::AudioRuntime& runtime);

// Appends one device event per runtime event of `events` to `queue`, in order, under its lock.
void queue_runtime_events(DeviceEvents& queue, StreamAssetNames& names,
                          std::span<const runtime::RuntimeEvent> events);

// The outcome of starting a voice on the device's runtime (`Queued` when it was sent).
run::TriggerError fire_prepared_trigger(runtime::AudioRuntime& runtime, document::ClipId clip,
                                        run::TriggerKey trigger_key,
                                        std::vector<run::InitialInput> inputs);

}  // namespace kalvo::ffi

struct kalvo_audio_device {
    std::shared_ptr<kalvo::ffi::DeviceEvents> events;
    std::shared_ptr<kalvo::ffi::StreamAssetNames> stream_asset_names;
    std::mutex device_mutex;  // guards `runtime`
    kalvo::runtime::AudioRuntime runtime;
    std::mutex build_mutex;  // guards `build_context`
    kalvo::build::BuildState build_context;
    std::uint64_t inputs_per_voice = 8;
    kalvo::ffi::HostCallbacks host_callbacks;
};

namespace kalvo::ffi {

kalvo_result open_audio_device(const kalvo_api* api, const kalvo_device_config* config,
                               kalvo_audio_device** out);
void close_audio_device(kalvo_audio_device* device);
kalvo_result load_device_program(kalvo_audio_device* device, kalvo_document* document);
kalvo_result set_device_gain(kalvo_audio_device* device, float gain);
kalvo_result start_device_voice(kalvo_audio_device* device, kalvo_clip_id clip,
                                std::uint64_t trigger_key, const kalvo_voice_input_value* values,
                                std::uint64_t count);
kalvo_result stop_all_device_voices(kalvo_audio_device* device);
kalvo_result set_device_voice_started_callback(kalvo_audio_device* device,
                                               kalvo_voice_started_callback callback,
                                               void* user);
kalvo_result set_device_voice_ended_callback(kalvo_audio_device* device,
                                             kalvo_voice_ended_callback callback,
                                             void* user);
kalvo_result poll_audio_device(kalvo_audio_device* device);
kalvo_result set_device_voice_input(kalvo_audio_device* device, std::uint32_t voice_id,
                                    std::uint64_t index, tindra::ScalarValue value);
kalvo_result get_device_sample_rate(kalvo_audio_device* device, std::uint32_t* out);
kalvo_result get_device_buffer_size(kalvo_audio_device* device, std::uint32_t* out);

}  // namespace kalvo::ffi
