// The render side of the stream lanes: the lane-state table through which voices claim lanes,
// and the request, read and release operations of one lane.
//
// Everything here runs on the render thread without allocating, freeing, locking or waiting:
// the rings and status words are lock-free, table words change only by sequentially consistent
// compare-and-swap, and a head buffer that a lane lets go of is handed back to the caller, who
// decides where it is released.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/core/audio/audio_slice.hpp"
#include "dravel/io/stream/pool/protocol.hpp"
#include "support/spsc_ring.hpp"
#include "support/uuid.hpp"

namespace dravel {

// One word per lane: bits 0-31 the owner (voice slot + 1, 0 when free), bits 32-63 the lane's
// generation, raised by 1 on every release.
class LaneStateTable {
public:
    explicit LaneStateTable(std::uint64_t lanes)
        : words_(std::make_unique<std::atomic<std::uint64_t>[]>(lanes)), size_(lanes) {}

    std::uint64_t size() const { return size_; }
    std::atomic<std::uint64_t>& word(std::uint64_t lane) {
        support::check_index(lane, size_);
        return words_[lane];
    }

private:
    std::unique_ptr<std::atomic<std::uint64_t>[]> words_;
    std::uint64_t size_;
};

inline constexpr std::uint64_t lane_owner_mask = 0xFFFFFFFFull;

// A voice's hold on one lane, valid exactly while the table word still equals `word`.
struct LaneClaim {
    std::shared_ptr<LaneStateTable> table;
    std::uint64_t table_len = 0;
    std::uint64_t word = 0;
    std::uint32_t lane = 0;
};

// The render side of one lane.
struct StreamLane {
    support::SpscConsumer<float> samples;
    support::SpscProducer<LaneRequest> commands;
    std::shared_ptr<LaneStatus> status;
    std::shared_ptr<const AudioBuffer> head;  // the start of the asset, served before the ring
    std::uint64_t head_served = 0;            // frames of the head already read
    std::uint64_t consumed = 0;               // samples read or dropped from the ring so far
    std::uint32_t seq = 0;                    // of the last request queued or the last stop
    bool active = false;                      // a request is queued and not released since
};

struct LaneRead {
    std::uint64_t frames = 0;
    bool underrun = false;
    bool ended = false;
    bool failed = false;
    bool operator==(const LaneRead&) const = default;
};

// Takes the first free lane of the table for voice slot `slot`, keeping its generation; none
// when every lane is owned.
std::optional<LaneClaim> claim_free_lane(const std::shared_ptr<LaneStateTable>& table,
                                         std::uint32_t slot);

// Whether the claim still holds: there are lanes, its index lies below the table's length and
// the lane count, and its table word is unchanged.
bool lane_claim_valid(const LaneClaim& claim, std::span<const StreamLane> lanes);

// Frees the claim's table word (owner 0, generation + 1) if it is still the claimed one; the
// lane itself is not touched.
void release_claim_in_table(const LaneClaim& claim);

struct QueuedRequest {
    bool full = false;  // the command ring was full and nothing was queued
    // The head that the lane no longer holds (or the one given, when the ring was full): the
    // caller releases it.
    std::shared_ptr<const AudioBuffer> released_head;
};

// Queues a request for `asset` from engine frame `start` (plus the head's frames, which the lane
// serves first); on success the lane's seq grows by 1 and `head` becomes its head.
QueuedRequest queue_lane_request(StreamLane& lane, const support::Uuid& asset, std::uint64_t start,
                                 std::shared_ptr<const AudioBuffer> head);

// The release at the end of play: a still-valid claim sends the lane a stop, deactivates it and
// drops its head (returned to the caller); then the table word is freed if it is unchanged.
std::shared_ptr<const AudioBuffer> release_lane(std::span<StreamLane> lanes, LaneClaim claim);

// Copies from the head into the target's first frames: at most `wanted` frames, of the channels
// both have. Returns the frames copied.
std::uint64_t copy_lane_frames(StreamLane& lane, const AudioSlice& target, std::uint64_t wanted);

// Reads up to the target's frame count: the head first, then whole frames of the ring for the
// current request (samples of earlier requests are dropped first). Target channels beyond the
// source's are left as they are.
LaneRead read_from_lane(StreamLane& lane, const AudioSlice& target);

}  // namespace dravel
