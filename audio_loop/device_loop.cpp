/*
 * Runs the housekeeping side of an audio loop. The stream's callbacks push reports, stream errors
 * and retired values into single-producer rings and wake a HousekeepingWake. Each housekeeping
 * pass drains every registered ring into reusable storage, stops the running stream after a lost
 * device or an invalid configuration, hands batches to the registered handlers and destroys
 * retired values. DeviceLoop owns the LoopShared state, a run flag and the wake, and runs passes
 * on its own thread or, when created Manual, through run_pass. drop_audio_loop stops the stream
 * first, then the thread.
 */
#include "audio_loop/device_loop.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "support/fatal.hpp"

namespace kalvo::audio_loop {
namespace {

constexpr std::size_t housekeeping_stack = 512 * 1024;

bool stops_the_loop(run::StreamErrorKind kind) {
    return kind == run::StreamErrorKind::DeviceNotAvailable ||
           kind == run::StreamErrorKind::ConfigurationInvalid;
}

// Drains one report ring into the storage; true when its producer is gone and everything it
// wrote has been read.
bool drain_reports(ReportConsumer& consumer, HousekeepingStorage& storage) {
    // start marks where this ring's reports begin in the shared vector, so the range pushed below
    // covers only them.
    const std::size_t start = storage.reports.size();
    const auto keep = [&storage](run::LoopReport&& report) {
        storage.reports.push_back(std::move(report));
    };
    consumer.ring.drain(keep);
    bool gone = false;
    // Checking producer_gone after the first drain, then draining again, catches reports pushed
    // between the two; once the producer is gone nothing more can arrive, so true lets erase_if
    // drop the consumer.
    if (consumer.ring.producer_gone()) {
        // Reports pushed just before the producer went.
        consumer.ring.drain(keep);
        gone = true;
    }
    // A ring that yielded nothing adds no range, so handlers never get an empty batch from it.
    if (storage.reports.size() != start)
        storage.report_ranges.push_back({start, storage.reports.size(), consumer.generation});
    return gone;
}

// Drains one stream-error ring; sets `stop` to its loop when it holds a stopping error.
bool drain_errors(StreamErrorConsumer& consumer, HousekeepingStorage& storage,
                  std::optional<LoopId>& stop) {
    const std::size_t start = storage.errors.size();
    const auto keep = [&storage](run::LoopStreamError&& error) { storage.errors.push_back(error); };
    consumer.ring.drain(keep);
    bool gone = false;
    if (consumer.ring.producer_gone()) {
        consumer.ring.drain(keep);
        gone = true;
    }
    const std::uint64_t dropped = consumer.drops->take();
    // A stopping error that found the ring full stands in the batch as an error of its kind.
    if (const std::uint8_t requested = consumer.stop_request->exchange(0); requested != 0) {
        // stream_error_callback stores kind + 1 so that 0 means no request: a stored 4 is read
        // back here as kind 3.
        const auto kind = static_cast<run::StreamErrorKind>(requested - 1);
        storage.errors.push_back(audio_error(kind, stream_error_kind_text(kind)));
    }
    // Only this ring's entries are scanned; when several rings hold stopping errors in one pass,
    // stop keeps the loop id of the last one scanned.
    for (std::size_t i = start; i < storage.errors.size(); ++i)
        if (stops_the_loop(storage.errors[i].kind)) stop = consumer.loop_id;
    // A range is added even when nothing arrived but errors were lost, so handlers still learn the
    // drop count.
    if (storage.errors.size() != start || dropped != 0)
        storage.error_ranges.push_back(
            {start, storage.errors.size(), consumer.loop_id, consumer.generation, dropped});
    return gone;
}

}  // namespace

void HousekeepingWake::wake() {
    // Only the change from 0 to 1 notifies; wakes before the waiter runs collapse into one token,
    // and a wake that comes before wait stays stored rather than lost.
    if (token_.exchange(1, std::memory_order_release) == 0) token_.notify_one();
}

// Consumes the token, returning at once when a wake came earlier; otherwise blocks until a wake
// stores 1, then consumes that.
void HousekeepingWake::wait() {
    while (token_.exchange(0, std::memory_order_acquire) == 0) token_.wait(0, std::memory_order_acquire);
}

std::string display_text(const LoopStopReason& reason) {
    switch (reason.kind) {
        case LoopStopKind::DeviceNotAvailable:
            return "The audio output device is no longer available";
        case LoopStopKind::ConfigurationChanged:
            return "The audio output device's configuration changed";
        case LoopStopKind::StreamError: return reason.stream_error;
    }
    // Reached only for a kind outside the listed enumerators.
    return reason.stream_error;
}

bool housekeeping_pass(LoopShared& shared, HousekeepingStorage& storage) {
    // a. Reports.
    {
        // erase_if removes each consumer whose drain reports its producer gone, so a ring left by
        // a destroyed stream goes in the pass that empties it.
        std::lock_guard lock(shared.report_consumers_mutex);
        std::erase_if(shared.report_consumers,
                      [&storage](ReportConsumer& consumer) { return drain_reports(consumer, storage); });
    }
    // b. Stream errors.
    std::optional<LoopId> stop;
    {
        std::lock_guard lock(shared.error_consumers_mutex);
        std::erase_if(shared.error_consumers, [&storage, &stop](StreamErrorConsumer& consumer) {
            return drain_errors(consumer, storage, stop);
        });
    }
    // c. A lost device or an invalid configuration stops the stream it came from, if it runs.
    std::optional<LoopId> stopped;
    // Errors are gathered first, so the stopping error still reaches the handlers.
    // take_running_loop refuses a stream of another loop id, so an error from an older stream
    // cannot stop a newer one.
    if (stop) {
        std::lock_guard control(shared.control_mutex);
        if (std::optional<RunningStream> running = take_running_loop(shared, stop)) {
            // Destroying the stream joins its thread, so its callbacks cannot push while this pass
            // continues; the ring ends they owned are abandoned and collected on the next pass.
            destroy_running_stream(std::move(*running));
            stopped = stop;
        }
    }
    // d. Report batches, oldest ring first.
    if (!storage.report_ranges.empty()) {
        std::lock_guard lock(shared.report_handlers_mutex);
        // Batches are spans into storage.reports, valid only during the handler call because the
        // vector is cleared right after; register_report_handler takes the same mutex held here.
        for (const HousekeepingStorage::ReportRange& range : storage.report_ranges) {
            const ReportBatch batch{
                std::span<const run::LoopReport>(storage.reports).subspan(
                    range.start, range.end - range.start),
                range.generation};
            for (auto& [id, handler] : shared.report_handlers) handler(batch);
        }
    }
    storage.reports.clear();  // a failed lifecycle report's run error goes here
    storage.report_ranges.clear();
    // e. Stream-error batches.
    if (!storage.error_ranges.empty()) {
        std::lock_guard lock(shared.error_handlers_mutex);
        for (const HousekeepingStorage::ErrorRange& range : storage.error_ranges) {
            // The last field is true only for ranges from the loop this pass stopped.
            const StreamErrorBatch batch{
                std::span<const run::LoopStreamError>(storage.errors).subspan(
                    range.start, range.end - range.start),
                range.generation, range.dropped, stopped == range.loop_id};
            for (auto& [id, handler] : shared.error_handlers) handler(batch);
        }
    }
    storage.errors.clear();
    storage.error_ranges.clear();
    // f. Retired values are destroyed.
    {
        std::lock_guard lock(shared.retire_consumers_mutex);
        // Draining with an empty callable destroys each retired value here, off the stream thread;
        // the same two-drain check as for reports decides when the consumer goes.
        std::erase_if(shared.retire_consumers, [](RetireConsumer& consumer) {
            consumer.ring.drain([](run::RetiredValue&&) {});
            if (!consumer.ring.producer_gone()) return false;
            consumer.ring.drain([](run::RetiredValue&&) {});
            return true;
        });
    }
    // The release increment and notify_all let wait_for_passes callers see everything this pass
    // did.
    shared.passes.fetch_add(1, std::memory_order_release);
    shared.passes.notify_all();
    // True when a stream was stopped, so the thread runs another pass at once.
    return stopped.has_value();
}

void loop_housekeeping_thread(LoopShared& shared, const std::atomic<bool>& running,
                              HousekeepingWake& wake) {
    HousekeepingStorage storage;
    while (running.load(std::memory_order_acquire)) {
        // After a stop the next pass follows at once, to drain what the stream left.
        if (housekeeping_pass(shared, storage)) continue;
        // Checked after the pass so a stop that arrived during it ends the thread instead of
        // waiting; drop_audio_loop wakes after clearing the flag, so a wait begun just before
        // still returns.
        if (!running.load(std::memory_order_acquire)) break;
        wake.wait();
    }
}

DeviceLoop::DeviceLoop()
    : shared_(std::make_shared<LoopShared>()),
      running_(std::make_shared<std::atomic<bool>>(true)),
      wake_(std::make_shared<HousekeepingWake>()) {}

std::expected<std::shared_ptr<DeviceLoop>, support::IoError> DeviceLoop::create(
    Housekeeping housekeeping) {
    std::shared_ptr<DeviceLoop> loop(new DeviceLoop());
    // A Manual loop gets storage for run_pass and no thread; its passes run only when the caller
    // calls run_pass.
    if (housekeeping == Housekeeping::Manual) {
        loop->manual_storage_ = std::make_unique<HousekeepingStorage>();
        return loop;
    }
    // The thread holds its own references, so that it never outlives what it reads.
    auto thread = support::spawn_named_thread(
        "kalvo-housekeep", housekeeping_stack,
        [shared = loop->shared_, running = loop->running_, wake = loop->wake_] {
            loop_housekeeping_thread(*shared, *running, *wake);
        });
    // The loop is released when this returns, and its destructor's drop_audio_loop finds no
    // joinable thread.
    if (!thread) {
        loop->running_->store(false);
        return std::unexpected(thread.error());
    }
    // thread_ is set under join_mutex_, the same lock drop_audio_loop joins under.
    std::lock_guard lock(loop->join_mutex_);
    loop->thread_ = std::move(*thread);
    return loop;
}

DeviceLoop::~DeviceLoop() { drop_audio_loop(*this); }

// Null once drop_audio_loop has taken the wake; wake below checks for that.
std::shared_ptr<HousekeepingWake> DeviceLoop::wake_handle() {
    std::lock_guard lock(wake_mutex_);
    return wake_;
}

void DeviceLoop::wake() {
    std::lock_guard lock(wake_mutex_);
    if (wake_) wake_->wake();
}

bool DeviceLoop::run_pass() {
    // A threaded loop has no manual storage; a pass here as well would drain the rings from two
    // threads.
    if (!manual_storage_) support::fatal("a loop with a housekeeping thread runs its passes there");
    return housekeeping_pass(*shared_, *manual_storage_);
}

// count is a total since creation: passing the current total plus one waits for the next pass to
// finish.
void DeviceLoop::wait_for_passes(std::uint64_t count) {
    for (;;) {
        const std::uint64_t passes = shared_->passes.load(std::memory_order_acquire);
        if (passes >= count) return;
        shared_->passes.wait(passes, std::memory_order_acquire);
    }
}

void drop_audio_loop(DeviceLoop& loop) {
    // 1. The running stream stops; the control lock is released before the wait below, since a
    // pass that stops a lost device needs it.
    std::optional<RunningStream> running;
    {
        std::lock_guard control(loop.shared_->control_mutex);
        running = take_running_loop(*loop.shared_, std::nullopt);
        if (running) destroy_running_stream(std::move(*running));
    }
    // 2. The thread leaves before another pass.
    loop.running_->store(false, std::memory_order_release);
    // 3. Woken with its handle, which the loop gives up.
    std::shared_ptr<HousekeepingWake> wake;
    {
        std::lock_guard lock(loop.wake_mutex_);
        wake = std::move(loop.wake_);
    }
    // running_ is already false, so the woken thread leaves after at most the pass it is in.
    if (wake) wake->wake();
    // 4. Its end.
    {
        std::lock_guard lock(loop.join_mutex_);
        // Joinable only when create started a thread; Manual loops skip the join.
        if (loop.thread_.joinable()) loop.thread_.join();
    }
    // 5. The shared state with what is left in the rings goes with the loop.
}

std::optional<RunningStream> take_running_loop(LoopShared& shared,
                                               std::optional<LoopId> only_loop) {
    std::lock_guard lock(shared.state_mutex);
    // With only_loop empty any running stream is taken; with an id, a stream of another id stays
    // in place.
    if (!shared.state || (only_loop && shared.state->loop_id != *only_loop)) return std::nullopt;
    std::optional<RunningStream> taken = std::move(shared.state);
    // Moving out of an optional leaves it engaged with a moved-from value, so reset empties it for
    // later callers.
    shared.state.reset();
    return taken;
}

void destroy_running_stream(RunningStream running) {
    running.stream.reset();  // joins the stream thread, destroys the callbacks and their ring ends
}

bool loop_is_running(DeviceLoop& loop) {
    std::lock_guard lock(loop.shared().state_mutex);
    return loop.shared().state.has_value();
}

std::optional<std::uint32_t> loop_sample_rate(DeviceLoop& loop) {
    std::lock_guard lock(loop.shared().state_mutex);
    if (!loop.shared().state) return std::nullopt;
    return loop.shared().state->config.sample_rate;
}

std::string_view display_text(const BufferSizeError& error) {
    return error.kind == BufferSizeErrorKind::NotRunning ? "Audio loop is not running"
                                                         : "Failed to get the stream's buffer size";
}

std::expected<std::uint32_t, BufferSizeError> loop_buffer_size(DeviceLoop& loop) {
    std::lock_guard lock(loop.shared().state_mutex);
    if (!loop.shared().state) return std::unexpected(BufferSizeError{});
    // The query runs under state_mutex so the stream cannot be taken and destroyed meanwhile; a
    // stream that reports no frame count gives 0.
    auto frames = loop.shared().state->stream->frames_per_callback();
    if (!frames)
        return std::unexpected(BufferSizeError{BufferSizeErrorKind::QueryFailed, frames.error()});
    return frames->value_or(0);
}

std::string format_frames_per_callback(std::optional<std::uint32_t> frames) {
    // Built to sit inside a sentence: nullopt gives "an unreported number of", 480 gives "480".
    if (!frames) return "an unreported number of";
    return fmt::format("{}", *frames);
}

SendOutcome send_loop_message(DeviceLoop& loop, run::LoopCommand command) {
    std::optional<run::LoopCommand> unsent;
    SendOutcome outcome = SendOutcome::Closed;
    {
        std::lock_guard lock(loop.shared().state_mutex);
        LoopState& state = loop.shared().state;
        // No stream, or a consumer end destroyed with its callback, gives Closed; try_push hands
        // the command back when the ring is full.
        if (!state || state->command_producer.consumer_gone()) {
            unsent.emplace(std::move(command));
        } else if ((unsent = state->command_producer.try_push(std::move(command)))) {
            outcome = SendOutcome::QueueFull;
        } else {
            outcome = SendOutcome::Sent;
        }
    }
    // This keeps whatever the command's destructor frees from running while state_mutex is held.
    unsent.reset();  // destroyed here, after the lock
    return outcome;
}

SendOutcome send_loop_command(DeviceLoop& loop, run::RunnerCommand command) {
    return send_loop_message(loop,
                             run::LoopCommand(run::loop_command::Command{std::move(command)}));
}

HandlerId register_report_handler(DeviceLoop& loop, ReportBatchHandler handler) {
    LoopShared& shared = loop.shared();
    std::lock_guard lock(shared.report_handlers_mutex);
    // Each registration takes the current counter and advances it by one, so ids handed out are
    // not repeated.
    const HandlerId id = shared.next_report_handler;
    shared.next_report_handler = HandlerId(id.value + 1);
    shared.report_handlers.emplace(id, std::move(handler));
    return id;
}

HandlerId register_stream_error_handler(DeviceLoop& loop, StreamErrorHandler handler) {
    LoopShared& shared = loop.shared();
    std::lock_guard lock(shared.error_handlers_mutex);
    const HandlerId id = shared.next_error_handler;
    shared.next_error_handler = HandlerId(id.value + 1);
    shared.error_handlers.emplace(id, std::move(handler));
    return id;
}

void register_report_consumer(LoopShared& shared, ReportConsumer consumer) {
    std::lock_guard lock(shared.report_consumers_mutex);
    shared.report_consumers.push_back(std::move(consumer));
}

void register_stream_error_consumer(LoopShared& shared, StreamErrorConsumer consumer) {
    std::lock_guard lock(shared.error_consumers_mutex);
    shared.error_consumers.push_back(std::move(consumer));
}

void register_retire_consumer(LoopShared& shared, RetireConsumer consumer) {
    std::lock_guard lock(shared.retire_consumers_mutex);
    shared.retire_consumers.push_back(std::move(consumer));
}

void stream_error_callback(ErrorCallbackState& state, const run::LoopStreamError& error) {
    // Runs on the stream thread: a failed push is counted, not waited on, and a stopping error
    // that found the ring full is kept as kind + 1 so housekeeping still stops the loop.
    if (!state.ring.push(error)) {
        state.drops->count_lost();
        if (stops_the_loop(error.kind))
            state.stop_request->store(static_cast<std::uint8_t>(static_cast<std::uint8_t>(error.kind) + 1),
                                      std::memory_order_relaxed);
    }
    // The wake follows every error, pushed or not, so the next pass reports it or its drop.
    state.housekeeping->wake();
}

}  // namespace kalvo::audio_loop
