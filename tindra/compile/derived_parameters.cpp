#include "tindra/compile/derived_parameters.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "support/fatal.hpp"
#include "tindra/operator/output_fill.hpp"
#include "tindra/program/derivation.hpp"
#include "tindra/program/stage_operands.hpp"

namespace tindra {
namespace {

// Per register, whether exactly one stage of the pipeline writes it.
std::vector<bool> written_once(const Pipeline& pipeline) {
    std::vector<std::uint8_t> writers(pipeline.register_count, 0);
    for (const Stage& stage : pipeline.stages) {
        for_each_written_register(stage, [&](std::uint64_t reg) {
            support::check_index(reg, writers.size());
            if (writers[reg] < 2) ++writers[reg];
        });
    }
    std::vector<bool> once(writers.size());
    for (std::uint64_t reg = 0; reg < writers.size(); ++reg) once[reg] = writers[reg] == 1;
    return once;
}

// The one output a lifted stage may write: its element type and whether it is a Stream.
struct OneElement {
    PrimitiveType element;
    bool stream;
};

std::optional<OneElement> one_element_output(const stage::Process& process) {
    if (process.outputs.size() != 1 || process.output_types.size() != 1) return std::nullopt;
    const PortType& type = process.output_types[0];
    if (type.is_structured()) return std::nullopt;
    const AtomPortType atom = type.as_atom();
    if (atom.atom.lane_count() != 1 || atom.atom.element() == PrimitiveType::Unit ||
        atom.timing == Timing::Event) {
        return std::nullopt;
    }
    return OneElement{atom.atom.element(), atom.timing == Timing::Stream};
}

// Whether the processor keeps nothing of its own: two of its stages over the same inputs then
// compute the same value.
bool keeps_nothing(const Processor& processor) {
    if (processor.kernel() != nullptr) return false;
    return std::visit(
        [](const auto& member) { return std::is_empty_v<std::remove_cvref_t<decltype(member)>>; },
        processor.variant());
}

// The bits of a constant's element, widened.
std::uint64_t element_bits(const ScalarValue& value) {
    std::uint64_t bits = 0;
    value.visit([&](const auto& element) {
        using E = std::remove_cvref_t<decltype(element)>;
        if constexpr (!std::is_same_v<E, std::monostate>) std::memcpy(&bits, &element, sizeof(E));
    });
    return bits;
}

DerivationInput parameter_input(std::uint32_t param, bool stream) {
    return {param, ScalarValue::unit(), stream};
}

DerivationInput constant_input(ScalarValue value, bool stream) {
    return {std::nullopt, value, stream};
}

// The registers of one pipeline that hold a value known before any block runs, found stage by
// stage: the read of an operand as a derivation input, or none.
class KnownValues {
public:
    KnownValues(const Pipeline& pipeline, const std::vector<PrimitiveType>& types)
        : once_(written_once(pipeline)), known_(pipeline.register_count), types_(types) {}

    std::optional<DerivationInput> read(const Operand& operand) const {
        if (const auto* param = operand.get_if<operand::Parameter>()) return parameter(*param);
        if (const auto* literal = operand.get_if<operand::Literal>()) {
            const ElementVec& values = literal->values;
            if (values.length() != 1 || values.element_type() == PrimitiveType::Unit) {
                return std::nullopt;
            }
            return constant_input(*element_vec_scalar(values, 0), false);
        }
        if (const auto* constant = operand.get_if<operand::StreamConstant>()) {
            if (constant->channels != 1 || constant->value.element_type() == PrimitiveType::Unit) {
                return std::nullopt;
            }
            return constant_input(constant->value, true);
        }
        if (const auto* reg = operand.get_if<operand::Register>()) return held(*reg);
        if (const auto* repeat = operand.get_if<operand::StreamRepeatOf>()) {
            std::optional<DerivationInput> source;
            if (const auto* param = std::get_if<operand::Parameter>(&repeat->source)) {
                source = parameter(*param);
            } else if (const auto* reg = std::get_if<operand::Register>(&repeat->source)) {
                source = held(*reg);
            }
            // A repeat reads a Uniform value of one element as a stream.
            if (!source || source->stream) return std::nullopt;
            source->stream = true;
            return source;
        }
        return std::nullopt;
    }

