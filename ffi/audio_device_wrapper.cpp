/*
 * Implements the C-facing audio device calls. An open reads a size-checked config, sizes the
 * runner and its loop ring, spawns a runtime around the host from `device_host_factory`, and opens
 * an output stream. It also registers an event sink that turns each runtime event batch into
 * queued device events. Loads build under `build_mutex`, then install under `device_mutex` while
 * swapping the stream-asset names around the push. Gain, starts, stops and input changes become
 * runner commands sent to the device loop, and their send outcomes are mapped to `kalvo_result`
 * codes. `poll_audio_device` drains the queued events into the host callbacks on the caller's
 * thread.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "audio_loop/backend/alsa/alsa_host.hpp"
#include "ffi/audio_device.hpp"
#include "ffi/document.hpp"
#include "ffi/guard.hpp"
#include "ffi/runtime_reports.hpp"
#include "src/run/load_failures.hpp"
#include "src/run/program_tables.hpp"
#include "support/fatal.hpp"
#include "support/saturating.hpp"

namespace kalvo::ffi {
namespace {

// The initial value of `device_host_factory`: an ALSA host opened on the device name "default".
std::unique_ptr<audio_loop::AudioHost> alsa_default_host() {
    return std::make_unique<audio_loop::AlsaAudioHost>("default");
}

// Maps each open failure to a public result code; several kinds share a code, and every kind
// without a code of its own ends at the shared `KALVO_ERROR_UNKNOWN` return.
kalvo_result open_error_result(const audio_loop::OpenError& error) {
    using audio_loop::OpenErrorKind;
    switch (error.kind) {
        case OpenErrorKind::NoDefaultDevice:
        case OpenErrorKind::NoOutputConfig: return KALVO_ERROR_NO_AUDIO_DEVICE;
        // A rate outside the engine's range is one more rate the device cannot be played at.
        case OpenErrorKind::UnsupportedSampleRate:
        case OpenErrorKind::RateOutOfRange: return KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE;
        case OpenErrorKind::UnsupportedBufferSize: return KALVO_ERROR_UNSUPPORTED_BUFFER_SIZE;
        case OpenErrorKind::AlreadyRunning:
        case OpenErrorKind::StreamRefused:
        case OpenErrorKind::PlayFailed:
        case OpenErrorKind::DeviceNotFound:
        // These kinds break out of the switch on purpose, as does any value outside the enum, so
        // all of them reach the `KALVO_ERROR_UNKNOWN` return below.
        case OpenErrorKind::EnumerationFailed: break;
    }
    return KALVO_ERROR_UNKNOWN;
}

// The result of a start, indexed by the outcome's number plus one (Queued, 255, wraps to 0).
constexpr kalvo_result trigger_results[10] = {
    KALVO_OK,                              // Queued
    KALVO_ERROR_CLIP_NOT_FOUND,            // 0
    KALVO_ERROR_CLIP_OUTPUTS_ONLY_NOTES,   // 1
    KALVO_ERROR_OUT_OF_BOUNDS,             // 2
    KALVO_ERROR_INVALID_ARGUMENT,          // 3
    KALVO_ERROR_OUT_OF_BOUNDS,             // 4
    KALVO_ERROR_PROGRAM_NOT_BOUND,         // 5
    KALVO_STATUS_VOICE_LIMIT_REACHED,      // 6
    KALVO_ERROR_AUDIO_LOOP_CLOSED,         // 7
    KALVO_ERROR_COMMAND_QUEUE_FULL,        // 8
};

// Only `Sent` counts as success; `Closed`, and any value the switch does not list, become
// `KALVO_ERROR_AUDIO_LOOP_CLOSED`.
kalvo_result send_result(audio_loop::SendOutcome outcome) {
    switch (outcome) {
        case audio_loop::SendOutcome::Sent: return KALVO_OK;
        case audio_loop::SendOutcome::QueueFull: return KALVO_ERROR_COMMAND_QUEUE_FULL;
        case audio_loop::SendOutcome::Closed: break;
    }
    return KALVO_ERROR_AUDIO_LOOP_CLOSED;
}

// Swaps the stream-asset names of a load in right before its batch is pushed, and puts the
// previous ones back when the push fails.
struct NameSwap {
    // The device's shared name table; every access to it goes through its `mutex`.
    StreamAssetNames* names;
    support::HashMap<document::ClipId, std::string> other;  // the new names, then the old
};

// Serves as both install hooks. The first call trades the new names into the table and leaves the
// old ones in `other`. A second call, made only when the push fails, trades them back, so running
// the same swap twice restores the table.
void swap_names(void* user) {
    auto* swap = static_cast<NameSwap*>(user);
    const std::lock_guard lock(swap->names->mutex);
    std::swap(swap->names->names, swap->other);
}

}  // namespace

// A replaceable global that `new_audio_device` calls once per open to get the host the runtime is
// spawned around.
DeviceHostFactory device_host_factory = alsa_default_host;
// Called, when set, on each freshly spawned runtime before its output stream opens.
void (*device_runtime_hook)(runtime::AudioRuntime& runtime) = nullptr;

// A null config yields the defaults. Otherwise `size` says how much of the record the caller
// filled, and each field is read only when `size` reaches its threshold. For example, size 24
// reads arena bytes, sample rate and buffer size, but keeps the default voice slots. A zero arena,
// slot, input or lane count keeps the default, while a zero rate or buffer size is copied as
// given.
std::expected<DeviceSettings, kalvo_result> read_device_config(const kalvo_device_config* config) {
    DeviceSettings settings;
    if (config == nullptr) return settings;
    const std::uint64_t size = config->size;
    // Fewer than 8 bytes cannot even cover the `size` field, so the record is refused outright.
    if (size < 8) return std::unexpected(KALVO_ERROR_INVALID_STRUCT_SIZE);
    if (size >= 16 && config->arena_bytes != 0) settings.arena_bytes = config->arena_bytes;
    // A rate of 0 is kept, and `new_audio_device` later reads it as a request for the device's
    // default rate.
    if (size >= 20) settings.sample_rate = config->sample_rate;
    if (size >= 24) settings.buffer_size = config->buffer_size;
    if (size >= 28 && config->voice_slots != 0) settings.voice_slots = config->voice_slots;
    if (size >= 40 && config->inputs_per_voice != 0)
        settings.inputs_per_voice = config->inputs_per_voice;
    if (size >= 48 && config->stream_lanes != 0) settings.stream_lanes = config->stream_lanes;
    // The runner names a voice's slot to its stream lanes as slot + 1 in 32 bits, and counts
    // lanes in 32 bits: larger counts would stop the process when the runner is made.
    if (settings.voice_slots == std::numeric_limits<std::uint32_t>::max() ||
        settings.stream_lanes > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(KALVO_ERROR_INVALID_ARGUMENT);
    return settings;
}

// Runs on whatever thread delivers event batches. It holds `queue.mutex` across the whole batch,
// so one batch lands contiguously in the queue and in its original order. The only nested lock is
// `names.mutex`, always taken after `queue.mutex`.
void queue_runtime_events(DeviceEvents& queue, StreamAssetNames& names,
                          std::span<const runtime::RuntimeEvent> events) {
    using runtime::RuntimeEventKind;
    namespace event = runtime::runtime_event;
    const std::lock_guard lock(queue.mutex);
    for (const runtime::RuntimeEvent& item : events) {
        switch (item.kind()) {
            case RuntimeEventKind::VoiceStarted: {
                // The event kind was just checked, so the `get_if` pointer is dereferenced without
                // a null test.
                const auto& started = *item.get_if<event::VoiceStarted>();
                queue.queue.emplace_back(device_event::VoiceStarted{started.voice, started.clip});
                break;
            }
            case RuntimeEventKind::VoiceEnded:
                queue.queue.emplace_back(
                    device_event::VoiceEnded{item.get_if<event::VoiceEnded>()->voice});
                break;
            case RuntimeEventKind::VoiceFailed: {
                const auto& failed = *item.get_if<event::VoiceFailed>();
                queue.queue.emplace_back(device_event::Report{
                    voice_failure_report(failed.voice.value, failed.clip, failed.text)});
                break;
            }
            case RuntimeEventKind::ClipEvent: {
                const resolve::ClipEvent& clip_event = item.get_if<event::ClipEvent>()->event;
                // Only clip event types 22 to 24 become reports, and every other type is dropped.
                // The type minus 22 is passed on, so type 23 arrives as 1.
                if (clip_event.type < 22 || clip_event.type > 24) break;
                // The name is copied out under the name table's lock so that lock is released
                // before the report is built. A clip with no entry reports no name.
                std::optional<std::string> name;
                {
                    const std::lock_guard names_lock(names.mutex);
                    const auto found = names.names.find(clip_event.clip);
                    if (found != names.names.end()) name = found->second;
                }
                queue.queue.emplace_back(device_event::Report{build_asset_report(
                    clip_event.voice.value, clip_event.clip,
                    name ? std::optional<std::string_view>(*name) : std::nullopt,
                    static_cast<std::uint32_t>(clip_event.type - 22))});
                break;
            }
            // A stopped device becomes a report whose message is the display text of its stop
            // reason.
            case RuntimeEventKind::DeviceStopped: {
                RuntimeReport report;
                report.kind = KALVO_REPORT_DEVICE_STOPPED;
                report.message =
                    audio_loop::display_text(item.get_if<event::DeviceStopped>()->reason);
                queue.queue.emplace_back(device_event::Report{std::move(report)});
                break;
            }
        }
    }
}

// Builds the voice from the runtime's current tables, then sends it to the loop as one
// `StartVoice` command. Without current tables, nothing can be built and the result is
// `ClipNotFound`. Build errors from `create_voice` are returned unchanged.
run::TriggerError fire_prepared_trigger(runtime::AudioRuntime& runtime, document::ClipId clip,
                                        run::TriggerKey trigger_key,
                                        std::vector<run::InitialInput> inputs) {
    if (!runtime.current_tables) return run::TriggerError::ClipNotFound;
    auto made = run::create_voice(*runtime.current_tables, clip, trigger_key, std::move(inputs));
    if (!made) return made.error();
    // A voice just made is expected to still own its state; if it does not, the process stops
    // here.
    if (!made->state)
        support::fatal_message("a prepared trigger holds its state until it starts a voice");
    run::runner_command::StartVoice start{std::move(*made->state),
                                          std::move(made->initial_inputs), made->pipeline,
                                          made->trigger_key};
    // A command not sent is destroyed here, state and inputs with it.
    switch (audio_loop::send_loop_command(*runtime.device_loop, run::RunnerCommand(std::move(start)))) {
        case audio_loop::SendOutcome::Sent: return run::TriggerError::Queued;
        case audio_loop::SendOutcome::QueueFull: return run::TriggerError::CommandQueueFull;
        // `Closed`, and any unlisted outcome, fall through to `LoopClosed`.
        case audio_loop::SendOutcome::Closed: break;
    }
    return run::TriggerError::LoopClosed;
}

namespace {

// The device of `settings` with its loop running, or the open's error.
std::expected<std::unique_ptr<kalvo_audio_device>, kalvo_result> new_audio_device(
    const kalvo_api& api, const DeviceSettings& settings, const run::RunnerConfig& runner) {
    // Each open spawns its own runtime around a fresh host from the factory; a failed spawn has no
    // finer code than `KALVO_ERROR_UNKNOWN`.
    auto spawned = runtime::spawn_loop_housekeeping(device_host_factory());
    if (!spawned) return std::unexpected(KALVO_ERROR_UNKNOWN);
    auto device = std::make_unique<kalvo_audio_device>();
    device->runtime = std::move(*spawned);
    if (device_runtime_hook != nullptr) device_runtime_hook(device->runtime);
    // A configured rate of 0 asks for the device's default rate; any other value must be matched
    // exactly.
    const audio_loop::RateChoice choice =
        settings.sample_rate != 0
            ? audio_loop::RateChoice{audio_loop::RateChoiceKind::Exact, settings.sample_rate}
            : audio_loop::RateChoice{audio_loop::RateChoiceKind::DeviceDefault, 0};
    const auto opened = runtime::open_output_stream(device->runtime, std::nullopt, choice,
                                                    settings.buffer_size, runner);
    // The runtime ends with `device`.
    if (!opened) return std::unexpected(open_error_result(opened.error()));

    // Events and names are held through `shared_ptr`, and the sink lambda captures its own copies,
    // so the sink never reaches them through `device`.
    device->events = std::make_shared<DeviceEvents>();
    device->stream_asset_names = std::make_shared<StreamAssetNames>();
    runtime::register_event_sink(
        *device->runtime.event_sinks,
        [events = device->events, names = device->stream_asset_names](
            audio_loop::OpenGeneration, std::span<const runtime::RuntimeEvent> batch) {
            queue_runtime_events(*events, *names, batch);
        });
    device->build_context.param_registry = run::new_runtime_maps();
    device->build_context.options = build::BuildOptions::device();
    device->inputs_per_voice = settings.inputs_per_voice;
    device->host_callbacks.report_callback = api.report_callback;
    device->host_callbacks.report_user = api.report_user;
    // The host callbacks start out listening, using the report callback and user pointer taken
    // from the API object.
    device->host_callbacks.listening = true;
    return device;
}

}  // namespace

// A null `api` or `out` is refused before anything is written. After that, `*out` is cleared, so
// every later refusal leaves it null, and it is set only once the device is open.
kalvo_result open_audio_device(const kalvo_api* api, const kalvo_device_config* config,
                               kalvo_audio_device** out) {
    if (api == nullptr || out == nullptr) return KALVO_ERROR_NULL_POINTER;
    *out = nullptr;
    const auto settings = read_device_config(config);
    if (!settings) return settings.error();
    // Checked before anything opens; a default rate is checked by the open itself.
    if (settings->sample_rate != 0 && (settings->sample_rate < runtime::lowest_engine_rate ||
                                       settings->sample_rate > runtime::highest_engine_rate))
        return KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE;

    run::RunnerConfig runner;
    runner.arena_bytes = settings->arena_bytes;
    runner.voice_slots = settings->voice_slots;
    runner.inputs_per_voice = settings->inputs_per_voice;
    runner.stream_lanes = settings->stream_lanes;
    // The runner and its command ring are sized together. Saturating addition keeps an oversized
    // config at the type's maximum instead of wrapping to a small total.
    const std::uint64_t bytes =
        support::saturating_add(run::runner_bytes(runner), run::loop_ring_bytes(runner.voice_slots));
    return make_sized(bytes, [&]() -> kalvo_result {
        auto device = new_audio_device(*api, *settings, runner);
        if (!device) return device.error();
        *out = device->release();
        return KALVO_OK;
    });
}

// Deleting a null pointer does nothing, so closing null is accepted.
void close_audio_device(kalvo_audio_device* device) { delete device; }

// Builds the program under `build_mutex` and installs it under `device_mutex`, taken while the
// build lock is still held, so the lock order is build then device. `swap` lives only inside this
// block, so its hooks can run only during the install call. Load failures are reported after both
// locks are released.
kalvo_result load_device_program(kalvo_audio_device* device, kalvo_document* document) {
    if (device == nullptr || document == nullptr) return KALVO_ERROR_NULL_POINTER;
    const document::Document& doc = *document->document;
    std::optional<runtime::InstallOutcome> outcome;
    {
        const std::lock_guard build_lock(device->build_mutex);
        std::expected<build::BuildOutput, build::BuildError> built =
            build::build_program(device->build_context, doc);
        // A failed build returns before any lock on the device is taken, and the running program
        // stays as it was.
        if (!built) return KALVO_ERROR_COMPILATION;
        // The names collected from this document wait in `swap` until the install hook trades them
        // into the shared table.
        NameSwap swap{device->stream_asset_names.get(), run::collect_registry_names(doc)};
        const std::lock_guard device_lock(device->device_mutex);
        outcome.emplace(runtime::runtime_install_program(
            device->runtime, std::move(*built), doc, document->file_system,
            runtime::InstallHooks{swap_names, swap_names, &swap}));
    }
    // Installed and CompileFailed both report their load failures through the document's own
    // report callback; only the returned code differs.
    if (auto* installed = std::get_if<runtime::install_outcome::Installed>(&*outcome)) {
        report_load_failures(document->report_callback, document->report_user,
                             installed->load_failures, doc);
        return KALVO_OK;
    }
    if (auto* failed = std::get_if<runtime::install_outcome::CompileFailed>(&*outcome)) {
        report_load_failures(document->report_callback, document->report_user,
                             failed->load_failures, doc);
        return KALVO_ERROR_COMPILATION;
    }
    // The remaining outcome is `NotQueued`, and its send outcome picks the code.
    return send_result(std::get<runtime::install_outcome::NotQueued>(*outcome).outcome);
}

kalvo_result set_device_gain(kalvo_audio_device* device, float gain) {
    if (device == nullptr) return KALVO_ERROR_NULL_POINTER;
    // +0 and -0 compare equal to 0; NaN fails every comparison.
    if (!(gain >= 0.0f) || std::isinf(gain)) return KALVO_ERROR_INVALID_ARGUMENT;
    const std::lock_guard lock(device->device_mutex);
    const audio_loop::SendOutcome sent = audio_loop::send_loop_command(
        *device->runtime.device_loop, run::RunnerCommand(run::runner_command::SetGain{gain}));
    // Any outcome other than `Sent`, including a full queue, is reported here as
    // `KALVO_ERROR_UNKNOWN`, not through `send_result`.
    return sent == audio_loop::SendOutcome::Sent ? KALVO_OK : KALVO_ERROR_UNKNOWN;
}

// Every input index is checked against `inputs_per_voice` before any conversion or sending. The
// clip id is copied as its 16 raw bytes. The trigger's outcome is then turned into a code through
// `trigger_results`.
kalvo_result start_device_voice(kalvo_audio_device* device, kalvo_clip_id clip,
                                std::uint64_t trigger_key, const kalvo_voice_input_value* values,
                                std::uint64_t count) {
    if (device == nullptr || (values == nullptr && count > 0)) return KALVO_ERROR_NULL_POINTER;
    const std::lock_guard lock(device->device_mutex);
    for (std::uint64_t i = 0; i < count; ++i)
        if (values[i].input >= device->inputs_per_voice) return KALVO_ERROR_OUT_OF_BOUNDS;
    auto inputs = convert_voice_input_values(values, count);
    if (!inputs) return inputs.error();
    document::ClipId clip_id;
    std::memcpy(clip_id.uuid.bytes.data(), clip.bytes, sizeof clip.bytes);
    const run::TriggerError outcome = fire_prepared_trigger(
        device->runtime, clip_id, run::TriggerKey(trigger_key), std::move(*inputs));
    // Adding 1 in 8 bits moves `Queued` (255) to row 0. For example, outcome 6 gives row 7,
    // `KALVO_STATUS_VOICE_LIMIT_REACHED`. An outcome of 9 or more falls outside the table and
    // yields `KALVO_ERROR_UNKNOWN`.
    const auto row = static_cast<std::uint8_t>(static_cast<std::uint8_t>(outcome) + 1);
    return row < std::size(trigger_results) ? trigger_results[row] : KALVO_ERROR_UNKNOWN;
}

// The send's outcome is ignored, so a non-null device always gets `KALVO_OK`.
kalvo_result stop_all_device_voices(kalvo_audio_device* device) {
    if (device == nullptr) return KALVO_ERROR_NULL_POINTER;
    const std::lock_guard lock(device->device_mutex);
    audio_loop::send_loop_command(*device->runtime.device_loop,
                                  run::RunnerCommand(run::runner_command::StopAllVoices{}));
    return KALVO_OK;
}

// Stores the callback and its user pointer in the device's host callbacks, which
// `deliver_device_event` later uses; `device_mutex` is not taken.
kalvo_result set_device_voice_started_callback(kalvo_audio_device* device,
                                               kalvo_voice_started_callback callback,
                                               void* user) {
    if (device == nullptr) return KALVO_ERROR_NULL_POINTER;
    store_voice_started_callback(device->host_callbacks, callback, user);
    return KALVO_OK;
}

kalvo_result set_device_voice_ended_callback(kalvo_audio_device* device,
                                             kalvo_voice_ended_callback callback,
                                             void* user) {
    if (device == nullptr) return KALVO_ERROR_NULL_POINTER;
    store_voice_ended_callback(device->host_callbacks, callback, user);
    return KALVO_OK;
}

// Counts the queue once, so events queued during delivery wait for the next poll. Each event is
// popped under the lock and delivered after the lock is released, so the event sink can keep
// appending while a host callback runs.
kalvo_result poll_audio_device(kalvo_audio_device* device) {
    if (device == nullptr) return KALVO_ERROR_NULL_POINTER;
    DeviceEvents& events = *device->events;
    std::size_t queued = 0;
    {
        const std::lock_guard lock(events.mutex);
        queued = events.queue.size();
    }
    for (std::size_t i = 0; i < queued; ++i) {
        std::optional<DeviceEvent> event;
        {
            const std::lock_guard lock(events.mutex);
            // Stops early if the queue now holds fewer entries than were counted.
            if (events.queue.empty()) break;
            event = std::move(events.queue.front());
            events.queue.pop_front();
        }
        deliver_device_event(device->host_callbacks, std::move(*event));
    }
    return KALVO_OK;
}

// The index bound is checked before the lock and the loop state after it. The voice's input type
// then decides the result: a missing clip means `KALVO_ERROR_VOICE_NOT_FOUND`, and any other
// lookup failure means `KALVO_ERROR_OUT_OF_BOUNDS`.
kalvo_result set_device_voice_input(kalvo_audio_device* device, std::uint32_t voice_id,
                                    std::uint64_t index, tindra::ScalarValue value) {
    if (device == nullptr) return KALVO_ERROR_NULL_POINTER;
    if (index >= device->inputs_per_voice) return KALVO_ERROR_OUT_OF_BOUNDS;
    const std::lock_guard lock(device->device_mutex);
    runtime::AudioRuntime& runtime = device->runtime;
    if (!audio_loop::loop_is_running(*runtime.device_loop)) return KALVO_ERROR_AUDIO_LOOP_CLOSED;
    const auto type = runtime::voice_input_value_type(runtime, run::VoiceId(voice_id), index);
    if (!type)
        return type.error() == run::InputTypeFailure::NoClip ? KALVO_ERROR_VOICE_NOT_FOUND
                                                             : KALVO_ERROR_OUT_OF_BOUNDS;
    // Only scalar inputs can be set, and the value's element type must match the input's exactly.
    if (type->is_vector() || type->element() != value.element_type())
        return KALVO_ERROR_INVALID_ARGUMENT;
    return send_result(audio_loop::send_loop_command(
        *runtime.device_loop, run::RunnerCommand(run::runner_command::SetVoiceInput{
                                  value, run::InputIndex(index), run::VoiceId(voice_id)})));
}

// `*out` is zeroed before the device is checked, so even a null device leaves it at 0.
kalvo_result get_device_sample_rate(kalvo_audio_device* device, std::uint32_t* out) {
    if (out == nullptr) return KALVO_ERROR_NULL_POINTER;
    *out = 0;
    if (device == nullptr) return KALVO_ERROR_NULL_POINTER;
    const std::lock_guard lock(device->device_mutex);
    const std::optional<std::uint32_t> rate =
        audio_loop::loop_sample_rate(*device->runtime.device_loop);
    if (!rate) return KALVO_ERROR_AUDIO_LOOP_CLOSED;
    *out = *rate;
    return KALVO_OK;
}

kalvo_result get_device_buffer_size(kalvo_audio_device* device, std::uint32_t* out) {
    if (out == nullptr) return KALVO_ERROR_NULL_POINTER;
    *out = 0;
    if (device == nullptr) return KALVO_ERROR_NULL_POINTER;
    const std::lock_guard lock(device->device_mutex);
    const auto frames = audio_loop::loop_buffer_size(*device->runtime.device_loop);
    // A missing size reads as 0. It is stored only when the loop is still running, so a closed
    // loop leaves `*out` at 0.
    const std::uint32_t size = frames ? *frames : 0;
    if (!audio_loop::loop_is_running(*device->runtime.device_loop))
        return KALVO_ERROR_AUDIO_LOOP_CLOSED;
    *out = size;
    return KALVO_OK;
}

namespace {

kalvo_result set_input_bool(kalvo_audio_device* device, std::uint32_t voice, std::uint64_t index,
                            std::int32_t value) {
    // Any nonzero integer sets the input to true.
    return set_device_voice_input(device, voice, index, tindra::ScalarValue::of(value != 0));
}
kalvo_result set_input_int(kalvo_audio_device* device, std::uint32_t voice, std::uint64_t index,
                           std::int32_t value) {
    return set_device_voice_input(device, voice, index, tindra::ScalarValue::of(value));
}
kalvo_result set_input_float(kalvo_audio_device* device, std::uint32_t voice, std::uint64_t index,
                             float value) {
    return set_device_voice_input(device, voice, index, tindra::ScalarValue::of(value));
}

}  // namespace

// The first member records the table's own size. Every entry is wrapped in `guarded<>`, and their
// order follows the fields of `kalvo_device_interface`.
const kalvo_device_interface device_interface = {
    sizeof(kalvo_device_interface),
    guarded<open_audio_device>,
    guarded<close_audio_device>,
    guarded<load_device_program>,
    guarded<set_device_gain>,
    guarded<start_device_voice>,
    guarded<stop_all_device_voices>,
    guarded<set_device_voice_started_callback>,
    guarded<set_device_voice_ended_callback>,
    guarded<poll_audio_device>,
    guarded<set_input_bool>,
    guarded<set_input_int>,
    guarded<set_input_float>,
    guarded<get_device_sample_rate>,
    guarded<get_device_buffer_size>,
};

}  // namespace kalvo::ffi
