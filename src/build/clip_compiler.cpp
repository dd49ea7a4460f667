#include "src/build/clip_compiler.hpp"

#include <variant>

#include "src/document/clip/graph_emit.hpp"
#include "src/ops/position.hpp"
#include "support/float_narrow.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using tindra::PrimitiveType;
using tindra::Timing;

tindra::ValueType f64_stream() { return emit::leaf(PrimitiveType::F64, Timing::Stream); }

// The own head in frames as an F32 stream.
ExprId own_head_frames(ClipCompileContext& context) {
    FunctionBuilder& builder = context.builder;
    if (const auto* fixed = std::get_if<HeadDuration::Constant>(&context.own_head.value)) {
        const tindra::AtomPortType uniform = emit::port(PrimitiveType::F32, Timing::Uniform);
        const ExprId seconds = emit::f32_literal(builder, support::f32_rounded_up(fixed->seconds));
        const ExprId frames =
            emit::apply(builder, emit::element_wise<tindra::op::Mul>(2, uniform),
                        {seconds, emit::sample_rate(builder)});
        const ExprId block =
            builder.bind_variable(emit::f32_uniform(), frames, "own_head_dur_block");
        return emit::to_stream(builder, block);
    }
    if (const auto* function = std::get_if<HeadDuration::Function>(&context.own_head.value)) {
        const tindra::AtomPortType stream = emit::port(PrimitiveType::F32, Timing::Stream);
        const ExprId negated = builder.bind_variable(
            emit::f32_stream(),
            emit::apply(builder, tindra::op::Negate{stream}, {context.body_dist}),
            "own_neg_distance");
        std::vector<ExprId> args{negated, context.trigger_key, context.instance_key, context.tempo};
        const std::vector<ExprId> inputs = clip_input_variables(context);
        for (const std::uint64_t position : function->inputs) {
            if (position >= inputs.size()) support::fatal("no entry found for key");
            args.push_back(inputs[position]);
        }
        const ExprId call = emit::push(
            builder, tindra::expr::Call{function->function, std::move(args), std::nullopt,
                                        tindra::LabelList{}, 0});
        const ExprId seconds = builder.bind_variable(emit::f32_stream(), call, "own_head_seconds");
        return emit::apply(builder, emit::element_wise<tindra::op::Mul>(2, stream),
                           {seconds, emit::sample_rate(builder)});
    }
    return emit::f32_literal(builder, 0.0f);
}

}  // namespace

std::string item_variable_name(const std::optional<std::string>& name, std::string_view prefix,
                               const support::Uuid& id) {
    if (name) return support::to_snake_case(*name);
    std::string text(prefix);
    support::append_uuid_text(text, id);
    return support::to_snake_case(text);
}

ExprId clip_position(ClipCompileContext& context) {
    if (context.position) return *context.position;
    FunctionBuilder& builder = context.builder;
    const ExprId head = builder.bind_variable(emit::f32_stream(), own_head_frames(context),
                                              "own_head_dur");
    const ExprId position = emit::apply(builder, ops::position_operator(),
                                        {context.body_dist, head},
                                        document::clip_state_key(context.clip_key));
    context.position = builder.bind_variable(f64_stream(), position, "position");
    return *context.position;
}

std::vector<ExprId> clip_input_variables(const ClipCompileContext& context) {
    if (!context.inputs_bound)
        support::fatal("the own head duration routes the clip's inputs, which compile_patch binds first");
    std::vector<ExprId> variables;
    variables.reserve(context.clip->input_order.size());
    for (const document::ClipInputId& input : context.clip->input_order)
        variables.push_back(entry_of(context.input_variables, input));
    return variables;
}

ExprId bind_live_param(FunctionBuilder& builder, std::uint64_t slot) {
    const ExprId read = emit::push(builder, tindra::expr::Param{slot});
    return builder.bind_variable_owned(emit::f32_stream(), emit::to_stream(builder, read),
                                       "slot_" + std::to_string(slot));
}

}  // namespace kalvo::build
