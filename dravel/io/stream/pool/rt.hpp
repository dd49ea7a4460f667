// The stream pool: a fixed set of lanes that voices claim to stream long assets from disk, the
// lane-state table, the sources that say where each asset lives, and the one worker thread
// ("dravel-stream-pool") that keeps the lanes filled.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "dravel/io/stream/pool/lane.hpp"
#include "dravel/io/stream/pool/worker.hpp"
#include "support/thread.hpp"

namespace dravel {

inline constexpr char stream_worker_name[] = "dravel-stream-pool";
inline constexpr std::size_t stream_worker_stack = 2u << 20;
inline constexpr std::chrono::milliseconds stream_worker_park{2};

// Both sides of `count` lanes, connected: the render sides inactive at seq 0, the worker sides
// idle at last_seq 0.
struct StreamLaneSet {
    std::vector<StreamLane> lanes;
    std::vector<LaneWorker> workers;
};

StreamLaneSet new_stream_lanes(std::uint32_t count);

// The memory one lane of a pool takes from its making on: its sample ring and request ring, both
// of its sides and its word of the lane-state table.
inline constexpr std::uint64_t stream_lane_bytes =
    lane_ring_samples * sizeof(float) + lane_command_slots * sizeof(LaneRequest) +
    sizeof(StreamLane) + sizeof(LaneWorker) + sizeof(LaneStatus) + sizeof(std::uint64_t);

class StreamPool {
public:
    StreamPool(StreamPool&&) noexcept = default;
    StreamPool& operator=(StreamPool&&) = delete;
    // Stops the worker, wakes it and waits for it to end.
    ~StreamPool();

    std::span<StreamLane> lanes() { return lanes_; }
    const std::shared_ptr<LaneStateTable>& table() const { return table_; }
    const std::shared_ptr<SharedStreamSources>& sources() const { return sources_; }

private:
    StreamPool() = default;
    friend StreamPool new_stream_pool(std::uint32_t lanes);

    std::vector<StreamLane> lanes_;
    std::shared_ptr<LaneStateTable> table_;
    std::shared_ptr<WorkerSignal> signal_;
    support::NamedThread worker_;
    std::shared_ptr<SharedStreamSources> sources_;
};

// A pool of `lanes` lanes with empty sources and its worker running; a failed spawn stops with
// "failed to spawn stream pool worker".
StreamPool new_stream_pool(std::uint32_t lanes);

}  // namespace dravel
