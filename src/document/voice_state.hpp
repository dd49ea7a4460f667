// How many pipeline states a voice of each clip holds, worked out from the document alone, and
// the most that one voice may hold.
//
// A voice owns one pipeline state for its clip's function and, nested in it, one for every call
// that function makes, each holding the same again for its own calls: a clip that holds a clip
// twice holds two whole states of it, so shared clips multiply (N layers of two clips each
// holding both clips of the layer below give the top clip 2^N − 1 states). The build leaves out
// every clip whose voice would hold more than `max_voice_states`, the document issues name them,
// and preparing a voice never builds more, so the figure a document makes up stays bounded.
#pragma once

#include <cstdint>

#include "src/document/dependency.hpp"
#include "src/document/document.hpp"
#include "src/document/ids.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

// The most pipeline states one voice may hold. Realistic voices hold hundreds to some ten
// thousand (a song's timeline of a few hundred placements of small stacks, a choice of 500
// options, 40 levels of nesting), so the bound lies more than 25 times above them, while a full
// voice of stacks takes some 70 MB and a few tenths of a second to prepare.
inline constexpr std::uint64_t max_voice_states = 262'144;

// The states a voice of each clip holds, as the clip kinds build their functions: one of its own;
// for every instance it holds, the instance clip's states once per call of it (a loop plays its
// body in three slots, every other kind calls each instance once); and where a head is worked
// out while the voice plays, the states of the head functions: one call of its own head and one
// of each held instance's, each head function calling those of the instances it holds. Which
// heads are worked out while playing is taken wide (notes beginning before their body, or a
// timeline with placements off its start, whose tempo a modulation moves, and every clip holding
// such a clip), so the figure never falls below what the program builds. Clips on a cycle get no
// count and count for nothing, as does a clip the document lacks; counts saturate at the largest
// u64. Linear: each clip is counted once, after the clips it holds.
support::HashMap<ClipId, std::uint64_t> voice_state_counts(const Document& document,
                                                           const DependencyGraph& graph);

}  // namespace kalvo::document
