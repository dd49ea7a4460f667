/*
 * Emits the engine graph that runs a clip's child instances and times their heads. For each child,
 * gate_child_instance combines three pieces: a one-way started flag from child_is_running, the
 * call from invoke_child_instance, and start reporting from report_child_start. It then yields
 * either the call's results or fixed waiting results. A per-call memory state moves from 0
 * (uninitialised, event 0 on start) to 1 (started, event 1 on end) to 2 (finished). Head timing
 * comes from exact_head_start, behind a cheaper bound test when one exists, and children_head_max
 * folds children's heads into one duration.
 */
#include "src/document/clip/core/build_helpers.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "src/document/clip/graph_emit.hpp"
#include "support/fatal.hpp"
#include "support/float_narrow.hpp"

namespace kalvo::document {
namespace {

using tindra::Block;
using tindra::ExprId;
using tindra::FunctionBuilder;
using tindra::PrimitiveType;
using tindra::Stmt;
using tindra::Timing;

// Multiplier applied to the parent key in child_instance_key.
constexpr std::uint64_t golden_ratio = 0x9e3779b97f4a7c15ULL;

using emit::i32_port;
using emit::i64_stream_port;
using emit::f32_stream_port;
using emit::f32_uniform_port;

// The entry at `index`, which the build guarantees lies inside.
template <typename T>
const T& inside(std::span<const T> items, std::uint64_t index) {
    // An out-of-range index ends the program instead of reading past the span.
    if (index >= items.size()) support::fatal("index out of bounds");
    return items[index];
}

// One label carrying the instance's uuid, attached both to the call and to its start and end
// events so they name the same instance.
tindra::LabelList instance_labels(InstanceId instance) {
    return tindra::LabelList{tindra::Label{0, instance.uuid, 0}};
}

// Frames of a head of `seconds` (rounded up to an f32) at the engine rate, as a uniform.
ExprId head_frames_block(FunctionBuilder& builder, std::vector<Stmt>& stmts, double seconds,
                         std::string name) {
    // Rounding the seconds up when narrowing to f32 keeps the literal from falling below the
    // double. For example, 0.5 s at 48,000 Hz gives 24,000 frames, bound as a uniform.
    const ExprId literal = emit::f32_literal(builder, support::f32_rounded_up(seconds));
    const ExprId rate = emit::sample_rate(builder);
    const ExprId product = emit::apply(
        builder, emit::element_wise<tindra::op::Mul>(2, f32_uniform_port()), {literal, rate});
    return bind_in(builder, stmts, emit::f32_uniform(), std::move(name), product);
}

// Steps 2 to 4 of the head start: the head's frames, the marker and its first frame.
ExprId exact_head_start(FunctionBuilder& builder, std::vector<Stmt>& stmts, ExprId start_distance,
                        ExprId trigger_key, ExprId child_key, ExprId tempo,
                        const InstanceInfo& child, std::span<const ExprId> parent_values,
                        std::string_view name) {
    ExprId frames;
    // A Zero head is 0 frames, so the marker holds from the first frame whose start distance is at
    // most 0.
    if (std::holds_alternative<HeadDuration::Zero>(child.head.value)) {
        frames = emit::f32_literal(builder, 0.0f);
    } else if (const auto* fixed = std::get_if<HeadDuration::Constant>(&child.head.value)) {
        const ExprId block =
            head_frames_block(builder, stmts, fixed->seconds, named(name, "head_dur_block"));
        // The constant is computed once as a uniform, then widened to a stream to match the other
        // branches.
        frames = emit::to_stream(builder, block);
    } else {
        // The head function is called with the negated start distance, the trigger key, the child
        // key and the tempo, then one parent value per head input. Each head input indexes
        // child.input_positions, whose entry indexes parent_values. For example, input 1 with
        // positions {4, 7} passes parent_values[7].
        const auto& function = std::get<HeadDuration::Function>(child.head.value);
        const ExprId negated = emit::apply(
            builder, tindra::op::Negate{tindra::UnaryFields{f32_stream_port()}}, {start_distance});
        const ExprId neg_distance =
            bind_in(builder, stmts, emit::f32_stream(), named(name, "neg_distance"), negated);
        std::vector<ExprId> args{neg_distance, trigger_key, child_key, tempo};
        for (const std::uint64_t head_input : function.inputs) {
            args.push_back(
                inside(parent_values,
                       inside(std::span<const std::uint64_t>(child.input_positions), head_input)));
        }
        const ExprId call =
            emit::push(builder, tindra::expr::Call{function.function, std::move(args), std::nullopt,
                                                   tindra::LabelList{}, 0});
        const ExprId seconds =
            bind_in(builder, stmts, emit::f32_stream(), named(name, "head_seconds"), call);
        frames = emit::apply(builder, emit::element_wise<tindra::op::Mul>(2, f32_stream_port()),
                             {seconds, emit::sample_rate(builder)});
    }
    const ExprId head_dur =
        bind_in(builder, stmts, emit::f32_stream(), named(name, "head_dur"), frames);
    // The marker holds on frames whose distance to the start is at most the head's length, so the
    // first true frame is where the head begins.
    const ExprId marker = bind_in(
        builder, stmts, emit::bool_stream(), named(name, "head_marker"),
        emit::apply(builder, emit::element_wise<tindra::op::LessOrEqual>(2, f32_stream_port()),
                    {start_distance, head_dur}));
    return emit::find_first(builder, marker, emit::bool_literal(builder, true));
}

// The value at each child output position, typed by the parent's table.
std::vector<tindra::TupleEntry> call_entries(const InstanceInfo& child,
                                             std::span<const DataType> parent_output_types,
                                             std::string_view name) {
    // Tail and stage come first, then each child output typed by the parent's table at its
    // position, named like "c_call_out0".
    std::vector<tindra::TupleEntry> entries{{emit::f32_stream(), named(name, "call_tail")},
                                            {emit::i32_uniform(), named(name, "call_stage")}};
    for (std::size_t j = 0; j < child.output_positions.size(); ++j) {
        const DataType type = inside(parent_output_types, child.output_positions[j]);
        entries.push_back(
            {document_type_to_value_type(type), fmt::format("{}_call_out{}", name, j)});
    }
    return entries;
}

std::vector<ExprId> fixed_outputs(FunctionBuilder& builder, std::span<const DataType> types,
                                  float tail, std::int32_t stage) {
    // Tail and stage literals, then one silent value per output type, in order.
    std::vector<ExprId> values{emit::f32_literal(builder, tail), emit::i32_literal(builder, stage)};
    for (const DataType type : types) values.push_back(silent_value(type, builder));
    return values;
}

}  // namespace

// For example, named("c2", "head_dur") gives "c2_head_dur".
std::string named(std::string_view name, std::string_view suffix) {
    return fmt::format("{}_{}", name, suffix);
}

ExprId bind_in(FunctionBuilder& builder, std::vector<Stmt>& stmts, tindra::ValueType type,
               std::string name, ExprId value) {
    // Binds into the given statement list rather than the builder's own, so the variable can live
    // inside a branch block.
    return builder.bind_variable_in_owned(stmts, std::move(type), std::move(name), value);
}

ExprId silent_value(DataType type, FunctionBuilder& builder) {
    // Mono gives 0, stereo two zeros, and notes an empty event. A value that matches no case also
    // falls through to the empty notes event.
    switch (type) {
        case DataType::MonoAudio: return emit::f32_literal(builder, 0.0f);
        case DataType::StereoAudio:
            return emit::push(builder, tindra::expr::Literal{
                                           tindra::ElementVec::from_values<float>({0.0f, 0.0f})});
        case DataType::Notes: break;
    }
    return emit::push(builder,
                      tindra::expr::EmptyEvent{document_type_to_value_type(DataType::Notes)});
}

ExprId stage_from_flag(FunctionBuilder& builder, ExprId flag, std::string_view name) {
    // The bool is cast to i32 and doubled, so false gives 0 and true gives 2. This matches the 0
    // of ended_outputs and the 2 of waiting_outputs.
    const ExprId as_i32 =
        emit::cast(builder, tindra::AtomType::primitive(PrimitiveType::I32), flag);
    const ExprId flag_i32 =
        builder.bind_variable_owned(emit::i32_uniform(), as_i32, named(name, "flag"));
    const ExprId two = emit::i32_literal(builder, 2);
    const ExprId stage =
        emit::apply(builder, emit::element_wise<tindra::op::Mul>(2, i32_port()), {flag_i32, two});
    return builder.bind_variable(emit::i32_uniform(), stage, name);
}

ExprId aggregate_stage(FunctionBuilder& builder, std::span<const ExprId> stages,
                       std::string_view name) {
    // A single stage is returned without a new variable. Otherwise the element-wise max is 0 only
    // when every stage is 0.
    if (stages.size() == 1) return stages[0];
    const ExprId max =
        emit::apply(builder, emit::element_wise<tindra::op::Max>(stages.size(), i32_port()),
                    std::vector<ExprId>(stages.begin(), stages.end()));
    return builder.bind_variable(emit::i32_uniform(), max, name);
}

ExprId read_call_finished(FunctionBuilder& builder, tindra::MemoryId state, std::string_view name) {
    // True when the state memory holds 2, the value invoke_child_instance stores once an ended
    // call has been reported.
    const ExprId value = builder.bind_variable_owned(
        emit::i32_uniform(), emit::read_memory(builder, state), named(name, "state_v"));
    const ExprId equal = emit::apply(builder, emit::element_wise<tindra::op::Equal>(2, i32_port()),
                                     {value, emit::i32_literal(builder, 2)});
    return builder.bind_variable_owned(emit::bool_uniform(), equal, named(name, "finished_v"));
}

ExprId read_call_state(FunctionBuilder& builder, tindra::MemoryId state, std::vector<Stmt>& stmts,
                       std::string_view name) {
    // Bound into `stmts`, so the read happens inside the caller's block.
    return bind_in(builder, stmts, emit::i32_uniform(), named(name, "state"),
                   emit::read_memory(builder, state));
}

ExprId state_equals(FunctionBuilder& builder, ExprId value, std::int32_t constant,
                    std::vector<Stmt>& stmts, std::string_view name, std::string_view suffix) {
    const ExprId equal = emit::apply(builder, emit::element_wise<tindra::op::Equal>(2, i32_port()),
                                     {value, emit::i32_literal(builder, constant)});
    // Named "{name}_is_{suffix}", e.g. "c2_is_started".
    return bind_in(builder, stmts, emit::bool_uniform(), fmt::format("{}_is_{}", name, suffix),
                   equal);
}

ExprId child_instance_key(FunctionBuilder& builder, std::vector<Stmt>& stmts, ExprId parent_key,
                          InstanceId instance, std::string_view name) {
    // The key is parent_key times the constant plus the folded instance id, each step bound as an
    // i64 stream. The result depends on both the parent's key and this instance.
    const ExprId multiplier =
        bind_in(builder, stmts, emit::i64_stream(), named(name, "ik_multiplier"),
                emit::to_stream(builder, emit::i64_literal(builder, golden_ratio)));
    const ExprId scaled =
        bind_in(builder, stmts, emit::i64_stream(), named(name, "ik_scaled"),
                emit::apply(builder, emit::element_wise<tindra::op::Mul>(2, i64_stream_port()),
                            {parent_key, multiplier}));
    // Folds the 128-bit uuid into 64 bits by xor of its halves.
    const std::uint64_t id_bits = instance.uuid.high_u64() ^ instance.uuid.low_u64();
    const ExprId id = bind_in(builder, stmts, emit::i64_stream(), named(name, "ik_id"),
                              emit::to_stream(builder, emit::i64_literal(builder, id_bits)));
    return bind_in(builder, stmts, emit::i64_stream(), named(name, "instance_key"),
                   emit::apply(builder, emit::element_wise<tindra::op::Add>(2, i64_stream_port()),
                               {scaled, id}));
}

ExprId child_head_start(FunctionBuilder& builder, std::vector<Stmt>& stmts, ExprId start_distance,
                        ExprId trigger_key, ExprId child_key, ExprId tempo,
                        const InstanceInfo& child, std::span<const ExprId> parent_values,
                        std::string_view name) {
    const auto* function = std::get_if<HeadDuration::Function>(&child.head.value);
    // Without a head function, or with one that has no bound, the exact start is computed
    // unconditionally.
    if (function == nullptr || !function->bound) {
        const ExprId start = exact_head_start(builder, stmts, start_distance, trigger_key,
                                              child_key, tempo, child, parent_values, name);
        return bind_in(builder, stmts, emit::i32_uniform(), named(name, "head_start"), start);
    }
    // A cheap test first: the head function runs only when its longest head can begin here.
    const ExprId bound_block =
        head_frames_block(builder, stmts, *function->bound, named(name, "head_bound_block"));
    // The bound, widened to a stream, gets its own marker where the start distance is at most the
    // bound.
    const ExprId bound = bind_in(builder, stmts, emit::f32_stream(), named(name, "head_bound"),
                                 emit::to_stream(builder, bound_block));
    const ExprId marker = bind_in(
        builder, stmts, emit::bool_stream(), named(name, "head_bound_marker"),
        emit::apply(builder, emit::element_wise<tindra::op::LessOrEqual>(2, f32_stream_port()),
                    {start_distance, bound}));
    const ExprId bound_start =
        bind_in(builder, stmts, emit::i32_uniform(), named(name, "head_bound_start"),
                emit::find_first(builder, marker, emit::bool_literal(builder, true)));
    // Since a head no longer than its bound can only begin where the bound marker holds, no bound
    // start inside the segment means no head start here.
    const ExprId candidate =
        bind_in(builder, stmts, emit::bool_uniform(), named(name, "head_candidate"),
                emit::apply(builder, emit::element_wise<tindra::op::LessThan>(2, i32_port()),
                            {bound_start, emit::segment_length(builder)}));
    Block exact;
    const ExprId exact_start = exact_head_start(builder, exact.stmts, start_distance, trigger_key,
                                                child_key, tempo, child, parent_values, name);
    exact.results.push_back(
        bind_in(builder, exact.stmts, emit::i32_uniform(), named(name, "head_start"), exact_start));
    // Yields the segment length, which fired in child_is_running reads as no start within this
    // segment.
    Block outside;
    outside.results.push_back(emit::segment_length(builder));
    return bind_in(builder, stmts, emit::i32_uniform(), named(name, "head_start"),
                   emit::if_else(builder, candidate, std::move(exact), std::move(outside)));
}

ExprId child_is_running(FunctionBuilder& builder, std::vector<Stmt>& stmts,
                        tindra::MemoryId started, ExprId start_distance, ExprId trigger_key,
                        ExprId parent_key, ExprId tempo, const InstanceInfo& child,
                        std::span<const ExprId> parent_values, std::string_view name) {
    // One-way flag, read each run; once true, the child counts as running from then on.
    const ExprId started_v = bind_in(builder, stmts, emit::bool_uniform(), named(name, "started_v"),
                                     emit::read_memory(builder, started));
    // The child key and head start are built only in this branch, so they cost nothing after the
    // child has started.
    Block until_started;
    const ExprId child_key =
        child_instance_key(builder, until_started.stmts, parent_key, child.instance, name);
    const ExprId head_start =
        child_head_start(builder, until_started.stmts, start_distance, trigger_key, child_key,
                         tempo, child, parent_values, name);
    // Fired when the head starts before the end of this segment.
    const ExprId fired =
        bind_in(builder, until_started.stmts, emit::bool_uniform(), named(name, "fired"),
                emit::apply(builder, emit::element_wise<tindra::op::LessThan>(2, i32_port()),
                            {head_start, emit::segment_length(builder)}));
    Block mark;
    // Storing true sends every later run down the already-started branch.
    mark.stmts.push_back(emit::store(started, emit::bool_literal(builder, true)));
    until_started.stmts.push_back(
        emit::eval(emit::if_else(builder, fired, std::move(mark), Block{})));
    until_started.results.push_back(fired);
    Block already;
    already.results.push_back(emit::bool_literal(builder, true));
    return bind_in(builder, stmts, emit::bool_uniform(), named(name, "is_running"),
                   emit::if_else(builder, started_v, std::move(already), std::move(until_started)));
}

ChildCall invoke_child_instance(FunctionBuilder& builder, CallKeyRegistry& keys,
                                const InstanceInfo& child, std::span<const ExprId> parent_values,
                                std::span<const DataType> parent_output_types,
                                ExprId start_distance, ExprId trigger_key, ExprId parent_key,
                                ExprId tempo, std::string_view name,
                                std::optional<ChildSegment> segment, tindra::MemoryId state) {
    ChildCall call;
    call.labels = instance_labels(child.instance);
    std::vector<ExprId> gathered;
    // Each input position picks a parent value, in the child's input order.
    for (const std::uint64_t position : child.input_positions) {
        gathered.push_back(inside(parent_values, position));
    }
    const ExprId child_key =
        child_instance_key(builder, call.stmts, parent_key, child.instance, name);
    // The first four arguments are the same as the ones the head function gets in
    // exact_head_start, followed by the gathered inputs.
    std::vector<ExprId> args{start_distance, trigger_key, child_key, tempo};
    args.insert(args.end(), gathered.begin(), gathered.end());
    std::vector<tindra::TupleEntry> entries = call_entries(child, parent_output_types, name);
    std::optional<tindra::CallSegment> call_segment;
    if (segment) {
        // The call segment carries an empty override slot for every tuple entry.
        call_segment = tindra::CallSegment{segment->offset, segment->length,
                                           std::vector<std::optional<ExprId>>(entries.size())};
    }
    // The registry's claim for this instance keys the call.
    const ExprId applied = emit::push(
        builder, tindra::expr::Call{child.function, std::move(args), std::move(call_segment),
                                    call.labels, keys.claim(child.instance)});
    const std::vector<ExprId> results =
        builder.bind_tuple_in(call.stmts, std::move(entries), applied);
    call.tail = results[0];
    call.stage = results[1];
    call.outputs.assign(results.begin() + 2, results.end());

    // A stage of 0 means the call has ended. The end event 1 and state 2 happen only while the
    // state is 1, so an end is reported once and only after a reported start.
    const ExprId ended =
        bind_in(builder, call.stmts, emit::bool_uniform(), named(name, "call_ended"),
                emit::apply(builder, emit::element_wise<tindra::op::Equal>(2, i32_port()),
                            {call.stage, emit::i32_literal(builder, 0)}));
    Block on_end;
    const ExprId state_now = read_call_state(builder, state, on_end.stmts, name);
    const ExprId is_started = state_equals(builder, state_now, 1, on_end.stmts, name, "started");
    Block report;
    report.stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, 1), std::nullopt, call.labels});
    report.stmts.push_back(emit::store(state, emit::i32_literal(builder, 2)));
    on_end.stmts.push_back(
        emit::eval(emit::if_else(builder, is_started, std::move(report), Block{})));
    call.stmts.push_back(emit::eval(emit::if_else(builder, ended, std::move(on_end), Block{})));
    return call;
}

