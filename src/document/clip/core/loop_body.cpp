// The body of the loop's segment loop: each pass covers the block from "loop_pos" on, and ends at
// the block's end or at the frame where the current iteration's tail begins and the prepared next
// iteration takes over; the next pass then starts at that frame.
#include <string>
#include <utility>

#include <fmt/format.h>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/loop_slots.hpp"
#include "src/document/clip/graph_emit.hpp"

namespace kalvo::document {
namespace {

using tindra::Block;
using tindra::ExprId;
using tindra::FunctionBuilder;
using tindra::PrimitiveType;
using tindra::Stmt;
using tindra::Timing;

using emit::i32_port;
using emit::bool_port;

// Appends the body's nodes: each a `Let` in the body's list.
class BodyEmitter {
public:
    // Holds references only, so the builder and the statement list must outlive the emitter. Each
    // let appends to that list in the order of the calls.
    BodyEmitter(FunctionBuilder& builder, std::vector<Stmt>& stmts) : b_(builder), stmts_(stmts) {}

    // Binds `value` to a named variable appended to the body's statements and returns its ExprId.
    // Later nodes can then reuse one computed value instead of repeating the expression.
    ExprId let(tindra::ValueType type, std::string name, ExprId value) {
        return b_.bind_variable_in_owned(stmts_, std::move(type), std::move(name), value);
    }
    ExprId let_i32(std::string name, ExprId value) {
        return let(emit::i32_uniform(), std::move(name), value);
    }
    ExprId let_bool(std::string name, ExprId value) {
        return let(emit::bool_uniform(), std::move(name), value);
    }
    ExprId read(tindra::MemoryId memory) { return emit::read_memory(b_, memory); }
    ExprId i32(std::int32_t value) { return emit::i32_literal(b_, value); }

    ExprId not_(ExprId value) {
        return emit::apply(b_, tindra::op::Not{tindra::NotFields{Timing::Uniform}}, {value});
    }
    // The operator is built for exactly as many Bool ports as values are given.
    ExprId all(std::vector<ExprId> values) {
        const std::size_t n = values.size();
        return emit::apply(b_, emit::element_wise<tindra::op::All>(n, bool_port()),
                           std::move(values));
    }
    ExprId any(std::vector<ExprId> values) {
        const std::size_t n = values.size();
        return emit::apply(b_, emit::element_wise<tindra::op::Any>(n, bool_port()),
                           std::move(values));
    }
    // `Member` of two I32 uniforms: a comparison (Bool) or arithmetic (I32).
    template <typename Member>
    ExprId i32_op(ExprId a, ExprId c) {
        return emit::apply(b_, emit::element_wise<Member>(2, i32_port()), {a, c});
    }
    // If `condition` then `a` else `c`, both of one type.
    ExprId choose(ExprId condition, ExprId a, ExprId c) {
        // Both branches hold no statements and yield a single value each.
        return emit::if_else(b_, condition, Block{{}, {a}}, Block{{}, {c}});
    }
    // An `Eval` of an `If` on `condition` running `then`.
    void when(ExprId condition, std::vector<Stmt> then) {
        // The If has an empty else block, and its result is evaluated only for its effect.
        stmts_.push_back(
            emit::eval(emit::if_else(b_, condition, Block{std::move(then), {}}, Block{})));
    }

private:
    FunctionBuilder& b_;
    std::vector<Stmt>& stmts_;
};

// The statements that place iteration `iteration` in `slot`: its callee state reset, its iter,
// its start event, lifecycle 1 and stage 2.
void open_slot(FunctionBuilder& builder, std::vector<Stmt>& stmts, const LoopSlot& slot,
               ExprId iteration) {
    // The reset comes first so the slot's callee state is fresh before the new iteration's iter
    // and start event are recorded.
    stmts.push_back(tindra::stmt::Reset{slot.key});
    stmts.push_back(emit::store(slot.iter, iteration));
    stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, 0), std::nullopt, slot.labels});
    stmts.push_back(emit::store(slot.lifecycle, emit::i32_literal(builder, 1)));
    stmts.push_back(emit::store(slot.stage, emit::i32_literal(builder, 2)));
}

