// Expressions: each lowers into instructions of the open block and yields the shaped value of
// its result. `If` and `Switch` go to the conditionals (branches.cpp).
#include <type_traits>

#include "support/fatal.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/hir/ty/wiring.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {

namespace {

// An empty span is a fatal index stop, so every caller may rely on a first expected type.
const ValueType& first_expected(std::span<const ValueType> expected) {
    support::check_index(0, expected.size());
    return expected.front();
}

// Literals and the sample rate take the timing of the first expected type. An Event expectation is
// a fatal stop, because type checking never lets a literal fill an event slot.
Timing literal_timing(std::span<const ValueType> expected) {
    const Timing timing = first_expected(expected).timing;
    if (timing == Timing::Event) support::fatal("{}", guard_text::literal_fill);
    return timing;
}

// The result values of an application or a call: one per wire of the expected types together.
std::vector<ValueId> new_results(MirFunctionBuilder& builder, const WireLayout& layout) {
    std::vector<ValueId> results;
    results.reserve(layout.wires.size());
    for (const Wire& wire : layout.wires) results.push_back(builder.new_value(wire));
    return results;
}

}  // namespace

// One value for the single atom wire of the first expected type, at that type's timing.
ValueId FunctionLowering::new_result(std::span<const ValueType> expected) {
    const ValueType& type = first_expected(expected);
    return builder.new_value(Wire::atom(type.tree.atom(), type.timing));
}

LowerResult<ShapedValue> FunctionLowering::lower_expr(ExprId id,
                                                      std::span<const ValueType> expected) {
    const Expr& e = expr_at(id);
    // The kinds that copy one operand into a new result.
    const auto copy_of = [&](MirOperand src) -> LowerResult<ShapedValue> {
        const ValueId dst = new_result(expected);
        push_instruction(mir_inst::Copy{std::move(src), dst});
        return ShapedValue::single(dst);
    };
    // The kinds of one instruction defining one new result from operands lowered first.
    const auto one = [&](auto make) -> LowerResult<ShapedValue> {
        auto instruction = make();
        const ValueId dst = new_result(expected);
        instruction.dst = dst;
        push_instruction(std::move(instruction));
        return ShapedValue::single(dst);
    };
    // `ReduceFirst`, `ReduceLast` and `FindFirst`: a stream and a Uniform value.
    const auto stream_and_value = [&](const auto& r, auto instruction) {
        using I = typename decltype(instruction)::type;
        return one([&] {
            MirOperand stream = lower_operand(r.stream, Timing::Stream);
            return I{std::move(stream), lower_operand(r.value, Timing::Uniform), ValueId{}};
        });
    };
    switch (e.kind()) {
        // A variable adds no instruction; its bound shape is returned as is.
        case ExprKind::Var: return bound_value(e.get_if<expr::Var>()->var);
        case ExprKind::Literal: {
            const Timing timing = literal_timing(expected);
            return copy_of(
                mir_operand::Literal{element_vec_clone(e.get_if<expr::Literal>()->value), timing});
        }
        case ExprKind::SegmentLength: return copy_of(mir_operand::SegmentLength{});
        case ExprKind::SampleRate:
            return copy_of(mir_operand::SampleRate{literal_timing(expected)});
        case ExprKind::EmptyEvent: {
            // The wire comes from the expression's own event type, not from `expected`. A
            // structured event is therefore one value whatever its field count, as the
            // SinglesAndWires test checks.
            Wire wire = event_wire(e.get_if<expr::EmptyEvent>()->ty);
            const ValueId dst = builder.new_value(wire);
            push_instruction(mir_inst::Copy{mir_operand::EmptyEvent{std::move(wire)}, dst});
            return ShapedValue::single(dst);
        }
        // The module parameter is read by key through a copy into a fresh value.
        case ExprKind::Param: return copy_of(mir_operand::Parameter{e.get_if<expr::Param>()->key});
        case ExprKind::Apply: return lower_apply(*e.get_if<expr::Apply>(), expected);
        case ExprKind::Call: return lower_call(*e.get_if<expr::Call>(), expected);
        case ExprKind::Tuple: return lower_tuple(*e.get_if<expr::Tuple>(), expected);
        // A projection does not take `expected`; its result is the shape found by walking its
        // base.
        case ExprKind::Project: return lower_project(*e.get_if<expr::Project>());
        case ExprKind::ToStream:
            return one([&] {
                return mir_inst::ToStream{
                    lower_operand(e.get_if<expr::ToStream>()->value, Timing::Uniform), ValueId{}};
            });
        case ExprKind::Splat: {
            const auto& splat = *e.get_if<expr::Splat>();
            return one([&] {
                return mir_inst::Splat{lower_operand(splat.value, Timing::Uniform), ValueId{},
                                       splat.lanes};
            });
        }
        case ExprKind::ReduceFirst:
            return stream_and_value(*e.get_if<expr::ReduceFirst>(),
                                    std::type_identity<mir_inst::ReduceFirst>{});
        case ExprKind::ReduceLast:
            return stream_and_value(*e.get_if<expr::ReduceLast>(),
                                    std::type_identity<mir_inst::ReduceLast>{});
        case ExprKind::ReduceAt: {
            const auto& r = *e.get_if<expr::ReduceAt>();
            return one([&] {
                MirOperand stream = lower_operand(r.stream, Timing::Stream);
                MirOperand index = lower_operand(r.index, Timing::Uniform);
                return mir_inst::ReduceAt{std::move(stream), std::move(index),
                                          lower_operand(r.value, Timing::Uniform), ValueId{}};
            });
        }
        case ExprKind::FindFirst:
            return stream_and_value(*e.get_if<expr::FindFirst>(),
                                    std::type_identity<mir_inst::FindFirst>{});
        case ExprKind::Cast: {
            const auto& cast = *e.get_if<expr::Cast>();
            return one([&] {
                // The operand is lowered at the result's expected timing, so the cast does not
                // change timing.
                return mir_inst::Cast{lower_operand(cast.value, first_expected(expected).timing),
                                      cast.to, ValueId{}};
            });
        }
        case ExprKind::ReadMemory: return lower_read_memory(e.get_if<expr::ReadMemory>()->memory);
        case ExprKind::If: {
            const auto& branch = *e.get_if<expr::If>();
            return lower_if(branch.condition, branch.then_block, branch.else_block, expected);
        }
        case ExprKind::Switch: {
            const auto& s = *e.get_if<expr::Switch>();
            return lower_switch(s.scrutinee, s.arms, s.default_block, expected);
        }
    }
    // Reached only for a kind value outside the enumerators.
    support::fatal("unknown expression kind {}", static_cast<int>(e.kind()));
}