void report_child_start(FunctionBuilder& builder, tindra::MemoryId state, ChildCall& call,
                        std::string_view name) {
    // These statements go ahead of the call's own. In a segment where a child both starts and
    // ends, the start (state 0 to 1) is then recorded before the end check (1 to 2).
    std::vector<Stmt> stmts;
    const ExprId state_now = read_call_state(builder, state, stmts, name);
    const ExprId is_uninit = state_equals(builder, state_now, 0, stmts, name, "uninit");
    Block report;
    report.stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, 0), std::nullopt, call.labels});
    report.stmts.push_back(emit::store(state, emit::i32_literal(builder, 1)));
    stmts.push_back(emit::eval(emit::if_else(builder, is_uninit, std::move(report), Block{})));
    for (Stmt& stmt : call.stmts) stmts.push_back(std::move(stmt));
    call.stmts = std::move(stmts);
}

std::vector<ExprId> gate_child_instance(FunctionBuilder& builder, std::vector<Stmt>& stmts,
                                        CoreBuildContext& context, const InstanceInfo& child,
                                        ExprId start_distance, tindra::MemoryId state,
                                        std::string_view name) {
    // Each gated child gets its own started flag, named "{name}_started".
    const tindra::MemoryId started = builder.new_bool_memory_owned(named(name, "started"));
    const auto tempo = context.instance_tempos.find(child.instance);
    // Every gated child needs a tempo entry; a missing one is fatal.
    if (tempo == context.instance_tempos.end()) support::fatal("no entry found for key");
    const ExprId is_running = child_is_running(
        builder, stmts, started, start_distance, context.trigger_key, context.instance_key,
        tempo->second, child, context.instance_input_values, name);
    ChildCall call =
        invoke_child_instance(builder, context.call_keys, child, context.instance_input_values,
                              context.instance_output_types, start_distance, context.trigger_key,
                              context.instance_key, tempo->second, name, std::nullopt, state);
    report_child_start(builder, state, call, name);

    const std::span<const DataType> types = context.instance_output_types;
    Block running{std::move(call.stmts), {call.tail, call.stage}};
    // Each parent output slot takes the first child output mapped to it, or silence. For example,
    // with types [mono, stereo, notes] and positions [2], slots 0 and 1 are silent and slot 2 is
    // child output 0.
    for (std::size_t slot = 0; slot < types.size(); ++slot) {
        std::optional<ExprId> value;
        for (std::size_t k = 0; k < child.output_positions.size(); ++k) {
            if (child.output_positions[k] == slot) {
                value = call.outputs[k];
                break;
            }
        }
        running.results.push_back(value ? *value : silent_value(types[slot], builder));
    }
    // Before the start, the waiting results are not_started_tail, stage 2 and silence.
    Block waiting{{}, waiting_outputs(builder, types)};
    std::vector<tindra::TupleEntry> entries{{emit::f32_stream(), named(name, "gate_tail")},
                                            {emit::i32_uniform(), named(name, "gate_stage")}};
    for (std::size_t slot = 0; slot < types.size(); ++slot) {
        entries.push_back(
            {document_type_to_value_type(types[slot]), fmt::format("{}_gate_out{}", name, slot)});
    }
    const ExprId gate = emit::if_else(builder, is_running, std::move(running), std::move(waiting));
    // Binds gate_tail, gate_stage and gate_outN, whichever branch ran.
    return builder.bind_tuple_in(stmts, std::move(entries), gate);
}

