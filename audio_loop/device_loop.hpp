// The loop on the output device: its state (stopped, or running one stream), the rings of every
// stream it started, and the housekeeping thread that drains them.
//
// One `DeviceLoop` per opened device. A running stream owns its data and error callbacks, which
// own the render side's ends of four rings (audio_loop/device_callback.hpp): commands go in,
// reports, stream errors and retired values come out. The housekeeping thread keeps the out
// ends registered until it has read everything and seen the producer gone, so the rings of a
// replaced stream are drained beside the new one's. Each pass drains the report rings, then the
// stream-error rings (a kind 2 or 8 error stops the stream it came from, if that still runs),
// hands what it read in batches to the registered handlers, and destroys retired values.
//
// Locks: the control lock serialises every start and stop of a stream; the loop-state lock is
// taken inside it, never the other way round, and only briefly; each consumer list, each handler
// registry and each of the loop's two handles has its own lock, taken one at a time. Handlers run
// with their registry's lock held, so a handler must not register handlers. The callbacks on the
// stream thread take no lock.
//
// Waking is a remembered token: a wake while the thread is busy gives one more pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio_loop/backend/audio_host.hpp"
#include "src/run/loop_records.hpp"
#include "src/run/runner_command.hpp"
#include "support/io/io_error.hpp"
#include "support/spsc_ring.hpp"
#include "support/thread.hpp"
#include "support/typed_id.hpp"

namespace kalvo::audio_loop {

// One start of a stream on a loop, numbered by the loop from 0.
using LoopId = support::TypedId<struct LoopIdTag, std::uint64_t>;
// One open of a stream, numbered by the audio runtime from 0; it tags the stream's rings.
using OpenGeneration = support::TypedId<struct OpenGenerationTag, std::uint64_t>;
// A registered handler.
using HandlerId = support::TypedId<struct HandlerIdTag, std::uint64_t>;

// The wake token of the housekeeping thread. A wake that finds the thread busy is kept, so its
// next wait returns at once; waking never locks (the stream thread wakes it every period).
class HousekeepingWake {
public:
    void wake();
    // Sleeps until a wake came since the last wait, and takes it.
    void wait();

private:
    std::atomic<int> token_{0};
};

// ---- the running state ----

struct RunningStream {
    std::unique_ptr<OutputStream> stream;  // owns the data and error callbacks
    StreamConfig config;
    support::SpscProducer<run::LoopCommand> command_producer;
    LoopId loop_id;
};

// Stopped (none) or running.
using LoopState = std::optional<RunningStream>;

// ---- batches and their handlers ----

// The reports drained from one report ring in one pass.
struct ReportBatch {
    std::span<const run::LoopReport> reports;
    OpenGeneration generation;
};

// The errors drained from one stream-error ring in one pass (possibly none), the errors lost to
// the full ring since its previous batch, and whether this pass stopped the loop because of it.
struct StreamErrorBatch {
    std::span<const run::LoopStreamError> errors;
    OpenGeneration generation;
    std::uint64_t dropped = 0;
    bool stopped = false;
};

using ReportBatchHandler = std::move_only_function<void(const ReportBatch&)>;
using StreamErrorHandler = std::move_only_function<void(const StreamErrorBatch&)>;

// Why a loop stopped.
enum class LoopStopKind : std::uint8_t { DeviceNotAvailable, ConfigurationChanged, StreamError };

struct LoopStopReason {
    LoopStopKind kind = LoopStopKind::StreamError;
    std::string stream_error;  // the error's text, for StreamError
};

// "The audio output device is no longer available", "The audio output device's configuration
// changed", or the stream error's text unchanged.
std::string display_text(const LoopStopReason& reason);

// ---- the consumers the housekeeping thread drains ----

// Set by the error callback when a stopping error (kind 2 or 8) finds the error ring full, so the
// stop is not lost with the error: holds the kind + 1, 0 when nothing is asked.
using StreamStopRequest = std::atomic<std::uint8_t>;

struct ReportConsumer {
    support::SpscConsumer<run::LoopReport> ring;
    OpenGeneration generation;
};

struct StreamErrorConsumer {
    support::SpscConsumer<run::LoopStreamError> ring;
    std::shared_ptr<run::StreamErrorDrops> drops;
    std::shared_ptr<StreamStopRequest> stop_request;
    OpenGeneration generation;
    LoopId loop_id;
};

struct RetireConsumer {
    support::SpscConsumer<run::RetiredValue> ring;
};

// What the loop, its housekeeping thread and nobody else share; each member under its own lock.
struct LoopShared {
    std::mutex state_mutex;  // the loop-state lock
    LoopState state;

    std::mutex report_handlers_mutex;
    std::map<HandlerId, ReportBatchHandler> report_handlers;
    HandlerId next_report_handler{0};

    std::mutex error_handlers_mutex;
    std::map<HandlerId, StreamErrorHandler> error_handlers;
    HandlerId next_error_handler{0};

    std::mutex control_mutex;  // the control lock
    LoopId next_loop_id{0};

    std::mutex report_consumers_mutex;
    std::vector<ReportConsumer> report_consumers;  // first in, first drained
    std::mutex error_consumers_mutex;
    std::vector<StreamErrorConsumer> error_consumers;
    std::mutex retire_consumers_mutex;
    std::vector<RetireConsumer> retire_consumers;

