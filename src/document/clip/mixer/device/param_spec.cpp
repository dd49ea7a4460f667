/*
 * Builds and checks parameter declarations, clamps document values into a declaration's quantity,
 * and emits the graph nodes that turn a parameter stream into its engine value. `new_param_decl`
 * uses `clamp_to_quantity` to vet the default and `quantity_depth_bound` with
 * `check_starting_depth` to vet the modulation depth. It stops the program through
 * `support::fatal` at the first failed check. `emit_param_value` appends expressions to the
 * caller's FunctionBuilder through local helpers that push expressions, make F32 literals and
 * build one-lane element-wise operators.
 */
#include "src/document/clip/mixer/device/param_spec.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/document/clip/graph_emit.hpp"
#include "support/debug.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {
namespace {

using tindra::ExprId;

using emit::f32_stream_port;

tindra::ValueType f32_stream() {
    return {tindra::TypeTree::leaf(tindra::AtomType::primitive(tindra::PrimitiveType::F32)),
            tindra::Timing::Stream};
}

ExprId push(tindra::FunctionBuilder& builder, tindra::Expr expr) {
    // An id is the expression's position in `builder.exprs`, taken before the push, so ids stay
    // valid only while the vector is only appended to.
    const ExprId id{static_cast<std::uint32_t>(builder.exprs.size())};
    builder.exprs.push_back(std::move(expr));
    return id;
}

ExprId f32_literal(tindra::FunctionBuilder& builder, float value) {
    return push(builder, tindra::expr::Literal{tindra::ElementVec::from_values<float>({value})});
}

// An application over one-lane F32 streams.
ExprId apply(tindra::FunctionBuilder& builder, tindra::Operator op, std::vector<ExprId> args) {
    return push(builder, tindra::expr::Apply{std::move(args), std::move(op), 0});
}

// `Member` (Clamp, Mul, Add) over `inputs` one-lane F32 streams.
template <typename Member>
tindra::Operator element_wise_f32(std::size_t inputs) {
    // One input port per operand, plus a single output port, each a one-lane F32 stream.
    return Member{tindra::ElementWiseSignature{
        std::vector<tindra::AtomPortType>(inputs, f32_stream_port()), f32_stream_port()}};
}

}  // namespace

std::optional<DocumentValue> clamp_to_quantity(const Quantity& quantity, DocumentValue value) {
    if (const auto* choice = std::get_if<Quantity::Choice>(&quantity.value)) {
        const std::int32_t* index = value.as_integer();
        if (index == nullptr) return std::nullopt;
        // Worked in 64 bits so that `count - 1` on an empty list gives -1 rather than wrapping.
        // `last` is then 0, and an empty choice clamps any index to 0.
        const auto count = static_cast<std::int64_t>(choice->choices.size());
        const std::int64_t last = std::max<std::int64_t>(count - 1, 0);
        return DocumentValue::integer(
            static_cast<std::int32_t>(std::clamp<std::int64_t>(*index, 0, last)));
    }
    const auto& range = std::get<Quantity::Range>(quantity.value);
    const float* decimal = value.as_decimal();
    if (decimal == nullptr) return std::nullopt;
    // `fmax` returns `min` for a NaN operand, so NaN and -inf both land on `min`. When `min`
    // exceeds `max`, `fmin` yields `max`.
    return DocumentValue::decimal(std::fmin(range.max, std::fmax(range.min, *decimal)));
}

ParamSpec new_param_decl(std::string_view label, DocumentValue default_value, Quantity quantity) {
    ParamSpec spec{label, std::move(quantity), default_value, false};
    // The default must equal its own clamped form. An out-of-range number, a NaN (which clamps to
    // `min`) or a value of the wrong kind therefore all stop here.
    const std::optional<DocumentValue> clamped = clamp_to_quantity(spec.quantity, default_value);
    if (!clamped || !(*clamped == default_value))
        support::fatal("param `{}` declares the default {}, which it does not accept", label,
                       support::debug_text(default_value));
    const auto* range = std::get_if<Quantity::Range>(&spec.quantity.value);
    if (range == nullptr) return spec;
    // Written as a negated test so that a NaN `min` is also refused.
    if (range->logarithmic && !(range->min > 0.0f))
        support::fatal(
            "param `{}` takes the logarithm of its range {}..={}, which must stay above "
            "zero",
            label, number_text(range->min), number_text(range->max));
    const std::optional<DepthBound> bound = quantity_depth_bound(spec);
    if (!bound) support::fatal("a quantity always resolves a bound for its depth");
    check_starting_depth(label, range->starting_depth, *bound);
    return spec;
}

ParamSpec release_param_spec() {
    Quantity::Range range;
    range.unit = ParamUnit::Millisecond;
    range.min = 1.0f;
    range.max = 5000.0f;
    range.logarithmic = true;
    range.starting_depth = 1.0f;
    range.pair = std::array<float, 2>{1.0f, 80.0f};
    // The default 300 lies inside 1 to 5000 and the starting depth of 1 lies inside the derived
    // bound, so these checks pass.
    return new_param_decl("Release", DocumentValue::decimal(300.0f), Quantity{range});
}

ExprId emit_param_value(ParamConversion conversion, tindra::FunctionBuilder& builder, ExprId value,
                        ParamClampRange range, std::string_view name) {
    const ExprId min = f32_literal(builder, range.min);
    const ExprId max = f32_literal(builder, range.max);
    const ExprId clamp = apply(builder, element_wise_f32<tindra::op::Clamp>(3), {value, min, max});
    // The clamp is bound to a named variable, so every later step reads it through that variable.
    ExprId current =
        builder.bind_variable_owned(f32_stream(), clamp, fmt::format("{}_clamped", name));
    float scale = conversion.scale;
    if (conversion.logarithmic) {
        const ExprId ln =
            apply(builder, tindra::op::Log{tindra::UnaryFields{f32_stream_port()}}, {current});
        current = builder.bind_variable_owned(f32_stream(), ln, fmt::format("{}_ln", name));
        // Worked example for 440: ln gives about 6.0868, and times 1.442695 that is about 8.78,
        // which is log2(440).
        scale = scale * 1.442695f;  // × 1 / ln 2: the product below is scale × log2(value)
    }
    // An identity conversion ends at the clamped (or log) value; a linear gain with scale 1 and
    // offset 0 emits only the clamp.
    if (conversion.offset == 0.0f && scale == 1.0f) return current;
    const ExprId factor = f32_literal(builder, scale);
    const ExprId product = apply(builder, element_wise_f32<tindra::op::Mul>(2), {current, factor});
    // With no offset, the product itself is bound under the plain `name`, so no "_scaled" variable
    // appears.
    if (conversion.offset == 0.0f) return builder.bind_variable(f32_stream(), product, name);
    const ExprId scaled =
        builder.bind_variable_owned(f32_stream(), product, fmt::format("{}_scaled", name));
    const ExprId offset = f32_literal(builder, conversion.offset);
    const ExprId sum = apply(builder, element_wise_f32<tindra::op::Add>(2), {scaled, offset});
    return builder.bind_variable(f32_stream(), sum, name);
}

}  // namespace kalvo::document
