/*
 * Keeps a timeline core's lanes, the lane of each placed instance (instance_lanes) and the (start,
 * instance) placement index in step. add_timeline_lane makes all of its checks before it changes
 * any record. place_timeline_instance refuses an instance held by another lane and reports that
 * lane. When it moves an instance within its own lane, it drops the old placement entry before
 * adding the new one.
 */
#include "src/document/clip/core/timeline.hpp"

#include "support/fatal.hpp"

namespace kalvo::document {

void debug_fmt(support::DebugFormatter& f, const AlreadyPlaced& error) {
    f.record("AlreadyPlaced").field("instance", error.instance).field("lane", error.lane).finish();
}

void add_timeline_lane(TimelineCore& timeline, std::size_t position, LaneId id, TimelineLane lane) {
    // All three checks run before any change, so a rejected lane leaves no partial entries.
    if (timeline.lanes.contains(id)) support::fatal("the timeline already has lane {}", id);
    for (const auto& [instance, start] : lane.items) {
        if (timeline.instance_lanes.contains(instance))
            support::fatal("an instance of lane {} is already placed", id);
    }
    if (position > timeline.lane_order.size())
        support::fatal("lane position {} lies past the {} lanes", position,
                       timeline.lane_order.size());
    for (const auto& [instance, start] : lane.items) {
        // Each item is recorded both in instance_lanes and in the placement index, keyed by its
        // start.
        timeline.instance_lanes.emplace(instance, id);
        timeline.placements.emplace(start, instance);
    }
    // The stored lane takes `id` whatever id it came with.
    lane.id = id;
    timeline.lane_order.insert(timeline.lane_order.begin() + static_cast<std::ptrdiff_t>(position),
                               id);
    timeline.lanes.emplace(id, std::move(lane));
}

std::expected<std::optional<Beats>, AlreadyPlaced> place_timeline_instance(TimelineCore& timeline,
                                                                           LaneId lane,
                                                                           InstanceId instance,
                                                                           Beats start) {
    // An instance that another lane holds is refused before the lane is looked up.
    if (const auto held = timeline.instance_lanes.find(instance);
        held != timeline.instance_lanes.end() && held->second != lane) {
        // Nothing has been changed yet, so a refusal leaves the timeline as it was.
        return std::unexpected(AlreadyPlaced{instance, held->second});
    }
    const auto found = timeline.lanes.find(lane);
    if (found == timeline.lanes.end()) support::fatal("the timeline has no lane {}", lane);
    std::optional<Beats> previous;
    auto& items = found->second.items;
    if (const auto item = items.find(instance); item != items.end()) {
        previous = item->second;
        // The placement index is keyed by the old start, so it must be erased before the start is
        // overwritten. Otherwise a stale (start, instance) entry would remain.
        timeline.placements.erase({item->second, instance});
        item->second = start;
    } else {
        items.emplace(instance, start);
        // A first placement also records the lane in instance_lanes. A repeated placement already
        // has that entry.
        timeline.instance_lanes.emplace(instance, lane);
    }
    timeline.placements.emplace(start, instance);
    return previous;
}

}  // namespace kalvo::document
