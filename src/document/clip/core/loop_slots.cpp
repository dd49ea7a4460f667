/*
 * Emits the IR for the loop's three instance slots and helpers that compile_loop_core and the loop
 * body share. run_slot_segment is the core: it gates one child call on the slot's lifecycle memory
 * and ends the slot when the child reports stage 0. slot_switch_arm and previous_slot_pass wrap it
 * in Switch arms keyed by slot index. map_slot_outputs and accumulate_outputs place the child's
 * outputs at the loop's output positions and sum them into shared mutable variables.
 * loop_condition_at and record_read_count evaluate the condition and count at a frame and remember
 * the count once a decision is taken.
 */
#include "src/document/clip/core/loop_slots.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/fatal.hpp"
#include "tindra/hir/ty/wire_layout.hpp"

namespace kalvo::document {
namespace {

using tindra::Block;
using tindra::ExprId;
using tindra::FunctionBuilder;
using tindra::PrimitiveType;
using tindra::Stmt;
using tindra::Timing;

using emit::i32_port;
using emit::i64_stream_port;
using emit::bool_port;

// Two-input element-wise Equal on uniform i32 ports, giving a bool.
ExprId equal_i32(FunctionBuilder& builder, ExprId a, ExprId b) {
    return emit::apply(builder, emit::element_wise<tindra::op::Equal>(2, i32_port()), {a, b});
}

// A literal expression of the core inputs' binding, whatever its value.
bool is_literal(const FunctionBuilder& builder, ExprId id) {
    // Looks up the node in the builder's expression arena by its index.
    return builder.exprs[id.value].get_if<tindra::expr::Literal>() != nullptr;
}

// The value of a core input at `frame`: a literal as it is, else `ReduceAt` with `fallback`.
ExprId input_at(FunctionBuilder& builder, ExprId input, ExprId frame, ExprId fallback) {
    // A literal is the same at every frame, so it needs no per-frame ReduceAt.
    if (is_literal(builder, input)) return input;
    return emit::push(builder, tindra::expr::ReduceAt{input, frame, fallback});
}

}  // namespace

std::uint64_t loop_slot_key(ClipId clip, std::size_t slot, CallKeyRegistry& keys) {
    // The slot number, plus one, is shifted to bit 33 and XORed into the clip's low 64 uuid bits.
    // For example, slot 0 flips bit 33 and slot 2 XORs 3<<33, so the slots of one clip get
    // different keys.
    const std::uint64_t key = clip.uuid.low_u64() ^ (static_cast<std::uint64_t>(slot + 1) << 33);
    // A key of 0 is replaced with substitute_state_key before it goes to the registry.
    return keys.claim_key(key == 0 ? substitute_state_key : key);
}

tindra::VarId bind_mutable(FunctionBuilder& builder, std::vector<Stmt>& stmts,
                           tindra::ValueType type, std::string name, ExprId value) {
    // The new variable's id is its index in builder.variables, taken before the push.
    const tindra::VarId var{static_cast<std::uint32_t>(builder.variables.size())};
    builder.variables.push_back(
        tindra::Variable{std::move(name), std::move(type), std::nullopt, true});
    // The Let goes into `stmts`, which may be a nested block's list rather than builder.stmts, so
    // the variable is bound at that point in that block.
    stmts.push_back(tindra::stmt::Let{value, {var}});
    return var;
}

ExprId read_var(FunctionBuilder& builder, tindra::VarId var) {
    // Reads the variable's value where this expression is evaluated, so a read placed after an
    // Assign sees the new value.
    return emit::push(builder, tindra::expr::Var{var});
}

ExprId read_slot_lifecycle(FunctionBuilder& builder, std::vector<Stmt>& stmts,
                           tindra::MemoryId lifecycle, std::string_view name) {
    const ExprId value = bind_in(builder, stmts, emit::i32_uniform(), named(name, "lifecycle"),
                                 emit::read_memory(builder, lifecycle));
    // Lifecycle 1 means started; 0 (the initial value) and 2 (closed) both read as not started.
    return bind_in(builder, stmts, emit::bool_uniform(), named(name, "is_started"),
                   equal_i32(builder, value, emit::i32_literal(builder, 1)));
}

// When `condition` holds, this emits event 1 with no payload on the slot's labels, marks the
// lifecycle 2 and then runs `extra` in order; otherwise it does nothing.
void close_slot_lifecycle(FunctionBuilder& builder, std::vector<Stmt>& stmts,
                          const tindra::LabelList& labels, tindra::MemoryId lifecycle,
                          ExprId condition, std::vector<Stmt> extra) {
    Block close;
    close.stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, 1), std::nullopt, labels});
    close.stmts.push_back(emit::store(lifecycle, emit::i32_literal(builder, 2)));
    for (Stmt& stmt : extra) close.stmts.push_back(std::move(stmt));
    stmts.push_back(emit::eval(emit::if_else(builder, condition, std::move(close), Block{})));
}

