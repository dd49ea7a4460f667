/*
 * Builds clip functions into a tindra module through the document's clip-core compiler, compiles
 * the lowered module twice, once plain and once optimised, and runs each block on both voices,
 * expecting the same results. ClipHarness adds audio cores over synthetic level assets,
 * registering their asset entries and contents, as well as container clips, notes instances and
 * marker head functions. Calls go in this order: add functions, compile(entry), then run_block.
 * ScriptedHeadContext answers head-duration questions from its tables and records what it was
 * asked. Through ScriptedHeadBuilder it builds head-duration functions into the same module and
 * marks them as head entries.
 */
#include "src/document/testing/clip_harness.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "src/document/clip/core/audio_core.hpp"
#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/ops/host.hpp"
#include "src/ops/note_activity.hpp"
#include "support/debug.hpp"
#include "support/float_narrow.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/lower/lower.hpp"

namespace kalvo::document::testing {
namespace {

using tindra::ExprId;
using tindra::PrimitiveType;
using tindra::Timing;
using tindra::testing::HostValue;

// Stream timing, because a binding taken as an input is fed one value per frame. Any alternative
// other than float or int32 is typed Bool.
tindra::ValueType binding_type(const CoreBinding& binding) {
    if (std::holds_alternative<float>(binding.literal))
        return emit::leaf(PrimitiveType::F32, Timing::Stream);
    if (std::holds_alternative<std::int32_t>(binding.literal))
        return emit::leaf(PrimitiveType::I32, Timing::Stream);
    return emit::leaf(PrimitiveType::Bool, Timing::Stream);
}

ExprId binding_literal(tindra::FunctionBuilder& builder, const CoreBinding& binding) {
    // The literal gets the type of whichever alternative the binding holds.
    return std::visit([&](auto value) { return emit::literal(builder, value); }, binding.literal);
}

// The voice of `lowered` compiled with `build`.
std::string make_voice(const tindra::MirModule& lowered, tindra::FunctionId entry,
                       const tindra::ContentsResources& resources, bool optimize,
                       std::uint64_t arena_bytes,
                       std::optional<tindra::testing::TestVoice>& voice) {
    // Compiles for max_block frames at engine_rate. Returns the compile error text, "no entry
    // pipeline", or "" on success; on success it replaces any voice held before.
    auto compiled = tindra::testing::compile_lowered(lowered, {max_block, engine_rate}, resources,
                                                     {.optimize = optimize});
    if (!compiled) return compiled.error();
    const auto found = compiled->function_pipelines.find(entry);
    if (found == compiled->function_pipelines.end()) return "no entry pipeline";
    voice.emplace(std::move(compiled->program), found->second, arena_bytes);
    return "";
}

// A zeroed buffer of the output's shape: a stream gets frames values per lane, a uniform one
// zeroed vector.
HostValue output_value(const tindra::ValueType& type, std::uint64_t frames) {
    const tindra::AtomType atom = type.tree.atom();
    if (type.timing == Timing::Stream)
        return HostValue::zero_stream(atom.element(), atom.lane_count(), frames);
    return HostValue::uniform(tindra::element_vec_zeroed(atom, atom.lane_count()));
}

// Inputs go in the order add_clip and the head builders declare them, body_dist, trigger_key,
// instance_key and tempo, followed by the extras. Outputs are the tail stream, then the stage
// uniform unless this is a head function, whose only fixed output is the tail, then the extra
// outputs.
ClipBlock run_voice(tindra::testing::TestVoice& voice, const BlockInputs& inputs,
                    const std::vector<tindra::ValueType>& extra_outputs, std::uint64_t frames,
                    bool head) {
    std::vector<float> distances(frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        // The body distance falls by one per frame: body_dist 10 over 3 frames gives 10, 9, 8.
        distances[i] = inputs.body_dist - static_cast<float>(i);
    }
    const HostValue body = HostValue::stream(tindra::ElementVec::from_values<float>(distances), 1);
    const HostValue trigger =
        HostValue::stream(tindra::ElementVec::from_values<std::int64_t>(
                              std::vector<std::int64_t>(frames, inputs.trigger_key)),
                          1);
    const HostValue instance =
        HostValue::stream(tindra::ElementVec::from_values<std::int64_t>(
                              std::vector<std::int64_t>(frames, inputs.instance_key)),
                          1);
    const HostValue tempo = HostValue::stream(
        tindra::ElementVec::from_values<float>(std::vector<float>(frames, inputs.tempo)), 1);
    std::vector<tindra::DataRef> ins{body.in(), trigger.in(), instance.in(), tempo.in()};
    for (const HostValue& value : inputs.extra) ins.push_back(value.in());

    std::vector<HostValue> outs;
    outs.push_back(HostValue::zero_stream(PrimitiveType::F32, 1, frames));
    if (!head) {
        outs.push_back(
            HostValue::uniform(tindra::ElementVec::from_values<std::int32_t>({std::int32_t{0}})));
    }
    for (const tindra::ValueType& type : extra_outputs) outs.push_back(output_value(type, frames));
    std::vector<tindra::DataMut> muts;
    for (HostValue& value : outs) muts.push_back(value.out());

    ClipBlock block;
    auto run = voice.run(ins, muts, frames);
    if (!run) {
        // On a failed run the block carries only the error text, with empty outputs and events.
        block.error = support::debug_text(run.error());
        return block;
    }
    block.tail = outs[0].as<float>();
    if (!head) block.stage = outs[1].as<std::int32_t>()[0];
    // Extra outputs begin after the one or two fixed outputs. Each gets a text form, and a typed
    // copy when it is F32 or I32.
    for (std::size_t i = head ? 1 : 2; i < outs.size(); ++i) {
        block.outputs.push_back(tindra::testing::value_text(outs[i].values()));
        if (outs[i].values().element_type() == PrimitiveType::F32)
            block.f32_outputs.push_back(outs[i].as<float>());
        if (outs[i].values().element_type() == PrimitiveType::I32)
            block.i32_outputs.push_back(outs[i].as<std::int32_t>());
    }
    for (const tindra::EmittedEvent& event : run->emitted_events.items()) {
        block.events.push_back(tindra::testing::event_text(event));
        std::string labels;
        const tindra::Pipeline& pipeline = voice.program.pipeline(event.pipeline);
        // The label text is empty when the stage index is out of range or the stage is not an
        // EmitEvent, so event_labels stays aligned one to one with events.
        if (event.stage < pipeline.stages.size()) {
            const tindra::Stage& stage = pipeline.stages[event.stage];
            if (const auto* emit = stage.get_if<tindra::stage::EmitEvent>()) {
                for (const tindra::Label& label : emit->labels) {
                    if (!labels.empty()) labels += ' ';
                    labels += fmt::format("{}:{}", label.kind, label.number);
                }
            }
        }
        block.event_labels.push_back(std::move(labels));
    }
    return block;
}

// Code 7 with the first frame of the instance key, code 8 with the voice's block count.
void mark_clip(tindra::FunctionBuilder& builder, ExprId instance_key) {
    // Reduces the per-frame instance key to a uniform value taken from the first frame.
    const ExprId key = builder.bind_variable(
        emit::leaf(PrimitiveType::I64, Timing::Uniform),
        emit::push(builder, tindra::expr::ReduceFirst{instance_key, emit::i64_literal(builder, 0)}),
        "marker_key");
    builder.stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, 7), key, tindra::LabelList{}});
    // The memory starts at 0 and persists across the voice's blocks, so the count emitted with
    // code 8 is 1 on the first block, 2 on the second, and so on.
    const tindra::MemoryId blocks = builder.new_i32_memory(0, "marker_blocks");
    const ExprId before =
        builder.bind_variable(emit::i32_uniform(), emit::read_memory(builder, blocks), "marker_v");
    const ExprId count = builder.bind_variable(
        emit::i32_uniform(),
        emit::apply(
            builder,
            emit::element_wise<tindra::op::Add>(2, emit::port(PrimitiveType::I32, Timing::Uniform)),
            {before, emit::i32_literal(builder, 1)}),
        "marker_count");
    builder.stmts.push_back(emit::store(blocks, count));
    builder.stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, 8), count, tindra::LabelList{}});
}

}  // namespace

