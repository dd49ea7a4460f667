/*
 * Tests the directed graph and its two orders on small graphs of unsigned values: insertion orders
 * and duplicate edges, the completion order of components, and the topological order or the node
 * where a cycle shows. Each table case carries its description into the failure message.
 */
#include "support/graph.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using support::DirectedGraph;
using support::EdgeDirection;
using Graph = DirectedGraph<std::uint32_t>;

// Adds nodes 0 to nodes-1 first, so a node's index equals its value; the edges then join existing
// nodes in list order, which fixes the adjacency orders the traces below rely on.
Graph graph_of(std::uint32_t nodes,
               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& edges) {
    Graph graph;
    for (std::uint32_t n = 0; n < nodes; ++n) graph.add_node(n);
    for (const auto& [from, to] : edges) graph.add_edge(from, to);
    return graph;
}

// The adjacency list of `node` as (neighbour, outgoing) pairs.
std::vector<std::pair<std::uint32_t, bool>> entries(const Graph& graph, std::uint32_t node) {
    std::vector<std::pair<std::uint32_t, bool>> out;
    // The lookup is dereferenced unchecked, so `node` must already be in the graph.
    for (const auto& entry : graph.adjacency(*graph.index_of(node)))
        out.emplace_back(graph.node(entry.neighbour), entry.direction == EdgeDirection::Outgoing);
    return out;
}

TEST(DirectedGraph, KeepsInsertionOrdersAndOneEdgePerPair) {
    Graph graph;
    graph.add_node(7);
    graph.add_edge(5, 7);  // 5 is new and comes after 7
    // Only (7, outgoing) is appended, to 7's list, after the (5, incoming) that 5 → 7 gave it.
    graph.add_edge(7, 7);
    graph.add_edge(5, 7);  // again: nothing changes
    graph.add_edge(7, 9);  // 9 is new
    EXPECT_EQ(std::vector<std::uint32_t>(graph.nodes().begin(), graph.nodes().end()),
              (std::vector<std::uint32_t>{7, 5, 9}));
    // A self-edge shows once, as outgoing.
    EXPECT_EQ(entries(graph, 7),
              (std::vector<std::pair<std::uint32_t, bool>>{{5, false}, {7, true}, {9, true}}));
    EXPECT_EQ(entries(graph, 5), (std::vector<std::pair<std::uint32_t, bool>>{{7, true}}));
    EXPECT_EQ(graph.edges().size(), 3u);
    EXPECT_TRUE(graph.contains_edge(5u, 7u));
    EXPECT_FALSE(graph.contains_edge(7u, 5u));
    EXPECT_TRUE(graph.contains_edge(7u, 7u));
    // 1 is not a node, so the lookup fails and the answer is false.
    EXPECT_FALSE(graph.contains_edge(1u, 7u));
}

// Members come in no set order, so each component is sorted; the order of the components is kept.
std::vector<std::vector<std::uint32_t>> sorted_components(const Graph& graph) {
    auto components = support::strongly_connected_components(graph);
    for (auto& component : components) std::sort(component.begin(), component.end());
    return components;
}

TEST(StronglyConnectedComponents, ComeInCompletionOrder) {
    struct Case {
        const char* what;
        std::uint32_t nodes;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
        std::vector<std::vector<std::uint32_t>> components;
    };
    // Joined cycles: the walk discovers 0 to 4 in turn, and 4 → 3 lowers 4 to 3's number, so 3
    // completes first with {3, 4}, then 2 alone, then 0 with 1.
    const Case cases[] = {
        {"empty", 0, {}, {}},
        {"unrelated nodes in graph order", 3, {}, {{0}, {1}, {2}}},
        {"a chain completes its far end first", 3, {{0, 1}, {1, 2}}, {{2}, {1}, {0}}},
        {"two cycles joined by a chain",
         5,
         {{0, 1}, {1, 0}, {1, 2}, {2, 3}, {3, 4}, {4, 3}},
         {{3, 4}, {2}, {0, 1}}},
        {"a self-edge is a component of its own", 2, {{1, 1}, {0, 1}}, {{1}, {0}}},
        {"a ring", 4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}}, {{0, 1, 2, 3}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sorted_components(graph_of(c.nodes, c.edges)), c.components) << c.what;
    }
}

TEST(TopologicalOrder, ReversesTheFinishOrderOrNamesTheCycle) {
    struct Case {
        const char* what;
        std::uint32_t nodes;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
        std::vector<std::uint32_t> order;       // when there is no cycle
        std::optional<std::uint32_t> cycle_at;  // otherwise
    };
    // Diamond: 0 pushes 1 then 2, so 2 is discovered first and pushes 3, and the finish list 3, 2,
    // 1, 0 reverses to 0, 1, 2, 3. Ring behind a chain: the order is 0, 1, 2, 3, and the walk from
    // 1 reaches 3 second.
    const Case cases[] = {
        {"empty", 0, {}, {}, {}},
        {"unrelated nodes: the last first", 3, {}, {2, 1, 0}, {}},
        {"a chain added backwards", 3, {{2, 1}, {1, 0}}, {2, 1, 0}, {}},
        {"a diamond", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {0, 1, 2, 3}, {}},
        {"a self-edge", 3, {{0, 1}, {1, 1}}, {}, 1},
        // The check walks back from 0 over the incoming edge 2 → 0: 2 is the second node reached.
        {"a ring", 3, {{0, 1}, {1, 2}, {2, 0}}, {}, 2},
        {"a ring behind a chain", 4, {{0, 1}, {1, 2}, {2, 3}, {3, 1}}, {}, 3},
    };
    for (const Case& c : cases) {
        const auto sorted = support::topological_order(graph_of(c.nodes, c.edges));
        if (c.cycle_at) {
            // An ASSERT failure ends the whole test, so error() or * is never read from the wrong
            // alternative.
            ASSERT_FALSE(sorted.has_value()) << c.what;
            EXPECT_EQ(sorted.error(), *c.cycle_at) << c.what;
        } else {
            ASSERT_TRUE(sorted.has_value()) << c.what;
            EXPECT_EQ(*sorted, c.order) << c.what;
        }
    }
}

}  // namespace
