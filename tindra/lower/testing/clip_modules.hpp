// Generated modules of clip-shaped functions, for the optimiser's benchmark and tests. Function
// i (ids 0, 1, …) has the clip inputs "body_dist", "trigger_key", "instance_key", "tempo" and two
// of its own ("gain", "mode"), outputs the tail (Stream F32) and the stage (Uniform I32), a
// memory, an `If`, a `Switch` and a bounded `While`, a few dozen applications with foldable
// literals, identity and absorbing arguments, an event, and from function 1 on a keyed and a
// segmented call into function i − 1, so calls nest. The seed varies the literals.
#pragma once

#include <cstdint>

#include "tindra/hir/hir.hpp"

namespace tindra::testing {

HirModule clip_module(std::uint64_t functions, std::uint64_t seed);

}  // namespace tindra::testing