std::vector<std::string> events_of(const ClipBlock& block, std::int32_t code) {
    // The trailing space keeps code 7 from matching events of code 70.
    const std::string prefix = fmt::format("code {} ", code);
    std::vector<std::string> found;
    for (const std::string& event : block.events) {
        if (event.rfind(prefix, 0) == 0) found.push_back(event);
    }
    return found;
}

// Takes the low half first and passes it to from_u64s second.
ClipId clip_id(std::uint64_t low, std::uint64_t high) { return ClipId::from_u64s(high, low); }
InstanceId instance_id(std::uint64_t low, std::uint64_t high) {
    return InstanceId::from_u64s(high, low);
}
// Every test asset shares the high half 0xa5, so ids differ only by low.
AssetId asset_id(std::uint64_t low) { return AssetId::from_u64s(0xa5, low); }

std::string head_text(const HeadDuration& head) {
    if (std::holds_alternative<HeadDuration::Zero>(head.value)) return "Zero";
    if (const auto* fixed = std::get_if<HeadDuration::Constant>(&head.value))
        return fmt::format("Constant {}", fixed->seconds);
    const auto& function = std::get<HeadDuration::Function>(head.value);
    return function.bound ? fmt::format("Function bound {}", *function.bound)
                          : std::string("Function unbounded");
}

