// The `Apply` of an operator: one `Process` stage with the operator's processor.
#include <utility>
#include <vector>

#include "support/fatal.hpp"
#include "tindra/compile/function/instruction.hpp"
#include "tindra/compile/function/operand.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {

// Yields no stage index when the application is dropped, the index of the appended Process stage
// otherwise, and an ApplyOrCall operand error as soon as one argument fails to compile.
std::expected<std::optional<std::uint64_t>, InstructionError> compile_apply(
    FunctionCompiler& context, const mir_inst::Apply& apply) {
    const OperatorIndex index = apply.op.index();
    bool all_unit = true;
    // An Apply with no results leaves all_unit true, so a foldable operator with no results is
    // dropped too.
    for (ValueId result : apply.results) all_unit = all_unit && is_unit_wire(context.wire_of(result));
    if (all_unit && is_foldable(index)) return std::nullopt;

    // Arguments are kept even when they are Unit: the operator's ports count them.
    std::vector<Operand> inputs;
    inputs.reserve(apply.args.size());
    for (const MirOperand& arg : apply.args) {
        auto compiled = compile_operand(context, arg);
        if (!compiled) {
            return std::unexpected(
                InstructionOperandError{InstructionName::ApplyOrCall, compiled.error()});
        }
        inputs.push_back(std::move(*compiled));
    }

    // Read before anything is appended, since append gives the next stage this index; annotations
    // are keyed by it and by the output's position.
    const std::uint64_t stage_index = context.stages.size();
    std::vector<std::uint64_t> outputs;
    std::vector<PortType> output_types;
    for (ValueId result : apply.results) {
        const MirValue& value = context.function.values[result.value];
        // Unit results get no register and no output, so positions skip them: results (Unit, F32)
        // give one output, at position 0, and its annotation key uses 0.
        if (is_unit_wire(value.ty)) continue;
        const std::uint64_t reg = context.new_register();
        if (value.annotation) context.annotations[{stage_index, outputs.size()}] = *value.annotation;
        outputs.push_back(reg);
        output_types.push_back(value.ty);
        context.define_register(result, reg);
    }

    ProcessorBuildContext build{context.environment.options.max_block_size,
                                context.environment.options.sample_rate};
    // An operator that asks for contents needs them bound in the environment's resources; a
    // missing binding is fatal.
    if (const ContentsRequest* request = operator_contents_request(apply.op)) {
        const auto bound = context.environment.resources.find(*request);
        if (bound == context.environment.resources.end()) support::fatal("no entry found for key");
        build.bound_contents = &bound->second;
    }
    Processor processor = operator_into_processor(apply.op, build);
    const bool stateful = is_stateful(index);
    support::check_eq(stateful, operator_state_signature(processor).has_value(),
                      "an operator is stateful exactly when its processor declares a state "
                      "signature");
    // A stateless process keeps slot 0, and only the stateful flag tells it apart; a stateful one
    // takes the next slot and stores its state_key there, so slots follow stage order.
    std::uint64_t slot = 0;
    if (stateful) {
        slot = context.processor_state_slots.size();
        context.processor_state_slots.push_back(apply.state_key);
    }
    return context.append(stage::Process{stateful, slot, std::move(processor), std::move(inputs),
                                         std::move(outputs), std::move(output_types)});
}

}  // namespace tindra
