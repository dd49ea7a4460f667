/*
 * Translates mid-level operands into pipeline operands for the function being compiled. Constants
 * route through `compile_constant`, which picks an inline literal, a splatted stream constant, or
 * an entry in the context's interned `constants` list. Value operands only resolve after an
 * earlier instruction has recorded them in `value_operands`. `operand_is_unit` answers from types
 * alone and compiles nothing.
 */
#include "tindra/compile/function/operand.hpp"

#include "support/fatal.hpp"
#include "tindra/program/stage_operands.hpp"

namespace tindra {
namespace {


[[noreturn, gnu::cold]] void fail_undeclared_parameter() {
    support::fatal("typecheck should have rejected undeclared parameter");
}

}  // namespace

std::expected<Operand, OperandError> compile_operand(FunctionCompiler& context,
                                                     const MirOperand& operand) {
    switch (operand.kind()) {
        case MirOperandKind::Literal: {
            const auto& literal = *operand.get_if<mir_operand::Literal>();
            // Any timing other than Uniform, whether Stream or Event, is read as a stream
            // constant.
            return compile_constant(context, element_vec_clone(literal.value),
                                    literal.timing != Timing::Uniform);
        }
        case MirOperandKind::Value: {
            const ValueId id = operand.get_if<mir_operand::Value>()->id;
            if (id.value < context.value_operands.size() && context.value_operands[id.value]) {
                return operand_clone(*context.value_operands[id.value]);
            }
            // `in_range` tells an in-range value not yet defined apart from an id outside the
            // function's values.
            return std::unexpected(OperandError{id, id.value < context.function.values.size()});
        }
        case MirOperandKind::SegmentLength: return operand::SegmentLength{};
        case MirOperandKind::SampleRate: {
            const Timing timing = operand.get_if<mir_operand::SampleRate>()->timing;
            // The sample rate is a one-channel F32 constant, so a Stream-timed one becomes `stream
            // F32(rate) x1`.
            return compile_constant(
                context, ElementVec::from_values<float>({context.environment.options.sample_rate}),
                timing != Timing::Uniform);
        }
        case MirOperandKind::Parameter: {
            const ParamKey key = operand.get_if<mir_operand::Parameter>()->key;
            const auto it = context.environment.param_index.find(key);
            if (it == context.environment.param_index.end()) fail_undeclared_parameter();
            // The operand carries the parameter's index from `param_index`, not its key.
            return operand::Parameter{it->second};
        }
        case MirOperandKind::EmptyEvent:
            return operand::EmptyEvent{operand.get_if<mir_operand::EmptyEvent>()->ty};
    }
    // Reached only for a kind outside the enumeration.
    support::fatal("internal error: entered unreachable code: operand kind {}",
                   static_cast<int>(operand.kind()));
}

Operand compile_constant(FunctionCompiler& context, ElementVec values, bool stream) {
    if (!stream) return operand::Literal{std::move(values)};
    const std::uint64_t channels = values.length();
    // Taken when every element is bit-identical; an empty vector has no splat value and falls
    // through to interning.
    if (const std::optional<ScalarValue> value = element_vec_splat_value(values)) {
        if (channels > max_channels) {
            support::fatal("a stream constant of more than u16::MAX channels has no element type");
        }
        return operand::StreamConstant{*value, static_cast<std::uint16_t>(channels)};
    }
    std::vector<ConstantEntry>& constants = context.constants;
    // Linear scan by bit-equality, so -0.0 and 0.0 are distinct entries while a NaN matches
    // itself.
    for (std::uint64_t i = 0; i < constants.size(); ++i) {
        if (element_vec_eq(constants[i].values, values)) return operand::ConstantRef{i};
    }
    if (channels > max_channels) {
        support::fatal("a stream broadcast of more than u16::MAX channels has no element type");
    }
    const std::uint64_t frame_count = context.environment.options.max_block_size;
    // Materialises `max_block_size` frames. For example, [1, 2] with a block size of 3 gives [1,
    // 2, 1, 2, 1, 2].
    ElementVec frames = values.repeated(frame_count);
    constants.push_back(
        {std::move(values), std::move(frames), frame_count, static_cast<std::uint16_t>(channels)});
    return operand::ConstantRef{constants.size() - 1};
}

bool operand_is_unit(const MirFunction& function, const CompileEnvironment& environment,
                     const MirOperand& operand) {
    if (const auto* literal = operand.get_if<mir_operand::Literal>()) {
        return literal->value.element_type() == PrimitiveType::Unit;
    }
    if (const auto* value = operand.get_if<mir_operand::Value>()) {
        // An id outside the function's values is not Unit here, whereas `compile_operand` reports
        // it as an error.
        return value->id.value < function.values.size() &&
               is_unit_wire(function.values[value->id.value].ty);
    }
    if (const auto* param = operand.get_if<mir_operand::Parameter>()) {
        const auto it = environment.params.find(param->key);
        if (it == environment.params.end()) fail_undeclared_parameter();
        return it->second.element_type() == PrimitiveType::Unit;
    }
    // Segment length, sample rate and empty events are never treated as Unit, even an empty event
    // of Unit type.
    return false;
}

}  // namespace tindra
