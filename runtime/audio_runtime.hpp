// The audio runtime: the control side of the device path, one per opened audio device. It owns
// the device loop, knows the stream running on it and the voices that play there, and fixes the
// block size programs are compiled for.
//
// Opening a stream (`open_output_stream`): stop what runs, take the default output device (or
// the one of a given id), choose the configuration (audio_loop/output_config.hpp), build the
// runner side and the four rings, build and start the stream with the device's data and error
// callbacks, register the ring ends with the housekeeping thread, record the running stream, then
// fix the block size. An open takes the next open generation; the voice table and the runner
// counters name the stream by it. `close_running_loop` stops the stream and forgets its program
// and voices.
//
// The runtime has no lock of its own: its owner serialises every call on it. What it shares with
// its handlers on the housekeeping thread (runtime/report_handlers.hpp) has a lock each: the
// runner counters, the voice table and the event sinks; and the resolver channel. Lock order: the
// owner's, then the voice table's; the loop-state lock is never taken under the voice table's.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio_loop/backend/audio_host.hpp"
#include "audio_loop/device_loop.hpp"
#include "audio_loop/output_config.hpp"
#include "runtime/resolver_channel.hpp"
#include "runtime/runtime_state.hpp"
#include "src/run/contents.hpp"
#include "src/run/ids.hpp"
#include "src/run/program_tables.hpp"
#include "src/run/runner.hpp"
#include "src/run/trigger.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/program/pipeline_index_table.hpp"

namespace kalvo::runtime {

// The engine rates a stream may run at and a program compiles for: every device's construction
// check (delay lines, pole coefficients) holds for every rate of the range.
inline constexpr std::uint32_t lowest_engine_rate = 8000;
inline constexpr std::uint32_t highest_engine_rate = 384000;

// The largest block programs compile for before the first open.
inline constexpr std::uint64_t default_block_size = 512;

struct AudioRuntime {
    std::unique_ptr<audio_loop::AudioHost> host;
    ResolverSender resolver_sender{nullptr};  // to the report handler
    // The compiler's numbering of pipelines, kept from one install to the next.
    tindra::PipelineIndexTable compile_state;
    std::optional<std::uint32_t> frames_per_callback;  // of the running stream
    std::shared_ptr<audio_loop::DeviceLoop> device_loop;
    std::shared_ptr<SharedRunnerCounters> runner_counters;
    std::shared_ptr<SharedVoiceTable> voice_table;
    std::shared_ptr<EventSinks> event_sinks;
    // The asset contents of the installed programs, loaded on the installing thread alone.
    run::ContentsCache contents_cache;
    // The tables of the program the last install queued on the loop; none before the first and
    // after a close.
    std::shared_ptr<const run::ProgramTables> current_tables;
    std::uint64_t block_size = default_block_size;
    std::uint64_t next_open_generation = 0;
    std::uint64_t next_build_generation = 0;
    // Tests only: runs with the control lock held, right before an open checks for a running
    // stream, so a test can record one there.
    std::move_only_function<void(audio_loop::DeviceLoop&)> before_running_check;
    // Tests only: runs right after an install pushed its batch into the command ring.
    std::move_only_function<void()> after_push;
    // Tests only: runs at each open with the stream pool of the runner it made, before the
    // stream's callback takes the runner, so a test can keep what the lanes share.
    std::move_only_function<void(dravel::StreamPool&)> after_stream_pool_made;
};

// A runtime over `host` whose loop is stopped, with the runtime's report and stream-error
// handlers registered; with `Thread`, its housekeeping thread runs. The error is the system's
// when it refuses the thread.
std::expected<AudioRuntime, support::IoError> spawn_loop_housekeeping(
    std::unique_ptr<audio_loop::AudioHost> host,
    audio_loop::DeviceLoop::Housekeeping housekeeping = audio_loop::DeviceLoop::Housekeeping::Thread);

// Opens a stream on the default output device (or the device of `device_id`) and returns its open
// generation. A configuration whose rate is outside the engine's range is refused before the
// stream is built (RateOutOfRange).
std::expected<audio_loop::OpenGeneration, audio_loop::OpenError> open_output_stream(
    AudioRuntime& runtime, const std::optional<std::string>& device_id, audio_loop::RateChoice choice,
    std::uint32_t requested_frames, const run::RunnerConfig& config);

// Stops whatever stream runs and wakes the housekeeping thread to drain it; forgets the program
// and the voices.
void close_running_loop(AudioRuntime& runtime);

// The declared type of input `index` of the clip that voice `voice` plays: NoClip when the voice
// table does not know the voice (whatever stream it was listed for), when no program is installed
// or when the current program has no such clip; InputOutOfBounds beyond the clip's inputs.
std::expected<tindra::AtomType, run::InputTypeFailure> voice_input_value_type(
    const AudioRuntime& runtime, run::VoiceId voice, std::uint64_t index);

}  // namespace kalvo::runtime
