/*
 * Compiles one mid-level instruction into the `FunctionCompiler`, yielding the index of the stage
 * it appends or nothing when it folds away. `compile_instruction` dispatches on the kind; each
 * handler compiles its operands through `Operands`, which tags failures with the instruction name,
 * and usually binds the destination to a fresh register via `append_into_new_register`. Unit
 * destinations produce no stage, and some sources fold into a value definition instead of a stage.
 * Resets append a placeholder recorded in `pending_resets` for later patching, and calls share the
 * context's keyed call-state slots.
 */
#include "tindra/compile/function/instruction.hpp"

#include <utility>
#include <vector>

#include "support/fatal.hpp"
#include "tindra/compile/function/operand.hpp"
#include "tindra/program/stage_operands.hpp"

namespace tindra {
namespace {

using Result = std::expected<std::optional<std::uint64_t>, InstructionError>;

// All bits set; written into every ResetState until the pending reset is resolved after the
// function's blocks are compiled.
constexpr std::uint64_t placeholder_slot = ~std::uint64_t{0};

// The compile of the operands of one instruction kind: operand errors carry the kind.
class Operands {
public:
    // Holds a reference to the context, so it must not outlive it. Each call compiles one operand
    // and wraps any failure with this instruction's name.
    Operands(FunctionCompiler& context, InstructionName name) : context_(context), name_(name) {}

