/*
 * Renders compiled pipelines and programs as plain text that tests compare as strings. stage_text
 * picks each stage's line by its variant type. It builds operands with operand_text and output
 * types with port_type_text. stage_listing numbers those lines, pipeline_listing appends the
 * pipeline's tables after them, and program_listing repeats that for every pipeline before the
 * program-wide lines. No function keeps state between calls; each builds and returns a fresh
 * string, so they can be called in any order.
 */
#include "tindra/program/testing/pipeline_listing.hpp"

#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "support/debug.hpp"
#include "tindra/operator/operator_index.hpp"

namespace tindra::testing {
namespace {

// Joins the text of each item with ", " and no trailing separator; an empty range gives an empty
// string. The separator test looks at out.empty(), so an item whose text is empty adds nothing and
// the next item gets no separator in front of it: texts "", "a" give "a", not ", a".
template <typename Items, typename Text>
std::string joined(const Items& items, Text&& text) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += text(item);
    }
    return out;
}

std::string operands_text(const std::vector<Operand>& operands) {
    return joined(operands, [](const Operand& o) { return operand_text(o); });
}

// Pairs each output register with the type at the same position. Registers past the last type
// print bare, and types past the last register are only counted. Example: outputs {1, 2} with one
// type give "r1: f32@Stream, r2"; outputs {1} with three types give "r1: f32@Stream (+2 types)".
std::string outputs_text(const std::vector<std::uint64_t>& outputs,
                         const std::vector<PortType>& types) {
    std::string out;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (i != 0) out += ", ";
        out += fmt::format("r{}", outputs[i]);
        if (i < types.size()) out += ": " + port_type_text(types[i]);
    }
    if (types.size() > outputs.size()) out += fmt::format(" (+{} types)", types.size() - outputs.size());
    return out;
}

// " site [...]" for a non-empty label list, else nothing.
std::string labels_text(std::string_view name, const LabelList& labels) {
    if (labels.empty()) return {};
    return fmt::format(" {} {}", name, support::debug_text(labels));
}

// Gives one stage's line without its index or newline. The visit dispatches on the stage's active
// alternative at compile time.
std::string stage_text(const Stage& stage) {
    return support::visit(
        [](const auto& s) -> std::string {
            using S = std::remove_cvref_t<decltype(s)>;
            if constexpr (std::is_same_v<S, stage::Copy>) {
                return fmt::format("Copy r{} = {}", s.dst, operand_text(s.src));
            } else if constexpr (std::is_same_v<S, stage::Process>) {
                // A stateless Process prints no slot, so state_slot is never shown for it,
                // whatever its value.
                const std::string slot =
                    s.stateful ? fmt::format("[slot {}]", s.state_slot) : std::string();
                return fmt::format("Process{} {}({}) -> {}", slot,
                                   processor_name(s.processor.index()), operands_text(s.inputs),
                                   outputs_text(s.outputs, s.output_types));
            } else if constexpr (std::is_same_v<S, stage::Call>) {
                // Offset and length print as a pair before the argument list, so a call built with
                // the defaults reads "(lit I32([0]), seglen)".
                return fmt::format("Call {}[slot {}] ({}, {})({}) -> {}{}",
                                   support::debug_text(s.callee), s.call_state_slot,
                                   operand_text(s.offset), operand_text(s.length),
                                   operands_text(s.args), outputs_text(s.outputs, s.output_types),
                                   labels_text("site", s.site));
            } else if constexpr (std::is_same_v<S, stage::Jump>) {
                return fmt::format("Jump {}", s.target);
            } else if constexpr (std::is_same_v<S, stage::Branch>) {
                return fmt::format("Branch {} ? {} : {}", operand_text(s.condition), s.then_target,
                                   s.else_target);
            } else if constexpr (std::is_same_v<S, stage::Switch>) {
                // Each arm prints its pattern in Debug form and its target stage; the arms share
                // one bracketed, comma-separated list.
                const std::string arms = joined(s.arms, [](const stage::SwitchArm& arm) {
                    return fmt::format("{} -> {}", support::debug_text(arm.pattern), arm.target);
                });
                return fmt::format("Switch {} [{}] else {}", operand_text(s.scrutinee), arms,
                                   s.default_target);
            } else if constexpr (std::is_same_v<S, stage::Return>) {
                return fmt::format("Return({})", operands_text(s.values));
            } else if constexpr (std::is_same_v<S, stage::ToStream>) {
                return fmt::format("ToStream r{} = {}", s.dst, operand_text(s.src));
            } else if constexpr (std::is_same_v<S, stage::ReduceFirst>) {
                return fmt::format("ReduceFirst r{} = {}, {}", s.dst, operand_text(s.stream),
                                   operand_text(s.value));
            } else if constexpr (std::is_same_v<S, stage::ReduceLast>) {
                return fmt::format("ReduceLast r{} = {}, {}", s.dst, operand_text(s.stream),
                                   operand_text(s.value));
            } else if constexpr (std::is_same_v<S, stage::ReduceAt>) {
                return fmt::format("ReduceAt r{} = {}, {}, {}", s.dst, operand_text(s.stream),
                                   operand_text(s.index), operand_text(s.value));
            } else if constexpr (std::is_same_v<S, stage::FindFirst>) {
                return fmt::format("FindFirst r{} = {}, {}", s.dst, operand_text(s.stream),
                                   operand_text(s.value));
            } else if constexpr (std::is_same_v<S, stage::Cast>) {
                return fmt::format("Cast r{} = {} as {}", s.dst, operand_text(s.src),
                                   support::debug_text(s.to));
            } else if constexpr (std::is_same_v<S, stage::EmitEvent>) {
                // An absent payload adds nothing, so there is no dangling comma, and an empty
                // label list adds nothing either.
                return fmt::format("EmitEvent {}{}{}", operand_text(s.code),
                                   s.payload ? ", " + operand_text(*s.payload) : std::string(),
                                   labels_text("labels", s.labels));
            } else if constexpr (std::is_same_v<S, stage::Load>) {
                return fmt::format("Load r{} = mem{}", s.dst, s.memory);
            } else if constexpr (std::is_same_v<S, stage::Store>) {
                return fmt::format("Store mem{} = {}", s.memory, operand_text(s.src));
            } else if constexpr (std::is_same_v<S, stage::ResetState>) {
                return fmt::format("ResetState slot {}", s.call_state_slot);
            } else {
                // Every other stage kind has a branch above, so only Splat may reach here. Adding
                // a stage kind without a branch makes this assertion fail at compile time.
                static_assert(std::is_same_v<S, stage::Splat>);
                return fmt::format("Splat r{} = {} x{}", s.dst, operand_text(s.src), s.channels);
            }
        },
        stage);
}

