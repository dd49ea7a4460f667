/*
 * Compiles the loop core. It declares the core's inputs, derives its head duration from the
 * child's, and emits the function body that plays the child across its slots. compile_loop_core
 * first gathers inputs, memories, slot keys and per-output accumulators into one LoopGraph. It
 * then emits the previous slot's pass and a While driven by `keep_going`, whose body comes from
 * compile_loop_body. Only after that statement does it read back the stage, the probes, the
 * accumulators and the tail, so every read sees the values the iterations wrote during this run.
 */
#include "src/document/clip/core/loop_core.hpp"

#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/loop_slots.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {
namespace {

using tindra::ExprId;
using tindra::FunctionBuilder;
using tindra::PrimitiveType;
using tindra::Timing;

// Sentinel for "no count read": it is the start value of the `last_read_count` memory and the
// kind-8 probe payload when the loop is not in count mode.
constexpr std::int32_t unread_count = std::numeric_limits<std::int32_t>::min();

// Map lookup that stops the program through support::fatal when the key is absent, rather than
// inserting or throwing. The child's instance, core inputs and tempo must already be registered in
// the context.
template <typename Map, typename Key>
const typename Map::mapped_type& entry(const Map& map, const Key& key) {
    const auto found = map.find(key);
    if (found == map.end()) support::fatal("no entry found for key");
    return found->second;
}

using emit::bool_port;

// Keeps the result shape of a real loop: a silent value for each entry of instance_output_types,
// so callers see as many outputs as the instance declares.
CoreBuildResult childless(FunctionBuilder& builder, const CoreBuildContext& context) {
    CoreBuildResult result;
    result.tail = emit::f32_literal(builder, 0.0f);
    result.stage = emit::i32_literal(builder, 0);
    for (const DataType type : context.instance_output_types) {
        result.instance_outputs.push_back(silent_value(type, builder));
    }
    return result;
}

// The loop's stage after its iterations: the highest of its slots', 2 while nothing is decided
// in an empty block.
ExprId loop_stage(FunctionBuilder& builder, const LoopGraph& loop) {
    std::vector<ExprId> stages;
    for (std::size_t s = 0; s < loop_slot_count; ++s) {
        stages.push_back(builder.bind_variable_owned(
            emit::i32_uniform(), emit::read_memory(builder, loop.slots[s].stage),
            fmt::format("loop_stage_s{}", s)));
    }
    // Nothing is decided while the voice has neither started nor been vetoed. For example,
    // started=false and vetoed=false give resolved=false and pending=true, and with segment length
    // 0 that makes waiting=true.
    const ExprId started = builder.bind_variable(
        emit::bool_uniform(), emit::read_memory(builder, loop.voice_started), "loop_wait_started");
    const ExprId vetoed = builder.bind_variable(
        emit::bool_uniform(), emit::read_memory(builder, loop.vetoed), "loop_wait_vetoed");
    const ExprId resolved = builder.bind_variable(
        emit::bool_uniform(),
        emit::apply(builder, emit::element_wise<tindra::op::Any>(2, bool_port()),
                    {started, vetoed}),
        "loop_wait_resolved");
    const ExprId pending = builder.bind_variable(
        emit::bool_uniform(),
        emit::apply(builder, tindra::op::Not{tindra::NotFields{Timing::Uniform}}, {resolved}),
        "loop_wait_pending");
    const ExprId empty = builder.bind_variable(
        emit::bool_uniform(),
        emit::apply(builder,
                    emit::element_wise<tindra::op::Equal>(
                        2, emit::port(PrimitiveType::I32, Timing::Uniform)),
                    {emit::segment_length(builder), emit::i32_literal(builder, 0)}),
        "loop_wait_empty");
    const ExprId waiting = builder.bind_variable(
        emit::bool_uniform(),
        emit::apply(builder, emit::element_wise<tindra::op::All>(2, bool_port()), {pending, empty}),
        "loop_wait_waiting");
    // The waiting flag is appended after the per-slot stages, so it takes part in the same
    // aggregate as the slots.
    stages.push_back(stage_from_flag(builder, waiting, "loop_waiting_stage"));
    return aggregate_stage(builder, stages, "loop_stage");
}

// The probe id is whatever append_probe returns for the descriptor, so the order of calls fixes
// which id each event carries; the event has no labels.
void emit_probe(FunctionBuilder& builder, ProbeList& probes, ProbeDescriptor descriptor,
                ExprId payload) {
    const std::int32_t id = append_probe(probes, std::move(descriptor));
    builder.stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, id), payload, tindra::LabelList{}});
}

