/*
 * Builds the stream pool. Each lane gets a sample ring and a command ring, with their two ends
 * split between the render-side StreamLane and the worker-side LaneWorker, and both sides hold one
 * shared LaneStatus. All worker sides move into one named thread, which passes over them until the
 * destructor sets the stop flag, unparks the thread and joins it.
 */
#include "dravel/io/stream/pool/rt.hpp"

#include "support/fatal.hpp"

namespace dravel {

StreamLaneSet new_stream_lanes(std::uint32_t count) {
    StreamLaneSet set;
    set.lanes.reserve(count);
    set.workers.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto [sample_producer, sample_consumer] = support::make_spsc_ring<float>(lane_ring_samples);
        auto [command_producer, command_consumer] =
            support::make_spsc_ring<LaneRequest>(lane_command_slots);
        auto status = std::make_shared<LaneStatus>();
        // The render side takes the ring ends it reads samples from and writes requests to; the
        // trailing members leave it inactive at seq 0.
        set.lanes.push_back(StreamLane{std::move(sample_consumer), std::move(command_producer),
                                       status, nullptr, 0, 0, 0, false});
        set.workers.push_back(LaneWorker{.stream = std::nullopt,
                                         .samples = std::move(sample_producer),
                                         .commands = std::move(command_consumer),
                                         .status = std::move(status),
                                         .block = AudioBuffer()});
    }
    return set;
}

StreamPool new_stream_pool(std::uint32_t lanes) {
    StreamLaneSet set = new_stream_lanes(lanes);
    StreamPool pool;
    pool.lanes_ = std::move(set.lanes);
    // The table and sources stay with the pool; the worker thread gets only the sources and the
    // signal.
    pool.table_ = std::make_shared<LaneStateTable>(lanes);
    pool.signal_ = std::make_shared<WorkerSignal>();
    pool.sources_ = std::make_shared<SharedStreamSources>();
    auto thread = support::spawn_named_thread(
        stream_worker_name, stream_worker_stack,
        [workers = std::move(set.workers), sources = pool.sources_,
         signal = pool.signal_]() mutable {
            run_stream_worker_task(std::move(workers), std::move(sources), std::move(signal),
                                   stream_worker_park);
        });
    if (!thread) support::fatal("failed to spawn stream pool worker");
    pool.worker_ = std::move(*thread);
    return pool;
}

StreamPool::~StreamPool() {
    if (!signal_) return;  // moved from
    // The flag is stored before the unpark, so the worker's acquire load sees it once woken and
    // the loop ends.
    signal_->stop.store(true, std::memory_order_release);
    // Waking the worker ends its park early, so shutdown does not wait out the park interval.
    signal_->parker.unpark();
    if (worker_.joinable()) worker_.join();
}

}  // namespace dravel