std::vector<ExprId> waiting_outputs(FunctionBuilder& builder, std::span<const DataType> types) {
    // Stage 2 marks a child that has not ended.
    return fixed_outputs(builder, types, not_started_tail, 2);
}

std::vector<ExprId> ended_outputs(FunctionBuilder& builder, std::span<const DataType> types) {
    // Tail 0 and stage 0, the values that mark an ended call.
    return fixed_outputs(builder, types, 0.0f, 0);
}

std::expected<HeadDuration, ClipFault> children_head_max(HeadDurationContext& context,
                                                         std::span<const InstanceId> children) {
    // No children means no head.
    if (children.empty()) return HeadDuration{HeadDuration::Zero{}};
    std::optional<double> fixed_max;
    double bound = 0.0;
    bool all_bounded = true;
    bool any_function = false;
    const auto raise = [](double current, double value) { return std::fmax(current, value); };
    // Constant heads raise both the fixed maximum and the bound. Function heads raise the bound
    // when they have one, or clear all_bounded. Zero heads change neither.
    for (const InstanceId child : children) {
        const HeadDuration head = context.head_instance_timing(child);
        if (const auto* fixed = std::get_if<HeadDuration::Constant>(&head.value)) {
            fixed_max = fixed_max ? raise(*fixed_max, fixed->seconds) : fixed->seconds;
            bound = raise(bound, fixed->seconds);
        } else if (const auto* function = std::get_if<HeadDuration::Function>(&head.value)) {
            any_function = true;
            if (function->bound) {
                bound = raise(bound, *function->bound);
            } else {
                all_bounded = false;
            }
        }
    }
    // Without any function head, the result is the largest constant, or Zero when every head is
    // Zero.
    if (!any_function) {
        if (fixed_max) return HeadDuration{HeadDuration::Constant{*fixed_max}};
        return HeadDuration{HeadDuration::Zero{}};
    }
    // Builds one head function that takes the max over every child's head and returns the first
    // child error. The bound passes only when every function had one. For example, constant 0.5
    // with bound 1.2 gives bound 1.2, but adding an unbounded function gives none.
    std::unique_ptr<HeadBuilder> head = context.begin_head_function();
    std::vector<ExprId> values;
    for (const InstanceId child : children) {
        auto value = head->build_head_function(child, head->pos());
        if (!value) return std::unexpected(value.error());
        values.push_back(*value);
    }
    // Values is non-empty here, since a function head implies at least one child.
    ExprId result = values[0];
    if (values.size() > 1) {
        tindra::FunctionBuilder& function = head->function();
        const ExprId max = emit::apply(
            function, emit::element_wise<tindra::op::Max>(values.size(), f32_stream_port()),
            values);
        result = function.bind_variable(emit::f32_stream(), max, "head_max");
    }
    return context.finish_head_function(std::move(head), result,
                                        all_bounded ? std::optional<double>(bound) : std::nullopt);
}

// Lowercase extension of the asset's file name. For example, "Sounds/Kick.WAV" gives "wav" and
// "a.b.TAR" gives "tar"; an unregistered asset gives none.
std::optional<std::string> asset_path_extension(const AssetRegistry& assets, AssetId asset) {
    const auto entry = assets.entries.find(asset);
    if (entry == assets.entries.end()) return std::nullopt;
    std::string_view file = entry->second.path.text;
    if (const std::size_t slash = file.rfind('/'); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    const std::size_t dot = file.rfind('.');
    // A name with no dot, or only a leading one such as ".cache", has no extension.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string extension(file.substr(dot + 1));
    for (char& c : extension) {
        // Only ASCII capitals are lowered; other bytes stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

}  // namespace kalvo::document
