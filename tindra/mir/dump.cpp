/*
 * Renders MIR as line-oriented text. Free helpers append elements, scalars, operands and labels to
 * a string. `Dumper` walks one function: header and name, then params, results, memories, the
 * entry block, and each present block's params, instructions and terminator. `dump_mir_function`
 * prints one function. `dump_mir_module` prints the module's parameters, then every function in
 * ascending id order, all into one shared string.
 */
#include "tindra/mir/dump.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/float_text.hpp"
#include "support/uuid.hpp"
#include "tindra/operator/operator_index.hpp"

namespace tindra {
namespace {

// Returns "?" for a value outside the three enumerators.
std::string_view timing_word(Timing timing) {
    switch (timing) {
        case Timing::Uniform: return "uniform";
        case Timing::Stream: return "stream";
        case Timing::Event: return "event";
    }
    return "?";
}

template <typename T>
void append_element(std::string& out, T value) {
    if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_floating_point_v<T>) {
        // NaNs print their bit pattern in hex, padded to two digits per byte (8 for a 4-byte
        // float, 16 otherwise), so that NaNs with different payloads stay distinguishable. Other
        // floats use `append_float`.
        if (std::isnan(value)) {
            using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
            out += fmt::format("NaN(0x{:0{}x})", std::bit_cast<Bits>(value), sizeof(T) * 2);
        } else {
            support::append_float(out, value);
        }
    } else {
        out += fmt::format("{}", value);
    }
}

// "f32[0.5, -0.0]", "unit*3".
void append_elements(std::string& out, const ElementVec& vec) {
    // Unit carries only a count, so no bracketed values follow.
    if (vec.element_type() == PrimitiveType::Unit) {
        out += fmt::format("unit*{}", vec.length());
        return;
    }
    out += display_name(vec.element_type());
    out += '[';
    visit_element_type(vec.element_type(), [&](auto type) {
        using T = typename decltype(type)::type;
        if constexpr (!std::is_void_v<T>) {
            bool first = true;
            for (const T value : vec.values<T>()) {
                if (!first) out += ", ";
                first = false;
                append_element(out, value);
            }
        }
    });
    out += ']';
}

// A unit scalar prints as "unit". Any other scalar prints its type name, a space and the value,
// for example "f32 0.5".
void append_scalar(std::string& out, const ScalarValue& scalar) {
    scalar.visit([&](auto value) {
        if constexpr (std::is_same_v<decltype(value), std::monostate>) {
            out += "unit";
        } else {
            out += display_name(scalar.element_type());
            out += ' ';
            append_element(out, value);
        }
    });
}

// One text per operand kind. A literal prints with its timing word, as in "uniform f32[1]", and a
// value prints as "v3". The final branch is reached only by an empty event, which prints its wire
// type.
void append_operand(std::string& out, const MirOperand& operand) {
    std::visit(
        [&](const auto& o) {
            using O = std::remove_cvref_t<decltype(o)>;
            if constexpr (std::is_same_v<O, mir_operand::Literal>) {
                out += literal_text(o.value, o.timing);
            } else if constexpr (std::is_same_v<O, mir_operand::Value>) {
                out += fmt::format("v{}", o.id);
            } else if constexpr (std::is_same_v<O, mir_operand::SegmentLength>) {
                out += "segment_length";
            } else if constexpr (std::is_same_v<O, mir_operand::SampleRate>) {
                out += "sample_rate ";
                out += timing_word(o.timing);
            } else if constexpr (std::is_same_v<O, mir_operand::Parameter>) {
                out += fmt::format("parameter {}", o.key);
            } else {
                out += "empty_event ";
                out += wire_text(o.ty);
            }
        },
        operand.variant());
}

void append_operands(std::string& out, const std::vector<MirOperand>& operands) {
    for (std::uint64_t i = 0; i < operands.size(); ++i) {
        if (i > 0) out += ", ";
        append_operand(out, operands[i]);
    }
}

// Each label prints as "{kind, uuid, number}". The doubled braces escape fmt's own placeholders.
void append_labels(std::string& out, const LabelList& labels) {
    out += '[';
    bool first = true;
    for (const Label& label : labels) {
        if (!first) out += ", ";
        first = false;
        out +=
            fmt::format("{{{}, {}, {}}}", label.kind, support::uuid_text(label.id), label.number);
    }
    out += ']';
}

// Writes one function into a caller-owned string by appending, which lets `dump_mir_module` place
// several functions in a single output.
class Dumper {
public:
    explicit Dumper(const MirFunction& function, std::string& out)
        : function_(function), out_(out) {}