    // Passes run so far; tests wait on it instead of sleeping.
    std::atomic<std::uint64_t> passes{0};
};

// The housekeeping thread's working storage, emptied in every pass.
struct HousekeepingStorage {
    struct ReportRange {
        std::size_t start = 0;
        std::size_t end = 0;
        OpenGeneration generation;
    };
    struct ErrorRange {
        std::size_t start = 0;
        std::size_t end = 0;
        LoopId loop_id;
        OpenGeneration generation;
        std::uint64_t dropped = 0;
    };
    std::vector<run::LoopReport> reports;
    std::vector<ReportRange> report_ranges;
    std::vector<run::LoopStreamError> errors;
    std::vector<ErrorRange> error_ranges;

    HousekeepingStorage() { errors.reserve(64); }
};

// One pass over every ring the loop registered; true when it stopped the loop (after a device
// loss or an invalid configuration), in which case the next pass should follow at once.
bool housekeeping_pass(LoopShared& shared, HousekeepingStorage& storage);

// The housekeeping thread's body: passes while `running` holds, a wait between them.
void loop_housekeeping_thread(LoopShared& shared, const std::atomic<bool>& running,
                              HousekeepingWake& wake);

// ---- the loop ----

class DeviceLoop {
public:
    // Whether a housekeeping thread runs the passes, or the caller (tests) runs each.
    enum class Housekeeping : std::uint8_t { Thread, Manual };

    // A stopped loop; with `Thread`, its housekeeping thread runs ("kalvo-housekeep"). The error
    // is the system's when it refuses the thread.
    static std::expected<std::shared_ptr<DeviceLoop>, support::IoError> create(
        Housekeeping housekeeping = Housekeeping::Thread);

    // The teardown (`drop_audio_loop`).
    ~DeviceLoop();
    DeviceLoop(const DeviceLoop&) = delete;
    DeviceLoop& operator=(const DeviceLoop&) = delete;

    LoopShared& shared() { return *shared_; }

    // The handle that wakes the housekeeping thread; none once the loop is torn down.
    std::shared_ptr<HousekeepingWake> wake_handle();
    // Wakes the housekeeping thread through the handle.
    void wake();

    // One pass on the calling thread, for a loop made with `Manual`.
    bool run_pass();
    // Waits until `count` passes have run in all.
    void wait_for_passes(std::uint64_t count);

private:
    friend void drop_audio_loop(DeviceLoop& loop);
    DeviceLoop();

    std::shared_ptr<LoopShared> shared_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::mutex join_mutex_;
    support::NamedThread thread_;
    std::mutex wake_mutex_;
    std::shared_ptr<HousekeepingWake> wake_;
    std::unique_ptr<HousekeepingStorage> manual_storage_;
};

// Stops the running stream, ends the housekeeping thread and waits for it; what is left in the
// rings is destroyed with them, unseen by any handler. The loop's destructor runs it.
void drop_audio_loop(DeviceLoop& loop);

// Under the loop-state lock: the running state moved out, leaving the loop stopped, when the
// loop runs and (`only_loop` is none, or it is the running stream's id); else none. Callers hold
// the control lock.
std::optional<RunningStream> take_running_loop(LoopShared& shared, std::optional<LoopId> only_loop);

// Stops a stream taken from the loop: destroys it (its thread joined, its callbacks and their
// ring ends gone) and drops the command ring's producer end.
void destroy_running_stream(RunningStream running);

bool loop_is_running(DeviceLoop& loop);
std::optional<std::uint32_t> loop_sample_rate(DeviceLoop& loop);

enum class BufferSizeErrorKind : std::uint8_t { NotRunning, QueryFailed };
struct BufferSizeError {
    BufferSizeErrorKind kind = BufferSizeErrorKind::NotRunning;
    std::optional<AudioError> layer;  // QueryFailed: what the layer said
};
// "Audio loop is not running", "Failed to get the stream's buffer size".
std::string_view display_text(const BufferSizeError& error);

// The frames per callback the running stream reports, 0 when it reports none.
std::expected<std::uint32_t, BufferSizeError> loop_buffer_size(DeviceLoop& loop);

// "480", or "an unreported number of" when absent.
std::string format_frames_per_callback(std::optional<std::uint32_t> frames);

enum class SendOutcome : std::uint8_t { Closed = 0, QueueFull = 1, Sent = 2 };

// Pushes `command` into the running stream's command ring under the loop-state lock: Closed when
// the loop is stopped or the stream's data callback is gone, QueueFull when 512 commands are
// unread. A command that was not sent is destroyed after the lock is released.
SendOutcome send_loop_command(DeviceLoop& loop, run::RunnerCommand command);

// The same for a whole loop command (a program change or a batch).
SendOutcome send_loop_message(DeviceLoop& loop, run::LoopCommand command);

HandlerId register_report_handler(DeviceLoop& loop, ReportBatchHandler handler);
HandlerId register_stream_error_handler(DeviceLoop& loop, StreamErrorHandler handler);

// Appends a consumer to its list, under the list's lock.
void register_report_consumer(LoopShared& shared, ReportConsumer consumer);
void register_stream_error_consumer(LoopShared& shared, StreamErrorConsumer consumer);
void register_retire_consumer(LoopShared& shared, RetireConsumer consumer);

// What the error callback of one stream holds.
struct ErrorCallbackState {
    support::SpscProducer<run::LoopStreamError> ring;
    std::shared_ptr<run::StreamErrorDrops> drops;
    std::shared_ptr<StreamStopRequest> stop_request;
    std::shared_ptr<HousekeepingWake> housekeeping;
};

// The stream's error callback: pushes the error, or counts it lost (and, for a stopping error,
// asks for the stop); then wakes the housekeeping thread. Never allocates, locks or waits.
void stream_error_callback(ErrorCallbackState& state, const run::LoopStreamError& error);

}  // namespace kalvo::audio_loop