AudioCore ClipHarness::add_level_asset(const LevelAsset& asset) {
    AudioCore core;
    core.asset = asset_id(asset.id);
    core.range = asset.range;
    if (asset.stream_prefetch_ms) core.load.value = LoadMode::Stream{*asset.stream_prefetch_ms};
    AssetEntry entry;
    entry.path.text = fmt::format("audio/level{}.wav", asset.id);
    AudioAssetMeta meta;
    meta.channel_layout = asset.stereo ? dravel::ChannelCount::Stereo : dravel::ChannelCount::Mono;
    meta.duration_frames = asset.frames;
    meta.sample_rate = asset.rate;
    entry.kind = meta;
    assets.entries.insert_or_assign(core.asset, std::move(entry));

    const std::uint64_t channels = asset.stereo ? 2 : 1;
    // The contents at the engine rate: the whole asset from frame 0, or from the head on when
    // streamed. The levels assume the asset runs at the engine's rate.
    const std::uint64_t first = asset.stream_prefetch_ms ? asset.range.head_start : 0;
    // Holds asset.frames - first frames, so head_start must not exceed frames when streamed.
    auto buffer = std::make_shared<dravel::AudioBuffer>(channels, asset.frames - first);
    for (std::uint64_t c = 0; c < channels; ++c) {
        const std::span<float> samples = buffer->channel(c);
        for (std::uint64_t i = 0; i < samples.size(); ++i) {
            const std::uint64_t frame = first + i;
            float level = 0.0f;
            if (frame >= asset.range.head_start && frame < asset.range.body_start) {
                level = asset.head;
            } else if (frame >= asset.range.body_start && frame < asset.range.tail_start) {
                level = asset.body;
            } else if (frame >= asset.range.tail_start && frame < asset.range.tail_end) {
                level = asset.tail;
            }
            samples[i] = level * static_cast<float>(c + 1);
        }
    }
    // The contents key is computed from the finished core, so its range and load must be set
    // before this line.
    resources.insert_or_assign(audio_core_contents_request(core),
                               std::make_shared<const tindra::ContentsEntry>(tindra::ContentsEntry{
                                   std::shared_ptr<const dravel::AudioBuffer>(std::move(buffer))}));
    return core;
}

