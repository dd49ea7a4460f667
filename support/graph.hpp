// A directed graph keyed by node values, with the two algorithms whose orders the engine's
// output depends on: strongly connected components (Tarjan) and a depth-first topological sort.
//
// Nodes keep the order in which they were added (graph order). Each node keeps one adjacency
// list, in the order its edges were added, of (neighbour, direction) entries: adding the edge
// a → b appends (b, outgoing) to a's list and, when a ≠ b, (a, incoming) to b's list, so a
// self-edge shows once, as outgoing. Adding an edge twice changes nothing; an edge table answers
// in constant time whether a → b exists. The neighbours of a node in one direction are its
// entries of that direction together with an entry naming the node itself.
//
// Every walk uses an explicit stack: a graph of any size and depth is walked without recursion.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "support/fatal.hpp"
#include "support/hash.hpp"
#include "support/typed_id.hpp"

namespace support {

enum class EdgeDirection : std::uint8_t { Outgoing, Incoming };

// The position of a node in graph order.
using GraphNodeIndex = TypedId<struct GraphNodeIndexTag, std::uint32_t>;

// One entry of a node's adjacency list.
struct GraphAdjacency {
    GraphNodeIndex neighbour;
    EdgeDirection direction = EdgeDirection::Outgoing;
};

// One edge, from → to, in the order edges were added.
struct GraphEdge {
    GraphNodeIndex from;
    GraphNodeIndex to;
};

// `Node` is a small value that compares with == and joins the keyed hash (hash_append).
template <SipHashable Node>
class DirectedGraph {
public:
    // The node's index; a node already present keeps its index.
    GraphNodeIndex add_node(const Node& node) {
        if (const auto found = index_.find(node); found != index_.end()) return found->second;
        if (nodes_.size() >= UINT32_MAX) fatal("a graph holds fewer than 2^32 nodes");
        const GraphNodeIndex index{static_cast<std::uint32_t>(nodes_.size())};
        index_.emplace(node, index);
        nodes_.push_back(node);
        adjacency_.emplace_back();
        return index;
    }

    // Makes room for `nodes` nodes and `edges` edges in all.
    void reserve(std::size_t nodes, std::size_t edges) {
        nodes_.reserve(nodes);
        index_.reserve(nodes);
        adjacency_.reserve(nodes);
        edges_.reserve(edges);
        edge_table_.reserve(edges);
    }

    // Adds the missing end nodes (`from` first), then the edge unless it exists.
    void add_edge(const Node& from, const Node& to) { add_edge(add_node(from), add_node(to)); }
    // The same between two nodes of the graph.
    void add_edge(GraphNodeIndex a, GraphNodeIndex b) {
        check_index(a.value, nodes_.size());
        check_index(b.value, nodes_.size());
        if (!edge_table_.insert(edge_key(a, b)).second) return;
        edges_.push_back({a, b});
        adjacency_[a.value].push_back({b, EdgeDirection::Outgoing});
        if (a != b) adjacency_[b.value].push_back({a, EdgeDirection::Incoming});
    }

    std::optional<GraphNodeIndex> index_of(const Node& node) const {
        const auto found = index_.find(node);
        if (found == index_.end()) return std::nullopt;
        return found->second;
    }
    bool contains_node(const Node& node) const { return index_.contains(node); }
    bool contains_edge(GraphNodeIndex from, GraphNodeIndex to) const {
        return edge_table_.contains(edge_key(from, to));
    }
    bool contains_edge(const Node& from, const Node& to) const {
        const auto a = index_of(from);
        const auto b = index_of(to);
        return a && b && contains_edge(*a, *b);
    }

    std::size_t node_count() const { return nodes_.size(); }
    // The nodes in graph order.
    std::span<const Node> nodes() const { return nodes_; }
    const Node& node(GraphNodeIndex index) const { return nodes_[index.value]; }
    // The node's adjacency list, in the order its edges were added.
    std::span<const GraphAdjacency> adjacency(GraphNodeIndex index) const {
        return adjacency_[index.value];
    }
    // Every edge, in the order it was added.
    std::span<const GraphEdge> edges() const { return edges_; }

private:
    static std::uint64_t edge_key(GraphNodeIndex from, GraphNodeIndex to) {
        return (std::uint64_t{from.value} << 32) | to.value;
    }

