// The audio runtime: the control side of the device path, one per opened audio device. It owns
// the device loop, knows the stream running on it and the voices that play there, and fixes the
// block size programs are compiled for.
//
// Opening a stream (`open_output_stream`): stop what runs, take the default output device (or
// the one of a given id), choose the configuration (audio_loop/output_config.hpp), build the
// runner side and the four rings, build and start the stream with the device's data and error
// callbacks, register the ring ends with the housekeeping thread, record the running stream, then
// fix the block size. An open takes the next open generation; the voice table and the runner
// counters name the stream by it. `close_running_loop` stops the stream and forgets its voices.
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
#include "src/document/ids.hpp"
#include "src/run/ids.hpp"
#include "src/run/runner.hpp"
#include "support/hash.hpp"

namespace kalvo::runtime {

// The log target of the audio runtime's events.
inline constexpr std::string_view log_target = "kalvo::runtime";

// The largest block programs compile for before the first open.
inline constexpr std::uint64_t default_block_size = 512;

// The shared counters of the running stream's runner side, as the report handler reads them.
struct RunnerCounters {
    audio_loop::OpenGeneration generation;
    std::uint64_t voice_slots = 0;
    std::shared_ptr<std::atomic<std::uint64_t>> reports_returned;
    std::shared_ptr<std::atomic<std::uint64_t>> ended_acknowledged;
};

struct SharedRunnerCounters {
    std::mutex mutex;
    std::optional<RunnerCounters> counters;
};

// The voices running on the loop, by voice id, and the open generation of the stream they play on.
struct VoiceTable {
    std::optional<audio_loop::OpenGeneration> loop_generation;
    support::HashMap<run::VoiceId, document::ClipId> voices;
};

struct SharedVoiceTable {
    std::mutex mutex;
    VoiceTable table;
};

struct AudioRuntime {
    std::unique_ptr<audio_loop::AudioHost> host;
    std::optional<std::uint32_t> frames_per_callback;  // of the running stream
    std::shared_ptr<audio_loop::DeviceLoop> device_loop;
    std::shared_ptr<SharedRunnerCounters> runner_counters;
    std::shared_ptr<SharedVoiceTable> voice_table;
    std::uint64_t block_size = default_block_size;
    std::uint64_t next_open_generation = 0;
    // Tests only: runs with the control lock held, right before an open checks for a running
    // stream, so a test can record one there.
    std::move_only_function<void(audio_loop::DeviceLoop&)> before_running_check;
};

// A runtime over `host` whose loop is stopped; with `Thread`, its housekeeping thread runs.
std::expected<AudioRuntime, support::IoError> new_audio_runtime(
    std::unique_ptr<audio_loop::AudioHost> host,
    audio_loop::DeviceLoop::Housekeeping housekeeping = audio_loop::DeviceLoop::Housekeeping::Thread);

// Opens a stream on the default output device (or the device of `device_id`) and returns its open
// generation.
std::expected<audio_loop::OpenGeneration, audio_loop::OpenError> open_output_stream(
    AudioRuntime& runtime, const std::optional<std::string>& device_id, audio_loop::RateChoice choice,
    std::uint32_t requested_frames, const run::RunnerConfig& config);

// Stops whatever stream runs and wakes the housekeeping thread to drain it; forgets the voices.
void close_running_loop(AudioRuntime& runtime);

}  // namespace kalvo::runtime
