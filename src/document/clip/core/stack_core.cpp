/*
 * Compiles a stack clip, in which every layer plays at the same time over the same body distance.
 * Each layer is gated by its own "enabled" core input, latched on the voice's first block, and by
 * its own lifecycle memory. A live layer runs its child; a resting layer yields ended outputs.
 * Each layer's tail, stage and outputs are bound as one tuple. The instance-output table keeps the
 * last layer that feeds each slot. The tail is the largest layer tail, and optional per-layer
 * probes report whether a layer's stage is 2.
 */
#include "src/document/clip/core/stack_core.hpp"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {
namespace {

using tindra::ExprId;
using tindra::PrimitiveType;
using tindra::Timing;

}  // namespace

// Position is 0-based but the label is 1-based: position 0 gives "Layer 1 Enabled". The default is
// true.
InputDecl stack_layer_enabled_input(std::size_t position) {
    return InputDecl{BoolInputDecl{fmt::format("Layer {} Enabled", position + 1), true}};
}

// Matches the id against each layer's "enabled:" input id in order and declares the first match.
// Ids belonging to no layer give no input.
std::optional<InputDecl> stack_core_inputs(const StackCore& core, const CoreInputId& id) {
    for (std::size_t i = 0; i < core.layers.size(); ++i) {
        if (instance_input_id("enabled:", core.layers[i]) == id)
            return stack_layer_enabled_input(i);
    }
    return std::nullopt;
}

CoreBuildResult compile_stack_core(const StackCore& core, tindra::FunctionBuilder& builder,
                                   CoreBuildContext context, ProbeList* probes) {
    const std::vector<DataType> types = context.instance_output_types;
    std::vector<std::optional<ExprId>> table(types.size());
    // One state key derived from the clip is used for every layer's Latch.
    const std::uint64_t latch_key = clip_state_key(context.clip);
    const tindra::AtomPortType flag_port = emit::port(PrimitiveType::Bool, Timing::Uniform);
    std::vector<ExprId> tails;
    std::vector<ExprId> stages;
    for (std::size_t i = 0; i < core.layers.size(); ++i) {
        const InstanceId layer = core.layers[i];
        const std::string prefix = fmt::format("l{}", i);
        const auto child = context.instances.find(layer);
        if (child == context.instances.end()) support::fatal("no entry found for key");
        const auto bound = context.core_inputs.find(instance_input_id("enabled:", layer));
        // Each layer must have its "enabled:" input bound in the context; a missing binding is a
        // fatal build error.
        if (bound == context.core_inputs.end()) support::fatal("no entry found for key");

        // The enabled value of the voice's first block holds for the whole voice.
        const ExprId on = emit::bool_literal(builder, true);
        const ExprId latched = emit::apply(
            builder,
            tindra::op::Latch{tindra::LatchFields{std::nullopt, true, PrimitiveType::Bool}},
            {bound->second, on}, latch_key);
        const ExprId enabled =
            builder.bind_variable_owned(emit::bool_uniform(), latched, prefix + "_enabled");
        const tindra::MemoryId lifecycle = builder.new_i32_memory_owned(0, prefix + "_lifecycle");
        const ExprId finished = read_call_finished(builder, lifecycle, prefix);
        const ExprId not_finished = builder.bind_variable_owned(
            emit::bool_uniform(),
            emit::apply(builder, tindra::op::Not{tindra::NotFields{Timing::Uniform}}, {finished}),
            prefix + "_not_finished");
        // A layer is live only while its latched enabled flag is true and its lifecycle has not
        // reached finished. Disabling it therefore stops the child from being evaluated at all.
        const ExprId live = builder.bind_variable_owned(
            emit::bool_uniform(),
            emit::apply(builder, emit::element_wise<tindra::op::All>(2, flag_port),
                        {enabled, not_finished}),
            prefix + "_live");

        tindra::Block playing;
        // gate_child_instance appends the child call to `playing.stmts` and returns its results in
        // tuple order: tail, stage, then one value per output slot. The resting block must supply
        // the same shape.
        playing.results = gate_child_instance(builder, playing.stmts, context, child->second,
                                              context.body_dist, lifecycle, prefix);
        tindra::Block resting{{}, ended_outputs(builder, types)};
        std::vector<tindra::TupleEntry> entries{{emit::f32_stream(), prefix + "_tail"},
                                                {emit::i32_uniform(), prefix + "_stage"}};
        for (std::size_t slot = 0; slot < types.size(); ++slot) {
            entries.push_back(
                {document_type_to_value_type(types[slot]), fmt::format("{}_out{}", prefix, slot)});
        }
        const std::vector<ExprId> values = builder.bind_tuple(
            std::move(entries),
            emit::if_else(builder, live, std::move(playing), std::move(resting)));
        if (values.size() < 2) support::fatal("a tuple binding yields one variable per entry");

        // One kind-4 probe per layer, carrying its index. Each block emits whether that layer's
        // stage value equals 2.
        if (probes != nullptr) {
            const std::int32_t id =
                append_probe(*probes, ProbeDescriptor{.kind = 4, .clip = context.clip, .index = i});
            const ExprId is_playing = builder.bind_variable_owned(
                emit::bool_uniform(),
                emit::apply(builder,
                            emit::element_wise<tindra::op::Equal>(
                                2, emit::port(PrimitiveType::I32, Timing::Uniform)),
                            {values[1], emit::i32_literal(builder, 2)}),
                prefix + "_playing");
            builder.stmts.push_back(tindra::stmt::EmitEvent{emit::i32_literal(builder, id),
                                                            is_playing, tindra::LabelList{}});
        }
        tails.push_back(values[0]);
        stages.push_back(values[1]);
        // A later layer that feeds the same entry takes it over.
        for (const std::uint64_t position : child->second.output_positions) {
            // Guards both the table size and the tuple size before values[2 + position] is read.
            if (position >= types.size() || 2 + position >= values.size())
                support::fatal("an instance output position {} lies past the {} table entries",
                               position, types.size());
            table[position] = values[2 + position];
        }
    }

    CoreBuildResult result;
    // Every output slot must be fed by at least one layer. A stack with no layers therefore builds
    // only when there are no output slots.
    for (const std::optional<ExprId>& entry : table) {
        if (!entry) support::fatal("All instance outputs should be filled");
        result.instance_outputs.push_back(*entry);
    }
    // No layers gives tail 0 and stage 0. A single layer's tail and stage pass through unchanged.
    // Several layers take the element-wise maximum of their tails, so the stack's tail lasts as
    // long as its longest layer.
    if (core.layers.empty()) {
        result.tail = emit::f32_literal(builder, 0.0f);
        result.stage = emit::i32_literal(builder, 0);
    } else if (core.layers.size() == 1) {
        result.tail = tails[0];
        result.stage = stages[0];
    } else {
        result.tail = builder.bind_variable(
            emit::f32_stream(),
            emit::apply(builder,
                        emit::element_wise<tindra::op::Max>(
                            tails.size(), emit::port(PrimitiveType::F32, Timing::Stream)),
                        tails),
            "agg_tail");
        result.stage = aggregate_stage(builder, stages, "agg_stage");
    }
    return result;
}

}  // namespace kalvo::document