    void run(std::string_view header) {
        out_ += header;
        if (function_.name) {
            out_ += ' ';
            support::append_debug_quoted(out_, *function_.name);
        }
        out_ += '\n';
        for (const ValueId id : function_.params) {
            out_ += "  param ";
            define(id);
            out_ += '\n';
        }
        for (const Wire& result : function_.results) {
            out_ += "  result " + wire_text(result) + '\n';
        }
        // Memories are numbered by their position, matching the `m` indices that `load` and
        // `store` print.
        for (std::uint64_t m = 0; m < function_.memories.size(); ++m) {
            const MirMemory& memory = function_.memories[m];
            out_ += fmt::format("  memory m{}", m);
            if (memory.name) {
                out_ += ' ';
                support::append_debug_quoted(out_, *memory.name);
            }
            out_ += ": ";
            append_elements(out_, memory.initial);
            out_ += '\n';
        }
        out_ += fmt::format("  entry b{}\n", function_.entry);
        // Empty block slots are skipped, but numbering follows the slot index, so the block labels
        // stay aligned with jump and branch targets.
        for (std::uint64_t b = 0; b < function_.blocks.size(); ++b) {
            if (function_.blocks[b]) block(b, *function_.blocks[b]);
        }
    }

private:
    // "v3: uniform f32 "x" @"note"", or "v3" alone for an id past the values.
    void define(ValueId id) {
        out_ += fmt::format("v{}", id);
        if (id.value >= function_.values.size()) return;
        const MirValue& value = function_.values[id.value];
        out_ += ": " + wire_text(value.ty);
        if (value.name) {
            out_ += ' ';
            support::append_debug_quoted(out_, *value.name);
        }
        if (value.annotation) {
            out_ += " @";
            support::append_debug_quoted(out_, value.annotation->text);
        }
    }

    // Prints the defined values with their types. " = " is added only when there is at least one,
    // so an `apply` without results starts directly with "apply".
    void defines(const std::vector<ValueId>& ids) {
        for (std::uint64_t i = 0; i < ids.size(); ++i) {
            if (i > 0) out_ += ", ";
            define(ids[i]);
        }
        if (!ids.empty()) out_ += " = ";
    }

    void block(std::uint64_t id, const MirBlock& block) {
        out_ += fmt::format("b{}", id);
        if (block.name) {
            out_ += ' ';
            support::append_debug_quoted(out_, *block.name);
        }
        out_ += ":\n";
        for (const ValueId param : block.params) {
            out_ += "  param ";
            define(param);
            out_ += '\n';
        }
        for (const MirInstruction& instruction : block.instructions) {
            out_ += "  ";
            this->instruction(instruction);
            out_ += '\n';
        }
        out_ += "  ";
        terminator(block.terminator);
        out_ += '\n';
    }

    void unary(ValueId dst, std::string_view name, const MirOperand& src) {
        defines({dst});
        out_ += name;
        out_ += ' ';
        append_operand(out_, src);
    }

    // Operands are printed in the order given, inside parentheses, as in "v2 = reduce_at(v0, v1,
    // v3)".
    void reduction(ValueId dst, std::string_view name, std::vector<const MirOperand*> operands) {
        defines({dst});
        out_ += name;
        out_ += '(';
        for (std::uint64_t i = 0; i < operands.size(); ++i) {
            if (i > 0) out_ += ", ";
            append_operand(out_, *operands[i]);
        }
        out_ += ')';
    }

    void instruction(const MirInstruction& instruction) {
        support::visit(
            [&](const auto& i) {
                using I = std::remove_cvref_t<decltype(i)>;
                if constexpr (std::is_same_v<I, mir_inst::Copy>) {
                    unary(i.dst, "copy", i.src);
                } else if constexpr (std::is_same_v<I, mir_inst::Apply>) {
                    defines(i.results);
                    out_ += fmt::format("apply {}(", operator_name(i.op.index()));
                    append_operands(out_, i.args);
                    out_ += fmt::format(") key {}", i.state_key);
                } else if constexpr (std::is_same_v<I, mir_inst::Call>) {
                    defines(i.results);
                    out_ += fmt::format("call {}(", i.callee);
                    append_operands(out_, i.args);
                    out_ += fmt::format(") key {} site ", i.state_key);
                    append_labels(out_, i.site);
                    // The segment clause follows the site labels only when the call has a segment.
                    if (i.segment) segment(*i.segment);
                } else if constexpr (std::is_same_v<I, mir_inst::ToStream>) {
                    unary(i.dst, "to_stream", i.src);
                } else if constexpr (std::is_same_v<I, mir_inst::Splat>) {
                    unary(i.dst, "splat", i.src);
                    out_ += fmt::format(" channels {}", i.channels);
                } else if constexpr (std::is_same_v<I, mir_inst::ReduceFirst>) {
                    reduction(i.dst, "reduce_first", {&i.stream, &i.value});
                } else if constexpr (std::is_same_v<I, mir_inst::ReduceLast>) {
                    reduction(i.dst, "reduce_last", {&i.stream, &i.value});
                } else if constexpr (std::is_same_v<I, mir_inst::ReduceAt>) {
                    reduction(i.dst, "reduce_at", {&i.stream, &i.index, &i.value});
                } else if constexpr (std::is_same_v<I, mir_inst::FindFirst>) {
                    reduction(i.dst, "find_first", {&i.stream, &i.value});
                } else if constexpr (std::is_same_v<I, mir_inst::Cast>) {
                    unary(i.dst, "cast", i.src);
                    out_ += fmt::format(" to {}", i.to);
                } else if constexpr (std::is_same_v<I, mir_inst::EmitEvent>) {
                    out_ += "emit_event ";
                    append_operand(out_, i.code);
                    if (i.payload) {
                        out_ += " payload ";
                        append_operand(out_, *i.payload);
                    }
                    out_ += " labels ";
                    append_labels(out_, i.labels);
                } else if constexpr (std::is_same_v<I, mir_inst::Load>) {
                    defines({i.dst});
                    out_ += fmt::format("load m{}", i.memory);
                } else if constexpr (std::is_same_v<I, mir_inst::Store>) {
                    out_ += "store ";
                    append_operand(out_, i.src);
                    out_ += fmt::format(" -> m{}", i.memory);
                } else {
                    // Every other instruction kind is handled above, so a kind added to the
                    // variant without a branch here fails to compile.
                    static_assert(std::is_same_v<I, mir_inst::ResetState>);
                    out_ += fmt::format("reset_state {}", i.state_key);
                }
            },
            instruction);
    }