    std::vector<Node> nodes_;
    HashMap<Node, GraphNodeIndex> index_;
    std::vector<std::vector<GraphAdjacency>> adjacency_;
    std::vector<GraphEdge> edges_;
    HashSet<std::uint64_t> edge_table_;
};

// Whether the entry `entry` of `node`'s list is a neighbour in `direction`: an entry of that
// direction, or one naming the node itself.
inline bool is_neighbour(const GraphAdjacency& entry, GraphNodeIndex node,
                         EdgeDirection direction) {
    return entry.direction == direction || entry.neighbour == node;
}

// Tarjan's strongly connected components over the outgoing edges, new searches started from the
// nodes in graph order and neighbours taken in adjacency order. The components come in the order
// the algorithm completes them, each after every component reachable from it; the members of a
// component are in no particular order.
template <SipHashable Node>
std::vector<std::vector<Node>> strongly_connected_components(const DirectedGraph<Node>& graph) {
    constexpr std::uint32_t unvisited = UINT32_MAX;
    const std::size_t count = graph.node_count();
    std::vector<std::uint32_t> order(count, unvisited);  // discovery number
    std::vector<std::uint32_t> low(count, 0);
    std::vector<bool> on_stack(count, false);
    std::vector<GraphNodeIndex> component_stack;
    struct Frame {
        GraphNodeIndex node;
        std::size_t next = 0;  // the next adjacency entry to look at
    };
    std::vector<Frame> frames;
    std::vector<std::vector<Node>> components;
    std::uint32_t discovered = 0;

    const auto discover = [&](GraphNodeIndex node) {
        order[node.value] = low[node.value] = discovered++;
        component_stack.push_back(node);
        on_stack[node.value] = true;
        frames.push_back({node, 0});
    };

    for (std::uint32_t root = 0; root < count; ++root) {
        if (order[root] != unvisited) continue;
        discover(GraphNodeIndex{root});
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const GraphNodeIndex node = frame.node;
            const std::span<const GraphAdjacency> entries = graph.adjacency(node);
            bool descended = false;
            while (frame.next < entries.size()) {
                const GraphAdjacency& entry = entries[frame.next++];
                if (!is_neighbour(entry, node, EdgeDirection::Outgoing)) continue;
                const GraphNodeIndex next = entry.neighbour;
                if (order[next.value] == unvisited) {
                    discover(next);  // `frame` is not used past this point
                    descended = true;
                    break;
                }
                if (on_stack[next.value])
                    low[node.value] = std::min(low[node.value], order[next.value]);
            }
            if (descended) continue;
            frames.pop_back();
            if (low[node.value] == order[node.value]) {
                std::vector<Node>& component = components.emplace_back();
                GraphNodeIndex member;
                do {
                    member = component_stack.back();
                    component_stack.pop_back();
                    on_stack[member.value] = false;
                    component.push_back(graph.node(member));
                } while (member != node);
            }
            if (!frames.empty()) {
                const GraphNodeIndex parent = frames.back().node;
                low[parent.value] = std::min(low[parent.value], low[node.value]);
            }
        }
    }
    return components;
}

// A depth-first topological sort: every node before the nodes its outgoing edges lead to, or the
// node at which a cycle shows.
//
// The nodes are taken in graph order. A node not yet discovered is pushed; while the stack is not
// empty its top is looked at: the first time, it is marked discovered and its undiscovered
// outgoing neighbours are pushed in adjacency order (a neighbour equal to the node itself is a
// cycle at that node); the second time, it is popped and, unless finished already, finished and
// appended to the finish list. The reversed finish list is the order. It is checked for cycles:
// walking it in order, a depth-first walk over incoming edges starts at each node and visits only
// nodes undiscovered by the check so far; a walk that reaches a second node has found a cycle,
// and that second node is the answer.
template <SipHashable Node>
std::expected<std::vector<Node>, Node> topological_order(const DirectedGraph<Node>& graph) {
    const std::size_t count = graph.node_count();
    std::vector<bool> discovered(count, false);
    std::vector<bool> finished(count, false);
    std::vector<GraphNodeIndex> stack;
    std::vector<GraphNodeIndex> finish;
    finish.reserve(count);

    for (std::uint32_t start = 0; start < count; ++start) {
        if (discovered[start]) continue;
        stack.push_back(GraphNodeIndex{start});
        while (!stack.empty()) {
            const GraphNodeIndex node = stack.back();
            if (!discovered[node.value]) {
                discovered[node.value] = true;
                for (const GraphAdjacency& entry : graph.adjacency(node)) {
                    if (!is_neighbour(entry, node, EdgeDirection::Outgoing)) continue;
                    if (entry.neighbour == node) return std::unexpected(graph.node(node));
                    if (!discovered[entry.neighbour.value]) stack.push_back(entry.neighbour);
                }
            } else {
                stack.pop_back();
                if (!finished[node.value]) {
                    finished[node.value] = true;
                    finish.push_back(node);
                }
            }
        }
    }
    std::reverse(finish.begin(), finish.end());

    // The check: a fresh discovered mark, kept across all walks.
    std::vector<bool> seen(count, false);
    for (const GraphNodeIndex start : finish) {
        stack.clear();
        stack.push_back(start);
        bool reached_one = false;
        while (!stack.empty()) {
            const GraphNodeIndex node = stack.back();
            stack.pop_back();
            if (seen[node.value]) continue;
            seen[node.value] = true;
            for (const GraphAdjacency& entry : graph.adjacency(node)) {
                if (is_neighbour(entry, node, EdgeDirection::Incoming) &&
                    !seen[entry.neighbour.value])
                    stack.push_back(entry.neighbour);
            }
            if (reached_one) return std::unexpected(graph.node(node));
            reached_one = true;
        }
    }

    std::vector<Node> sorted;
    sorted.reserve(count);
    for (const GraphNodeIndex index : finish) sorted.push_back(graph.node(index));
    return sorted;
}

}  // namespace support
