/*
 * Builds and checks modulation depth bounds. A bound is either stated on a range parameter or
 * derived from the range's span. A starting depth is checked against its bound, and `number_text`
 * formats the numbers in the stop messages.
 */
#include "src/document/clip/modulation/depth.hpp"

#include <cmath>
#include <variant>

#include "src/document/clip/mixer/device/param_spec.hpp"
#include "support/fatal.hpp"
#include "support/float_text.hpp"

namespace kalvo::document {

void debug_fmt(support::DebugFormatter& f, const DepthBound& bound) {
    f.record("DepthBound").field("lo", bound.lo).field("hi", bound.hi).finish();
}

std::string number_text(float value) {
    std::string text;
    support::append_plain_shortest(text, value);
    return text;
}

DepthBound span_depth_bound(float a, float b) {
    // The negated form also stops on a NaN end, since any comparison with NaN is false. For
    // example, -24..48 gives a span of 72 and a bound of -72..72.
    if (!(a <= b))
        support::fatal("a depth bound derives from an ordered span, not {}..={}", number_text(a),
                       number_text(b));
    const float span = b - a;
    return {-span, span};
}

void check_starting_depth(std::string_view label, float starting_depth, DepthBound bound) {
    // Written as a negation so that a NaN depth fails the check too.
    if (!(bound.lo <= starting_depth && starting_depth <= bound.hi))
        support::fatal(
            "`{}` starts its modulation depth at {}, outside the bound {}..={} it offers", label,
            number_text(starting_depth), number_text(bound.lo), number_text(bound.hi));
}

std::optional<DepthBound> quantity_depth_bound(const ParamSpec& spec) {
    const auto* range = std::get_if<Quantity::Range>(&spec.quantity.value);
    if (range == nullptr) return std::nullopt;
    // A stated bound is returned as is, without being derived from the span.
    if (range->depth_bound) return range->depth_bound;
    // The span is counted in octaves. For example, 20..20000 gives log2(1000) ≈ 9.966, so the
    // bound is ±9.966.
    if (range->logarithmic) return span_depth_bound(::log2f(range->min), ::log2f(range->max));
    return span_depth_bound(range->min, range->max);
}

}  // namespace kalvo::document