InstanceInfo ClipHarness::instance_of(InstanceId instance, tindra::FunctionId function,
                                      HeadDuration head,
                                      std::vector<std::uint64_t> output_positions, bool silent) {
    InstanceInfo info;
    info.head = std::move(head);
    info.silent = silent;
    info.output_positions = std::move(output_positions);
    info.function = function;
    info.instance = instance;
    return info;
}

// Declares the four standard inputs, then one input per binding that is taken as an input, in the
// order given; run_block's extra values must follow that order. Every child instance is given the
// clip's own tempo. The outputs are tail, stage, the audio output for audio cores, then one per
// instance output slot. Notes slots are metered into note-activity lanes with a per-slot operator
// id. The extra output types are stored under the function id so compile can give them to
// run_voice.
tindra::FunctionId ClipHarness::add_clip(ClipId clip, const AnyClipCore& core,
                                         const std::vector<CoreBinding>& bindings,
                                         const ClipChildren& children) {
    tindra::FunctionBuilder builder;
    CoreBuildContext context;
    context.clip = clip;
    context.body_dist = builder.add_input(emit::f32_stream(), "body_dist");
    context.trigger_key = builder.add_input(emit::i64_stream(), "trigger_key");
    context.instance_key = builder.add_input(emit::i64_stream(), "instance_key");
    context.tempo = builder.add_input(emit::f32_stream(), "tempo");
    context.assets = &assets;
    context.instances = children.instances;
    context.instance_output_types = children.instance_output_types;
    context.own_head = children.own_head;
    for (const auto& [instance, info] : children.instances) {
        context.instance_tempos.insert_or_assign(instance, context.tempo);
    }
    for (const CoreBinding& binding : bindings) {
        const ExprId value = binding.as_input
                                 ? builder.add_input(binding_type(binding), binding.id.view())
                                 : binding_literal(builder, binding);
        context.core_inputs.insert_or_assign(binding.id, value);
    }
    const ExprId instance_key = context.instance_key;
    auto [kind, result] =
        compile_clip_core(core, builder, std::move(context), keep_probes ? &probes : nullptr);
    // The markers go after the core's statements, so their events follow the core's.
    if (mark_clips) mark_clip(builder, instance_key);
    std::vector<tindra::ValueType> outputs{emit::f32_stream(), emit::i32_uniform()};
    std::vector<ExprId> results{result.tail, result.stage};
    std::vector<tindra::ValueType> extra;
    if (kind == ClipKind::Audio) {
        const auto declared = core_output_declaration(core, OutputId::literal("output"), assets);
        const tindra::ValueType type = document_type_to_value_type(declared->data_type);
        outputs.push_back(type);
        extra.push_back(type);
        results.push_back(result.core_outputs.at(OutputId::literal("output")));
    }
    for (std::size_t slot = 0; slot < children.instance_output_types.size(); ++slot) {
        tindra::ValueType type = document_type_to_value_type(children.instance_output_types[slot]);
        ExprId value = result.instance_outputs.at(slot);
        if (children.instance_output_types[slot] == DataType::Notes) {
            type = emit::leaf(PrimitiveType::I32, Timing::Uniform, ops::note_activity_lanes);
            value = builder.bind_variable_owned(
                type, emit::apply(builder, ops::note_activity_operator(), {value}, 0x5107 + slot),
                fmt::format("meter{}", slot));
        }
        outputs.push_back(type);
        extra.push_back(type);
        results.push_back(value);
    }
    const tindra::FunctionId id = next_function_id();
    module.define_function(id, std::move(builder).finish(std::move(outputs), std::move(results),
                                                         fmt::format("clip{}", id.value)));
    extra_outputs_.insert_or_assign(id, std::move(extra));
    return id;
}

