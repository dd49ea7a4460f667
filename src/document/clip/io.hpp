// What the inputs and outputs of a clip take and give: input declarations with their modulation
// depths, and output declarations.
//
// An input declaration comes from an input a clip declares itself (`input_decl_from_stored`),
// from a clip kind (a notes clip's "bpm", a loop's "condition" …) or from the tempo context.
// Every constructor of a numeric declaration ends with its check. The checks stop the program:
// they guard declarations the program builds itself; stored values outside a range are the
// document issues' business.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "src/document/clip.hpp"
#include "src/document/clip/modulation/depth.hpp"
#include "src/document/data_type.hpp"
#include "src/document/value.hpp"

namespace kalvo::document {

// The largest magnitude an integer input may have: 2^24, up to which an integer survives the
// engine's f32 arithmetic exactly.
inline constexpr std::int32_t integer_input_limit = 16'777'216;

// How far a modulation may swing an input.
struct DepthMode {
    struct None {
        bool operator==(const None&) const = default;
    };
    // ±(max − min).
    struct FromSpan {
        bool operator==(const FromSpan&) const = default;
    };
    struct Stated {
        DepthBound bound;
        bool operator==(const Stated&) const = default;
    };
    std::variant<None, FromSpan, Stated> value;
    bool operator==(const DepthMode&) const = default;
};

struct BoolInputDecl {
    std::string label;
    bool default_value = false;
    bool operator==(const BoolInputDecl&) const = default;
};

struct IntegerInputDecl {
    std::string label;
    std::optional<std::int32_t> min;
    std::optional<std::int32_t> max;
    std::int32_t default_value = 0;
    float starting_depth = 0.0f;
    DepthMode depth;
    bool operator==(const IntegerInputDecl&) const = default;
};

struct DecimalInputDecl {
    std::string label;
    std::optional<float> min;
    std::optional<float> max;
    float default_value = 0.0f;
    float starting_depth = 0.0f;
    DepthMode depth;
    // A pair of values some declarations carry along (as device parameters do); nothing here
    // reads them.
    std::optional<std::array<float, 2>> pair;
    bool operator==(const DecimalInputDecl&) const = default;
};

struct InputDecl {
    std::variant<BoolInputDecl, IntegerInputDecl, DecimalInputDecl> value;

    ValueKind kind() const { return static_cast<ValueKind>(value.index()); }
    const std::string& label() const;
    bool operator==(const InputDecl&) const = default;
};

// What an output gives: its label and data type.
struct OutputDecl {
    std::string label;
    DataType data_type = DataType::MonoAudio;
    bool operator==(const OutputDecl&) const = default;
};

// The range: `min` the smaller and `max` the larger of a and b, each first checked to lie within
// ±2^24 ("input `{}` declares {}, beyond the ±{} an integer holds exactly at runtime", naming the
// end); then the check.
IntegerInputDecl with_range(IntegerInputDecl decl, std::int32_t a, std::int32_t b);
DecimalInputDecl with_range(DecimalInputDecl decl, float a, float b);

// The depth bound stated outright as lo ..= hi.
IntegerInputDecl modulated_within(IntegerInputDecl decl, float lo, float hi);
DecimalInputDecl modulated_within(DecimalInputDecl decl, float lo, float hi);

// The depth bound derived from the declared range, modulations starting at `starting_depth`. A
// declaration without a range stops ("input `{}` derives its modulation depth bound from a range
// it has not declared yet; call `with_range` first, or `modulated_within` to state the bound
// outright").
IntegerInputDecl derive_depth_from_span(IntegerInputDecl decl, float starting_depth);
DecimalInputDecl derive_depth_from_span(DecimalInputDecl decl, float starting_depth);

// The declaration after its depth checks: a bound derived from the span needs both ends ("input
// `{}` derives its modulation depth bound from a span it no longer declares; use
// `modulated_within` to state the bound outright") in order, and the starting depth must lie
// within the bound.
IntegerInputDecl check_integer_input_decl(IntegerInputDecl decl);
DecimalInputDecl check_decimal_input_decl(DecimalInputDecl decl);

// The bound a modulation depth must lie within; none without a depth mode.
std::optional<DepthBound> input_depth_bound(const IntegerInputDecl& decl);
std::optional<DepthBound> input_depth_bound(const DecimalInputDecl& decl);

// The declaration of an input a clip declares: labelled by its name ("Input" without one), its
// range in order, modulations starting at depth 0 within ±(max − min). A decimal input whose
// ends or span are not finite (only documents built in code hold one: reading refuses it) keeps
// its ends and default as stored, without a depth bound.
InputDecl input_decl_from_stored(const ClipInput& input);

// The tempo input of the notes and timeline kinds: "BPM", 20 to 999, default 120, modulations
// starting at 30 within ±979.
InputDecl bpm_input_decl();

}  // namespace kalvo::document
