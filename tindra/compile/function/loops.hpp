// The loops of a function as the machine sees them: every jump into a loop's header marked, so
// that the machine can give back the memory of the loop's passes but for what the header's
// parameters carry into the next one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tindra/compile/function/context.hpp"

namespace tindra {

// The natural loops of the blocks laid out in `order` (a reverse postorder): per block, the depth
// of the loop it heads, none for a block that heads no loop. A header's loop is the header and
// every block that reaches an edge back to it without passing it; a loop's depth is the number of
// other loops it lies in. All none when an edge goes back to a block that does not dominate its
// source (a cycle entered at two blocks): such a function has no loops for the machine, which
// then keeps every pass's memory, as for stages made by hand.
std::vector<std::optional<std::uint64_t>> loop_depths(const MirFunction& function,
                                                      std::span<const BlockId> order);

// Once the targets are patched: marks every `Jump` to the first stage of a loop header (the
// context's `loop_depths`) as entering the loop (a jump forward) or coming back to it (a jump to a
// stage at or before its own, carrying the registers of the header's parameters), and sets
// `loop_depth` to one more than the deepest loop's depth (0 without loops).
void mark_loop_jumps(FunctionCompiler& context, std::uint64_t& loop_depth);

}  // namespace tindra
