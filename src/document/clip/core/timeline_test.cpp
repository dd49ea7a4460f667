/*
 * Tests the timeline's lane bookkeeping. add_timeline_lane inserts a lane at a position in
 * lane_order and records, for each of its items, its lane in instance_lanes and a (start,
 * instance) pair in placements, ordered by start and then by instance id. place_timeline_instance
 * sets or moves an instance's start within its lane and returns the earlier start. It refuses an
 * instance held by another lane with AlreadyPlaced and leaves the core unchanged. Broken
 * preconditions stop with a fatal message.
 */
#include "src/document/clip/core/timeline.hpp"

#include <gtest/gtest.h>

#include "src/document/testing/test_values.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::document {
namespace {

using testing::instance;
// A zero high half makes the ids print as ...0001 and ...0002, which the fatal messages below
// expect.
LaneId lane_id(std::uint64_t n) { return LaneId::from_u64s(0, n); }
// Starts in these tests are raw ticks, not beats.
Beats at(std::int64_t ticks) { return Beats{ticks}; }

TimelineLane lane_with(std::initializer_list<std::pair<std::uint64_t, std::int64_t>> items) {
    TimelineLane lane;
    for (const auto& [n, start] : items) lane.items.emplace(instance(n), at(start));
    return lane;
}

TEST(TimelineLanes, AddingALaneRecordsItsItemsAndItsPlace) {
    TimelineCore timeline;
    add_timeline_lane(timeline, 0, lane_id(1), lane_with({{5, 10}}));
    add_timeline_lane(timeline, 1, lane_id(2), lane_with({{3, 10}, {4, -2}}));
    add_timeline_lane(timeline, 0, lane_id(3), lane_with({}));

    // Lane 3, inserted at position 0, pushes lane 1 to position 1, still ahead of lane 2.
    EXPECT_EQ(timeline.lane_order, (std::vector<LaneId>{lane_id(3), lane_id(1), lane_id(2)}));
    EXPECT_EQ(timeline.lanes.at(lane_id(2)).id, lane_id(2));
    EXPECT_EQ(timeline.instance_lanes.at(instance(3)), lane_id(2));
    EXPECT_EQ(timeline.instance_lanes.at(instance(5)), lane_id(1));
    // By start, then by instance id.
    const std::set<std::pair<Beats, InstanceId>> placements = {
        {at(-2), instance(4)}, {at(10), instance(3)}, {at(10), instance(5)}};
    EXPECT_EQ(timeline.placements, placements);
}

TEST(TimelineLanes, PlacingAgainInItsLaneReplacesTheStart) {
    TimelineCore timeline;
    add_timeline_lane(timeline, 0, lane_id(1), lane_with({}));
    add_timeline_lane(timeline, 1, lane_id(2), lane_with({{7, 0}}));

    // value() unwraps the expected; the inner nullopt means instance 5 had no earlier start in the
    // lane.
    EXPECT_EQ(place_timeline_instance(timeline, lane_id(1), instance(5), at(20)).value(),
              std::nullopt);
    EXPECT_EQ(place_timeline_instance(timeline, lane_id(1), instance(5), at(30)).value(), at(20));
    EXPECT_EQ(timeline.lanes.at(lane_id(1)).items.at(instance(5)), at(30));
    EXPECT_FALSE(timeline.placements.contains({at(20), instance(5)}));
    EXPECT_TRUE(timeline.placements.contains({at(30), instance(5)}));

    const TimelineCore before = timeline;
    // Instance 7 already sits in lane 2, so placing it in lane 1 is refused; the core is then
    // compared whole to show nothing moved.
    const auto refused = place_timeline_instance(timeline, lane_id(1), instance(7), at(1));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (AlreadyPlaced{instance(7), lane_id(2)}));
    EXPECT_EQ(timeline, before);
    // Placed into a lane the timeline lacks, it is refused the same way.
    const auto into_missing = place_timeline_instance(timeline, lane_id(9), instance(7), at(1));
    ASSERT_FALSE(into_missing);
    EXPECT_EQ(into_missing.error(), (AlreadyPlaced{instance(7), lane_id(2)}));
    EXPECT_EQ(timeline, before);
    EXPECT_EQ(support::debug_text(refused.error()),
              "AlreadyPlaced { instance: InstanceId(00000000-0000-0000-0000-000000000007), lane: "
              "LaneId(00000000-0000-0000-0000-000000000002) }");
}

TEST(TimelineLanes, BrokenPreconditionsStop) {
    TimelineCore timeline;
    add_timeline_lane(timeline, 0, lane_id(1), lane_with({{5, 0}}));
    EXPECT_FATAL(add_timeline_lane(timeline, 1, lane_id(1), lane_with({})),
                 "the timeline already has lane 00000000-0000-0000-0000-000000000001");
    EXPECT_FATAL(add_timeline_lane(timeline, 1, lane_id(2), lane_with({{5, 3}})),
                 "an instance of lane 00000000-0000-0000-0000-000000000002 is already placed");
    // Position 1 was accepted with one lane, so a position equal to the lane count appends;
    // position 2 lies beyond that.
    EXPECT_FATAL(add_timeline_lane(timeline, 2, lane_id(2), lane_with({})),
                 "lane position 2 lies past the 1 lanes");
    // A new instance placed into a missing lane stops, whereas an already placed one (above) is
    // refused with AlreadyPlaced first.
    EXPECT_FATAL(place_timeline_instance(timeline, lane_id(9), instance(1), at(0)),
                 "the timeline has no lane 00000000-0000-0000-0000-000000000009");
}

}  // namespace
}  // namespace kalvo::document
