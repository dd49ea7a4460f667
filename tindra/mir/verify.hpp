// The verifier of the mid-level form: the invariants that lowering establishes and every pass
// keeps, checked over a whole function, with one readable text per violation (none for a sound
// function). Tests run it after lowering and after each pass.
//
// It checks:
//   - every id in range: values, memories, edge targets and the entry;
//   - every value defined at most once (function params, block params, instructions) and every
//     used value defined; the strict mode, for freshly lowered functions, asks for exactly once;
//   - in the blocks reachable from the entry, that every definition dominates its uses; an edge
//     argument (as every terminator operand) is a use at the end of its block;
//   - edge arguments against the target's parameters, and `Return` values against `results`, in
//     count and wire: element type, lanes and timing (a Primitive matches a one-lane Vector, as
//     a one-channel memory loads as a Primitive), structured events by their field lists;
//   - no reachable edge into an empty slot, a live entry, and (strict) an entry without
//     parameters or incoming edges;
//   - `Branch` conditions Uniform Bool, `Switch` scrutinees Uniform I32 with distinct I32 patterns.
//
// Walks over the graph use explicit stacks, so a function of any size is checked without deep
// recursion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tindra/mir/function.hpp"

namespace tindra {

enum class MirVerifyMode : std::uint8_t {
    // What every pass keeps: values defined at most once, unreachable code allowed to dangle.
    Relaxed = 0,
    // Freshly lowered: every value defined exactly once, the entry without parameters and
    // without incoming edges.
    Strict = 1,
};

// The violations, in a fixed order (blocks in increasing id, then the values).
std::vector<std::string> verify_mir_function(const MirFunction& function,
                                             MirVerifyMode mode = MirVerifyMode::Relaxed);

// Whether two wires carry the same values: equal field lists for structured events; for atoms
// the same timing, element type and lane count.
bool wires_match(const Wire& a, const Wire& b);

}  // namespace tindra
