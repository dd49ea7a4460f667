/*
 * Builds a clip dependency graph from a document's instances and answers questions about it: its
 * cycles, the clips that depend on a set of clips, a compile order, and each clip's instance chain
 * depth. build_dependency_graph comes first, and every other function here reads only the graph it
 * returns. cycle_members supplies the exclusion set that compile_order needs.
 * instance_chain_depths walks that order, so each clip's depth is computed after the depths of the
 * clips it plays.
 */
#include "src/document/dependency.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "src/document/walks.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {

DependencyGraph build_dependency_graph(const Document& document) {
    std::vector<std::pair<ClipId, std::vector<ClipId>>> holders;
    holders.reserve(document.clips.size());
    ClipReferencesWalk walk(document);
    while (auto references = next_clip_references(walk)) holders.push_back(std::move(*references));
    // Sorting by id makes node indices ascend by clip id, whatever order the document's hash map
    // yields.
    std::sort(holders.begin(), holders.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });

    // Counts instances as a reserve bound for edges; two instances of one clip make one edge, so
    // the real count may be lower.
    std::size_t instances = 0;
    for (const auto& [holder, played] : holders) instances += played.size();
    DependencyGraph graph;
    graph.graph.reserve(holders.size(), instances);
    // Every node goes in before any edge, so an edge can name a holder that sorts later.
    for (const auto& [holder, played] : holders) graph.graph.add_node(holder);
    for (const auto& [holder, played] : holders) {
        for (const ClipId clip : played) {
            // A played clip the document lacks has no node, so its holder is marked dangling
            // instead of gaining an edge. For example, clip 2 playing 1 and 9 gets edge 1→2 and
            // enters `dangling`.
            if (graph.graph.contains_node(clip)) {
                graph.graph.add_edge(clip, holder);
            } else {
                graph.dangling.insert(holder);
            }
        }
    }
    return graph;
}

std::vector<ClipCycle> dependency_cycles(const DependencyGraph& graph) {
    std::vector<ClipCycle> cycles;
    for (ClipCycle& component : support::strongly_connected_components(graph.graph)) {
        // A one-clip component counts as a cycle only when that clip holds an instance of itself.
        if (component.size() == 1 && !graph.graph.contains_edge(component[0], component[0]))
            continue;
        std::sort(component.begin(), component.end());
        cycles.push_back(std::move(component));
    }
    return cycles;
}

support::HashSet<ClipId> cycle_members(const DependencyGraph& graph) {
    support::HashSet<ClipId> members;
    for (const ClipCycle& cycle : dependency_cycles(graph))
        members.insert(cycle.begin(), cycle.end());
    return members;
}

support::HashSet<ClipId> reachable_clips(const DependencyGraph& graph,
                                         const support::HashSet<ClipId>& starts) {
    const auto& clips = graph.graph;
    // Uses an explicit stack, so deep chains need no recursion. Starts the graph lacks are still
    // marked visited; index_of finds no node for them, and they are not expanded.
    std::vector<ClipId> stack(starts.begin(), starts.end());
    support::HashSet<ClipId> visited;
    while (!stack.empty()) {
        const ClipId clip = stack.back();
        stack.pop_back();
        // A clip pushed again through a second holder path is dropped here.
        if (!visited.insert(clip).second) continue;
        const auto node = clips.index_of(clip);
        if (!node) continue;
        for (const support::GraphAdjacency& entry : clips.adjacency(*node)) {
            // Follows only outgoing edges, which lead to the clips that hold the current one.
            if (support::is_neighbour(entry, *node, support::EdgeDirection::Outgoing))
                stack.push_back(clips.node(entry.neighbour));
        }
    }
    return visited;
}

std::vector<ClipId> compile_order(const DependencyGraph& graph,
                                  const support::HashSet<ClipId>& excluded) {
    const auto& clips = graph.graph;
    support::DirectedGraph<ClipId> kept;
    kept.reserve(clips.node_count(), clips.edges().size());
    // Each kept clip's index in the second graph.
    std::vector<std::optional<support::GraphNodeIndex>> kept_index(clips.node_count());
    for (std::size_t i = 0; i < clips.node_count(); ++i) {
        const ClipId clip = clips.nodes()[i];
        if (!excluded.contains(clip)) kept_index[i] = kept.add_node(clip);
    }
    // An edge survives only when both of its ends were kept.
    for (const support::GraphEdge& edge : clips.edges()) {
        const auto from = kept_index[edge.from.value];
        const auto to = kept_index[edge.to.value];
        if (from && to) kept.add_edge(*from, *to);
    }
    auto order = support::topological_order(kept);
    // A cycle that is not fully excluded leaves topological_order with no result.
    if (!order) support::fatal("compile_order requires `excluded` to cover all cycle members");
    return std::move(*order);
}

support::HashMap<ClipId, std::uint64_t> instance_chain_depths(const DependencyGraph& graph) {
    const auto& clips = graph.graph;
    support::HashMap<ClipId, std::uint64_t> depths;
    depths.reserve(clips.node_count());
    // Every clip comes after the clips it plays, so their depths are known when it is reached.
    for (const ClipId clip : compile_order(graph, cycle_members(graph))) {
        std::uint64_t depth = 1;
        // compile_order returns only nodes of this graph, so index_of always finds the clip.
        const support::GraphNodeIndex node = *clips.index_of(clip);
        for (const support::GraphAdjacency& entry : clips.adjacency(node)) {
            // Incoming neighbours are the clips this clip plays. Cycle members among them have no
            // entry in `depths` and add nothing; for the chain 1←2←3 the depths come out 1, 2, 3.
            if (entry.direction != support::EdgeDirection::Incoming) continue;
            const auto played = depths.find(clips.node(entry.neighbour));
            if (played != depths.end()) depth = std::max(depth, played->second + 1);
        }
        depths.emplace(clip, depth);
    }
    return depths;
}

}  // namespace kalvo::document