// A `Switch` on a slot number over one arm per slot, the arms' statements made by `arm`; an
// empty default.
template <typename Arm>
ExprId slot_switch(FunctionBuilder& builder, ExprId scrutinee, Arm arm) {
    std::vector<tindra::SwitchArm> arms;
    // Arms match I32 values 0 to loop_slot_count - 1. A scrutinee of -1, meaning no slot, matches
    // no arm and runs the empty default.
    for (std::size_t s = 0; s < loop_slot_count; ++s) {
        Block body;
        arm(body.stmts, s);
        arms.push_back(tindra::SwitchArm{
            tindra::ScalarValue::of<std::int32_t>(static_cast<std::int32_t>(s)), std::move(body)});
    }
    return emit::push(builder, tindra::expr::Switch{scrutinee, std::move(arms), Block{}});
}

// The `Switch` running the slot `scrutinee` names over [offset, offset + length) with
// `start_distance`; its results bound with `prefix` and its outputs accumulated with
// "{prefix}_acc". The tail and stage.
std::pair<ExprId, ExprId> play_slot(FunctionBuilder& builder, std::vector<Stmt>& stmts,
                                    const LoopGraph& loop, ExprId scrutinee, ExprId start_distance,
                                    ExprId offset, ExprId length, std::string_view prefix) {
    // Each arm runs one slot's callee under its own name prefix. A scrutinee that matches no arm
    // takes default_slot_arm.
    std::vector<tindra::SwitchArm> arms;
    for (std::size_t s = 0; s < loop_slot_count; ++s) {
        arms.push_back(slot_switch_arm(builder, loop, s, start_distance, offset, length,
                                       fmt::format("{}_s{}", prefix, s)));
    }
    const ExprId played = emit::push(
        builder, tindra::expr::Switch{scrutinee, std::move(arms), default_slot_arm(builder, loop)});
    // The tuple holds the tail first, then the stage, then one value per output type. Only the
    // output values are accumulated.
    const std::vector<ExprId> results =
        builder.bind_tuple_in(stmts, switch_result_names(prefix, loop.output_value_types), played);
    const std::vector<ExprId> outputs(results.begin() + 2, results.end());
    accumulate_outputs(builder, stmts, loop.accumulators, outputs, loop.output_value_types,
                       fmt::format("{}_acc", prefix));
    return {results[0], results[1]};
}

}  // namespace

