/*
 * Implements the per-function compile context: it looks up a callee's pipeline, sizes the
 * per-value, per-memory and per-block tables from the mid-level function, records value operands,
 * looks up wires and appends stages.
 */
#include "tindra/compile/function/context.hpp"

#include "support/fatal.hpp"

namespace tindra {

PipelineIndex CompileEnvironment::pipeline_of(FunctionId callee) const {
    const auto it = pipelines.find(callee);
    // A callee with no pipeline is a broken assumption, so this stops through fatal and does not
    // return an error.
    if (it == pipelines.end()) support::fatal("no entry found for key");
    return it->second;
}

FunctionCompiler::FunctionCompiler(const MirFunction& function,
                                   const CompileEnvironment& environment)
    : function(function),
      environment(environment),
      value_operands(function.values.size()),
      memory_indices(function.memories.size()) {
    // Both tables are indexed by block id. Each entry stays empty until compile_function lays out
    // that block, so unreachable blocks keep empty entries.
    stage_map.block_to_stage.resize(function.blocks.size());
    stage_map.terminator_to_stage.resize(function.blocks.size());
}

void FunctionCompiler::define_register(ValueId value, std::uint64_t reg) {
    define(value, operand::Register{reg});
}

void FunctionCompiler::define(ValueId value, Operand operand) {
    // The constructor sized value_operands to function.values.size(), so this bound equals the
    // function's value count.
    support::check_index(value.value, value_operands.size());
    value_operands[value.value] = std::move(operand);
}

const Wire& FunctionCompiler::wire_of(ValueId value) const {
    support::check_index(value.value, function.values.size());
    return function.values[value.value].ty;
}

std::uint64_t FunctionCompiler::append(Stage stage) {
    stages.push_back(std::move(stage));
    // The index is taken after the push, so the first stage gets 0 and the third gets 2.
    return stages.size() - 1;
}

bool is_unit_wire(const Wire& wire) {
    if (wire.is_structured()) return false;
    const AtomPortType atom = wire.as_atom();
    // An Event-timed Unit atom does not count as a unit wire, so callers keep it.
    return atom.atom.element() == PrimitiveType::Unit && atom.timing != Timing::Event;
}

}  // namespace tindra
