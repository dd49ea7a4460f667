// Giving stream lanes back: when a voice ends, and when a program change keeps only the lanes
// whose source the new program still streams.
//
// A lane's table word changes only by compare-and-swap: owner 0, generation + 1. Resetting the
// render side of a lane raises its request sequence number, sends the worker the stop word (that
// number with the stop flag) so that it abandons the lane's request, marks the lane inactive and
// drops its source. Dropping a source on the render thread never frees it: the program record or
// the bound `kept_sources` still holds a reference to every source a lane can hold.
#pragma once

#include <span>

#include "dravel/io/stream/pool/rt.hpp"
#include "src/run/ids.hpp"
#include "src/run/program_record.hpp"

namespace kalvo::run {

// Resets the render side of `lane` as a release does.
void reset_stream_lane(dravel::StreamLane& lane);

// Releases every lane owned by slot `slot` (owner slot + 1), in lane order; a lane whose word
// changed under the swap is left alone.
void release_voice_lanes(dravel::StreamPool& pool, SlotIndex slot);

// Releases every owned lane whose source is not in `kept` (ascending by address), whatever its
// word does meanwhile, and resets every free lane; an owned lane without a source stays as it is.
void release_lanes_except(dravel::StreamPool& pool, std::span<const StreamSource> kept);

}  // namespace kalvo::run