tindra::FunctionId ClipHarness::add_container(ClipId clip, const AnyClipCore& core,
                                              const std::vector<InstanceInfo>& children,
                                              const std::vector<DataType>& outputs,
                                              const std::vector<CoreBinding>& bindings,
                                              HeadDuration own_head) {
    // Children are keyed by instance id, so a repeated id keeps its last info.
    ClipChildren placed{{}, outputs, std::move(own_head)};
    for (const InstanceInfo& child : children)
        placed.instances.insert_or_assign(child.instance, child);
    return add_clip(clip, core, bindings, placed);
}

// A head is set only when the range has one. Its length in seconds is (body_start - head_start) /
// rate; for example, 0 to 4800 at 48000 gives 0.1 s. The instance is silent when head_start equals
// tail_end, an empty range.
InstanceInfo ClipHarness::add_audio_instance(InstanceId instance, const LevelAsset& asset,
                                             std::uint64_t output) {
    const AudioCore core = add_level_asset(asset);
    HeadDuration head;
    if (asset.range.body_start != asset.range.head_start) {
        head.value = HeadDuration::Constant{
            static_cast<double>(asset.range.body_start - asset.range.head_start) /
            static_cast<double>(asset.rate)};
    }
    return instance_of(instance, add_clip(clip_id(asset.id), {core}), std::move(head), {output},
                       asset.range.head_start == asset.range.tail_end);
}

// The notes core reads its bpm as a literal core input. The function id is taken before the
// function is defined, and the instance keeps a default head.
InstanceInfo ClipHarness::add_notes_instance(InstanceId instance, ClipId clip,
                                             const NotesCore& core, float bpm,
                                             std::uint64_t output) {
    tindra::FunctionBuilder builder;
    CoreBuildContext context;
    context.clip = clip;
    context.body_dist = builder.add_input(emit::f32_stream(), "body_dist");
    context.trigger_key = builder.add_input(emit::i64_stream(), "trigger_key");
    context.instance_key = builder.add_input(emit::i64_stream(), "instance_key");
    context.tempo = builder.add_input(emit::f32_stream(), "tempo");
    context.core_inputs.emplace(CoreInputId::literal("bpm"), emit::f32_literal(builder, bpm));
    auto [kind, result] = compile_clip_core({core}, builder, std::move(context), nullptr);
    (void)kind;
    const InstanceInfo info = instance_of(instance, next_function_id(), {}, {output});
    module.define_function(
        info.function,
        std::move(builder).finish(
            {emit::f32_stream(), emit::i32_uniform(), document_type_to_value_type(DataType::Notes)},
            {result.tail, result.stage, result.core_outputs.at(OutputId::literal("output"))},
            fmt::format("notes{}", info.function.value)));
    return info;
}

// Emits code 99 on every run and returns seconds on every frame. It takes the same four inputs as
// other head functions and is registered as a head entry, so compile runs it without a stage
// output.
HeadDuration ClipHarness::add_marker_head(float seconds, std::optional<double> bound) {
    tindra::FunctionBuilder builder;
    builder.add_input(emit::f32_stream(), "pos");
    builder.add_input(emit::i64_stream(), "trigger_key");
    builder.add_input(emit::i64_stream(), "instance_key");
    builder.add_input(emit::f32_stream(), "tempo");
    builder.stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, 99), std::nullopt, tindra::LabelList{}});
    const ExprId value =
        builder.bind_variable(emit::f32_stream(), emit::f32_literal(builder, seconds), "seconds");
    const tindra::FunctionId id = next_function_id();
    module.define_function(
        id, std::move(builder).finish({emit::f32_stream()}, {value}, "marker_head_duration"));
    set_head_entry(id);
    return HeadDuration{HeadDuration::Function{bound, {}, id}};
}

