/*
 * Builds and checks the input declarations that clips expose. A declaration's modulation depth
 * bound is stated (modulated_within), derived from its min..max span (derive_depth_from_span), or
 * absent. with_range and the check functions test the starting depth against that bound whenever
 * one exists. input_decl_from_stored turns a stored clip input into a declaration, and
 * bpm_input_decl builds the tempo input. Every failed check stops through support::fatal.
 */
#include "src/document/clip/io.hpp"

#include <cmath>
#include <utility>

#include "support/fatal.hpp"

namespace kalvo::document {
namespace {

// Both ends are inclusive: ±integer_input_limit itself is accepted.
void check_integer_limit(std::string_view label, std::int32_t value) {
    if (value < -integer_input_limit || value > integer_input_limit)
        support::fatal("input `{}` declares {}, beyond the ±{} an integer holds exactly at runtime",
                       label, value, integer_input_limit);
}

template <typename Decl>
Decl derived_from_span(Decl decl, float starting_depth) {
    // Only a declaration with neither end set stops here; the starting depth is not checked yet,
    // so the caller checks it afterwards, as bpm_input_decl does.
    if (!decl.min && !decl.max)
        support::fatal(
            "input `{}` derives its modulation depth bound from a range it has not "
            "declared yet; call `with_range` first, or `modulated_within` to state the "
            "bound outright",
            decl.label);
    decl.depth = DepthMode{DepthMode::FromSpan{}};
    decl.starting_depth = starting_depth;
    return decl;
}

template <typename Decl>
std::optional<DepthBound> depth_bound_of(const Decl& decl) {
    // A derived bound is recomputed from the current min and max on each call, so a later
    // with_range changes it; both ends must be set by then.
    if (const auto* stated = std::get_if<DepthMode::Stated>(&decl.depth.value))
        return stated->bound;
    if (std::holds_alternative<DepthMode::None>(decl.depth.value)) return std::nullopt;
    if (!decl.min || !decl.max)
        support::fatal(
            "input `{}` derives its modulation depth bound from a span it no longer "
            "declares; use `modulated_within` to state the bound outright",
            decl.label);
    return span_depth_bound(static_cast<float>(*decl.min), static_cast<float>(*decl.max));
}

template <typename Decl>
Decl checked(Decl decl) {
    // A declaration without a depth bound passes with no starting-depth check.
    if (const std::optional<DepthBound> bound = depth_bound_of(decl))
        check_starting_depth(decl.label, decl.starting_depth, *bound);
    return decl;
}

template <typename Decl>
Decl stated(Decl decl, float lo, float hi) {
    // Replaces whatever depth mode was set and leaves starting_depth as it is, without checking
    // it.
    decl.depth = DepthMode{DepthMode::Stated{DepthBound{lo, hi}}};
    return decl;
}

}  // namespace

const std::string& InputDecl::label() const {
    return std::visit([](const auto& decl) -> const std::string& { return decl.label; }, value);
}

// Both ends are checked against the integer limit before ordering; reversed ends are swapped, so
// (5, −3) gives min −3 and max 5.
IntegerInputDecl with_range(IntegerInputDecl decl, std::int32_t a, std::int32_t b) {
    check_integer_limit(decl.label, a);
    check_integer_limit(decl.label, b);
    decl.min = std::min(a, b);
    decl.max = std::max(a, b);
    return check_integer_input_decl(std::move(decl));
}

DecimalInputDecl with_range(DecimalInputDecl decl, float a, float b) {
    // When a <= b is false the ends are swapped, so (1.5, 0.5) gives 0.5..1.5.
    const bool ordered = a <= b;
    decl.min = ordered ? a : b;
    decl.max = ordered ? b : a;
    return check_decimal_input_decl(std::move(decl));
}

IntegerInputDecl modulated_within(IntegerInputDecl decl, float lo, float hi) {
    return stated(std::move(decl), lo, hi);
}
DecimalInputDecl modulated_within(DecimalInputDecl decl, float lo, float hi) {
    return stated(std::move(decl), lo, hi);
}

IntegerInputDecl derive_depth_from_span(IntegerInputDecl decl, float starting_depth) {
    return derived_from_span(std::move(decl), starting_depth);
}
DecimalInputDecl derive_depth_from_span(DecimalInputDecl decl, float starting_depth) {
    return derived_from_span(std::move(decl), starting_depth);
}

IntegerInputDecl check_integer_input_decl(IntegerInputDecl decl) {
    return checked(std::move(decl));
}
DecimalInputDecl check_decimal_input_decl(DecimalInputDecl decl) {
    return checked(std::move(decl));
}

std::optional<DepthBound> input_depth_bound(const IntegerInputDecl& decl) {
    return depth_bound_of(decl);
}
std::optional<DepthBound> input_depth_bound(const DecimalInputDecl& decl) {
    return depth_bound_of(decl);
}

InputDecl input_decl_from_stored(const ClipInput& input) {
    // A stored input without a name gets the label "Input".
    std::string label = input.name.value_or("Input");
    if (const auto* on_off = std::get_if<ClipInput::Bool>(&input.kind))
        return {BoolInputDecl{std::move(label), on_off->default_value}};

    if (const auto* whole = std::get_if<ClipInput::Integer>(&input.kind)) {
        check_integer_limit(label, whole->default_value);
        IntegerInputDecl decl;
        decl.label = std::move(label);
        decl.default_value = whole->default_value;
        // with_range puts a reversed stored range in order and also stops on an end past the
        // integer limit.
        decl = with_range(std::move(decl), whole->min, whole->max);
        const float span = static_cast<float>(*decl.max) - static_cast<float>(*decl.min);
        // A starting depth of 0 lies inside the ±span bound set next, since span ≥ 0 after
        // ordering; a range of 0..10, for example, gives a bound of −10..10.
        decl.starting_depth = 0.0f;
        decl = modulated_within(std::move(decl), -span, span);
        return {check_integer_input_decl(std::move(decl))};
    }

    const auto& decimal = std::get<ClipInput::Decimal>(input.kind);
    const bool ordered = decimal.min <= decimal.max;
    const float min = ordered ? decimal.min : decimal.max;
    const float max = ordered ? decimal.max : decimal.min;
    const float span = max - min;
    // Reading refuses such ends; a document built in code may hold them, and gets a declaration
    // without a depth bound rather than a stop (the document issues warn of it).
    DecimalInputDecl decl;
    decl.label = std::move(label);
    decl.default_value = decimal.default_value;
    if (!std::isfinite(decimal.min) || !std::isfinite(decimal.max) || !std::isfinite(span)) {
        decl.min = decimal.min;
        decl.max = decimal.max;
        return {std::move(decl)};
    }
    decl.min = min;
    decl.max = max;
    // This check runs before any depth is stated, against the declaration's default depth mode.
    decl = check_decimal_input_decl(std::move(decl));
    decl.starting_depth = 0.0f;
    decl = modulated_within(std::move(decl), -span, span);
    return {check_decimal_input_decl(std::move(decl))};
}

// A min of 20 and a max of 999 give a derived depth bound over a span of 979, and the last check
// tests the starting depth of 30 against it.
InputDecl bpm_input_decl() {
    DecimalInputDecl decl;
    decl.label = "BPM";
    decl.min = 20.0f;
    decl.max = 999.0f;
    decl.default_value = 120.0f;
    decl = check_decimal_input_decl(std::move(decl));
    decl.pair = std::array<float, 2>{1.0f, 2.0f};
    decl = derive_depth_from_span(std::move(decl), 30.0f);
    return {check_decimal_input_decl(std::move(decl))};
}

}  // namespace kalvo::document
