/*
 * Builds the audio runtime and opens, closes and queries its output streams.
 * spawn_loop_housekeeping creates a device loop with a housekeeping thread and registers report
 * and stream-error handlers. Those handlers share the event sinks, voice table and runner counters
 * with the returned AudioRuntime. open_output_stream stops any running stream, picks a device and
 * configuration, and builds the runner side and four single-producer single-consumer rings. Under
 * the loop's control mutex it then builds and plays the stream, hands the consumer ends to
 * housekeeping and records the running state. The voice table's loop_generation is set once an
 * open takes its numbers, and is reset on a failed open or a close.
 */
#include "runtime/audio_runtime.hpp"

#include <utility>

#include <fmt/format.h>

#include "audio_loop/device_callback.hpp"
#include "runtime/report_handlers.hpp"
#include "src/run/runner_audio_loop.hpp"
#include "support/fatal.hpp"
#include "support/log.hpp"

namespace kalvo::runtime {
namespace {

using audio_loop::OpenError;
using audio_loop::OpenErrorKind;

// The device an open plays on: the one of `device_id`, or the default output device.
std::expected<std::unique_ptr<audio_loop::AudioDevice>, OpenError> find_device(
    audio_loop::AudioHost& host, const std::optional<std::string>& device_id) {
    // With no id, the host's default output device is used; a null device becomes NoDefaultDevice.
    if (!device_id) {
        std::unique_ptr<audio_loop::AudioDevice> device = host.default_output_device();
        if (!device) return std::unexpected(OpenError{OpenErrorKind::NoDefaultDevice, 0, {}});
        return device;
    }
    // An id is matched by exact equality against each enumerated device, and the first match wins;
    // a failed enumeration carries the host's error.
    auto devices = host.output_devices();
    if (!devices)
        return std::unexpected(OpenError{OpenErrorKind::EnumerationFailed, 0, devices.error()});
    for (std::unique_ptr<audio_loop::AudioDevice>& device : *devices)
        if (device->id() == *device_id) return std::move(device);
    return std::unexpected(OpenError{OpenErrorKind::DeviceNotFound, 0, {}});
}

// What a refused build means for the open.
OpenError refusal(const audio_loop::AudioError& error, audio_loop::RateChoice choice,
                  const audio_loop::StreamConfig& config, std::uint32_t requested_frames) {
    // Only ConfigurationUnsupported becomes a specific error, and only when the caller pinned
    // something. A buffer size outranks the rate: requested_frames 256 with an Exact choice yields
    // UnsupportedBufferSize carrying 256. Every other case wraps the device error in
    // StreamRefused.
    if (error.kind == run::StreamErrorKind::ConfigurationUnsupported &&
        (requested_frames != 0 || choice.kind == audio_loop::RateChoiceKind::Exact)) {
        // The device's text is logged here because the specific errors carry only a number, not
        // the AudioError.
        log_message(support::LogLevel::Warn,
                    fmt::format("The audio device refused the stream: {}",
                                audio_loop::audio_error_text(error)));
        if (requested_frames != 0)
            return OpenError{OpenErrorKind::UnsupportedBufferSize, requested_frames, {}};
        return OpenError{OpenErrorKind::UnsupportedSampleRate, config.sample_rate, {}};
    }
    return OpenError{OpenErrorKind::StreamRefused, 0, error};
}

}  // namespace

// Returns an IoError only when the device loop can't be created; nothing is registered in that
// case.
std::expected<AudioRuntime, support::IoError> spawn_loop_housekeeping(
    std::unique_ptr<audio_loop::AudioHost> host, audio_loop::DeviceLoop::Housekeeping housekeeping) {
    // What the handlers share with the runtime, and the channel to the report handler.
    auto event_sinks = std::make_shared<EventSinks>();
    auto voice_table = std::make_shared<SharedVoiceTable>();
    // The sender stays in the runtime, and the receiver moves into the report handler's state.
    auto [resolver_sender, resolver_receiver] = make_resolver_channel();
    // The loop with its housekeeping thread, and the slot the opens fill with runner counters.
    auto loop = audio_loop::DeviceLoop::create(housekeeping);
    if (!loop) return std::unexpected(loop.error());
    auto runner_counters = std::make_shared<SharedRunnerCounters>();
    // The handlers, each owning its state.
    audio_loop::register_report_handler(
        **loop, [state = ReportHandlerState(runner_counters, event_sinks, voice_table,
                                            std::move(resolver_receiver))](
                    const audio_loop::ReportBatch& batch) mutable {
            // The handler state is captured by value in a mutable lambda, so it persists and
            // changes across batches.
            handle_report_batch(state, batch);
        });
    audio_loop::register_stream_error_handler(
        **loop, [state = StreamErrorHandlerState{voice_table, event_sinks}](
                    const audio_loop::StreamErrorBatch& batch) mutable {
            handle_stream_error_batch(state, batch);
        });
    // The shared pointers end up held both by the runtime and by the handler states.
    AudioRuntime runtime;
    runtime.host = std::move(host);
    runtime.resolver_sender = std::move(resolver_sender);
    runtime.device_loop = std::move(*loop);
    runtime.runner_counters = std::move(runner_counters);
    runtime.voice_table = std::move(voice_table);
    runtime.event_sinks = std::move(event_sinks);
    return runtime;
}

// Returns the new open generation. The numbered steps run in the order written, so step 6 follows
// step 8.
std::expected<audio_loop::OpenGeneration, OpenError> open_output_stream(
    AudioRuntime& runtime, const std::optional<std::string>& device_id,
    audio_loop::RateChoice choice, std::uint32_t requested_frames,
    const run::RunnerConfig& runner_config) {
    // 1. Whatever runs stops first.
    close_running_loop(runtime);

    // 2.–4. The device and the configuration.
    auto device = find_device(*runtime.host, device_id);
    if (!device) return std::unexpected(device.error());
    // A device that isn't an output endpoint and one with no default config both yield
    // NoOutputConfig.
    if (!(*device)->is_output_endpoint())
        return std::unexpected(OpenError{OpenErrorKind::NoOutputConfig, 0, {}});
    auto defaults = (*device)->default_output_config();
    if (!defaults) return std::unexpected(OpenError{OpenErrorKind::NoOutputConfig, 0, {}});
    // Errors from choose_stream_config pass through unchanged.
    auto config = audio_loop::choose_stream_config(**device, *defaults, choice, requested_frames);
    if (!config) return std::unexpected(config.error());
    // The engine range is checked against the rate the device chose, and that rate is carried in
    // the error.
    if (config->sample_rate < lowest_engine_rate || config->sample_rate > highest_engine_rate)
        return std::unexpected(OpenError{OpenErrorKind::RateOutOfRange, config->sample_rate, {}});

    // 5. The runner side.
    run::RunnerAudioLoop runner_loop =
        run::new_runner_audio_loop(config->sample_rate, runner_config, run::loop_event_room);
    // The optional hook sees the stream pool before any ring exists and before any lock is taken.
    if (runtime.after_stream_pool_made)
        runtime.after_stream_pool_made(runner_loop.runner.stream_pool);

    // 7. The four rings.
    auto [command_producer, command_consumer] =
        support::make_spsc_ring<run::LoopCommand>(run::command_ring_capacity());
    auto [report_producer, report_consumer] =
        support::make_spsc_ring<run::LoopReport>(runner_loop.report_capacity);
    auto [error_producer, error_consumer] =
        support::make_spsc_ring<run::LoopStreamError>(run::stream_error_ring_capacity());
    const std::optional<std::uint64_t> retire_capacity =
        run::retire_ring_capacity(runner_loop.voice_slots);
    // A retire ring size that can't be computed for the voice slots is fatal.
    if (!retire_capacity) support::fatal("the retire ring of {} voice slots has a size", runner_loop.voice_slots);
    auto [retire_producer, retire_consumer] =
        support::make_spsc_ring<run::RetiredValue>(*retire_capacity);
    // drops and stop_request are shared by the error callback and the housekeeping error consumer.
    auto drops = std::make_shared<run::StreamErrorDrops>();
    auto stop_request = std::make_shared<audio_loop::StreamStopRequest>(0);

    // 8. No stream may run now; the open's numbers are taken only once that holds.
    audio_loop::LoopShared& shared = runtime.device_loop->shared();
    // control_mutex is held from the running check until the state is recorded, so
    // close_running_loop and other opens can't interleave.
    std::unique_lock control(shared.control_mutex);
    if (runtime.before_running_check) runtime.before_running_check(*runtime.device_loop);
    {
        std::lock_guard state(shared.state_mutex);
        // If a stream is already recorded, the open fails before taking a loop id or generation.
        if (shared.state) {
            control.unlock();
            return std::unexpected(OpenError{OpenErrorKind::AlreadyRunning, 0, {}});
        }
    }
    // The loop id is taken and advanced under control_mutex.
    const audio_loop::LoopId loop_id = shared.next_loop_id;
    shared.next_loop_id = audio_loop::LoopId(loop_id.value + 1);
    std::shared_ptr<audio_loop::HousekeepingWake> wake = runtime.device_loop->wake_handle();

    // 6. Bookkeeping: the generation, the voice table's stream, the runner's counters.
    const audio_loop::OpenGeneration generation(runtime.next_open_generation);
    runtime.next_open_generation += 1;
    {
        std::lock_guard lock(runtime.voice_table->mutex);
        // From here on, the voice table names this generation.
        runtime.voice_table->table.loop_generation = generation;
    }
    {
        std::lock_guard lock(runtime.runner_counters->mutex);
        runtime.runner_counters->counters = RunnerCounters{
            generation, runner_loop.voice_slots, runner_loop.reports_returned,
            runner_loop.ended_acknowledged};
    }
    // On failure, fail clears the voice table's generation, while the consumed loop id and
    // generation stay used.
    const auto fail = [&runtime](OpenError error) {
        std::lock_guard lock(runtime.voice_table->mutex);
        runtime.voice_table->table.loop_generation.reset();
        return std::unexpected(std::move(error));
    };

    // 9. The stream, with callbacks that own the render side's ring ends.
    auto callback = audio_loop::new_device_callback_state(
        std::move(runner_loop), std::move(command_consumer), std::move(report_producer),
        std::move(retire_producer), config->channels, wake);
    auto error_state = std::make_unique<audio_loop::ErrorCallbackState>(audio_loop::ErrorCallbackState{
        std::move(error_producer), drops, stop_request, wake});
    auto stream = (*device)->build_output_stream(
        *config, audio_loop::device_data_callback(std::move(callback)),
        audio_loop::device_error_callback(std::move(error_state)));
    if (!stream) {
        // control_mutex is released before fail takes the voice table's mutex.
        control.unlock();
        return fail(refusal(stream.error(), choice, *config, requested_frames));
    }
    // 10. Playing.
    if (auto played = (*stream)->play(); !played) {
        control.unlock();
        // The built stream is dropped before the failure is returned.
        stream->reset();
        return fail(OpenError{OpenErrorKind::PlayFailed, 0, played.error()});
    }
    // 11. The housekeeping thread drains the new rings from now on.
    audio_loop::register_report_consumer(shared, {std::move(report_consumer), generation});
    audio_loop::register_stream_error_consumer(
        shared, {std::move(error_consumer), drops, stop_request, generation, loop_id});
    audio_loop::register_retire_consumer(shared, {std::move(retire_consumer)});
    // 12. The running state; one recorded meanwhile is replaced.
    std::optional<audio_loop::RunningStream> replaced;
    {
        std::lock_guard state(shared.state_mutex);
        // Any state recorded since the running check is taken out and replaced under state_mutex.
        replaced = std::move(shared.state);
        shared.state = audio_loop::RunningStream{std::move(*stream), *config,
                                                 std::move(command_producer), loop_id};
    }
    // The replaced stream is destroyed outside state_mutex but still under control_mutex.
    if (replaced) audio_loop::destroy_running_stream(std::move(*replaced));
    control.unlock();

    // 13. Frames per callback; a reported 0 counts as not reported.
    const auto reported = audio_loop::loop_buffer_size(*runtime.device_loop);
    if (!reported)
        log_message(support::LogLevel::Warn,
                    fmt::format("The audio stream doesn't report its buffer size: {}",
                                audio_loop::display_text(reported.error())));
    // Both a reported 0 and an error leave frames_per_callback empty.
    runtime.frames_per_callback = reported && *reported != 0 ? std::optional(*reported) : std::nullopt;

    // 14. The block size programs compile for.
    const std::optional<std::uint32_t>& frames = runtime.frames_per_callback;
    // Picks the block size. With requested 256 and reported 512, the result is 512. With neither,
    // a default maximum of 2048 gives 2048 and one of 8192 gives 4096. With no default range at
    // all, the size is 4096.
    if (requested_frames != 0 && frames)
        runtime.block_size = std::max<std::uint64_t>(requested_frames, *frames);
    else if (requested_frames != 0)
        runtime.block_size = requested_frames;
    else if (frames)
        runtime.block_size = *frames;
    else if (defaults->buffer_size)
        runtime.block_size = std::min<std::uint64_t>(4096, defaults->buffer_size->max);
    else
        runtime.block_size = 4096;

    // 15.
    log_message(support::LogLevel::Info,
                fmt::format("Audio loop runs {} frames per callback; programs compile for {}",
                            audio_loop::format_frames_per_callback(
                                reported ? std::optional(*reported) : std::nullopt),
                            runtime.block_size));
    // The generation is returned only after the stream plays and its state is recorded.
    return generation;
}

// Stops and destroys the recorded stream, if any, under control_mutex, then clears the per-stream
// state unconditionally.
void close_running_loop(AudioRuntime& runtime) {
    audio_loop::LoopShared& shared = runtime.device_loop->shared();
    {
        std::lock_guard control(shared.control_mutex);
        if (std::optional<audio_loop::RunningStream> running =
                audio_loop::take_running_loop(shared, std::nullopt)) {
            audio_loop::destroy_running_stream(std::move(*running));
            // Waking housekeeping lets it drain what the destroyed stream left in the rings.
            runtime.device_loop->wake();  // to drain what the stream left
        }
    }
    // 4. The next stream starts with no program, no cached contents and no voices.
    runtime.contents_cache.entries.clear();
    runtime.current_tables.reset();
    std::lock_guard lock(runtime.voice_table->mutex);
    // Clearing the generation and voices together under the mutex means no voice outlives its
    // stream.
    runtime.voice_table->table.loop_generation.reset();
    runtime.voice_table->table.voices.clear();
}

// Finds the voice's clip and asks the current tables for the type of input `index`.
std::expected<tindra::AtomType, run::InputTypeFailure> voice_input_value_type(
    const AudioRuntime& runtime, run::VoiceId voice, std::uint64_t index) {
    std::optional<document::ClipId> clip;
    {
        std::lock_guard lock(runtime.voice_table->mutex);
        const auto found = runtime.voice_table->table.voices.find(voice);
        // An unknown voice reports NoClip.
        if (found == runtime.voice_table->table.voices.end())
            return std::unexpected(run::InputTypeFailure::NoClip);
        clip = found->second;
    }
    // Missing tables also report NoClip, even when the voice is known.
    if (!runtime.current_tables) return std::unexpected(run::InputTypeFailure::NoClip);
    // The clip id is copied out under the lock, and the type lookup runs without holding the
    // mutex.
    return run::input_value_type(*runtime.current_tables, *clip, index);
}

}  // namespace kalvo::runtime
