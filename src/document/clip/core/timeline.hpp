// The lane operations of a timeline core: they keep its lanes, the lane of each placed
// instance and the placement index in step, so that every placed instance stands in exactly
// one lane, once.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>

#include "src/document/clip/core/clip_core.hpp"
#include "support/debug.hpp"

namespace kalvo::document {

// An instance that another lane already holds.
struct AlreadyPlaced {
    InstanceId instance;
    LaneId lane;  // the lane that holds it
    bool operator==(const AlreadyPlaced&) const = default;
};

// AlreadyPlaced { instance: InstanceId(…), lane: LaneId(…) }.
void debug_fmt(support::DebugFormatter& f, const AlreadyPlaced& error);

// Adds the lane `id` with the items it holds at `position` of the lane order (the lane count
// puts it last), recording each item's lane and placement. The id must be new ("the timeline
// already has lane {}"), no item of the lane may be placed yet ("an instance of lane {} is
// already placed") and `position` must be at most the lane count.
void add_timeline_lane(TimelineCore& timeline, std::size_t position, LaneId id, TimelineLane lane);

// Places the instance in the lane `lane` at `start`. An instance that another lane holds is
// refused and nothing changes, whether `lane` exists or not; otherwise the lane must exist ("the
// timeline has no lane {}"). Placing an instance again in its own lane replaces its start and
// gives the old one back.
std::expected<std::optional<Beats>, AlreadyPlaced> place_timeline_instance(TimelineCore& timeline,
                                                                           LaneId lane,
                                                                           InstanceId instance,
                                                                           Beats start);

}  // namespace kalvo::document