// Overrides the extra output types run_voice reads for entry, such as for a function defined
// outside add_clip.
void ClipHarness::set_outputs(tindra::FunctionId entry, std::vector<tindra::ValueType> extra) {
    extra_outputs_.insert_or_assign(entry, std::move(extra));
}

// Lowering takes the module and it is then reset, so any function for a later compile must be
// added again. Each error is prefixed with the stage that failed, "" means both voices are ready,
// and the entry's head status and extra outputs are fixed here for run_block.
std::string ClipHarness::compile(tindra::FunctionId entry) {
    auto lowered = tindra::lower_module(std::move(module));
    module = {};
    if (!lowered) return "lower: " + support::debug_text(lowered.error());
    const std::string plain = make_voice(*lowered, entry, resources, false, arena_bytes, plain_);
    if (!plain.empty()) return "plain: " + plain;
    const std::string optimised =
        make_voice(*lowered, entry, resources, true, arena_bytes, optimised_);
    if (!optimised.empty()) return "optimised: " + optimised;
    head_entry_ =
        std::find(head_entries_.begin(), head_entries_.end(), entry) != head_entries_.end();
    const auto extra = extra_outputs_.find(entry);
    entry_outputs_ =
        extra == extra_outputs_.end() ? std::vector<tindra::ValueType>{} : extra->second;
    return "";
}

// Needs a successful compile, since both voices are dereferenced. A mismatch is recorded as a test
// failure, but the plain block is still returned.
ClipBlock ClipHarness::run_block(std::uint64_t frames, const BlockInputs& inputs) {
    const ClipBlock plain = run_voice(*plain_, inputs, entry_outputs_, frames, head_entry_);
    const ClipBlock optimised = run_voice(*optimised_, inputs, entry_outputs_, frames, head_entry_);
    EXPECT_EQ(plain, optimised) << "the optimised build differs";
    return plain;
}

namespace {

// Declares pos, trigger_key, instance_key and tempo first, so inputs from bind_head_input start at
// index 4.
class ScriptedHeadBuilder final : public HeadBuilder {
public:
    explicit ScriptedHeadBuilder(ScriptedHeadContext& context) : context_(context) {
        pos_ = builder_.add_input(emit::f32_stream(), "pos");
        trigger_ = builder_.add_input(emit::i64_stream(), "trigger_key");
        instance_ = builder_.add_input(emit::i64_stream(), "instance_key");
        tempo_ = builder_.add_input(emit::f32_stream(), "tempo");
    }

    tindra::FunctionBuilder& function() override { return builder_; }
    ExprId pos() const override { return pos_; }

    // An instance listed as failing gives a dependency-cycle fault. Zero gives 0, and Constant
    // gives its seconds rounded up to f32, so the float is never shorter than the double. Function
    // gives a call to the child's head function with pos and this builder's own trigger, instance
    // and tempo.
    std::expected<ExprId, ClipFault> build_head_function(InstanceId instance, ExprId pos) override {
        if (std::ranges::find(context_.failing_instances, instance) !=
            context_.failing_instances.end())
            return std::unexpected(ClipFault{ClipFault::DependencyCycle{}});
        const HeadDuration head = context_.head_instance_timing(instance);
        if (std::holds_alternative<HeadDuration::Zero>(head.value))
            return emit::f32_literal(builder_, 0.0f);
        if (const auto* fixed = std::get_if<HeadDuration::Constant>(&head.value))
            return emit::f32_literal(builder_, support::f32_rounded_up(fixed->seconds));
        const auto& function = std::get<HeadDuration::Function>(head.value);
        const ExprId call =
            emit::push(builder_, tindra::expr::Call{function.function,
                                                    {pos, trigger_, instance_, tempo_},
                                                    std::nullopt,
                                                    tindra::LabelList{},
                                                    0});
        return builder_.bind_variable(emit::f32_stream(), call, "child_head_seconds");
    }

