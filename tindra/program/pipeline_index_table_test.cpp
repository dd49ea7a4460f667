/*
 * Tests the pipeline index table. Fresh indices count up from zero and stay with their function.
 * Released indices come back last released first, and only then does the counter move on.
 */
#include "tindra/program/pipeline_index_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tindra {
namespace {

TEST(PipelineIndexTable, HandsOutNewIndicesInOrderAndKeepsThem) {
    PipelineIndexTable table;
    EXPECT_EQ(table.index_for(FunctionId{40}), PipelineIndex{0});
    EXPECT_EQ(table.index_for(FunctionId{7}), PipelineIndex{1});
    EXPECT_EQ(table.index_for(FunctionId{40}), PipelineIndex{0});
    EXPECT_EQ(table.next, 2u);
    EXPECT_TRUE(table.free.empty());
}

TEST(PipelineIndexTable, ReleasedIndicesAreReusedLastReleasedFirst) {
    PipelineIndexTable table;
    // Ids 10 to 13 get indices 0 to 3, and the predicate keeps 10 and 13, so 11 and 12 release
    // indices 1 and 2.
    for (std::uint64_t id : {10, 11, 12, 13}) table.index_for(FunctionId{id});
    const std::vector<PipelineIndex> released = table.release_removed(
        [](FunctionId id) { return id == FunctionId{10} || id == FunctionId{13}; });
    ASSERT_EQ(released.size(), 2u);
    std::vector<std::uint64_t> values = {released[0].value, released[1].value};
    // The release order follows the map, so only the set is checked, after sorting.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(table.free, (std::vector<std::uint64_t>{released[0].value, released[1].value}));
    EXPECT_FALSE(table.assigned.contains(FunctionId{11}));
    EXPECT_FALSE(table.assigned.contains(FunctionId{12}));

    // Popping from the back gives released[1] first, then released[0]; only function 22 takes the
    // counter's 4.
    EXPECT_EQ(table.index_for(FunctionId{20}), released[1]);
    EXPECT_EQ(table.index_for(FunctionId{21}), released[0]);
    EXPECT_EQ(table.index_for(FunctionId{22}), PipelineIndex{4});
    EXPECT_EQ(table.index_for(FunctionId{10}), PipelineIndex{0});
    // Releasing nothing changes nothing.
    EXPECT_TRUE(table.release_removed([](FunctionId) { return true; }).empty());
    EXPECT_EQ(table.next, 5u);
}

}  // namespace
}  // namespace tindra
