// Device parameter declarations: what a parameter of a mixer device is called, what it takes (a
// choice among named options, or a decimal range with a unit), its default, how far a modulation
// may swing it, and how its document value becomes the value its device's operator receives.
//
// Declarations are plain values over constant texts: building one allocates nothing. The
// device tables (device_params.hpp) build theirs with `new_param_decl` on every lookup, which
// stops the program when a table is inconsistent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "src/document/clip/modulation/depth.hpp"
#include "src/document/value.hpp"
#include "tindra/hir/builder.hpp"

namespace kalvo::document {

// The unit of a decimal parameter, by code.
enum class ParamUnit : std::uint8_t {
    Decibel = 0,
    Hertz = 1,
    Millisecond = 2,
    Percent = 3,
    Semitone = 4,
    Text = 5,         // a unit given as text ("bits", "Q")
    Compression = 6,  // the compressor's compression amount
};

struct Quantity {
    // Integer option indices 0 .. count − 1; no unit, no depth bound, no conversion.
    struct Choice {
        std::span<const std::string_view> choices;
    };
    // Decimal values from `min` to `max`. Engine value = value × scale + offset, taken of log2 of
    // the value when `logarithmic`.
    struct Range {
        ParamUnit unit = ParamUnit::Decibel;
        std::string_view unit_text;  // the text of a `Text` unit
        float min = 0.0f;
        float max = 0.0f;
        bool logarithmic = false;
        float scale = 1.0f;
        float offset = 0.0f;
        // Where a new modulation's depth starts, in the parameter's units (octaves when
        // logarithmic).
        float starting_depth = 0.0f;
        // Absent: derived from the span.
        std::optional<DepthBound> depth_bound;
        // A pair of values the tables carry along; nothing here reads them.
        std::optional<std::array<float, 2>> pair;
    };
    std::variant<Choice, Range> value;
};

struct ParamSpec {
    std::string_view label;
    Quantity quantity;
    DocumentValue default_value;
    bool primary = false;  // set by a device table for its kind's main parameter
};

// The declaration, with `primary` false, after its checks, in this order: the default survives
// clamping unchanged ("param `{}` declares the default {}, which it does not accept"); a choice
// is done; a logarithmic range stays above zero ("param `{}` takes the logarithm of its range
// {}, which must stay above zero"); the starting depth lies within the depth bound.
ParamSpec new_param_decl(std::string_view label, DocumentValue default_value, Quantity quantity);

// The value brought into the quantity: a choice takes only an Integer, clamped to 0 ..
// max(count − 1, 0); a range only a Decimal, clamped to min(max, max(min, v)) (a NaN lands on
// min). Another kind gives none.
std::optional<DocumentValue> clamp_to_quantity(const Quantity& quantity, DocumentValue value);

// The subtractive synthesiser's amplitude release: "Release", 1 to 5000 ms, logarithmic,
// default 300, starting depth 1 within the derived bound.
ParamSpec release_param_spec();

// How a parameter value becomes its engine value.
struct ParamConversion {
    bool logarithmic = false;
    float scale = 1.0f;
    float offset = 0.0f;
};

struct ParamClampRange {
    float min = 0.0f;
    float max = 0.0f;
};

// Appends the nodes that turn `value` (an F32 stream) into its engine value and returns the
// result: "{name}_clamped" = Clamp(value, min, max); when logarithmic "{name}_ln" = Log of it, the
// scale multiplied by 1.442695 (1 / ln 2); then the current value itself when the offset is 0 and
// the scale exactly 1, else `name` = current × scale, or with an offset "{name}_scaled" =
// current × scale and `name` = scaled + offset. Every value is a one-lane F32 stream.
tindra::ExprId emit_param_value(ParamConversion conversion, tindra::FunctionBuilder& builder,
                                tindra::ExprId value, ParamClampRange range, std::string_view name);

}  // namespace kalvo::document