    // Register `reg` holds `value` from now on, when it is written only once.
    void hold(std::uint64_t reg, const std::optional<DerivationInput>& value) {
        support::check_index(reg, known_.size());
        if (once_[reg]) known_[reg] = value;
    }

private:
    std::optional<DerivationInput> parameter(operand::Parameter param) const {
        if (param.index >= types_.size() || types_[param.index] == PrimitiveType::Unit) {
            return std::nullopt;
        }
        return parameter_input(param.index, false);
    }
    std::optional<DerivationInput> held(operand::Register reg) const {
        if (reg.index >= known_.size()) return std::nullopt;
        return known_[reg.index];
    }

    std::vector<bool> once_;
    std::vector<std::optional<DerivationInput>> known_;
    const std::vector<PrimitiveType>& types_;
};

// A read of parameter `index`: as a Uniform value, or repeated as a one-channel stream.
struct ParameterRead {
    std::uint32_t index = 0;
    bool stream = false;
};

std::optional<ParameterRead> parameter_read(const Operand& operand) {
    if (const auto* param = operand.get_if<operand::Parameter>()) {
        return ParameterRead{param->index, false};
    }
    if (const auto* repeat = operand.get_if<operand::StreamRepeatOf>()) {
        if (const auto* param = std::get_if<operand::Parameter>(&repeat->source)) {
            return ParameterRead{param->index, true};
        }
    }
    return std::nullopt;
}

Operand operand_of(ParameterRead read) {
    if (read.stream) return operand::StreamRepeatOf{operand::Parameter{read.index}};
    return operand::Parameter{read.index};
}

// Every stage a jump, branch or switch leads to.
std::vector<bool> jump_targets(const Pipeline& pipeline) {
    std::vector<bool> targets(pipeline.stages.size(), false);
    const auto mark = [&](std::uint64_t target) {
        if (target < targets.size()) targets[target] = true;
    };
    for (const Stage& stage : pipeline.stages) for_each_jump_target(stage, mark);
    return targets;
}

// Every stage that reads a register written only by a copy of a parameter reads the parameter
// itself: the same view (a parameter's element, repeated over the frame's frames for a stream)
// that the register held, since the copy ran before it in the frame (every register a stage
// reads is written on every path to it) and no parameter changes within a block. Copies of
// parameters, the only writers of registers that no stage reads any more, then do nothing: each
// run of two or more of them that no jump leads into begins with a jump past it. Registers that
// a loop carries count as read.
void forward_parameter_copies(Pipeline& pipeline) {
    const std::vector<bool> once = written_once(pipeline);
    std::vector<std::optional<ParameterRead>> copied(pipeline.register_count);
    const auto copy_of = [&](std::uint64_t reg) -> std::optional<ParameterRead> {
        return reg < copied.size() ? copied[reg] : std::nullopt;
    };
    for (Stage& stage : pipeline.stages) {
        // The stage is the pipeline's own, so its operands may be rewritten in place.
        for_each_stage_operand(stage, [&](const Operand& read) {
            Operand& operand = const_cast<Operand&>(read);
            if (const auto* reg = operand.get_if<operand::Register>()) {
                if (const std::optional<ParameterRead> copy = copy_of(reg->index)) {
                    operand = operand_of(*copy);
                }
            } else if (const auto* repeat = operand.get_if<operand::StreamRepeatOf>()) {
                const auto* reg = std::get_if<operand::Register>(&repeat->source);
                if (reg == nullptr) return;
                const std::optional<ParameterRead> copy = copy_of(reg->index);
                if (copy && !copy->stream) operand = operand_of({copy->index, true});
            }
        });
        if (const auto* copy = stage.get_if<stage::Copy>()) {
            support::check_index(copy->dst, once.size());
            if (once[copy->dst]) copied[copy->dst] = parameter_read(copy->src);
        }
    }

    std::vector<bool> read(pipeline.register_count, false);
    for (const Stage& stage : pipeline.stages) {
        for_each_stage_operand(stage, [&](const Operand& operand) {
            if (const std::optional<std::uint64_t> reg = register_read_by(operand)) {
                if (*reg < read.size()) read[*reg] = true;
            }
        });
        if (const auto* jump = stage.get_if<stage::Jump>(); jump != nullptr && jump->loop) {
            for (const std::uint64_t reg : jump->loop->carried) {
                if (reg < read.size()) read[reg] = true;
            }
        }
    }
    // A register that another stage writes too may be read without an operand: a `Call` fills
    // its output buffers from its output registers' values.
    const auto idle = [&](const Stage& stage) {
        const auto* copy = stage.get_if<stage::Copy>();
        return copy != nullptr && copy->dst < read.size() && once[copy->dst] && !read[copy->dst] &&
               parameter_read(copy->src).has_value();
    };
    const std::vector<bool> targets = jump_targets(pipeline);
    std::vector<Stage>& stages = pipeline.stages;
    for (std::uint64_t start = 0; start < stages.size(); ++start) {
        if (!idle(stages[start])) continue;
        std::uint64_t end = start + 1;
        while (end < stages.size() && !targets[end] && idle(stages[end])) ++end;
        if (end - start >= 2 && end < stages.size()) stages[start] = stage::Jump{end, std::nullopt};
        start = end - 1;
    }
}

}  // namespace

ParameterDeriver::ParameterDeriver(std::vector<PrimitiveType> declared)
    : types_(std::move(declared)) {}

void ParameterDeriver::lift(Pipeline& pipeline) {
    KnownValues known(pipeline, types_);
    for (Stage& stage : pipeline.stages) {
        if (const auto* copy = stage.get_if<stage::Copy>()) {
            known.hold(copy->dst, known.read(copy->src));
            continue;
        }
        auto* process = stage.get_if<stage::Process>();
        if (process == nullptr || process->stateful ||
            !operator_maps_elements(process->processor) ||
            process->inputs.size() > max_derivation_inputs) {
            continue;
        }
        const std::optional<OneElement> output = one_element_output(*process);
        if (!output) continue;
        std::vector<DerivationInput> inputs;
        inputs.reserve(process->inputs.size());
        for (const Operand& operand : process->inputs) {
            std::optional<DerivationInput> input = known.read(operand);
            if (!input || (input->stream && !output->stream)) break;
            inputs.push_back(std::move(*input));
        }
        if (inputs.size() != process->inputs.size()) continue;
        const std::uint64_t dst = process->outputs[0];
        const std::uint32_t param =
            derived_parameter(*process, std::move(inputs), output->element, output->stream);
        Operand src = output->stream ? Operand(operand::StreamRepeatOf{operand::Parameter{param}})
                                     : Operand(operand::Parameter{param});
        stage = stage::Copy{std::move(src), dst};
        known.hold(dst, parameter_input(param, output->stream));
    }
    forward_parameter_copies(pipeline);
}

std::uint32_t ParameterDeriver::derived_parameter(stage::Process& process,
                                                  std::vector<DerivationInput> inputs,
                                                  PrimitiveType element, bool stream) {
    const bool shareable = keeps_nothing(process.processor);
    std::vector<std::uint64_t> key;
    if (shareable) {
        key = {index_value(process.processor.index()), static_cast<std::uint64_t>(element),
               std::uint64_t{stream}};
        for (const DerivationInput& input : inputs) {
            key.push_back(std::uint64_t{input.stream});
            if (input.parameter) {
                key.insert(key.end(), {0, *input.parameter});
            } else {
                key.insert(key.end(), {1, static_cast<std::uint64_t>(input.constant.element_type()),
                                       element_bits(input.constant)});
            }
        }
        const auto found = shared_.find(key);
        if (found != shared_.end()) return found->second;
    }
    if (types_.size() >= std::numeric_limits<std::uint32_t>::max()) {
        support::fatal("a program holds fewer than 2^32 parameters");
    }
    const auto param = static_cast<std::uint32_t>(types_.size());
    types_.push_back(element);
    derivations_.push_back(
        Derivation{std::move(process.processor), std::move(inputs), element, stream, param});
    if (shareable) shared_.emplace(std::move(key), param);
    return param;
}

std::vector<Derivation> ParameterDeriver::take() && { return std::move(derivations_); }

}  // namespace tindra
