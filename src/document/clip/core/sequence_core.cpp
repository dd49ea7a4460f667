/*
 * Compiles a sequence clip, in which stages play one after another. Stages whose clip plays
 * nothing are dropped first. Each remaining stage gets a lifecycle memory and, after the first, a
 * started flag. While a stage runs, its child call feeds its tail distance to the next stage as
 * that stage's distance. When the next stage's head start falls inside the current segment, the
 * running stage raises that stage's started flag. Per-stage outputs are routed into the
 * instance-output table: slots fed by several stages are mixed, and unfed slots are silent. The
 * tail is the last stage's, and an optional probe reports the last started stage.
 */
#include "src/document/clip/core/sequence_core.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/fatal.hpp"
#include "tindra/hir/ty/wire_layout.hpp"

namespace kalvo::document {
namespace {

using tindra::ExprId;
using tindra::PrimitiveType;
using tindra::Timing;

using emit::i32_port;
using emit::bool_port;

// A playable stage: `index` keeps its position among all stages, including silent ones, so that
// probe values refer to the stage list and not to the playable subset.
struct Stage {
    std::size_t index;  // in the full stage list
    const InstanceInfo* info;
};

// Looks up the tempo expression bound for an instance; a missing entry is a fatal build error.
ExprId tempo_of(const CoreBuildContext& context, InstanceId instance) {
    const auto tempo = context.instance_tempos.find(instance);
    if (tempo == context.instance_tempos.end()) support::fatal("no entry found for key");
    return tempo->second;
}

// The mix of the stages feeding one instance output: notes merged in stage order, numbers added.
ExprId mix_contributions(tindra::FunctionBuilder& builder, const tindra::ValueType& type,
                         const std::vector<ExprId>& inputs, std::string name) {
    // Event-typed streams must lower to exactly one event wire, and all inputs merge into it with
    // one EventMerge over `inputs.size()` inputs. Non-event streams fall through to the numeric
    // path.
    if (type.timing == Timing::Event) {
        const std::vector<tindra::Wire> wires = tindra::wire_layout(type);
        if (wires.size() != 1) support::fatal("an event stream lowers to exactly one wire");
        if (wires[0].timing() != Timing::Event)
            support::fatal("EventMerge inputs must be event-timed");
        if (inputs.empty()) support::fatal("EventMerge needs at least one input");
        return builder.bind_variable_owned(
            type,
            emit::apply(builder,
                        tindra::op::EventMerge{tindra::EventMergeFields{wires[0], inputs.size()}},
                        inputs),
            std::move(name));
    }
    // Only I32, I64, F32 and F64 atoms may be summed; any other element type stops the build. The
    // sum is a single element-wise Add taking all inputs at once.
    const tindra::AtomType atom = type.tree.atom();
    switch (atom.element()) {
        case PrimitiveType::I32:
        case PrimitiveType::I64:
        case PrimitiveType::F32:
        case PrimitiveType::F64: break;
        default: support::fatal("numeric stream mix requires a numeric element type");
    }
    return builder.bind_variable_owned(
        type,
        emit::apply(builder,
                    emit::element_wise<tindra::op::Add>(inputs.size(),
                                                        tindra::AtomPortType{atom, type.timing}),
                    inputs),
        std::move(name));
}

}  // namespace

std::expected<HeadDuration, ClipFault> sequence_head_duration(const SequenceCore& core,
                                                              HeadDurationContext& context) {
    // Walks stages in list order and answers for the first stage whose head-instance flag is not
    // set; in the tests, that flag marks silent stages. A Zero or Constant timing is returned as
    // it stands. A Function timing is rebuilt as a head function of the sequence itself, keeping
    // the child's bound. When every stage is skipped, or the list is empty, the result is Zero.
    for (const InstanceId stage : core.stages) {
        if (context.head_instance_flag(stage)) continue;
        HeadDuration timing = context.head_instance_timing(stage);
        const auto* function = std::get_if<HeadDuration::Function>(&timing.value);
        if (function == nullptr) return timing;
        std::unique_ptr<HeadBuilder> head = context.begin_head_function();
        const std::expected<ExprId, ClipFault> value =
            head->build_head_function(stage, head->pos());
        // A failure to build the child's head function is passed up unchanged, and no head
        // function is finished.
        if (!value) return std::unexpected(value.error());
        return context.finish_head_function(std::move(head), *value, function->bound);
    }
    return HeadDuration{HeadDuration::Zero{}};
}

CoreBuildResult compile_sequence_core(const SequenceCore& core, tindra::FunctionBuilder& builder,
                                      CoreBuildContext context, ProbeList* probes) {
    std::vector<Stage> playable;
    for (std::size_t k = 0; k < core.stages.size(); ++k) {
        const auto info = context.instances.find(core.stages[k]);
        if (info == context.instances.end()) support::fatal("no entry found for key");
        // Only non-silent stages enter `playable`. Their memory and variable names ("l{p}")
        // therefore count playable stages, while `index` keeps the list position.
        if (!info->second.silent) playable.push_back({k, &info->second});
    }
    const std::vector<DataType> types = context.instance_output_types;
    CoreBuildResult result;
    // With nothing playable, the result is tail 0.0, stage 0 and one silent value per output slot.
    // It returns before any probe is appended, so the probe list stays empty.
    if (playable.empty()) {
        result.tail = emit::f32_literal(builder, 0.0f);
        result.stage = emit::i32_literal(builder, 0);
        for (const DataType type : types)
            result.instance_outputs.push_back(silent_value(type, builder));
        return result;
    }
    const std::size_t n = playable.size();
    std::vector<std::optional<tindra::MemoryId>> started(n);
    for (std::size_t p = 1; p < n; ++p) {
        started[p] = builder.new_bool_memory_owned(fmt::format("l{}_started", p));
    }
    std::vector<tindra::MemoryId> lifecycles;
    for (std::size_t p = 0; p < n; ++p) {
        lifecycles.push_back(builder.new_i32_memory_owned(0, fmt::format("l{}_lifecycle", p)));
    }

    std::vector<std::vector<ExprId>> contributions(types.size());
    std::vector<ExprId> stages;
    std::vector<ExprId> probe_contributions;
    ExprId distance = context.body_dist;
    for (std::size_t p = 0; p < n; ++p) {
        const std::string prefix = fmt::format("l{}", p);
        const InstanceInfo& info = *playable[p].info;
        const tindra::MemoryId lifecycle = lifecycles[p];
        const ExprId is_started =
            p == 0 ? emit::bool_literal(builder, true)
                   : builder.bind_variable_owned(emit::bool_uniform(),
                                                 emit::read_memory(builder, *started[p]),
                                                 prefix + "_started_v");
        const ExprId state = builder.bind_variable_owned(
            emit::i32_uniform(), emit::read_memory(builder, lifecycle), prefix + "_state_v");
        const ExprId finished = builder.bind_variable_owned(
            emit::bool_uniform(),
            emit::apply(builder, emit::element_wise<tindra::op::Equal>(2, i32_port()),
                        {state, emit::i32_literal(builder, 2)}),
            prefix + "_finished_v");
        const ExprId not_finished = builder.bind_variable_owned(
            emit::bool_uniform(),
            emit::apply(builder, tindra::op::Not{tindra::NotFields{Timing::Uniform}}, {finished}),
            prefix + "_gate_not_finished");
        // A stage's child is evaluated only while it has started and has not finished; otherwise
        // the idle block below supplies its values.
        const ExprId is_running = builder.bind_variable_owned(
            emit::bool_uniform(),
            emit::apply(builder, emit::element_wise<tindra::op::All>(2, bool_port()),
                        {is_started, not_finished}),
            prefix + "_is_running");
        ChildCall call = invoke_child_instance(
            builder, context.call_keys, info, context.instance_input_values, types, distance,
            context.trigger_key, context.instance_key, tempo_of(context, info.instance), prefix,
            std::nullopt, lifecycle);

        // The head marker, while the stage's call state reads 0.
        const ExprId is_uninit = builder.bind_variable_owned(
            emit::bool_uniform(),
            emit::apply(builder, emit::element_wise<tindra::op::Equal>(2, i32_port()),
                        {state, emit::i32_literal(builder, 0)}),
            prefix + "_is_uninit");
        // While the lifecycle reads 0, the marker emits event 0 with the call's labels and stores
        // 1. This makes it fire once, on the first running block of the stage.
        tindra::Block marker;
        marker.stmts.push_back(
            tindra::stmt::EmitEvent{emit::i32_literal(builder, 0), std::nullopt, call.labels});
        marker.stmts.push_back(emit::store(lifecycle, emit::i32_literal(builder, 1)));
        tindra::Block running;
        running.stmts.push_back(
            emit::eval(emit::if_else(builder, is_uninit, std::move(marker), tindra::Block{})));
        for (tindra::Stmt& stmt : call.stmts) running.stmts.push_back(std::move(stmt));

        // Only stages with a successor compute when that successor's head must begin. The head
        // start is measured from this stage's own tail, using the next stage's key and tempo.
        if (p + 1 < n) {
            // The next stage starts in the block in which its head has to begin.
            const auto next = context.instances.find(playable[p + 1].info->instance);
            if (next == context.instances.end())
                support::fatal("sequence next stage is not in ctx.instances");
            const ExprId next_key = child_instance_key(builder, running.stmts, context.instance_key,
                                                       next->first, prefix + "_next");
            const ExprId head_start =
                child_head_start(builder, running.stmts, call.tail, context.trigger_key, next_key,
                                 tempo_of(context, next->first), next->second,
                                 context.instance_input_values, prefix + "_next");
            // The next stage is fired when its head start, in frames, is less than the segment
            // length, meaning it begins inside this block. Nothing in this function clears the
            // flag again.
            const ExprId fired = builder.bind_variable_in_owned(
                running.stmts, emit::bool_uniform(), prefix + "_next_fired",
                emit::apply(builder, emit::element_wise<tindra::op::LessThan>(2, i32_port()),
                            {head_start, emit::segment_length(builder)}));
            // Stage p + 1 is read in the following iteration, after this store has been emitted.
            // The tests expect a successor that starts inside the first block to be counted in
            // that same block.
            if (!started[p + 1])
                support::fatal("sequence stage beyond 0 must have a started memory");
            tindra::Block fire;
            fire.stmts.push_back(emit::store(*started[p + 1], emit::bool_literal(builder, true)));
            running.stmts.push_back(
                emit::eval(emit::if_else(builder, fired, std::move(fire), tindra::Block{})));
        }
        running.results = {call.tail, call.stage};
        std::vector<std::optional<ExprId>> routed(types.size());
        // Each child output j lands in the slot named by output_positions[j]. Both the output
        // index and the slot must be in range, or the build stops. Slots the child does not feed
        // receive silence.
        for (std::size_t j = 0; j < info.output_positions.size(); ++j) {
            const std::uint64_t position = info.output_positions[j];
            if (j >= call.outputs.size() || position >= types.size())
                support::fatal("an instance output position {} lies past the {} table entries",
                               position, types.size());
            routed[position] = call.outputs[j];
        }
        for (std::size_t slot = 0; slot < types.size(); ++slot) {
            running.results.push_back(routed[slot] ? *routed[slot]
                                                   : silent_value(types[slot], builder));
        }

        // An idle stage that has finished reports tail 0.0. One that has not started reports
        // not_started_tail, which the tests expect to be the largest float. Either way its stage
        // is 0 and its outputs are silent.
        tindra::Block done{{}, {emit::f32_literal(builder, 0.0f)}};
        tindra::Block waiting{{}, {emit::f32_literal(builder, not_started_tail)}};
        tindra::Block idle;
        idle.results = {emit::if_else(builder, finished, std::move(done), std::move(waiting)),
                        emit::i32_literal(builder, 0)};
        for (const DataType type : types) idle.results.push_back(silent_value(type, builder));

        std::vector<tindra::TupleEntry> entries{{emit::f32_stream(), prefix + "_tail"},
                                                {emit::i32_uniform(), prefix + "_stage"}};
        for (std::size_t slot = 0; slot < types.size(); ++slot) {
            entries.push_back(
                {document_type_to_value_type(types[slot]), fmt::format("{}_out{}", prefix, slot)});
        }
        const std::vector<ExprId> values = builder.bind_tuple(
            std::move(entries),
            emit::if_else(builder, is_running, std::move(running), std::move(idle)));
        // Entries 0 and 1 (tail and stage) are read below, so fewer than two bound values cannot
        // be used.
        if (values.size() < 2) support::fatal("a tuple binding yields one variable per entry");

        // A started stage contributes its list index plus 1, and an unstarted one 0. Stage 0 is
        // always started, so the maximum is at least playable[0].index + 1. For example, with
        // stages {silent, a}, stage a contributes 2, and the probe reports 2 - 1 = 1.
        tindra::Block counted{
            {}, {emit::i32_literal(builder, static_cast<std::int32_t>(playable[p].index + 1))}};
        tindra::Block uncounted{{}, {emit::i32_literal(builder, 0)}};
        probe_contributions.push_back(builder.bind_variable_owned(
            emit::i32_uniform(),
            emit::if_else(builder, is_started, std::move(counted), std::move(uncounted)),
            prefix + "_probe_contrib"));

        distance = values[0];
        stages.push_back(values[1]);
        // Only the slots this stage actually feeds collect its value for mixing. values[2 +
        // position] is the tuple entry for that slot.
        for (const std::uint64_t position : info.output_positions) {
            contributions[position].push_back(values[2 + position]);
        }
    }

    // After the loop, `distance` holds the last playable stage's tail.
    result.tail = distance;
    result.stage = aggregate_stage(builder, stages, "seq_stage");
    for (std::size_t slot = 0; slot < types.size(); ++slot) {
        const std::vector<ExprId>& fed = contributions[slot];
        // An unfed slot is silent, a slot fed once passes through unchanged, and a slot fed by
        // several stages is mixed in stage order.
        if (fed.empty()) {
            result.instance_outputs.push_back(silent_value(types[slot], builder));
        } else if (fed.size() == 1) {
            result.instance_outputs.push_back(fed[0]);
        } else {
            result.instance_outputs.push_back(
                mix_contributions(builder, document_type_to_value_type(types[slot]), fed,
                                  fmt::format("mix_out{}", slot)));
        }
    }
    // One probe of kind 3 per sequence. It emits the largest contribution minus 1, the list index
    // of the latest started stage. With one playable stage, that contribution is used directly,
    // with no Max.
    if (probes != nullptr) {
        const ExprId latest =
            n == 1 ? probe_contributions[0]
                   : builder.bind_variable(
                         emit::i32_uniform(),
                         emit::apply(builder, emit::element_wise<tindra::op::Max>(n, i32_port()),
                                     probe_contributions),
                         "probe_max");
        const ExprId stage = builder.bind_variable(
            emit::i32_uniform(),
            emit::apply(builder, emit::element_wise<tindra::op::Sub>(2, i32_port()),
                        {latest, emit::i32_literal(builder, 1)}),
            "probe_stage");
        const std::int32_t id =
            append_probe(*probes, ProbeDescriptor{.kind = 3, .clip = context.clip});
        builder.stmts.push_back(
            tindra::stmt::EmitEvent{emit::i32_literal(builder, id), stage, tindra::LabelList{}});
    }
    return result;
}

}  // namespace kalvo::document