// Runs after the While, so each probe reports the memory value as the iterations left it for this
// run.
void emit_probes(FunctionBuilder& builder, const LoopGraph& loop, ClipId clip, ProbeList& probes) {
    const auto read = [&](tindra::MemoryId memory, std::string name) {
        return builder.bind_variable_owned(emit::i32_uniform(), emit::read_memory(builder, memory),
                                           std::move(name));
    };
    emit_probe(builder, probes, ProbeDescriptor{.kind = 6, .clip = clip},
               read(loop.last_started_iter, "loop_last_started_iter_v"));
    for (std::size_t s = 0; s < loop_slot_count; ++s) {
        emit_probe(builder, probes, ProbeDescriptor{.kind = 7, .clip = clip, .index = s},
                   read(loop.slots[s].iter, fmt::format("loop_slot{}_iter_v", s)));
    }
    // Without count mode there is no memory to read, so the sentinel itself is emitted as the
    // kind-8 payload.
    const ExprId count = loop.last_read_count
                             ? read(*loop.last_read_count, "loop_last_read_count_v")
                             : emit::i32_literal(builder, unread_count);
    emit_probe(builder, probes, ProbeDescriptor{.kind = 8, .clip = clip}, count);
}

}  // namespace

std::optional<InputDecl> loop_core_inputs(const LoopCore& core, const CoreInputId& id) {
    if (id.view() == "condition") return InputDecl{BoolInputDecl{"Condition", true}};
    // Any other id, or "count" when the core is not in Count mode, declares no input.
    if (id.view() != "count" || core.repeat != LoopRepeat::Count) return std::nullopt;
    IntegerInputDecl count;
    count.label = "Count";
    count.min = 0;
    count.default_value = 2;
    count.starting_depth = 1.0f;
    return InputDecl{modulated_within(std::move(count), -32.0f, 32.0f)};
}

std::expected<HeadDuration, ClipFault> loop_head_duration(const LoopCore& core,
                                                          HeadDurationContext& context) {
    if (!core.child) return HeadDuration{HeadDuration::Zero{}};
    // Zero and Constant heads are returned unchanged; only a Function head needs a new head
    // function that wraps the child's.
    HeadDuration timing = context.head_instance_timing(*core.child);
    const auto* function = std::get_if<HeadDuration::Function>(&timing.value);
    if (function == nullptr) return timing;
    std::unique_ptr<HeadBuilder> head = context.begin_head_function();
    const std::expected<ExprId, ClipFault> seconds =
        head->build_head_function(*core.child, head->pos());
    if (!seconds) return std::unexpected(seconds.error());
    return context.finish_head_function(std::move(head), *seconds, function->bound);
}