    // A failing key gives a cycle fault, and a literal key gives a fresh literal on each call. Any
    // other key gets one stream input, made on first use and cached, so repeated keys share one
    // input.
    std::expected<ExprId, ClipFault> bind_head_input(const CoreInputId& key) override {
        if (std::ranges::find(context_.failing_inputs, key) != context_.failing_inputs.end())
            return std::unexpected(ClipFault{ClipFault::DependencyCycle{}});
        if (const auto literal = context_.literal_inputs.find(key);
            literal != context_.literal_inputs.end())
            return emit::f32_literal(builder_, literal->second);
        const auto cached = inputs_.find(key);
        if (cached != inputs_.end()) return cached->second;
        const ExprId input = builder_.add_input(emit::f32_stream(), key.view());
        inputs_.emplace(key, input);
        return input;
    }

    // Public so that finish_head_function can move it out through the downcast.
    tindra::FunctionBuilder builder_;

private:
    ScriptedHeadContext& context_;
    ExprId pos_;
    ExprId trigger_;
    ExprId instance_;
    ExprId tempo_;
    std::map<CoreInputId, ExprId> inputs_;
};

}  // namespace

HeadDuration ScriptedHeadContext::head_instance_timing(InstanceId instance) const {
    const auto found = timings.find(instance);
    // A missing key is fatal here, unlike head_core_input_range and head_core_input.
    if (found == timings.end()) support::fatal("no entry found for key");
    return found->second;
}

bool ScriptedHeadContext::head_instance_flag(InstanceId instance) const {
    // Recorded before the lookup, so asked shows every question in order, even one that ends
    // fatally.
    asked.push_back(fmt::format("flag {}", instance.uuid.low_u64()));
    const auto found = silent.find(instance);
    if (found == silent.end()) support::fatal("no entry found for key");
    return found->second;
}

const AssetRegistry& ScriptedHeadContext::head_context_document() const {
    asked.push_back("assets");
    return harness_.assets;
}

std::optional<ValueRange> ScriptedHeadContext::head_core_input_range(const CoreInputId& key) const {
    asked.push_back(fmt::format("range {}", key.view()));
    const auto found = ranges.find(key);
    // An unlisted key has no range.
    if (found == ranges.end()) return std::nullopt;
    return found->second;
}

HeadInputState ScriptedHeadContext::head_core_input(const CoreInputId& key) const {
    asked.push_back(fmt::format("input {}", key.view()));
    const auto found = input_states.find(key);
    // An unlisted key is Unknown.
    return found == input_states.end() ? HeadInputState::Unknown : found->second;
}

std::unique_ptr<HeadBuilder> ScriptedHeadContext::begin_head_function() {
    // Counts head functions begun, whether or not they are finished.
    ++begun;
    return std::make_unique<ScriptedHeadBuilder>(*this);
}

HeadDuration ScriptedHeadContext::finish_head_function(std::unique_ptr<HeadBuilder> builder,
                                                       ExprId result, std::optional<double> bound) {
    // Relies on builder having come from begin_head_function.
    auto& scripted = static_cast<ScriptedHeadBuilder&>(*builder);
    const tindra::FunctionId id = harness_.next_function_id();
    std::vector<std::uint64_t> inputs;
    // Numbers the bound inputs beyond the four standard ones from 0; two bound keys give {0, 1}.
    for (std::uint64_t i = 4; i < scripted.builder_.inputs.size(); ++i) inputs.push_back(i - 4);
    harness_.module.define_function(
        id, std::move(scripted.builder_).finish({emit::f32_stream()}, {result}, "head_duration"));
    finished = id;
    // Marks the function as a head entry, so compiling it as the entry runs it without a stage
    // output.
    harness_.set_head_entry(id);
    return HeadDuration{HeadDuration::Function{bound, std::move(inputs), id}};
}

}  // namespace kalvo::document::testing
