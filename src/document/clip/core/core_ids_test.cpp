/*
 * Checks core_instance_ids and core_input_ids against a table with one core per case, comparing
 * the input ids as text. A timeline is built with its placements out of order, to show that its
 * instances come back sorted by start and then by id. The cases also cover repeated stages, a
 * random choice without options and a loop without a child.
 */
#include "src/document/clip/core/core_ids.hpp"

#include <gtest/gtest.h>

#include "src/document/clip/core/timeline.hpp"
#include "src/document/testing/test_values.hpp"

namespace kalvo::document {
namespace {

using testing::instance;

// Converts the ids to strings so gtest can compare and print them against the expected texts.
std::vector<std::string> texts(const std::vector<CoreInputId>& ids) {
    std::vector<std::string> out;
    for (const CoreInputId& id : ids) out.emplace_back(id.view());
    return out;
}

TEST(CoreIds, EachKindNamesItsInstancesAndInputs) {
    // The UUID texts the stack case's expectations pair with instance(10) and instance(11).
    const std::string a = "00000000-0000-0000-0000-00000000000a";
    const std::string b = "00000000-0000-0000-0000-00000000000b";
    TimelineCore timeline;
    add_timeline_lane(timeline, 0, LaneId::from_u64s(0, 1), {});
    // Instances 11 and 10 share start 5 and instance 12 starts at -1. The expected order 12, 10,
    // 11 therefore tests both the ordering by start and the tie-break by id.
    ASSERT_TRUE(place_timeline_instance(timeline, LaneId::from_u64s(0, 1), instance(11), {5}));
    ASSERT_TRUE(place_timeline_instance(timeline, LaneId::from_u64s(0, 1), instance(10), {5}));
    ASSERT_TRUE(place_timeline_instance(timeline, LaneId::from_u64s(0, 1), instance(12), {-1}));

    struct Case {
        const char* what;
        AnyClipCore core;
        std::vector<InstanceId> instances;
        std::vector<std::string> inputs;
    };
    const Case cases[] = {
        {"audio", {AudioCore{}}, {}, {}},
        {"stack",
         {StackCore{{instance(10), instance(11)}}},
         {instance(10), instance(11)},
         {"enabled:" + a, "enabled:" + b}},
        {"sequence",
         {SequenceCore{{instance(11), instance(11)}}},
         {instance(11), instance(11)},
         {}},
        {"choice by selection",
         {ChoiceCore{{ChoiceMode::Selection{}}, {instance(10)}}},
         {instance(10)},
         {"selection"}},
        {"choice by weight",
         {ChoiceCore{{ChoiceMode::Random{3}}, {instance(11), instance(10)}}},
         {instance(11), instance(10)},
         {"weight:" + b, "weight:" + a}},
        {"random choice without options", {ChoiceCore{{ChoiceMode::Random{3}}, {}}}, {}, {}},
        {"loop forever",
         {LoopCore{instance(10), LoopRepeat::Forever}},
         {instance(10)},
         {"condition"}},
        {"loop without a child",
         {LoopCore{std::nullopt, LoopRepeat::Count}},
         {},
         {"condition", "count"}},
        {"notes", {NotesCore{}}, {}, {"bpm"}},
        {"timeline, by start and then id",
         {timeline},
         {instance(12), instance(10), instance(11)},
         {"bpm"}},
    };
    // The case name is streamed into each failure message so the failing row can be identified.
    for (const Case& c : cases) {
        EXPECT_EQ(core_instance_ids(c.core), c.instances) << c.what;
        EXPECT_EQ(texts(core_input_ids(c.core)), c.inputs) << c.what;
    }
}

}  // namespace
}  // namespace kalvo::document