LowerResult<ShapedValue> FunctionLowering::lower_apply(const expr::Apply& apply,
                                                       std::span<const ValueType> expected) {
    std::vector<MirOperand> args;
    args.reserve(apply.args.size());
    for (std::uint64_t k = 0; k < apply.args.size(); ++k) {
        // Each argument takes the timing of its operator input port; a structured port takes
        // Event.
        const PortType port = operator_input_port(apply.op, k).port;
        const Timing timing = port.is_structured() ? Timing::Event : port.timing();
        args.push_back(lower_operand(apply.args[k], timing));
    }
    const WireLayout layout = types_layout(expected);
    std::vector<ValueId> results = new_results(builder, layout);
    // The shape is built from the ids before they are moved into the instruction.
    ShapedValue shaped = shape_values(layout, results);
    push_instruction(mir_inst::Apply{operator_clone(apply.op), std::move(args), std::move(results),
                                     apply.state_key});
    return shaped;
}

LowerResult<ShapedValue> FunctionLowering::lower_call(const expr::Call& call,
                                                      std::span<const ValueType> expected) {
    const auto& functions = context_->signatures().functions;
    const auto found = functions.find(call.callee);
    // A callee missing from the signature table is a fatal stop, not an error.
    if (found == functions.end()) support::fatal("typecheck resolves every call target");
    const std::vector<ValueType>& inputs = found->second.params;

    std::vector<MirOperand> args;
    // The loop stops at the shorter of the argument and parameter lists. A parameter with a tuple
    // type is expanded into one operand per wire; for example, a uniform pair gives two operands.
    // A leaf parameter takes one operand at its timing.
    for (std::uint64_t k = 0; k < std::min(call.args.size(), inputs.size()); ++k) {
        if (!inputs[k].tree.is_leaf()) {
            LowerResult<std::vector<MirOperand>> wires = lower_wires(call.args[k], inputs[k]);
            if (!wires) return std::unexpected(std::move(wires.error()));
            for (MirOperand& wire : *wires) args.push_back(std::move(wire));
        } else {
            args.push_back(lower_operand(call.args[k], inputs[k].timing));
        }
    }
    const WireLayout layout = types_layout(expected);
    std::vector<ValueId> results = new_results(builder, layout);
    ShapedValue shaped = shape_values(layout, results);
    // Without a segment the call goes through `push_call_instruction`; with one, the segment
    // operands are built first.
    if (!call.segment) {
        push_call_instruction(call.callee, call.state_key, call.site, std::move(args),
                              std::move(results));
        return shaped;
    }
    MirCallSegment segment{lower_operand(call.segment->offset, Timing::Uniform),
                           lower_operand(call.segment->length, Timing::Uniform),
                           {}};
    // One initial value per result wire, each at its wire's timing (Event for a structured
    // event), as type checking counts them.
    const std::vector<std::optional<ExprId>>& inits = call.segment->output_inits;
    // The loop stops at the shorter of the initial values and the result wires. An absent initial
    // value stays an empty entry, so positions still match wires.
    for (std::uint64_t j = 0; j < std::min(inits.size(), layout.wires.size()); ++j) {
        if (inits[j]) {
            segment.output_inits.push_back(lower_operand(*inits[j], layout.wires[j].timing()));
        } else {
            segment.output_inits.push_back(std::nullopt);
        }
    }
    push_instruction(mir_call(call.callee, std::move(args), std::move(results), std::move(segment),
                              call.site, call.state_key));
    return shaped;
}

