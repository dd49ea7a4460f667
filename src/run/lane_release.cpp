/*
 * Frees stream lanes that a voice or a program change no longer needs, in two steps per lane.
 * First a compare-and-swap on the lane's table word clears the owner and raises the generation.
 * Then `reset_stream_lane` stops the worker's request and clears the render-side fields.
 * `release_voice_lanes` resets only the lanes whose swap succeeded. `release_lanes_except` resets
 * every lane it does not skip, whether or not its swap succeeded.
 */
#include "src/run/lane_release.hpp"

#include <atomic>
#include <cstdint>

namespace kalvo::run {
namespace {

// The word of a released lane: owner 0, generation + 1 (wrapping).
std::uint64_t released_word(std::uint64_t word) {
    // Adding 1 << 32 never changes the low 32 bits, and a carry out of bit 63 is dropped by
    // unsigned wraparound.
    return (word & ~dravel::lane_owner_mask) + (std::uint64_t{1} << 32);
}

}  // namespace

void reset_stream_lane(dravel::StreamLane& lane) {
    // The sequence number is raised before the store, so the stop word names the new request
    // number and not the abandoned one.
    lane.seq += 1;
    lane.status->stop.store(static_cast<std::uint64_t>(lane.seq) | dravel::stop_flag,
                            std::memory_order_release);
    lane.active = false;
    lane.head.reset();
    lane.head_served = 0;
}

void release_voice_lanes(dravel::StreamPool& pool, SlotIndex slot) {
    // Owner 0 marks a free lane, so slot 0 is owner 1.
    const std::uint64_t owner = slot.value + 1;
    dravel::LaneStateTable& table = *pool.table();
    const std::span<dravel::StreamLane> lanes = pool.lanes();
    // Only indexes present in both the table and the lane span are visited.
    for (std::uint64_t i = 0; i < table.size() && i < lanes.size(); ++i) {
        std::atomic<std::uint64_t>& word = table.word(i);
        std::uint64_t seen = word.load(std::memory_order_seq_cst);
        if ((seen & dravel::lane_owner_mask) != owner) continue;
        // `seen` is the value read above, so the swap fails if the word changed since the load,
        // and that lane is then not reset.
        if (word.compare_exchange_strong(seen, released_word(seen), std::memory_order_seq_cst))
            reset_stream_lane(lanes[i]);
    }
}

void release_lanes_except(dravel::StreamPool& pool, std::span<const StreamSource> kept) {
    dravel::LaneStateTable& table = *pool.table();
    const std::span<dravel::StreamLane> lanes = pool.lanes();
    for (std::uint64_t i = 0; i < table.size() && i < lanes.size(); ++i) {
        std::atomic<std::uint64_t>& word = table.word(i);
        dravel::StreamLane& lane = lanes[i];
        std::uint64_t seen = word.load(std::memory_order_seq_cst);
        if ((seen & dravel::lane_owner_mask) != 0) {
            // A lane that holds no source, or holds one that stays, keeps both its word and its
            // render state.
            if (!lane.head || holds_source(kept, lane.head.get())) continue;
            (void)word.compare_exchange_strong(seen, released_word(seen),
                                               std::memory_order_seq_cst);
        }
        // Reached by owned lanes being dropped and by every free lane, so free lanes are also
        // reset.
        reset_stream_lane(lane);
    }
}

}  // namespace kalvo::run