    void segment(const MirCallSegment& segment) {
        out_ += " segment(";
        append_operand(out_, segment.offset);
        out_ += ", ";
        append_operand(out_, segment.length);
        out_ += ", inits [";
        for (std::uint64_t k = 0; k < segment.output_inits.size(); ++k) {
            if (k > 0) out_ += ", ";
            // An absent output init prints as "_", keeping the positions of the others.
            if (segment.output_inits[k]) {
                append_operand(out_, *segment.output_inits[k]);
            } else {
                out_ += '_';
            }
        }
        out_ += "])";
    }

    void target(BlockId block, const std::vector<MirOperand>& args) {
        out_ += fmt::format("b{}(", block);
        append_operands(out_, args);
        out_ += ')';
    }

    void terminator(const Terminator& terminator) {
        std::visit(
            [&](const auto& t) {
                using T = std::remove_cvref_t<decltype(t)>;
                if constexpr (std::is_same_v<T, mir_term::Return>) {
                    out_ += "return";
                    // A bare "return" has no trailing space when there are no values.
                    if (!t.values.empty()) out_ += ' ';
                    append_operands(out_, t.values);
                } else if constexpr (std::is_same_v<T, mir_term::Jump>) {
                    out_ += "jump ";
                    target(t.target, t.args);
                } else if constexpr (std::is_same_v<T, mir_term::Branch>) {
                    out_ += "branch ";
                    append_operand(out_, t.condition);
                    out_ += ", ";
                    target(t.then_target, t.then_args);
                    out_ += ", ";
                    target(t.else_target, t.else_args);
                } else {
                    // Arms print in their stored order, each as "pattern => target", and the
                    // default target always comes last.
                    out_ += "switch ";
                    append_operand(out_, t.scrutinee);
                    for (const MirSwitchArm& arm : t.arms) {
                        out_ += ", ";
                        append_scalar(out_, arm.pattern);
                        out_ += " => ";
                        target(arm.target, arm.args);
                    }
                    out_ += ", default => ";
                    target(t.default_target, t.default_args);
                }
            },
            terminator.variant());
    }

    const MirFunction& function_;
    std::string& out_;
};

}  // namespace

std::string wire_text(const Wire& wire) {
    // A structured wire prints its field types in order, as "event{…}". Otherwise the wire is one
    // atom port, printed as its timing word followed by the atom.
    if (wire.is_structured()) {
        std::string out = "event{";
        const std::vector<AtomType>& fields = wire.fields();
        for (std::uint64_t i = 0; i < fields.size(); ++i) {
            if (i > 0) out += ", ";
            out += display_text(fields[i]);
        }
        return out + '}';
    }
    const AtomPortType atom = wire.as_atom();
    return fmt::format("{} {}", timing_word(atom.timing), atom.atom);
}

std::string literal_text(const ElementVec& value, Timing timing) {
    std::string out(timing_word(timing));
    out += ' ';
    append_elements(out, value);
    return out;
}

std::string dump_mir_function(const MirFunction& function) {
    std::string out;
    Dumper(function, out).run("function");
    return out;
}

std::string dump_mir_module(const MirModule& module) {
    std::string out;
    // Module parameters come first, each on its own line as "parameter key: scalar".
    for (const auto& [key, value] : module.params) {
        out += fmt::format("parameter {}: ", key);
        append_scalar(out, value);
        out += '\n';
    }
    std::vector<FunctionId> ids;
    ids.reserve(module.functions.size());
    for (const auto& entry : module.functions) ids.push_back(entry.first);
    // Sorting the ids makes the function order independent of the order in which
    // `module.functions` iterates.
    std::ranges::sort(ids);
    for (const FunctionId id : ids) {
        Dumper(module.functions.at(id), out).run(fmt::format("function {}", id));
    }
    return out;
}

}  // namespace tindra
