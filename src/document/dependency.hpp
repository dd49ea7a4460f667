// The clip dependency graph: which clips hold instances of which, the cycles among them, the
// clips that depend on a set of clips, and the order in which clips are compiled.
//
// An edge runs from a held clip to the clip that holds it (dependency → dependent), so the
// outgoing neighbours of a clip are the clips that hold instances of it. Nodes stand in
// ascending clip id. Built fresh from a document for each use; reading it changes nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "src/document/document.hpp"
#include "src/document/ids.hpp"
#include "support/graph.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

struct DependencyGraph {
    support::DirectedGraph<ClipId> graph;
    // The clips that hold an instance of a clip the document lacks.
    support::HashSet<ClipId> dangling;
};

// The clips of one strongly connected component of two or more clips, or one clip that holds an
// instance of itself; in ascending id order.
using ClipCycle = std::vector<ClipId>;

DependencyGraph build_dependency_graph(const Document& document);

// The cycles in the order Tarjan's algorithm completes their components (each after every
// component reachable from it), searches started from the clips in ascending id order.
std::vector<ClipCycle> dependency_cycles(const DependencyGraph& graph);

// Every clip that stands in some cycle.
support::HashSet<ClipId> cycle_members(const DependencyGraph& graph);

// The start clips (also those that are no clips of the graph) and every clip that depends on one
// of them, directly or through others.
support::HashSet<ClipId> reachable_clips(const DependencyGraph& graph,
                                         const support::HashSet<ClipId>& starts);

// Every clip outside `excluded`, each after every clip it holds an instance of; clips without a
// relation come larger id first. `excluded` must cover every member of every cycle ("compile_order
// requires `excluded` to cover all cycle members").
std::vector<ClipId> compile_order(const DependencyGraph& graph,
                                  const support::HashSet<ClipId>& excluded);

// The longest chain of instances a clip may head: the build leaves out the clips whose chain is
// longer, and the document issues name them.
inline constexpr std::uint64_t max_instance_chain_depth = 256;

// The length of the longest chain of instances each clip heads: 1 for a clip that plays no clip
// of the graph, else 1 more than the longest of the clips it plays. Cycle members count for
// nothing and get no depth; a clip the document lacks counts for nothing either.
support::HashMap<ClipId, std::uint64_t> instance_chain_depths(const DependencyGraph& graph);

}  // namespace kalvo::document