ExprId iteration_instance_key(FunctionBuilder& builder, std::vector<Stmt>& stmts, ExprId parent_key,
                              InstanceId child, ExprId iteration, std::string_view name) {
    const ExprId base = child_instance_key(builder, stmts, parent_key, child, named(name, "base"));
    const ExprId as_i64 = bind_in(
        builder, stmts, emit::leaf(PrimitiveType::I64, Timing::Uniform), named(name, "ik_iter_i64"),
        emit::cast(builder, tindra::AtomType::primitive(PrimitiveType::I64), iteration));
    const ExprId stream = bind_in(builder, stmts, emit::i64_stream(), named(name, "ik_iter_stream"),
                                  emit::to_stream(builder, as_i64));
    // The iteration is added to the child's base key, so iteration 3 gets base+3 and neighbouring
    // iterations of the same child get different instance keys.
    return bind_in(builder, stmts, emit::i64_stream(), named(name, "instance_key"),
                   emit::apply(builder, emit::element_wise<tindra::op::Add>(2, i64_stream_port()),
                               {base, stream}));
}

// Child output k goes to loop output output_positions[k], and the first child output at a position
// wins. For example, positions {2, 0} with three loop outputs give [out1, silence, out0].
std::vector<ExprId> map_slot_outputs(FunctionBuilder& builder, const LoopGraph& loop,
                                     std::span<const ExprId> child_outputs) {
    const std::size_t count = loop.output_types.size();
    std::vector<std::optional<ExprId>> mapped(count);
    for (std::size_t k = 0; k < child_outputs.size(); ++k) {
        const std::uint64_t position = loop.child->output_positions.at(k);
        // Aborts when a position is outside the loop's output count.
        support::check_index(position, count);
        if (!mapped[position]) mapped[position] = child_outputs[k];
    }
    std::vector<ExprId> values;
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(mapped[i] ? *mapped[i] : silent_value(loop.output_types[i], builder));
    }
    return values;
}

// A started slot calls the child for the segment [offset, offset+length) and stores the stage it
// returns. When that stage is 0, the slot resets its iter to -1, runs `extra_close` and closes its
// lifecycle. An idle slot skips the call and yields a tail spliced from `max`, stage 0 and
// silences. Both branches produce the same tuple shape.
SlotRun run_slot_segment(FunctionBuilder& builder, std::vector<Stmt>& stmts, const LoopGraph& loop,
                         std::size_t slot, ExprId start_distance, ExprId offset, ExprId length,
                         std::string_view name, std::vector<Stmt> extra_close) {
    const LoopSlot& s = loop.slots[slot];
    const InstanceInfo& child = *loop.child;
    const std::size_t outputs = child.output_positions.size();
    const ExprId is_started = read_slot_lifecycle(builder, stmts, s.lifecycle, name);

    Block open;
    const ExprId iter = bind_in(builder, open.stmts, emit::i32_uniform(), named(name, "ik_iter"),
                                emit::read_memory(builder, s.iter));
    const ExprId key =
        iteration_instance_key(builder, open.stmts, loop.instance_key, child.instance, iter, name);
    // The argument order is fixed: start distance, trigger key, per-iteration key, tempo, then the
    // parent's values picked by the child's input positions.
    std::vector<ExprId> args{start_distance, loop.trigger_key, key, loop.tempo};
    for (const std::uint64_t position : child.input_positions) {
        support::check_index(position, loop.parent_values.size());
        args.push_back(loop.parent_values[position]);
    }
    std::vector<tindra::TupleEntry> entries{{emit::f32_stream(), named(name, "tail")},
                                            {emit::i32_uniform(), named(name, "stage")}};
    std::vector<tindra::ValueType> child_types;
    for (std::size_t k = 0; k < outputs; ++k) {
        const std::uint64_t position = child.output_positions[k];
        support::check_index(position, loop.output_value_types.size());
        child_types.push_back(loop.output_value_types[position]);
        entries.push_back({child_types.back(), fmt::format("{}_out{}", name, k)});
    }
    // Only the tail (entry 0) has an initial value, `max`; the stage and outputs start with none.
    std::vector<std::optional<ExprId>> inits(entries.size());
    inits[0] = loop.max;
    const ExprId call = emit::push(
        builder,
        tindra::expr::Call{child.function, std::move(args),
                           tindra::CallSegment{offset, length, std::move(inits)}, s.labels, s.key});
    // The gated names are copied before `entries` is moved into the bind below.
    std::vector<tindra::TupleEntry> gated_entries;
    for (const tindra::TupleEntry& entry : entries) {
        gated_entries.push_back({entry.ty, entry.name + "_gated"});
    }
    const std::vector<ExprId> results = builder.bind_tuple_in(open.stmts, std::move(entries), call);
    // Stored so loop_stage can read this slot's stage after the iterations.
    open.stmts.push_back(emit::store(s.stage, results[1]));
    const ExprId ended = bind_in(builder, open.stmts, emit::bool_uniform(), named(name, "ended"),
                                 equal_i32(builder, results[1], emit::i32_literal(builder, 0)));
    std::vector<Stmt> close;
    // An ended slot forgets its iteration before any caller-supplied close statements run.
    close.push_back(emit::store(s.iter, emit::i32_literal(builder, -1)));
    for (Stmt& stmt : extra_close) close.push_back(std::move(stmt));
    close_slot_lifecycle(builder, open.stmts, s.labels, s.lifecycle, ended, std::move(close));
    open.results = results;

    Block idle;
    const tindra::SpliceAtFields splice{tindra::AtomType::primitive(PrimitiveType::F32),
                                        Timing::Uniform, Timing::Stream, false};
    idle.results.push_back(bind_in(
        builder, idle.stmts, emit::f32_stream(), named(name, "passed_tail"),
        emit::apply(builder, tindra::op::SpliceAt{splice}, {loop.max, loop.no_tail_left, offset})));
    idle.results.push_back(emit::i32_literal(builder, 0));
    for (std::size_t k = 0; k < outputs; ++k) {
        idle.results.push_back(loop.silences[child.output_positions[k]]);
    }

    const std::vector<ExprId> gated =
        builder.bind_tuple_in(stmts, std::move(gated_entries),
                              emit::if_else(builder, is_started, std::move(open), std::move(idle)));
    // Entry 0 is the tail and entry 1 the stage; the rest are outputs in child order, not yet
    // mapped to loop positions.
    return SlotRun{gated[0], gated[1], {gated.begin() + 2, gated.end()}};
}