CoreBuildResult compile_loop_core(const LoopCore& core, FunctionBuilder& builder,
                                  CoreBuildContext context, ProbeList* probes) {
    if (!core.child) return childless(builder, context);

    LoopGraph loop;
    // The child's instance, the condition and (in count mode) the count must be present in the
    // context, otherwise entry aborts.
    loop.child = &entry(context.instances, *core.child);
    loop.condition = entry(context.core_inputs, CoreInputId::literal("condition"));
    if (core.repeat == LoopRepeat::Count) {
        loop.count = entry(context.core_inputs, CoreInputId::literal("count"));
        // This memory is created before the block below, so in count mode it comes first in the
        // memory order.
        loop.last_read_count = builder.new_i32_memory(unread_count, "loop_last_read_count");
    }
    loop.body_dist = context.body_dist;
    loop.trigger_key = context.trigger_key;
    loop.instance_key = context.instance_key;
    loop.parent_values = context.instance_input_values;
    loop.output_types = context.instance_output_types;
    // output_value_types runs parallel to output_types, one value type per output index.
    for (const DataType type : loop.output_types) {
        loop.output_value_types.push_back(document_type_to_value_type(type));
    }

    // The memories, in the order the state layout (and so kept voices) depends on.
    loop.voice_started = builder.new_bool_memory("loop_voice_started");
    // -1 stands for "no iteration" or "no slot"; previous_slot_pass treats prev_slot == -1 as
    // having no previous slot to run.
    loop.last_started_iter = builder.new_i32_memory(-1, "loop_last_started_iter");
    loop.current_iter = builder.new_i32_memory(-1, "loop_current_iter");
    loop.current_slot = builder.new_i32_memory(-1, "loop_current_slot");
    loop.next_slot = builder.new_i32_memory(-1, "loop_next_slot");
    loop.prev_slot = builder.new_i32_memory(-1, "loop_prev_slot");
    loop.vetoed = builder.new_bool_memory("loop_vetoed");
    loop.pos = builder.new_i32_memory(0, "loop_pos");
    // Each slot starts idle: iter -1 and lifecycle 0. run_slot_segment only calls the child while
    // lifecycle is 1, and a slot's end stores 2.
    for (std::size_t s = 0; s < loop_slot_count; ++s) {
        LoopSlot& slot = loop.slots[s];
        slot.iter = builder.new_i32_memory_owned(-1, fmt::format("loop_slot{}_iter", s));
        slot.lifecycle = builder.new_i32_memory_owned(0, fmt::format("loop_slot{}_lifecycle", s));
        slot.stage = builder.new_i32_memory_owned(0, fmt::format("loop_slot{}_stage", s));
    }
    // Keys and labels allocate no memories. Each label carries the child's uuid and the slot
    // index, and the same labels go on the slot's call and its close event.
    for (std::size_t s = 0; s < loop_slot_count; ++s) {
        LoopSlot& slot = loop.slots[s];
        slot.key = loop_slot_key(context.clip, s, context.call_keys);
        slot.labels =
            tindra::LabelList{tindra::Label{1, core.child->uuid, static_cast<std::uint32_t>(s)}};
    }
    // Placed at the front of builder.stmts, so `pos` is reset to 0 before any statement already
    // emitted, on every run of the function.
    builder.stmts.insert(builder.stmts.begin(),
                         emit::store(loop.pos, emit::i32_literal(builder, 0)));

    // Each output's silence is bound once and reused as the accumulator's start, the idle slot
    // result and the fill for unmapped child outputs.
    for (std::size_t p = 0; p < loop.output_types.size(); ++p) {
        const ExprId silence = builder.bind_variable_owned(
            loop.output_value_types[p], silent_value(loop.output_types[p], builder),
            fmt::format("loop_silence_out{}", p));
        loop.silences.push_back(silence);
        loop.accumulators.push_back(bind_mutable(builder, builder.stmts, loop.output_value_types[p],
                                                 fmt::format("loop_acc_out{}", p), silence));
    }
    // `max` seeds every child call's tail and every idle slot's tail. `no_tail_left` is a stream
    // of 0.0 that idle slots splice into.
    loop.max = emit::f32_literal(builder, not_started_tail);
    loop.no_tail_left = builder.bind_variable(
        emit::f32_stream(), emit::to_stream(builder, emit::f32_literal(builder, 0.0f)),
        "loop_no_tail_left");
    loop.tempo = entry(context.instance_tempos, *core.child);

    // The previous iteration's slot rings out over the full segment before the iteration loop,
    // adding its outputs into the same accumulators.
    previous_slot_pass(builder, builder.stmts, loop);

    // The While reruns the body as long as `keep_going` reads true, so it ends only when the body
    // assigns it false.
    loop.keep_going = bind_mutable(builder, builder.stmts, emit::bool_uniform(), "loop_keep_going",
                                   emit::bool_literal(builder, true));
    loop.shifted = bind_mutable(builder, builder.stmts, emit::bool_uniform(), "loop_shifted",
                                emit::bool_literal(builder, false));
    loop.tail = bind_mutable(builder, builder.stmts, emit::f32_stream(), "loop_tail",
                             emit::to_stream(builder, loop.max));
    tindra::Block body{compile_loop_body(builder, loop), {}};
    builder.stmts.push_back(
        tindra::stmt::While{read_var(builder, loop.keep_going), std::move(body)});

    CoreBuildResult result;
    // Computed after the While, so it reads the stage memories each slot call stored during this
    // run.
    result.stage = loop_stage(builder, loop);
    if (probes != nullptr) emit_probes(builder, loop, context.clip, *probes);
    // The instance outputs are the accumulators' final values, after the previous slot's and every
    // iteration's contributions.
    for (const tindra::VarId acc : loop.accumulators) {
        result.instance_outputs.push_back(read_var(builder, acc));
    }
    result.tail = read_var(builder, loop.tail);
    return result;
}

}  // namespace kalvo::document