LowerResult<ShapedValue> FunctionLowering::lower_tuple(const expr::Tuple& tuple,
                                                       std::span<const ValueType> expected) {
    // An empty tuple yields an empty shape without reading `expected` and without any instruction.
    if (tuple.elements.empty()) return ShapedValue::tuple({});
    const ValueType& type = first_expected(expected);
    if (type.tree.is_leaf()) support::fatal("typecheck checks tuple arity");
    const std::vector<TypeTree>& children = type.tree.children();
    std::vector<ShapedValue> elements;
    elements.reserve(tuple.elements.size());
    for (std::uint64_t i = 0; i < tuple.elements.size(); ++i) {
        if (i >= children.size()) support::fatal("typecheck checks tuple arity");
        // Each element is lowered against its child type at the tuple's timing; for example,
        // element 1 of a uniform (f32, i32) is lowered as a uniform i32.
        const ValueType child{children[i], type.timing};
        LowerResult<ShapedValue> element = lower_expr(tuple.elements[i], std::span(&child, 1));
        if (!element) return element;
        elements.push_back(std::move(*element));
    }
    return ShapedValue::tuple(std::move(elements));
}

LowerResult<ShapedValue> FunctionLowering::lower_project(const expr::Project& project) {
    const std::vector<ValueType>* types = context_->types_of(project.base);
    if (types == nullptr || types->empty()) support::fatal("typecheck records every expr's type");
    // Down the chain of projections to the first base that is not one, which is lowered (a
    // variable adds no instruction, and type checking admits no other base); then up again by
    // reference, one element per step, so a chain costs its length.
    std::vector<std::uint64_t> indices{project.index};
    ExprId root = project.base;
    while (const auto* inner = expr_at(root).get_if<expr::Project>()) {
        indices.push_back(inner->index);
        root = inner->base;
    }
    // Holds a lowered non-variable base alive while `value` points into it.
    std::optional<ShapedValue> lowered;
    const ShapedValue* value = nullptr;
    if (const auto* var = expr_at(root).get_if<expr::Var>()) {
        value = &bound_value(var->var);
    } else {
        const std::vector<ValueType>* root_types = context_->types_of(root);
        if (root_types == nullptr || root_types->empty()) {
            support::fatal("typecheck records every expr's type");
        }
        const ValueType root_type = root_types->front();
        LowerResult<ShapedValue> base = lower_expr(root, std::span(&root_type, 1));
        if (!base) return base;
        lowered = std::move(*base);
        value = &*lowered;
    }
    // Each step must find a tuple shape. A flat or single shape at this point is a fatal stop.
    for (auto step = indices.rbegin(); step != indices.rend(); ++step) {
        switch (value->kind()) {
            case ShapedValue::Kind::Flat: support::fatal("a projection operand is a tuple binding");
            case ShapedValue::Kind::Single:
                support::fatal("typecheck rejects projecting an event-tuple field");
            case ShapedValue::Kind::Tuple: break;
        }
        const std::vector<ShapedValue>& elements = value->children();
        if (*step >= elements.size()) support::fatal("typecheck bounds-checks projection");
        value = &elements[*step];
    }
    // Returns a copy of the reached element; a projection adds no instruction of its own.
    return *value;
}

// One `Load` per memory slot, in slot order, each into a value of that slot's type. The loaded
// values are then shaped by the memory's declared type.
ShapedValue FunctionLowering::lower_read_memory(MemoryId memory) {
    const auto found = memory_slots.find(memory);
    if (found == memory_slots.end()) support::fatal("typecheck rejects undefined memories");
    std::vector<ValueId> loaded;
    loaded.reserve(found->second.size());
    for (const MirMemoryId slot : found->second) {
        const ValueId dst = builder.new_value(builder.memory_value_type(slot));
        push_instruction(mir_inst::Load{slot, dst});
        loaded.push_back(dst);
    }
    // The memory id is checked against the function's memories before the declared type is read.
    support::check_index(memory.value, function().memories.size());
    return shape_values(type_layout(function().memories[memory.value].ty), loaded);
}

}  // namespace tindra