// Matches the slot's index. Its results are tail, stage and then the outputs mapped into loop
// order, so every arm and default_slot_arm agree in shape.
tindra::SwitchArm slot_switch_arm(FunctionBuilder& builder, const LoopGraph& loop, std::size_t slot,
                                  ExprId start_distance, ExprId offset, ExprId length,
                                  std::string_view name) {
    Block body;
    const SlotRun run =
        run_slot_segment(builder, body.stmts, loop, slot, start_distance, offset, length, name, {});
    body.results = {run.tail, run.stage};
    for (const ExprId value : map_slot_outputs(builder, loop, run.outputs)) {
        body.results.push_back(value);
    }
    return tindra::SwitchArm{tindra::ScalarValue::of<std::int32_t>(static_cast<std::int32_t>(slot)),
                             std::move(body)};
}

// Used when no slot matches: tail `max`, stage 0 and silence for every loop output.
Block default_slot_arm(FunctionBuilder& builder, const LoopGraph& loop) {
    Block block;
    block.results = {loop.max, emit::i32_literal(builder, 0)};
    for (const ExprId silence : loop.silences) block.results.push_back(silence);
    return block;
}

// Names the Switch result tuple: tail, stage, then one entry per loop output type.
std::vector<tindra::TupleEntry> switch_result_names(std::string_view prefix,
                                                    std::span<const tindra::ValueType> types) {
    std::vector<tindra::TupleEntry> entries{{emit::f32_stream(), named(prefix, "sw_tail")},
                                            {emit::i32_uniform(), named(prefix, "sw_stage")}};
    for (std::size_t i = 0; i < types.size(); ++i) {
        entries.push_back({types[i], fmt::format("{}_sw_out{}", prefix, i)});
    }
    return entries;
}

void accumulate_outputs(FunctionBuilder& builder, std::vector<Stmt>& stmts,
                        std::span<const tindra::VarId> accumulators, std::span<const ExprId> values,
                        std::span<const tindra::ValueType> types, std::string_view prefix) {
    for (std::size_t i = 0; i < types.size(); ++i) {
        const tindra::ValueType& type = types[i];
        const ExprId acc = read_var(builder, accumulators[i]);
        ExprId sum;
        // An event output must lower to exactly one wire; the accumulator and the new value are
        // merged on it by a two-input EventMerge.
        if (type.timing == Timing::Event) {
            const std::vector<tindra::Wire> wires = tindra::type_tree_has_leaf(type.tree)
                                                        ? tindra::wire_layout(type)
                                                        : std::vector<tindra::Wire>{};
            if (wires.size() != 1) support::fatal("an event stream lowers to exactly one wire");
            sum =
                emit::apply(builder, tindra::op::EventMerge{tindra::EventMergeFields{wires[0], 2}},
                            {acc, values[i]});
        } else {
            const tindra::AtomType atom = type.tree.atom();
            // Numeric outputs are added element-wise, and only F32 elements are accepted; any
            // other element type aborts.
            if (atom.element() != PrimitiveType::F32)
                support::fatal("Loop numeric instance outputs must be float-typed; got {}",
                               tindra::display_name(atom.element()));
            sum = emit::apply(
                builder,
                emit::element_wise<tindra::op::Add>(2, tindra::AtomPortType{atom, type.timing}),
                {acc, values[i]});
        }
        const ExprId new_acc =
            bind_in(builder, stmts, type, fmt::format("{}_new_acc{}", prefix, i), sum);
        // Assigned in place, so later passes and iterations add onto this sum.
        stmts.push_back(tindra::stmt::Assign{accumulators[i], new_acc});
    }
}

