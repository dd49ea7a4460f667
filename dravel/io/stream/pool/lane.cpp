/*
 * Render-thread operations for stream lanes: claiming and freeing a lane through its word in the
 * shared state table by compare-and-swap, queuing a request with an optional head buffer, reading
 * audio back, and releasing. A voice claims a lane, queues a request (which raises the lane's
 * seq), reads each block with read_from_lane and ends with release_lane. Reads compare the
 * worker's acknowledged seq with the lane's seq. Until they match, only the head plays. After
 * that, ring samples left from earlier requests are dropped and the rest are de-interleaved behind
 * the head.
 */
#include "dravel/io/stream/pool/lane.hpp"

#include <algorithm>
#include <limits>

#include "support/fatal.hpp"

namespace dravel {
namespace {

// A lane with no head counts as spent, so reads go straight to the ring.
bool head_spent(const StreamLane& lane) {
    return !lane.head || lane.head_served >= lane.head->frames();
}

// Drops `count` samples from the ring.
void drop_samples(StreamLane& lane, std::uint64_t count) {
    // consumed counts every sample that leaves the ring, played or dropped, so it stays comparable
    // with the status's written_before.
    if (count == 0) return;
    (void)lane.samples.read_pieces(count);
    lane.samples.release(count);
    lane.consumed += count;
}

}  // namespace

std::optional<LaneClaim> claim_free_lane(const std::shared_ptr<LaneStateTable>& table,
                                         std::uint32_t slot) {
    // The owner stored is slot + 1. For the largest slot that would be 2^32, which does not fit in
    // the 32 owner bits and would spill into the generation.
    if (slot == std::numeric_limits<std::uint32_t>::max())
        support::fatal("voice slot {} has no owner number", slot);
    const std::uint64_t owner = static_cast<std::uint64_t>(slot) + 1;
    // Lanes are tried in index order. A lane whose compare-and-swap loses to another claimer is
    // skipped, not retried.
    for (std::uint64_t i = 0; i < table->size(); ++i) {
        std::uint64_t word = table->word(i).load(std::memory_order_seq_cst);
        if ((word & lane_owner_mask) != 0) continue;
        // The generation bits are kept: slot 4 on a word of generation 1 gives 1 << 32 | 5.
        const std::uint64_t claimed = word | owner;
        if (table->word(i).compare_exchange_strong(word, claimed, std::memory_order_seq_cst))
            return LaneClaim{table, table->size(), claimed, static_cast<std::uint32_t>(i)};
    }
    return std::nullopt;
}

bool lane_claim_valid(const LaneClaim& claim, std::span<const StreamLane> lanes) {
    if (lanes.empty() || !claim.table) return false;
    if (claim.lane >= claim.table->size() || claim.lane >= lanes.size()) return false;
    // Every release changes the generation and every claim sets the owner, so a copied word from
    // an earlier claim no longer matches.
    return claim.table->word(claim.lane).load(std::memory_order_seq_cst) == claim.word;
}

void release_claim_in_table(const LaneClaim& claim) {
    if (!claim.table || claim.lane >= claim.table->size()) return;
    // A failed swap is ignored, so a stale claim leaves a newer owner's word as it is.
    std::uint64_t expected = claim.word;
    // Owner 0 and generation + 1, wrapping.
    const std::uint64_t freed = (claim.word & ~lane_owner_mask) + (1ull << 32);
    (void)claim.table->word(claim.lane)
        .compare_exchange_strong(expected, freed, std::memory_order_seq_cst);
}

QueuedRequest queue_lane_request(StreamLane& lane, const support::Uuid& asset, std::uint64_t start,
                                 std::shared_ptr<const AudioBuffer> head) {
    if (head) {
        std::uint64_t shifted = 0;
        // The worker is asked to start after the head: start 500 with a 1000-frame head requests
        // frame 1500. A sum beyond 2^64 - 1 is clamped to the maximum.
        if (__builtin_add_overflow(start, head->frames(), &shifted))
            shifted = std::numeric_limits<std::uint64_t>::max();
        start = shifted;
    }
    // seq + 1 is 32-bit unsigned, so 0xFFFFFFFF becomes 0.
    const LaneRequest request{asset, start, lane.seq + 1, 0};
    // On a full ring, seq, head and active stay as they were, and the given head goes back to the
    // caller.
    if (!lane.commands.push(request)) return QueuedRequest{true, std::move(head)};
    lane.seq += 1;
    std::shared_ptr<const AudioBuffer> old = std::move(lane.head);
    lane.head = std::move(head);
    lane.head_served = 0;
    lane.active = true;
    return QueuedRequest{false, std::move(old)};
}

std::shared_ptr<const AudioBuffer> release_lane(std::span<StreamLane> lanes, LaneClaim claim) {
    std::shared_ptr<const AudioBuffer> old;
    if (lane_claim_valid(claim, lanes)) {
        StreamLane& lane = lanes[claim.lane];
        // Raising seq makes any earlier request's ack stale. The stop word carries the new seq:
        // after one request, a release stores 2 | stop_flag.
        lane.seq += 1;
        lane.status->stop.store(static_cast<std::uint64_t>(lane.seq) | stop_flag,
                                std::memory_order_release);
        lane.active = false;
        old = std::move(lane.head);
        lane.head_served = 0;
    }
    // Called even for an invalid claim; its own compare-and-swap leaves a changed word alone.
    release_claim_in_table(claim);
    return old;
}

std::uint64_t copy_lane_frames(StreamLane& lane, const AudioSlice& target, std::uint64_t wanted) {
    if (head_spent(lane)) return 0;
    const AudioBuffer& head = *lane.head;
    const std::uint64_t n = std::min({head.frames() - lane.head_served, wanted, target.frames()});
    const std::uint64_t channels = std::min(head.channels(), target.channels());
    for (std::uint64_t c = 0; c < channels; ++c) {
        const auto from = head.channel(c).subspan(lane.head_served, n);
        std::copy(from.begin(), from.end(), target.channel(c).begin());
    }
    // head_served advances by n even when the target has fewer channels, so the head channels it
    // lacks are skipped, not saved.
    lane.head_served += n;
    return n;
}

LaneRead read_from_lane(StreamLane& lane, const AudioSlice& target) {
    if (!lane.active) return {};
    const std::uint64_t wanted = target.frames();
    const std::uint64_t ack = lane.status->ack.load(std::memory_order_acquire);
    LaneRead result;
    // A mismatch means the ack belongs to an earlier request or stop, so its channel count and
    // flags do not describe the current request.
    if (ack_seq(ack) != lane.seq) {
        // The worker has not taken up the current request yet: only the head can play.
        result.frames = copy_lane_frames(lane, target, wanted);
        // With the producer gone no more samples come. Leftovers are dropped, and the read ends
        // without an underrun once the head is used up.
        if (lane.samples.producer_gone()) {
            drop_samples(lane, lane.samples.available());
            result.ended = head_spent(lane);
            result.underrun = result.frames < wanted && !result.ended;
        } else {
            result.underrun = result.frames < wanted;
        }
        return result;
    }

    const std::uint64_t written_before =
        lane.status->written_before.load(std::memory_order_acquire);
    std::uint64_t available = lane.samples.available();
    // Example: consumed 100 and written_before 20000 drop up to 19900 samples, limited to those
    // available now.
    if (lane.consumed < written_before) {
        // Samples of an earlier request still in the ring are never played.
        const std::uint64_t stale = std::min(written_before - lane.consumed, available);
        drop_samples(lane, stale);
        available -= stale;
    }

    std::uint64_t copied = copy_lane_frames(lane, target, wanted);
    const std::uint64_t n = ack_channels(ack);
    if (n != 0 && copied < wanted) {
        // Only whole frames are taken: 7 samples at N = 2 give 3 frames, leaving 1 sample for the
        // next read.
        const std::uint64_t frames = std::min(available / n, wanted - copied);
        const std::uint64_t count = frames * n;
        const auto pieces = lane.samples.read_pieces(count);
        const std::uint64_t channels = std::min(n, target.channels());
        // N is at most 255 (8 bits of the ack).
        float* planes[256];
        for (std::uint64_t c = 0; c < channels; ++c) planes[c] = target.channel(c).data();
        // Sample k × N + c of the run goes to channel c, frame copied + k.
        std::uint64_t k = copied;
        std::uint64_t c = 0;
        // read_pieces gives the run as up to two spans when it crosses the ring's end. c and k
        // carry over from the first span to the second.
        for (const std::span<const float> piece : {pieces.first, pieces.second}) {
            for (const float sample : piece) {
                if (c < channels) planes[c][k] = sample;
                if (++c == n) {
                    c = 0;
                    ++k;
                }
            }
        }
        lane.samples.release(count);
        lane.consumed += count;
        copied += frames;
    }
    result.frames = copied;

    const std::uint64_t remaining = lane.samples.available();
    const bool short_read = copied < wanted;
    if (!head_spent(lane)) {
        result.underrun = short_read;
    } else if ((ack & ack_failed) != 0) {
        // Failure is reported only once no whole frame is left, so frames written before the error
        // still play.
        result.failed = n == 0 || remaining < n;
        result.underrun = short_read && !result.failed;
    } else if (remaining < n) {
        // Fewer than N samples means nothing more is playable now. It is the end if the worker
        // marked it or is gone; otherwise the worker is behind.
        if ((ack & ack_ended) != 0 || lane.samples.producer_gone())
            result.ended = true;
        else
            result.underrun = short_read;
    } else {
        result.underrun = short_read;
    }
    return result;
}

}  // namespace dravel