// "param2 = Sub(repeat(param0), stream F32(69.0) x1) -> f32@Stream = F32(-12.0)": the derived
// parameter, its processor over its inputs as operands, its output type and its value.
std::string derivation_text(const Derivation& derivation, const Program& program) {
    // Each input is a parameter reference or a constant. The stream flag wraps a parameter in
    // repeat(...) and marks a constant as a one-channel stream. This matches how operand_text
    // prints StreamRepeatOf and StreamConstant operands, so derived lines read like stage
    // operands.
    const std::string inputs = joined(derivation.inputs, [](const DerivationInput& input) {
        if (input.parameter) {
            const std::string param = fmt::format("param{}", *input.parameter);
            return input.stream ? "repeat(" + param + ")" : param;
        }
        const std::string value = support::debug_text(input.constant);
        return input.stream ? fmt::format("stream {} x1", value) : "lit " + value;
    });
    // A target past the end of param_values prints "none" instead of reading out of range.
    const std::string value = derivation.target < program.param_values.size()
                                  ? support::debug_text(program.param_values[derivation.target])
                                  : std::string("none");
    return fmt::format("param{} = {}({}) -> {}@{} = {}", derivation.target,
                       processor_name(derivation.processor.index()), inputs,
                       display_text(AtomType::primitive(derivation.element)),
                       derivation.stream ? "Stream" : "Uniform", value);
}

std::string numbers_text(const std::vector<std::uint64_t>& numbers) {
    return joined(numbers, [](std::uint64_t n) { return fmt::format("{}", n); });
}

}  // namespace

// Maps each operand alternative to its short form. The closing static_assert makes compilation
// fail if an alternative other than StreamRepeatOf reaches the else branch.
std::string operand_text(const Operand& operand) {
    return std::visit(
        [](const auto& o) -> std::string {
            using O = std::remove_cvref_t<decltype(o)>;
            if constexpr (std::is_same_v<O, operand::Literal>) {
                return "lit " + support::debug_text(o.values);
            } else if constexpr (std::is_same_v<O, operand::ConstantRef>) {
                return fmt::format("const#{}", o.index);
            } else if constexpr (std::is_same_v<O, operand::StreamConstant>) {
                return fmt::format("stream {} x{}", support::debug_text(o.value), o.channels);
            } else if constexpr (std::is_same_v<O, operand::EmptyEvent>) {
                return "empty " + port_type_text(o.type);
            } else if constexpr (std::is_same_v<O, operand::PipelineInput>) {
                return fmt::format("in{}", o.index);
            } else if constexpr (std::is_same_v<O, operand::Register>) {
                return fmt::format("r{}", o.index);
            } else if constexpr (std::is_same_v<O, operand::SegmentLength>) {
                return "seglen";
            } else if constexpr (std::is_same_v<O, operand::Parameter>) {
                return fmt::format("param{}", o.index);
            } else {
                static_assert(std::is_same_v<O, operand::StreamRepeatOf>);
                // The repeated source is itself a variant. Any source that is not a register,
                // parameter or segment length falls to the else branch and prints as in# with its
                // index.
                const std::string source = std::visit(
                    [](const auto& s) -> std::string {
                        using Source = std::remove_cvref_t<decltype(s)>;
                        if constexpr (std::is_same_v<Source, operand::Register>) {
                            return fmt::format("r{}", s.index);
                        } else if constexpr (std::is_same_v<Source, operand::Parameter>) {
                            return fmt::format("param{}", s.index);
                        } else if constexpr (std::is_same_v<Source, operand::SegmentLength>) {
                            return "seglen";
                        } else {
                            return fmt::format("in{}", s.index);
                        }
                    },
                    o.source);
                return "repeat(" + source + ")";
            }
        },
        operand.variant());
}