    std::expected<Operand, InstructionError> operator()(const MirOperand& operand) const {
        auto compiled = compile_operand(context_, operand);
        if (!compiled) return std::unexpected(InstructionOperandError{name_, compiled.error()});
        return std::move(*compiled);
    }

private:
    FunctionCompiler& context_;
    InstructionName name_;
};

std::uint64_t memory_index(const FunctionCompiler& context, MirMemoryId memory) {
    // An out-of-range id or an id without an index aborts. Load and Store return early on unit
    // values before calling this.
    if (memory.value >= context.memory_indices.size() || !context.memory_indices[memory.value]) {
        support::fatal("no entry found for key");
    }
    return *context.memory_indices[memory.value];
}

// A one-result stage writing a new register that `dst` is then read from.
template <typename MakeStage>
std::uint64_t append_into_new_register(FunctionCompiler& context, ValueId dst,
                                       MakeStage&& make_stage) {
    // The register is bound to `dst` before the stage is appended, and the stage's index is the
    // result.
    const std::uint64_t reg = context.new_register();
    context.define_register(dst, reg);
    return context.append(make_stage(reg));
}

Result compile_copy(FunctionCompiler& context, const mir_inst::Copy& copy) {
    // A unit destination emits nothing and gets no register. Any other copy always gets a new
    // register, even from a register source.
    if (is_unit_wire(context.wire_of(copy.dst))) return std::nullopt;
    auto src = Operands(context, InstructionName::Copy)(copy.src);
    if (!src) return std::unexpected(src.error());
    return append_into_new_register(context, copy.dst, [&](std::uint64_t reg) {
        return stage::Copy{std::move(*src), reg};
    });
}

Result compile_to_stream(FunctionCompiler& context, const mir_inst::ToStream& to_stream) {
    if (is_unit_wire(context.wire_of(to_stream.dst))) return std::nullopt;
    auto src = Operands(context, InstructionName::ToStream)(to_stream.src);
    if (!src) return std::unexpected(src.error());
    // The channel count comes from the destination's atom lane count and decides the repeat cases
    // below.
    const std::uint16_t channels = context.wire_of(to_stream.dst).as_atom().atom.lane_count();
    // A literal source becomes a constant definition of the destination, with no stage.
    if (auto* literal = src->get_if<operand::Literal>()) {
        context.define(to_stream.dst, compile_constant(context, std::move(literal->values), true));
        return std::nullopt;
    }
    std::optional<operand::StreamRepeatOf> repeat;
    // Single-channel inputs and registers, parameters of any width and the segment length become a
    // repeat operand with no stage. For example, a 4-lane register falls through to a ToStream
    // stage.
    if (const auto* input = src->get_if<operand::PipelineInput>(); input && channels == 1) {
        repeat = operand::StreamRepeatOf{*input};
    } else if (const auto* reg = src->get_if<operand::Register>(); reg && channels == 1) {
        repeat = operand::StreamRepeatOf{*reg};
    } else if (const auto* param = src->get_if<operand::Parameter>()) {
        repeat = operand::StreamRepeatOf{*param};
    } else if (src->get_if<operand::SegmentLength>() != nullptr) {
        repeat = operand::StreamRepeatOf{operand::SegmentLength{}};
    }
    if (repeat) {
        context.define(to_stream.dst, *repeat);
        return std::nullopt;
    }
    return append_into_new_register(context, to_stream.dst, [&](std::uint64_t reg) {
        return stage::ToStream{std::move(*src), reg};
    });
}

Result compile_splat(FunctionCompiler& context, const mir_inst::Splat& splat) {
    auto src = Operands(context, InstructionName::Splat)(splat.src);
    if (!src) return std::unexpected(src.error());
    if (const auto* literal = src->get_if<operand::Literal>()) {
        // Only a one-element literal broadcasts; a two-element literal fails with
        // `SplatElementCount{2}`. Note there is no unit check here.
        if (literal->values.length() != 1) {
            return std::unexpected(SplatElementCount{literal->values.length()});
        }
        context.define(splat.dst, operand::Literal{literal->values.broadcast(splat.channels)});
        return std::nullopt;
    }
    return append_into_new_register(context, splat.dst, [&](std::uint64_t reg) {
        return stage::Splat{std::move(*src), reg, splat.channels};
    });
}

// `ReduceFirst`, `ReduceLast`, `FindFirst`: a stream and a value.
template <typename StageType, typename Instruction>
Result compile_reduce(FunctionCompiler& context, const Instruction& reduce, InstructionName name) {
    if (is_unit_wire(context.wire_of(reduce.dst))) return std::nullopt;
    const Operands operands(context, name);
    // Operands compile in order, stream then value, and the first failure is returned.
    auto stream = operands(reduce.stream);
    if (!stream) return std::unexpected(stream.error());
    auto value = operands(reduce.value);
    if (!value) return std::unexpected(value.error());
    return append_into_new_register(context, reduce.dst, [&](std::uint64_t reg) {
        return StageType{std::move(*stream), std::move(*value), reg};
    });
}

Result compile_reduce_at(FunctionCompiler& context, const mir_inst::ReduceAt& reduce) {
    if (is_unit_wire(context.wire_of(reduce.dst))) return std::nullopt;
    const Operands operands(context, InstructionName::ReduceAt);
    auto stream = operands(reduce.stream);
    if (!stream) return std::unexpected(stream.error());
    auto index = operands(reduce.index);
    if (!index) return std::unexpected(index.error());
    auto value = operands(reduce.value);
    if (!value) return std::unexpected(value.error());
    return append_into_new_register(context, reduce.dst, [&](std::uint64_t reg) {
        return stage::ReduceAt{std::move(*stream), std::move(*index), std::move(*value), reg};
    });
}

Result compile_cast(FunctionCompiler& context, const mir_inst::Cast& cast) {
    auto src = Operands(context, InstructionName::Cast)(cast.src);
    if (!src) return std::unexpected(src.error());
    return append_into_new_register(context, cast.dst, [&](std::uint64_t reg) {
        return stage::Cast{std::move(*src), reg, cast.to};
    });
}

Result compile_emit_event(FunctionCompiler& context, const mir_inst::EmitEvent& emit) {
    const Operands operands(context, InstructionName::EmitEvent);
    auto code = operands(emit.code);
    if (!code) return std::unexpected(code.error());
    // A unit payload is dropped, so the stage then carries no payload. The event stage is always
    // appended, even when the code is unit.
    std::optional<Operand> payload;
    if (emit.payload &&
        !operand_is_unit(context.function, context.environment, *emit.payload)) {
        auto compiled = operands(*emit.payload);
        if (!compiled) return std::unexpected(compiled.error());
        payload = std::move(*compiled);
    }
    return context.append(stage::EmitEvent{std::move(*code), std::move(payload), emit.labels});
}

Result compile_load(FunctionCompiler& context, const mir_inst::Load& load) {
    if (is_unit_wire(context.wire_of(load.dst))) return std::nullopt;
    const std::uint64_t memory = memory_index(context, load.memory);
    return append_into_new_register(context, load.dst, [&](std::uint64_t reg) {
        return stage::Load{memory, reg};
    });
}

Result compile_store(FunctionCompiler& context, const mir_inst::Store& store) {
    // A unit source stores nothing. Otherwise the source is compiled before the memory lookup.
    if (operand_is_unit(context.function, context.environment, store.src)) return std::nullopt;
    auto src = Operands(context, InstructionName::Store)(store.src);
    if (!src) return std::unexpected(src.error());
    return context.append(stage::Store{std::move(*src), memory_index(context, store.memory)});
}

Result compile_reset_state(FunctionCompiler& context, const mir_inst::ResetState& reset) {
    // The stage index is both the result and the key used later to patch in the slot.
    const std::uint64_t index = context.append(stage::ResetState{placeholder_slot});
    context.pending_resets.push_back({index, reset.state_key});
    return index;
}

// The call-state slot of a call with `state_key` to `callee`: a new one for key 0 and for a new
// key; the recorded one for a key seen before with the same callee.
std::expected<std::uint64_t, InstructionError> call_state_slot(FunctionCompiler& context,
                                                               std::uint64_t state_key,
                                                               FunctionId callee) {
    // `call_state_slots` holds one key per slot, so its size before the push is the new slot
    // index.
    const auto new_slot = [&] {
        context.call_state_slots.push_back(state_key);
        return context.call_state_slots.size() - 1;
    };
    // Key 0 never shares. A nonzero key reuses its slot only for the same callee; for example, key
    // 77 gets slot 0, a key 0 call then gets slot 1, and a later 77 call gets 0 again.
    if (state_key == 0) return new_slot();
    if (const auto it = context.call_state_keys.find(state_key);
        it != context.call_state_keys.end()) {
        if (it->second.callee != callee) {
            return std::unexpected(StateKeyConflict{it->second.callee, callee});
        }
        return it->second.slot;
    }
    const std::uint64_t slot = new_slot();
    context.call_state_keys.emplace(state_key, FunctionCompiler::KeyedCall{slot, callee});
    return slot;
}

Result compile_call(FunctionCompiler& context, const mir_inst::Call& call) {
    const Operands operands(context, InstructionName::ApplyOrCall);
    std::vector<Operand> args;
    for (const MirOperand& arg : call.args) {
        if (operand_is_unit(context.function, context.environment, arg)) continue;
        auto compiled = operands(arg);
        if (!compiled) return std::unexpected(compiled.error());
        args.push_back(std::move(*compiled));
    }

    // Without a segment the call runs from offset literal i32 0 for the segment length.
    Operand offset = operand::Literal{ElementVec::from_values<std::int32_t>({0})};
    Operand length = operand::SegmentLength{};
    if (call.segment) {
        auto compiled_offset = operands(call.segment->offset);
        if (!compiled_offset) return std::unexpected(compiled_offset.error());
        auto compiled_length = operands(call.segment->length);
        if (!compiled_length) return std::unexpected(compiled_length.error());
        offset = std::move(*compiled_offset);
        length = std::move(*compiled_length);
    }

    // The kept results: their registers, and per result position its output position.
    std::vector<std::uint64_t> outputs;
    std::vector<PortType> output_types;
    // Unit results get no register or output position; results (f32, unit, f32) give `output_of`
    // {0, none, 1}.
    std::vector<std::optional<std::uint64_t>> output_of(call.results.size());
    for (std::uint64_t i = 0; i < call.results.size(); ++i) {
        const ValueId result = call.results[i];
        const Wire& wire = context.wire_of(result);
        if (is_unit_wire(wire)) continue;
        const std::uint64_t reg = context.new_register();
        output_of[i] = outputs.size();
        outputs.push_back(reg);
        output_types.push_back(wire);
        context.define_register(result, reg);
    }

    // The segment's output inits, written into the call's own output registers first.
    std::vector<std::pair<std::uint64_t, Operand>> inits;
    if (call.segment) {
        const std::vector<std::optional<MirOperand>>& given = call.segment->output_inits;
        // Only positions present in both lists are paired. An init whose result is unit or that
        // has no given operand is skipped.
        const std::uint64_t pairs = std::min<std::uint64_t>(call.results.size(), given.size());
        for (std::uint64_t i = 0; i < pairs; ++i) {
            if (!output_of[i] || !given[i]) continue;
            auto init = operands(*given[i]);
            if (!init) return std::unexpected(init.error());
            inits.emplace_back(outputs[*output_of[i]], std::move(*init));
        }
    }
    // The inits are appended as copies before the call, so the call reads its outputs already
    // initialised.
    for (auto& [reg, init] : inits) context.append(stage::Copy{std::move(init), reg});

    // Taken after the init copies, so it is the index of the Call stage about to be appended.
    // Annotations are keyed by that index and the output position.
    const std::uint64_t index = context.stages.size();
    for (std::uint64_t i = 0; i < call.results.size(); ++i) {
        const std::optional<VariableAnnotation>& annotation =
            context.function.values[call.results[i].value].annotation;
        if (output_of[i] && annotation) context.annotations[{index, *output_of[i]}] = *annotation;
    }

    const PipelineIndex callee = context.environment.pipeline_of(call.callee);
    // The slot is taken only after every operand compiled, so a failed operand claims no
    // call-state slot, though result registers are already allocated.
    auto slot = call_state_slot(context, call.state_key, call.callee);
    if (!slot) return std::unexpected(slot.error());
    return context.append(stage::Call{std::move(offset), std::move(length), std::move(args),
                                      std::move(outputs), std::move(output_types), call.site,
                                      callee, *slot});
}

}  // namespace

std::expected<std::optional<std::uint64_t>, InstructionError> compile_instruction(
    FunctionCompiler& context, const MirInstruction& instruction) {
    // Each mid-level instruction kind has exactly one branch, and the result is passed through
    // unchanged.
    return support::visit(
        [&](const auto& i) -> Result {
            using I = std::remove_cvref_t<decltype(i)>;
            if constexpr (std::is_same_v<I, mir_inst::Copy>) {
                return compile_copy(context, i);
            } else if constexpr (std::is_same_v<I, mir_inst::Apply>) {
                return compile_apply(context, i);
            } else if constexpr (std::is_same_v<I, mir_inst::Call>) {
                return compile_call(context, i);
            } else if constexpr (std::is_same_v<I, mir_inst::ToStream>) {
                return compile_to_stream(context, i);
            } else if constexpr (std::is_same_v<I, mir_inst::Splat>) {
                return compile_splat(context, i);
            } else if constexpr (std::is_same_v<I, mir_inst::ReduceFirst>) {
                return compile_reduce<stage::ReduceFirst>(context, i, InstructionName::ReduceFirst);
            } else if constexpr (std::is_same_v<I, mir_inst::ReduceLast>) {
                return compile_reduce<stage::ReduceLast>(context, i, InstructionName::ReduceLast);
            } else if constexpr (std::is_same_v<I, mir_inst::ReduceAt>) {
                return compile_reduce_at(context, i);
            } else if constexpr (std::is_same_v<I, mir_inst::FindFirst>) {
                return compile_reduce<stage::FindFirst>(context, i, InstructionName::FindFirst);
            } else if constexpr (std::is_same_v<I, mir_inst::Cast>) {
                return compile_cast(context, i);
            } else if constexpr (std::is_same_v<I, mir_inst::EmitEvent>) {
                return compile_emit_event(context, i);
            } else if constexpr (std::is_same_v<I, mir_inst::Load>) {
                return compile_load(context, i);
            } else if constexpr (std::is_same_v<I, mir_inst::Store>) {
                return compile_store(context, i);
            } else {
                // ResetState is the only kind left unmatched here, so a new instruction kind fails
                // to build until it gets a branch above.
                static_assert(std::is_same_v<I, mir_inst::ResetState>);
                return compile_reset_state(context, i);
            }
        },
        instruction);
}

}  // namespace tindra
