/*
 * Tests the dependency functions on small documents built from holder lists, and on chains and
 * rings of 200,000 clips. document_of makes one clip per Holding whose instances play the listed
 * clips. clips, sorted and set_of convert between numbers and ids, and sorted puts hash sets in id
 * order so results compare without relying on iteration order. Table cases cover cycles, reachable
 * sets, compile orders and chain depths, and EXPECT_FATAL checks that compile_order aborts while a
 * cycle member is not excluded.
 */
#include "src/document/dependency.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/testing/test_values.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::document {
namespace {

using testing::clip;

// Clips by number, each with the numbers of the clips its instances play; the clips are put into
// the document in the order given.
struct Holding {
    std::uint64_t holder;
    std::vector<std::uint64_t> played;
};

// Instance ids come from one counter shared by all holders, so no two collide. operator[] creates
// the holder even when it plays nothing. A played number that is never listed as a holder gets no
// clip, which is how tests make dangling references such as 9.
Document document_of(const std::vector<Holding>& holdings) {
    Document document;
    std::uint64_t next_instance = 1;
    for (const Holding& holding : holdings) {
        Clip& holder = document.clips[clip(holding.holder)];
        for (const std::uint64_t played : holding.played)
            holder.instances[InstanceId::from_u64s(1, next_instance++)] =
                Instance{clip(played), {}, {}};
    }
    return document;
}

std::vector<ClipId> clips(std::vector<std::uint64_t> numbers) {
    std::vector<ClipId> ids;
    for (const std::uint64_t n : numbers) ids.push_back(clip(n));
    return ids;
}

std::vector<ClipId> sorted(const support::HashSet<ClipId>& set) {
    std::vector<ClipId> ids(set.begin(), set.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

support::HashSet<ClipId> set_of(std::vector<std::uint64_t> numbers) {
    support::HashSet<ClipId> set;
    for (const std::uint64_t n : numbers) set.insert(clip(n));
    return set;
}

TEST(DependencyGraph, EdgesRunFromTheHeldClipToItsHolderInAscendingOrder) {
    // 3 holds 1 twice and 2 once; 2 holds 1 and a clip the document lacks.
    const DependencyGraph graph =
        build_dependency_graph(document_of({{3, {1, 1, 2}}, {2, {1, 9}}, {1, {}}}));
    EXPECT_EQ(std::vector<ClipId>(graph.graph.nodes().begin(), graph.graph.nodes().end()),
              clips({1, 2, 3}));
    EXPECT_EQ(graph.graph.edges().size(), 3u);  // two instances of one clip are one edge
    EXPECT_TRUE(graph.graph.contains_edge(clip(1), clip(3)));
    EXPECT_TRUE(graph.graph.contains_edge(clip(1), clip(2)));
    EXPECT_TRUE(graph.graph.contains_edge(clip(2), clip(3)));
    EXPECT_FALSE(graph.graph.contains_node(clip(9)));
    // The outgoing entries of a clip (its holders) stand in ascending id order.
    const auto& entries = graph.graph.adjacency(*graph.graph.index_of(clip(1)));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(graph.graph.node(entries[0].neighbour), clip(2));
    EXPECT_EQ(graph.graph.node(entries[1].neighbour), clip(3));
    // Only clip 2 plays the missing 9, so clip 3 is not dangling even though it holds 2.
    EXPECT_EQ(sorted(graph.dangling), clips({2}));
}

TEST(DependencyGraph, CyclesMembersAndDependents) {
    struct Case {
        const char* what;
        std::vector<Holding> holdings;
        std::vector<std::vector<std::uint64_t>> cycles;
        std::vector<std::uint64_t> starts;
        std::vector<std::uint64_t> reachable;
    };
    // Each case lists holdings, the expected cycles in completion order, the starts, and the
    // sorted reachable set. With 1↔2 and 3 holding 1, starting at 1 reaches 2 and 3, because both
    // hold 1.
    const Case cases[] = {
        {"empty", {}, {}, {}, {}},
        {"a clip without instances", {{1, {}}}, {}, {1}, {1}},
        {"a self-holder", {{1, {1}}}, {{1}}, {1}, {1}},
        {"A and B hold each other, A stored first; C holds A",
         {{1, {2}}, {2, {1}}, {3, {1}}},
         {{1, 2}},
         {1},
         {1, 2, 3}},
        {"the same, B stored first", {{3, {1}}, {2, {1}}, {1, {2}}}, {{1, 2}}, {1}, {1, 2, 3}},
        {"a dangling instance beside a good one", {{1, {9, 2}}, {2, {}}}, {}, {2}, {1, 2}},
        // 1 ↔ 2, 3 holds 2, 4 holds 3, 4 ↔ 5: the searches from 1 complete {4, 5} first.
        {"two cycles joined by a chain",
         {{1, {2}}, {2, {1}}, {3, {2}}, {4, {3, 5}}, {5, {4}}},
         {{4, 5}, {1, 2}},
         {3},
         {3, 4, 5}},
        {"a start that is no clip", {{1, {}}}, {}, {7}, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DependencyGraph graph = build_dependency_graph(document_of(c.holdings));
        std::vector<ClipCycle> expected;
        std::vector<std::uint64_t> members;
        // Flattens and sorts the expected cycles to compare them with the unordered cycle_members
        // set.
        for (const auto& cycle : c.cycles) {
            expected.push_back(clips(cycle));
            members.insert(members.end(), cycle.begin(), cycle.end());
        }
        std::sort(members.begin(), members.end());
        // Compared as a vector, so the order in which the cycles complete matters, not only their
        // contents.
        EXPECT_EQ(dependency_cycles(graph), expected);
        EXPECT_EQ(sorted(cycle_members(graph)), clips(members));
        EXPECT_EQ(sorted(reachable_clips(graph, set_of(c.starts))), clips(c.reachable));
    }
}

TEST(DependencyGraph, CompileOrderPutsEveryClipAfterWhatItHolds) {
    struct Case {
        const char* what;
        std::vector<Holding> holdings;
        std::vector<std::uint64_t> excluded;
        std::vector<std::uint64_t> order;
    };
    // In "a cycle left out", 3's edge from the excluded clip 1 is dropped, so 3 and 4 become
    // unrelated and the larger id comes first. Excluding 2 in the last case likewise cuts both
    // edges of the chain, leaving 3 before 1.
    const Case cases[] = {
        {"empty", {}, {}, {}},
        {"unrelated clips: the larger id first", {{1, {}}, {2, {}}}, {}, {2, 1}},
        {"a chain", {{3, {2}}, {2, {1}}, {1, {}}}, {}, {1, 2, 3}},
        {"a cycle left out", {{1, {2}}, {2, {1}}, {3, {1}}, {4, {}}}, {1, 2}, {4, 3}},
        {"an excluded clip outside any cycle", {{3, {2}}, {2, {1}}, {1, {}}}, {2}, {3, 1}},
    };
    for (const Case& c : cases) {
        const DependencyGraph graph = build_dependency_graph(document_of(c.holdings));
        EXPECT_EQ(compile_order(graph, set_of(c.excluded)), clips(c.order)) << c.what;
    }
    // Nothing excluded while 1 and 2 hold each other, so no topological order exists.
    const DependencyGraph ring = build_dependency_graph(document_of({{1, {2}}, {2, {1}}}));
    EXPECT_FATAL(compile_order(ring, {}),
                 "compile_order requires `excluded` to cover all cycle members");
    // Leaving out one of two cycles leaves the other.
    const DependencyGraph two =
        build_dependency_graph(document_of({{1, {2}}, {2, {1}}, {3, {4}}, {4, {3}}}));
    // Excluding 1 and 2 still leaves the 3↔4 cycle, which alone must trigger the fatal error.
    EXPECT_FATAL(compile_order(two, set_of({1, 2})),
                 "compile_order requires `excluded` to cover all cycle members");
    // A clip holding itself is a one-clip cycle and blocks the order just as a longer cycle does.
    const DependencyGraph self = build_dependency_graph(document_of({{1, {1}}}));
    EXPECT_FATAL(compile_order(self, {}),
                 "compile_order requires `excluded` to cover all cycle members");
}

TEST(DependencyGraph, InstanceChainDepths) {
    // Clip k holds clip k − 1, for k from 2 to `levels`.
    const auto chain = [](std::uint64_t levels) {
        std::vector<Holding> holdings = {{1, {}}};
        for (std::uint64_t k = 2; k <= levels; ++k) holdings.push_back({k, {k - 1}});
        return build_dependency_graph(document_of(holdings));
    };
    // instance_chain_depths does not stop at the limit: a chain one clip longer still gets every
    // depth, and its top clip reaches `levels`.
    for (const std::uint64_t levels : {max_instance_chain_depth, max_instance_chain_depth + 1}) {
        const auto depths = instance_chain_depths(chain(levels));
        ASSERT_EQ(depths.size(), levels);
        EXPECT_EQ(depths.at(clip(1)), 1u);
        EXPECT_EQ(depths.at(clip(levels)), levels);
    }

    // 1 ↔ 2 count for nothing and get no depth; 3 holds 1 and 4; 5 holds 3.
    const auto with_cycle = instance_chain_depths(
        build_dependency_graph(document_of({{1, {2}}, {2, {1}}, {3, {1, 4}}, {4, {}}, {5, {3}}})));
    EXPECT_FALSE(with_cycle.contains(clip(1)));
    EXPECT_FALSE(with_cycle.contains(clip(2)));
    EXPECT_EQ(with_cycle.at(clip(4)), 1u);
    EXPECT_EQ(with_cycle.at(clip(3)), 2u);
    EXPECT_EQ(with_cycle.at(clip(5)), 3u);

    // A clip the document lacks counts for nothing.
    const auto dangling = instance_chain_depths(
        build_dependency_graph(document_of({{1, {9}}, {2, {1, 9}}, {3, {2}}})));
    EXPECT_EQ(dangling.at(clip(1)), 1u);
    EXPECT_EQ(dangling.at(clip(3)), 3u);
}

// Deep enough that a walk with recursion would overflow the sanitizer build's stack.
TEST(DependencyGraph, LongChainsAndRingsNeedNoRecursion) {
    constexpr std::uint64_t count = 200'000;
    std::vector<Holding> chain = {{1, {}}};
    std::vector<Holding> ring;
    for (std::uint64_t k = 2; k <= count; ++k) chain.push_back({k, {k - 1}});
    // Clip k holds k % count + 1, so the last clip holds clip 1 (200000 % 200000 + 1 = 1), which
    // closes the ring.
    for (std::uint64_t k = 1; k <= count; ++k) ring.push_back({k, {k % count + 1}});

    const DependencyGraph line = build_dependency_graph(document_of(chain));
    EXPECT_TRUE(dependency_cycles(line).empty());
    const std::vector<ClipId> order = compile_order(line, {});
    ASSERT_EQ(order.size(), count);
    EXPECT_EQ(order.front(), clip(1));
    EXPECT_EQ(order.back(), clip(count));
    EXPECT_EQ(reachable_clips(line, set_of({1})).size(), count);
    EXPECT_EQ(instance_chain_depths(line).at(clip(count)), count);

    const DependencyGraph loop = build_dependency_graph(document_of(ring));
    const std::vector<ClipCycle> cycles = dependency_cycles(loop);
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_EQ(cycles[0].size(), count);
    // Every clip is a cycle member here, so excluding them all leaves an empty order.
    EXPECT_TRUE(compile_order(loop, cycle_members(loop)).empty());
    // With every clip in the ring, no clip receives a depth.
    EXPECT_TRUE(instance_chain_depths(loop).empty());
    EXPECT_FATAL(compile_order(loop, {}),
                 "compile_order requires `excluded` to cover all cycle members");
}

}  // namespace
}  // namespace kalvo::document