// Structured types list their field atoms in braces and always print @Event without consulting any
// timing. Atom types print the element, then "@" and the timing's debug name.
std::string port_type_text(const PortType& type) {
    if (type.is_structured()) {
        return "{" + joined(type.fields(), [](AtomType atom) { return display_text(atom); }) +
               "}@Event";
    }
    const AtomPortType atom = type.as_atom();
    return fmt::format("{}@{}", display_text(atom.atom), debug_name(atom.timing));
}

// Prefixes each line with the stage's position in pipeline.stages, counting from 0. Every line
// ends with a newline, the last one included, and a pipeline with no stages gives an empty string.
std::string stage_listing(const Pipeline& pipeline) {
    std::string out;
    for (std::size_t i = 0; i < pipeline.stages.size(); ++i) {
        out += fmt::format("{}: {}\n", i, stage_text(pipeline.stages[i]));
    }
    return out;
}

// Table lines follow the stages in a fixed order. A table with no entries still prints its line,
// with nothing after the colon, so listings keep the same shape.
std::string pipeline_listing(const Pipeline& pipeline) {
    std::string out = stage_listing(pipeline);
    const auto types = [](const std::vector<PortType>& list) {
        return joined(list, [](const PortType& t) { return port_type_text(t); });
    };
    out += fmt::format("inputs: {}\n", types(pipeline.inputs));
    out += fmt::format("outputs: {}\n", types(pipeline.outputs));
    out += fmt::format("registers: {}\n", pipeline.register_count);
    out += fmt::format("processor slots: {}\n", numbers_text(pipeline.processor_state_slots));
    out += fmt::format("call slots: {}\n", numbers_text(pipeline.call_state_slots));
    out += fmt::format("callees: {}\n",
                       joined(pipeline.call_state_callees,
                              [](PipelineIndex index) { return support::debug_text(index); }));
    out += fmt::format("memories: {}\n",
                       joined(pipeline.memories,
                              [](const ElementVec& memory) { return support::debug_text(memory); }));
    out += fmt::format("constants: {}\n",
                       joined(pipeline.constants, [](const ConstantEntry& entry) {
                           // A constant prints its per-channel values and frame count, not the
                           // frames materialised from them.
                           return fmt::format("{} x{} frames", support::debug_text(entry.values),
                                              entry.frame_count);
                       }));
    out += fmt::format("extents: {} operands, {} outputs\n", pipeline.max_stage_operands,
                       pipeline.max_stage_outputs);
    return out;
}

// A null pipeline entry prints as a tombstone with no tables. The index still advances past it, so
// later pipelines keep their numbers.
std::string program_listing(const Program& program) {
    std::string out;
    for (std::size_t i = 0; i < program.pipelines.size(); ++i) {
        if (!program.pipelines[i]) {
            out += fmt::format("pipeline {}: tombstone\n", i);
            continue;
        }
        out += fmt::format("pipeline {}:\n{}", i, pipeline_listing(*program.pipelines[i]));
    }
    out += fmt::format("depths: {}\n", numbers_text(program.nesting_depths));
    out += fmt::format("params: {}\n", joined(program.params, [](const ProgramParam& param) {
                           return fmt::format("{} = {}", param.key, support::debug_text(param.value));
                       }));
    // Unlike the params line, which is always printed, the derived line appears only when there
    // are derivations.
    if (!program.derivations.empty()) {
        // Captures the program by reference so derivation_text can look up each derived
        // parameter's current value.
        out += fmt::format("derived: {}\n", joined(program.derivations, [&](const Derivation& d) {
                               return derivation_text(d, program);
                           }));
    }
    out += fmt::format("max block size: {}\n", program.max_block_size);
    return out;
}

}  // namespace tindra::testing