// Builds one pass as a sequence of stages whose order matters, because later memory reads in the
// pass see the conditional stores made earlier in it. The stages are: bootstrap of the first
// iteration, play of the current slot, veto or pre-start of the next iteration, the next
// iteration's head play, and the hand-over.
std::vector<Stmt> compile_loop_body(FunctionBuilder& builder, const LoopGraph& loop) {
    std::vector<Stmt> body;
    BodyEmitter e(builder, body);
    // Dereferenced without a check, so a loop body may only be compiled for a loop with a child.
    const InstanceInfo& child = *loop.child;
    using namespace tindra::op;

    // Segment start.
    const ExprId voice_started = e.let_bool("lb_voice_started", e.read(loop.voice_started));
    const ExprId pos = e.let_i32("lb_pos", e.read(loop.pos));
    const ExprId seg_len = e.let_i32("lb_seg_len", emit::segment_length(builder));
    const ExprId vetoed = e.let_bool("lb_vetoed", e.read(loop.vetoed));
    const ExprId not_vetoed = e.let_bool("lb_not_vetoed", e.not_(vetoed));

    // The first iteration, decided at "lb_pos".
    const LoopCondition at_pos = loop_condition_at(builder, body, loop, "lb_at_pos", e.i32(0), pos);
    const ExprId cond_at_pos = e.let_bool("lb_cond_at_pos", at_pos.condition);
    const ExprId not_started = e.let_bool("lb_not_started", e.not_(voice_started));
    // A bootstrap is considered only while no voice has started and the loop has not been vetoed.
    const ExprId at_bootstrap = e.let_bool("lb_at_bootstrap", e.all({not_started, not_vetoed}));
    const ExprId should_bootstrap =
        e.let_bool("lb_should_bootstrap", e.all({at_bootstrap, cond_at_pos}));
    const ExprId has_frame = e.let_bool("lb_has_frame", e.i32_op<LessThan>(pos, seg_len));
    const ExprId cond_vetoes_bootstrap =
        e.let_bool("lb_cond_vetoes_bootstrap", e.not_(cond_at_pos));
    // A false condition vetoes only when pos < seg_len. For example, at pos 64 in a 64-frame block
    // a false answer leaves vetoed unset.
    const ExprId should_veto_bootstrap = e.let_bool(
        "lb_should_veto_bootstrap", e.all({at_bootstrap, has_frame, cond_vetoes_bootstrap}));
    const ExprId reads_bootstrap =
        e.let_bool("lb_reads_bootstrap", e.any({should_bootstrap, should_veto_bootstrap}));
    // The condition read is counted only when its answer is acted on, either by a start or by a
    // veto.
    record_read_count(builder, body, loop, at_pos, reads_bootstrap);
    e.when(should_veto_bootstrap, {emit::store(loop.vetoed, emit::bool_literal(builder, true))});
    {
        // Does the same as open_slot for slot 0, and also marks the voice started and records
        // iteration 0 as current and last started.
        const LoopSlot& first = loop.slots[0];
        std::vector<Stmt> start;
        start.push_back(tindra::stmt::Reset{first.key});
        start.push_back(emit::store(first.iter, e.i32(0)));
        start.push_back(emit::store(loop.voice_started, emit::bool_literal(builder, true)));
        start.push_back(emit::store(loop.current_iter, e.i32(0)));
        start.push_back(emit::store(loop.current_slot, e.i32(0)));
        start.push_back(emit::store(loop.last_started_iter, e.i32(0)));
        start.push_back(tindra::stmt::EmitEvent{e.i32(0), std::nullopt, first.labels});
        start.push_back(emit::store(first.lifecycle, e.i32(1)));
        start.push_back(emit::store(first.stage, e.i32(2)));
        e.when(should_bootstrap, std::move(start));
    }

    // The current iteration over the rest of the block.
    const ExprId current_slot = e.let_i32("lb_current_slot", e.read(loop.current_slot));
    const ExprId current_iter = e.let_i32("lb_current_iter", e.read(loop.current_iter));
    // A current_slot of -1 means no iteration is current.
    const ExprId no_current = e.let_bool("lb_no_current", e.i32_op<Equal>(current_slot, e.i32(-1)));
    const ExprId has_current = e.let_bool("lb_has_current", e.not_(no_current));
    const ExprId remaining = e.let_i32("lb_remaining", e.i32_op<Sub>(seg_len, pos));
    // The current slot plays from pos to the block's end. With no current slot, the switch takes
    // the default arm.
    const auto [cur_tail, cur_stage] =
        play_slot(builder, body, loop, current_slot, loop.body_dist, pos, remaining, "cur");
    (void)cur_stage;

    // The next iteration's head: it begins where the current iteration's tail begins.
    const ExprId new_iter = e.let_i32("lb_new_iter", e.i32_op<Add>(current_iter, e.i32(1)));
    // A child whose head is a function gets a key per iteration; otherwise one child key serves
    // every iteration.
    const ExprId head_key =
        std::holds_alternative<HeadDuration::Function>(child.head.value)
            ? iteration_instance_key(builder, body, loop.instance_key, child.instance, new_iter,
                                     "lb_head")
            : child_instance_key(builder, body, loop.instance_key, child.instance, "lb_head");
    const ExprId head_start = child_head_start(builder, body, cur_tail, loop.trigger_key, head_key,
                                               loop.tempo, child, loop.parent_values, "lb_head");
    // The tail starts at the first frame where the current tail distance is at most 0, and
    // find_first gives that frame. tail_fired then checks that the frame lies inside this block.
    const ExprId tail_marker = e.let(
        emit::bool_stream(), "lb_tail_tail_marker",
        emit::apply(
            builder,
            emit::element_wise<LessOrEqual>(2, emit::port(PrimitiveType::F32, Timing::Stream)),
            {cur_tail, emit::f32_literal(builder, 0.0f)}));
    const ExprId tail_start =
        e.let_i32("lb_tail_tail_start",
                  emit::find_first(builder, tail_marker, emit::bool_literal(builder, true)));
    const ExprId head_fired = e.let_bool("lb_head_fired", e.i32_op<LessThan>(head_start, seg_len));
    const ExprId tail_fired = e.let_bool("lb_tail_fired", e.i32_op<LessThan>(tail_start, seg_len));

    // An iteration that became current at this frame and whose tail begins here has no body.
    const ExprId became_current = e.let_bool(
        "lb_became_current_at_pos", e.any({read_var(builder, loop.shifted), should_bootstrap}));
    const ExprId tail_at_pos = e.let_bool("lb_tail_at_pos", e.i32_op<Equal>(tail_start, pos));
    const ExprId zero_length = e.let_bool("lb_zero_length", e.all({became_current, tail_at_pos}));

    // Whether the next iteration starts at its head start.
    const ExprId next_slot = e.let_i32("lb_next_slot", e.read(loop.next_slot));
    const ExprId has_no_next = e.let_bool("lb_has_no_next", e.i32_op<Equal>(next_slot, e.i32(-1)));
    // For example, iteration 4 goes to slot 4 % 3 = 1.
    const ExprId new_slot = e.let_i32("lb_new_slot", e.i32_op<Modulo>(new_iter, e.i32(3)));
    const LoopCondition at_head =
        loop_condition_at(builder, body, loop, "lb_at_head_start", new_iter, head_start);
    const ExprId cond_at_head = e.let_bool("lb_cond_at_head_start", at_head.condition);
    // The next iteration's condition is acted on only when its head starts in this block, an
    // iteration is current, no next one is prepared yet and the loop is not vetoed.
    const ExprId at_head_start =
        e.let_bool("lb_at_head_start", e.all({head_fired, has_current, has_no_next, not_vetoed}));
    record_read_count(builder, body, loop, at_head, at_head_start);
    const ExprId cond_vetoes = e.let_bool("lb_cond_vetoes", e.not_(cond_at_head));
    const ExprId vetoes = e.let_bool("lb_vetoes", e.any({cond_vetoes, zero_length}));
    const ExprId continues = e.let_bool("lb_continues", e.not_(vetoes));
    const ExprId should_prestart =
        e.let_bool("lb_should_prestart", e.all({at_head_start, continues}));
    const ExprId should_veto = e.let_bool("lb_should_veto", e.all({at_head_start, vetoes}));
    e.when(should_veto, {emit::store(loop.vetoed, emit::bool_literal(builder, true))});
    // Re-read after the conditional store, so a veto made in this pass counts.
    const ExprId vetoed_after = e.let_bool("lb_vetoed_after", e.read(loop.vetoed));

    // The loop's tail distance: no tail in sight until the frame from which no iteration follows.
    const ExprId earlier_known_from =
        e.let_i32("lb_earlier_known_from", e.choose(vetoed_after, pos, seg_len));
    const ExprId known_from =
        e.let_i32("lb_tail_known_from", e.choose(should_veto, head_start, earlier_known_from));
    const ExprId last_tail = e.let(emit::f32_stream(), "lb_last_tail",
                                   e.choose(has_current, cur_tail, loop.no_tail_left));
    const tindra::SpliceAtFields splice{tindra::AtomType::primitive(PrimitiveType::F32),
                                        Timing::Uniform, Timing::Stream, false};
    // Until known_from the pass reports loop.max; from known_from on it reports the current tail,
    // or no_tail_left when nothing is current. For example, a veto at head_start 20 reveals the
    // tail from frame 20.
    const ExprId pass_tail =
        e.let(emit::f32_stream(), "lb_pass_tail",
              emit::apply(builder, SpliceAt{splice}, {loop.max, last_tail, known_from}));
    body.push_back(tindra::stmt::Assign{loop.tail, pass_tail});
    // The number of frames the prepared next iteration plays before the hand-over; a value of zero
    // or less skips its call below.
    const ExprId prestart_seg_len =
        e.let_i32("lb_prestart_seg_len", e.i32_op<Sub>(tail_start, pos));

    // Pre-start: the next iteration placed in its slot, its head played up to the tail start.
    {
        // The target slot may still hold an older iteration, so its lifecycle is closed before
        // open_slot reuses the slot.
        std::vector<Stmt> prestart;
        const ExprId alloc =
            slot_switch(builder, new_slot, [&](std::vector<Stmt>& arm, std::size_t s) {
                const LoopSlot& slot = loop.slots[s];
                const std::string name = fmt::format("alloc_s{}", s);
                const ExprId is_started = read_slot_lifecycle(builder, arm, slot.lifecycle, name);
                close_slot_lifecycle(builder, arm, slot.labels, slot.lifecycle, is_started, {});
                open_slot(builder, arm, slot, new_iter);
            });
        prestart.push_back(emit::eval(alloc));
        // Setting next_slot blocks any further pre-start until the hand-over resets it to -1.
        prestart.push_back(emit::store(loop.next_slot, new_slot));
        e.when(should_prestart, std::move(prestart));
    }
    // Read again so that a slot allocated just above plays in this same pass.
    const ExprId next_for_call = e.let_i32("lb_next_slot_for_call", e.read(loop.next_slot));
    const ExprId no_next_for_call =
        e.let_bool("lb_no_next_for_call", e.i32_op<Equal>(next_for_call, e.i32(-1)));
    const ExprId has_next_for_call = e.let_bool("lb_has_next_for_call", e.not_(no_next_for_call));
    const ExprId pre_seg_gt_zero =
        e.let_bool("lb_pre_seg_gt_zero", e.i32_op<LessThan>(e.i32(0), prestart_seg_len));
    const ExprId should_call_next =
        e.let_bool("lb_should_call_next", e.all({has_next_for_call, pre_seg_gt_zero}));
    {
        std::vector<Stmt> call_next;
        // The next iteration plays prestart_seg_len frames from pos, with cur_tail as its start
        // distance, so its head runs up to the tail start.
        play_slot(builder, call_next, loop, next_for_call, cur_tail, pos, prestart_seg_len, "pre");
        e.when(should_call_next, std::move(call_next));
    }

    // Hand-over at the tail start.
    const ExprId next_post = e.let_i32("lb_next_slot_post", e.read(loop.next_slot));
    const ExprId no_next_at_shift =
        e.let_bool("lb_no_next_at_shift", e.i32_op<Equal>(next_post, e.i32(-1)));
    const ExprId has_next_at_shift = e.let_bool("lb_has_next_at_shift", e.not_(no_next_at_shift));
    // A hand-over needs the tail to start in this block, an iteration to be current and a next
    // iteration to be ready.
    const ExprId should_shift =
        e.let_bool("lb_should_shift", e.all({tail_fired, has_current, has_next_at_shift}));
    {
        std::vector<Stmt> shift;
        // The previous slot as it stands now: the one demoted at an earlier hand-over of this
        // block, or the one the previous-slot pass played.
        const ExprId promote_slot = builder.bind_variable_in_owned(
            shift, emit::i32_uniform(), "close_promote_slot_id", e.read(loop.prev_slot));
        const ExprId close =
            slot_switch(builder, promote_slot, [&](std::vector<Stmt>& arm, std::size_t s) {
                const LoopSlot& slot = loop.slots[s];
                const ExprId is_started = read_slot_lifecycle(builder, arm, slot.lifecycle,
                                                              fmt::format("close_promote_s{}", s));
                std::vector<Stmt> reset;
                reset.push_back(emit::store(slot.iter, emit::i32_literal(builder, -1)));
                reset.push_back(emit::store(slot.stage, emit::i32_literal(builder, 0)));
                close_slot_lifecycle(builder, arm, slot.labels, slot.lifecycle, is_started,
                                     std::move(reset));
            });
        shift.push_back(emit::eval(close));
        // The current slot becomes prev_slot only if its lifecycle shows it started. Otherwise
        // prev_slot becomes -1, which a later close matches to no arm.
        const ExprId demote =
            slot_switch(builder, current_slot, [&](std::vector<Stmt>& arm, std::size_t s) {
                const LoopSlot& slot = loop.slots[s];
                const std::string name = fmt::format("demote_s{}", s);
                const ExprId is_started = read_slot_lifecycle(builder, arm, slot.lifecycle, name);
                const ExprId prev = builder.bind_variable_in_owned(
                    arm, emit::i32_uniform(), name + "_prev",
                    emit::if_else(
                        builder, is_started,
                        Block{{}, {emit::i32_literal(builder, static_cast<std::int32_t>(s))}},
                        Block{{}, {emit::i32_literal(builder, -1)}}));
                arm.push_back(emit::store(loop.prev_slot, prev));
            });
        shift.push_back(emit::eval(demote));
        // The prepared iteration becomes current and the next slot is cleared. pos moves to
        // tail_start so the next pass resumes at the hand-over frame.
        shift.push_back(emit::store(loop.current_iter, new_iter));
        shift.push_back(emit::store(loop.current_slot, next_post));
        shift.push_back(emit::store(loop.next_slot, emit::i32_literal(builder, -1)));
        shift.push_back(emit::store(loop.last_started_iter, new_iter));
        shift.push_back(emit::store(loop.pos, tail_start));
        e.when(should_shift, std::move(shift));
    }
    // Both fields carry whether a hand-over happened. keep_going asks for another pass from the
    // new pos, and shifted lets that pass treat its current iteration as begun at pos.
    body.push_back(tindra::stmt::Assign{loop.keep_going, should_shift});
    body.push_back(tindra::stmt::Assign{loop.shifted, should_shift});
    return body;
}

}  // namespace kalvo::document