LoopCondition loop_condition_at(FunctionBuilder& builder, std::vector<Stmt>& stmts,
                                const LoopGraph& loop, std::string_view name, ExprId iteration,
                                ExprId frame) {
    // Outside count mode the condition alone decides, with false where the input has no value at
    // `frame`.
    const ExprId condition =
        input_at(builder, loop.condition, frame, emit::bool_literal(builder, false));
    if (!loop.count) return LoopCondition{false, std::nullopt, condition};
    const ExprId on =
        bind_in(builder, stmts, emit::bool_uniform(), named(name, "condition"), condition);
    const ExprId count =
        bind_in(builder, stmts, emit::i32_uniform(), named(name, "count"),
                input_at(builder, *loop.count, frame, emit::i32_literal(builder, 0)));
    // An iteration counts as within when it is below the count. With count 2, iterations 0 and 1
    // pass and 2 fails; a count of 0 rejects every iteration.
    const ExprId within =
        bind_in(builder, stmts, emit::bool_uniform(), named(name, "within"),
                emit::apply(builder, emit::element_wise<tindra::op::LessThan>(2, i32_port()),
                            {iteration, count}));
    const ExprId both =
        emit::apply(builder, emit::element_wise<tindra::op::All>(2, bool_port()), {on, within});
    return LoopCondition{true, count, both};
}

void record_read_count(FunctionBuilder& builder, std::vector<Stmt>& stmts, const LoopGraph& loop,
                       const LoopCondition& read, ExprId decision) {
    // Stores only in count mode with a count memory, and only on paths where `decision` is true.
    if (!read.count_mode || !read.count || !loop.last_read_count) return;
    Block store;
    store.stmts.push_back(emit::store(*loop.last_read_count, *read.count));
    stmts.push_back(emit::eval(emit::if_else(builder, decision, std::move(store), Block{})));
}

// When prev_slot names a slot, that slot runs the whole segment from offset 0 with body_dist as
// its start distance and adds its outputs into the accumulators. When it ends, its close also
// stores -1 into prev_slot.
void previous_slot_pass(FunctionBuilder& builder, std::vector<Stmt>& stmts, const LoopGraph& loop) {
    const ExprId prev = bind_in(builder, stmts, emit::i32_uniform(), "prev_slot_v",
                                emit::read_memory(builder, loop.prev_slot));
    const ExprId idle = bind_in(builder, stmts, emit::bool_uniform(), "prev_slot_idle",
                                equal_i32(builder, prev, emit::i32_literal(builder, -1)));
    const ExprId present =
        bind_in(builder, stmts, emit::bool_uniform(), "prev_slot_present",
                emit::apply(builder, tindra::op::Not{tindra::NotFields{Timing::Uniform}}, {idle}));
    const ExprId offset = emit::i32_literal(builder, 0);
    const ExprId length = bind_in(builder, stmts, emit::i32_uniform(), "prev_seg_len_full",
                                  emit::segment_length(builder));
    std::vector<tindra::SwitchArm> arms;
    for (std::size_t s = 0; s < loop_slot_count; ++s) {
        const std::string name = fmt::format("prev_s{}", s);
        Block arm;
        std::vector<Stmt> clear;
        clear.push_back(emit::store(loop.prev_slot, emit::i32_literal(builder, -1)));
        const SlotRun run = run_slot_segment(builder, arm.stmts, loop, s, loop.body_dist, offset,
                                             length, name, std::move(clear));
        const std::vector<ExprId> values = map_slot_outputs(builder, loop, run.outputs);
        accumulate_outputs(builder, arm.stmts, loop.accumulators, values, loop.output_value_types,
                           fmt::format("prev_acc_s{}", s));
        arms.push_back(tindra::SwitchArm{
            tindra::ScalarValue::of<std::int32_t>(static_cast<std::int32_t>(s)), std::move(arm)});
    }
    Block run_prev;
    run_prev.stmts.push_back(
        emit::eval(emit::push(builder, tindra::expr::Switch{prev, std::move(arms), Block{}})));
    stmts.push_back(emit::eval(emit::if_else(builder, present, std::move(run_prev), Block{})));
}

}  // namespace kalvo::document
