/*
 * Builds the graph expressions for a clip's modulators in a FunctionBuilder. compile_modulators
 * walks the clip's modulator order and handles each modulator in one of two ways. An LFO chains
 * compile_lfo_phase into compile_lfo_shape, driven by the clip's position and a rate that is a
 * literal or a live parameter. Any other modulator is compile_random's hashed draw over the
 * trigger and instance keys. Each result is stored as that modulator's modulation and base value;
 * the replicas rebuild the same chains from another builder's own inputs, and modulator_range
 * gives the bounds these chains produce.
 */
#include "src/build/modulators.hpp"

#include <string>
#include <variant>

#include "src/document/clip/graph_emit.hpp"
#include "support/fatal.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ClipModulator;
using tindra::PrimitiveType;
using tindra::Timing;

// Every intermediate of the LFO chain is F64; only the final binding in compile_lfo_shape narrows
// to F32.
tindra::ValueType f64(Timing timing) { return emit::leaf(PrimitiveType::F64, timing); }
tindra::AtomPortType f64_port(Timing timing) { return emit::port(PrimitiveType::F64, timing); }

ExprId f64_literal(FunctionBuilder& builder, double value) {
    return emit::literal<double>(builder, value);
}

}  // namespace

// Rate and sample rate become F64 uniforms, their quotient is cycles per sample, and position
// times that quotient is the phase in cycles. Example: 1 Hz at 48,000 Hz gives 1/48,000, so frame
// 12,000 has phase 0.25. A rate of 0 keeps the phase at 0. Each call binds its own four variables;
// only position is shared.
ExprId compile_lfo_phase(FunctionBuilder& builder, ExprId position, ExprId rate) {
    const tindra::AtomType f64_atom = emit::atom(PrimitiveType::F64);
    const ExprId rate_f64 = builder.bind_variable(f64(Timing::Uniform),
                                                  emit::cast(builder, f64_atom, rate),
                                                  "lfo_rate_f64");
    const ExprId sample_rate_f64 = builder.bind_variable(
        f64(Timing::Uniform), emit::cast(builder, f64_atom, emit::sample_rate(builder)),
        "sample_rate_f64");
    const ExprId per_sample = builder.bind_variable(
        f64(Timing::Uniform),
        emit::apply(builder, emit::element_wise<tindra::op::Div>(2, f64_port(Timing::Uniform)),
                    {rate_f64, sample_rate_f64}),
        "lfo_cycles_per_sample");
    // A stream times a one-lane uniform: the product takes the stream's timing.
    const tindra::Operator mul = tindra::op::Mul{tindra::ElementWiseSignature{
        {f64_port(Timing::Stream), f64_port(Timing::Uniform)}, f64_port(Timing::Stream)}};
    return builder.bind_variable(f64(Timing::Stream),
                                 emit::apply(builder, mul, {position, per_sample}), "lfo_phase");
}

// Sin and Cos take the phase in cycles; the test compares them with sin and cos of 2π·phase. The
// unipolar (1 − cos)/2 is 0 at phase 0, 1 at phase 0.5 and 0 again at phase 1, so both shapes
// start at 0.
ExprId compile_lfo_shape(FunctionBuilder& builder, ExprId phase, bool bipolar,
                         std::string_view name) {
    const tindra::AtomPortType stream = f64_port(Timing::Stream);
    ExprId shape;
    if (bipolar) {
        shape = builder.bind_variable(f64(Timing::Stream),
                                      emit::apply(builder, tindra::op::Sin{stream}, {phase}),
                                      "lfo_sin_f64");
    } else {
        const ExprId cosine = builder.bind_variable(
            f64(Timing::Stream), emit::apply(builder, tindra::op::Cos{stream}, {phase}),
            "lfo_cos_f64");
        const ExprId rise = builder.bind_variable(
            f64(Timing::Stream),
            emit::apply(builder, emit::element_wise<tindra::op::Sub>(2, stream),
                        {f64_literal(builder, 1.0), cosine}),
            "lfo_rise_f64");
        shape = builder.bind_variable(
            f64(Timing::Stream),
            emit::apply(builder, emit::element_wise<tindra::op::Mul>(2, stream),
                        {rise, f64_literal(builder, 0.5)}),
            "lfo_unipolar_f64");
    }
    return builder.bind_variable(emit::f32_stream(),
                                 emit::cast(builder, emit::atom(PrimitiveType::F32), shape), name);
}

