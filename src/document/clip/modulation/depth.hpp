// Modulation depth bounds: how far a modulation may swing a device parameter or an input.
//
// A bound is stated outright or derived from a span: −(b − a) ..= (b − a) for the span a .. b
// (in octaves for a logarithmic parameter). The checks here stop the program: they guard the
// declarations the program builds itself, never values from a document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/debug.hpp"

namespace kalvo::document {

struct ParamSpec;

// The inclusive range lo ..= hi in which a modulation depth must lie.
struct DepthBound {
    float lo = 0.0f;
    float hi = 0.0f;
    bool operator==(const DepthBound&) const = default;
};

// DepthBound { lo: -72.0, hi: 72.0 }.
void debug_fmt(support::DebugFormatter& f, const DepthBound& bound);

// A plain number in messages: the shortest text that reads back to the same float, without an
// exponent or a forced fraction ("20", "-9.965784").
std::string number_text(float value);

// The bound ±(b − a) of the span a .. b; a span whose ends are not ordered (a NaN end) stops
// with "a depth bound derives from an ordered span, not {}..={}".
DepthBound span_depth_bound(float a, float b);

// Stops unless lo ≤ `starting_depth` ≤ hi: "`{}` starts its modulation depth at {}, outside the
// bound {}..={} it offers" (label, depth, lo, hi).
void check_starting_depth(std::string_view label, float starting_depth, DepthBound bound);

// None for a choice; a range's stated bound, or the bound of its span (log2 of its ends when
// logarithmic).
std::optional<DepthBound> quantity_depth_bound(const ParamSpec& spec);

}  // namespace kalvo::document