// The draw depends only on the seed and the two key values, so modulators with equal seeds give
// identical streams for one voice. The trailing 2 is the input count and matches the two keys
// passed in.
ExprId compile_random(FunctionBuilder& builder, const ClipModulator::Random& random,
                      ExprId trigger_key, ExprId instance_key, std::string_view name) {
    const tindra::Operator draw = tindra::op::HashFloatUniform{
        {random.seed, random.bipolar ? -1.0f : 0.0f, random_upper_bound, 2}};
    return builder.bind_variable(emit::f32_stream(),
                                 emit::apply(builder, draw, {trigger_key, instance_key}), name);
}

void compile_modulators(ClipCompileContext& context) {
    const document::Clip& clip = *context.clip;
    for (const document::ModulatorId id : clip.modulator_order) {
        const ClipModulator& modulator = entry_of(clip.modulators, id);
        const std::string name = item_variable_name(modulator.name, "modulator_", id.uuid);
        ExprId value;
        if (const auto* lfo = std::get_if<ClipModulator::Lfo>(&modulator.content)) {
            ExprId rate;
            // When baking, the stored frequency becomes an F32 literal and no slot is registered.
            // When live, the registry gives a slot for (clip, modulator, "frequency"), the stored
            // frequency becomes its default, and the slot is recorded so later steps can find it.
            if (context.bake_parameters) {
                rate = emit::f32_literal(context.builder, lfo->frequency);
            } else {
                const auto frequency = document::ModulatorParamId::literal("frequency");
                const std::uint64_t slot =
                    context.registry->modulator_param_slot(context.clip_key, id, frequency);
                context.live_params.push_back({slot, tindra::ScalarValue::of(lfo->frequency)});
                context.modulator_param_slots.insert_or_assign(
                    ModulatorSlotKey{context.clip_key, id, frequency}, slot);
                rate = emit::push(context.builder, tindra::expr::Param{slot});
            }
            const ExprId phase = compile_lfo_phase(context.builder, clip_position(context), rate);
            value = compile_lfo_shape(context.builder, phase, lfo->bipolar, name);
        } else {
            value = compile_random(context.builder, std::get<ClipModulator::Random>(modulator.content),
                                   context.trigger_key, context.instance_key, name);
        }
        // Both maps keep the last value written per source.
        const document::SourceRef source{document::SourceRef::Modulator{id}};
        context.modulation_values.insert_or_assign(source, value);
        context.base_values.insert_or_assign(source, value);
    }
}

// The first call with an empty optional binds "position" from pos and stores it there, so replicas
// sharing the optional share one cast. The rate is always a literal of the stored frequency; no
// live parameter is read.
ExprId lfo_replica(FunctionBuilder& builder, const ClipModulator::Lfo& lfo, ExprId pos,
                   std::optional<ExprId>& position) {
    if (!position) {
        position = builder.bind_variable(
            f64(Timing::Stream), emit::cast(builder, emit::atom(PrimitiveType::F64), pos),
            "position");
    }
    const ExprId phase =
        compile_lfo_phase(builder, *position, emit::f32_literal(builder, lfo.frequency));
    return compile_lfo_shape(builder, phase, lfo.bipolar, "lfo_replica");
}

// Same operator as compile_random, so with equal keys it reproduces the clip's draw.
ExprId random_replica(FunctionBuilder& builder, const ClipModulator::Random& random,
                      ExprId trigger_key, ExprId instance_key) {
    return compile_random(builder, random, trigger_key, instance_key, "random_replica");
}

// An LFO reaches exactly 1. A random draw stays below random_upper_bound, which is still reported
// as the top of the range.
document::ValueRange modulator_range(const ClipModulator& modulator) {
    const bool bipolar = std::visit([](const auto& content) { return content.bipolar; },
                                    modulator.content);
    const double lo = bipolar ? -1.0 : 0.0;
    if (std::holds_alternative<ClipModulator::Lfo>(modulator.content)) return {lo, 1.0};
    return {lo, static_cast<double>(random_upper_bound)};
}

}  // namespace kalvo::build
