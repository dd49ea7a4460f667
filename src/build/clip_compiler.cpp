/*
 * Compiles one document clip into a function body through the context's FunctionBuilder, with
 * compile_clip as the only entry that runs every stage. It first rejects bad mixer channels and
 * feed mismatches, then binds the clip's inputs and tempo as modulation and base values, compiles
 * the modulators, binds each placed clip's inputs and outputs, binds the core inputs and the
 * placed clips' tempos, and then compiles the core, the mixer, the tail gate and the play state.
 * All stages share the ClipCompileContext tables, so the order matters: inputs_bound must be set
 * before clip_input_variables or a function head runs, and clip_position caches its result in the
 * context.
 */
#include "src/build/clip_compiler.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "src/build/combine.hpp"
#include "src/build/compile_helpers.hpp"
#include "src/build/input_binding.hpp"
#include "src/build/modulators.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/document/clip/mixer/mixer.hpp"
#include "src/document/target_declaration.hpp"
#include "src/ops/activity_detector.hpp"
#include "src/ops/position.hpp"
#include "support/float_narrow.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using tindra::PrimitiveType;
using tindra::Timing;

// The F64 stream type used for the cached "position" variable.
tindra::ValueType f64_stream() { return emit::leaf(PrimitiveType::F64, Timing::Stream); }

// The own head in frames as an F32 stream.
ExprId own_head_frames(ClipCompileContext& context) {
    // A constant head is converted once per block: its seconds, narrowed to F32 by
    // support::f32_rounded_up, times the sample rate, as a uniform that is then widened to a
    // stream. For example, 0.5 s at 48000 gives 24000 frames.
    FunctionBuilder& builder = context.builder;
    if (const auto* fixed = std::get_if<HeadDuration::Constant>(&context.own_head.value)) {
        const tindra::AtomPortType uniform = emit::port(PrimitiveType::F32, Timing::Uniform);
        const ExprId seconds = emit::f32_literal(builder, support::f32_rounded_up(fixed->seconds));
        const ExprId frames =
            emit::apply(builder, emit::element_wise<tindra::op::Mul>(2, uniform),
                        {seconds, emit::sample_rate(builder)});
        const ExprId block =
            builder.bind_variable(emit::f32_uniform(), frames, "own_head_dur_block");
        return emit::to_stream(builder, block);
    }
    // A function head is called per sample with the negated body distance, the trigger and
    // instance keys, the tempo, and then the clip inputs chosen by index. Its result in seconds is
    // multiplied by the sample rate as a stream.
    if (const auto* function = std::get_if<HeadDuration::Function>(&context.own_head.value)) {
        const tindra::AtomPortType stream = emit::port(PrimitiveType::F32, Timing::Stream);
        const ExprId negated = builder.bind_variable(
            emit::f32_stream(),
            emit::apply(builder, tindra::op::Negate{stream}, {context.body_dist}),
            "own_neg_distance");
        std::vector<ExprId> args{negated, context.trigger_key, context.instance_key, context.tempo};
        // This needs the clip's inputs to be bound already; clip_input_variables stops the build
        // otherwise.
        const std::vector<ExprId> inputs = clip_input_variables(context);
        for (const std::uint64_t position : function->inputs) {
            // An input index at or past the clip's input count stops the build, with the same
            // message that entry_of uses.
            if (position >= inputs.size()) support::fatal("no entry found for key");
            args.push_back(inputs[position]);
        }
        const ExprId call = emit::push(
            builder, tindra::expr::Call{function->function, std::move(args), std::nullopt,
                                        tindra::LabelList{}, 0});
        const ExprId seconds = builder.bind_variable(emit::f32_stream(), call, "own_head_seconds");
        return emit::apply(builder, emit::element_wise<tindra::op::Mul>(2, stream),
                           {seconds, emit::sample_rate(builder)});
    }
    // Any other head kind gives a head of zero frames.
    return emit::f32_literal(builder, 0.0f);
}

using document::ChannelId;
using document::DataType;
using document::DeviceKind;
using document::InputPath;
using document::SourceRef;

// These are the activity detector's threshold and hold time for every audio output the tail gate
// watches.
constexpr float tail_gate_threshold_db = -60.0f;
constexpr float tail_gate_hold_seconds = 0.15f;


// Devices that stop sounding when their input does: they never hold a clip on.
bool rings_on(DeviceKind kind) {
    // This returns true for every kind except the five listed, so any other kind counts as ringing
    // and can hold the clip's stage up.
    return kind != DeviceKind::Gain && kind != DeviceKind::Compressor &&
           kind != DeviceKind::Tremolo && kind != DeviceKind::Pan && kind != DeviceKind::ToStereo;
}

// The bases and the sources of the clip's modulations.
struct SourceUses {
    support::HashSet<SourceRef> bases;
    support::HashSet<SourceRef> sources;
};

// Bases and sources are collected separately, so a source used in both ways appears in both sets;
// repeated uses collapse into one entry.
SourceUses source_uses(const document::Clip& clip) {
    SourceUses uses;
    for (const auto& [target, modulation] : clip.connections.modulations) {
        if (modulation.base) uses.bases.insert(*modulation.base);
        for (const document::ModulationSource& source : modulation.sources)
            uses.sources.insert(source.source);
    }
    return uses;
}

// Bool inputs become Bool streams and Integer inputs become I32 streams; every other kind is taken
// as an F32 decimal stream.
tindra::ValueType input_stream_type(const document::ClipInput& input) {
    if (std::holds_alternative<document::ClipInput::Bool>(input.kind))
        return emit::leaf(PrimitiveType::Bool, Timing::Stream);
    if (std::holds_alternative<document::ClipInput::Integer>(input.kind))
        return emit::leaf(PrimitiveType::I32, Timing::Stream);
    return emit::f32_stream();
}

tindra::ScalarValue input_default(const document::ClipInput& input) {
    if (const auto* on_off = std::get_if<document::ClipInput::Bool>(&input.kind))
        return tindra::ScalarValue::of(on_off->default_value);
    if (const auto* integer = std::get_if<document::ClipInput::Integer>(&input.kind))
        return tindra::ScalarValue::of(integer->default_value);
    // Any kind other than Bool or Integer must be Decimal here, otherwise std::get throws
    // std::bad_variant_access.
    return tindra::ScalarValue::of(std::get<document::ClipInput::Decimal>(input.kind).default_value);
}

// The clamped raw value of an input used as a base: decimals and whole numbers clamped to their
// declared ends, taken in order; on/off values as they are.
ExprId input_base_value(FunctionBuilder& builder, const document::ClipInput& input,
                        ExprId variable) {
    // The ends are ordered before clamping, so swapped ends still form a range: min 10 and max 2
    // clamp to [2, 10].
    if (const auto* integer = std::get_if<document::ClipInput::Integer>(&input.kind)) {
        return emit_integer_clamp(builder, variable,
                                  IntegerRange{std::min(integer->min, integer->max),
                                               std::max(integer->min, integer->max)});
    }
    if (const auto* decimal = std::get_if<document::ClipInput::Decimal>(&input.kind)) {
        // NaN ends pass through as they are stored; the clamp then follows the operator's rule.
        const float lo = decimal->max < decimal->min ? decimal->max : decimal->min;
        const float hi = decimal->max < decimal->min ? decimal->min : decimal->max;
        return emit_clamp(builder, variable, lo, hi);
    }
    return variable;
}

// The clip's own inputs: one function input each, its default, its modulation value, and its
// clamped value when a modulation takes it as a base.
void bind_clip_inputs(ClipCompileContext& context, const SourceUses& uses) {
    const document::Clip& clip = *context.clip;
    FunctionBuilder& builder = context.builder;
    // Walking input_order keeps the function's inputs and input_defaults aligned with the
    // declaration order, index for index.
    for (const document::ClipInputId id : clip.input_order) {
        const document::ClipInput& input = entry_of(clip.inputs, id);
        const std::string name = item_variable_name(input.name, "input_", id.uuid);
        context.input_defaults.push_back(input_default(input));
        const ExprId variable = builder.add_input(input_stream_type(input), name);
        context.input_variables.insert_or_assign(id, variable);
        const SourceRef source{SourceRef::Input{id}};
        // Every input gets a widened modulation value, whether or not a modulation uses it. Only
        // inputs that some modulation takes as a base also get a clamped base value.
        context.modulation_values.insert_or_assign(source,
                                                   emit_integer_widen(builder, input, variable));
        if (uses.bases.contains(source))
            context.base_values.insert_or_assign(source, input_base_value(builder, input, variable));
    }
    // clip_input_variables checks this flag before it reads input_variables.
    context.inputs_bound = true;
}

void bind_tempo_source(ClipCompileContext& context, const SourceUses& uses) {
    const SourceRef tempo{SourceRef::Context{}};
    // As a source, the tempo is normalised between tempo_min and tempo_max. As a base, it is
    // clamped to the same ends. Each value is bound only when some modulation uses the tempo that
    // way.
    if (uses.sources.contains(tempo)) {
        context.modulation_values.insert_or_assign(
            tempo, emit_normalize(context.builder, context.tempo, tempo_min, tempo_max, false));
    }
    if (uses.bases.contains(tempo)) {
        context.base_values.insert_or_assign(
            tempo, emit_clamp(context.builder, context.tempo, tempo_min, tempo_max));
    }
}

// The instances in ascending id order.
std::vector<document::InstanceId> sorted_instances(const document::Clip& clip) {
    std::vector<document::InstanceId> ids;
    ids.reserve(clip.instances.size());
    for (const auto& [id, instance] : clip.instances) ids.push_back(id);
    // Sorting makes the instance order independent of map iteration. The flat positions stored in
    // each InstanceInfo follow this order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The ids under which a placed clip's outputs are known: its mixer outputs' channel ids.
document::OutputId instance_output_id(ChannelId channel) {
    // The channel's hyphenated uuid text is parsed as an OutputId; a failed parse stops the build.
    std::string text;
    support::append_uuid_text(text, channel.uuid);
    auto id = document::OutputId::from_text(text);
    if (!id) support::fatal("a hyphenated channel id fits an output id");
    return *id;
}

// The input values and output entries of every placed clip, and what the clip knows of it.
std::expected<void, ClipFault> bind_instances(ClipCompileContext& context,
                                              const std::vector<document::InstanceId>& order,
                                              const document::ClipLookups& lookups) {
    const document::Clip& clip = *context.clip;
    for (const document::InstanceId id : order) {
        const document::Instance& instance = entry_of(clip.instances, id);
        // An instance whose clip is not in the document ends the compile with a fault. Entries
        // already pushed for earlier instances stay in the context.
        const auto placed = context.document->clips.find(instance.clip);
        if (placed == context.document->clips.end())
            return fault(ClipFault{ClipFault::DanglingInstanceRef{id}});
        const document::Clip& child = placed->second;
        InstanceInfo info;
        for (const document::ClipInputId input : child.input_order) {
            const document::InputDecl declaration =
                document::input_decl_from_stored(entry_of(child.inputs, input));
            const InputBinding binding =
                instance_input_binding(clip, id, instance.input_values, input, declaration);
            const MappingResult value = bind_input(
                context, InputPath{InputPath::InstanceInput{id, input}}, binding, nullptr);
            if (!value) return fault(value.error());
            // The value's index in the flat instance_input_values list is recorded, and
            // compile_clip copies that list into the core context in the same order, so the core
            // can find each instance's values by these positions.
            info.input_positions.push_back(context.instance_input_values.size());
            context.instance_input_values.push_back({id, input, *value});
        }
        for (const ChannelId channel : child.mixer.outputs) {
            const document::OutputId output = instance_output_id(channel);
            const std::optional<document::OutputDecl> declaration =
                lookups.mixer_output_declaration(child, output);
            if (!declaration) support::fatal("a placed clip declares each of its mixer outputs");
            // The output positions index instance_outputs in the same way; the core must later
            // return exactly one value per entry.
            info.output_positions.push_back(context.instance_outputs.size());
            context.instance_outputs.push_back({id, output, declaration->data_type});
        }
        // The placed clip's head record and function id must already be in the driver's tables; a
        // missing entry stops the build.
        const HeadRecord& record = entry_of(*context.head_records, instance.clip);
        info.head = record.head;
        info.silent = record.silent;
        info.function = entry_of(*context.function_ids, instance.clip);
        info.instance = id;
        context.instances.insert_or_assign(id, std::move(info));
    }
    return {};
}

}  // namespace

std::string item_variable_name(const std::optional<std::string>& name, std::string_view prefix,
                               const support::Uuid& id) {
    // A named item takes the snake case of its name; an unnamed one takes the prefix followed by
    // its id.
    if (name) return support::to_snake_case(*name);
    std::string text(prefix);
    support::append_uuid_text(text, id);
    return support::to_snake_case(text);
}

ExprId clip_position(ClipCompileContext& context) {
    // The position is built once; later calls return the stored variable.
    if (context.position) return *context.position;
    FunctionBuilder& builder = context.builder;
    const ExprId head = builder.bind_variable(emit::f32_stream(), own_head_frames(context),
                                              "own_head_dur");
    // The Position operator's state is keyed by the clip, and its head input is the own head in
    // frames.
    const ExprId position = emit::apply(builder, ops::position_operator(),
                                        {context.body_dist, head},
                                        document::clip_state_key(context.clip_key));
    context.position = builder.bind_variable(f64_stream(), position, "position");
    return *context.position;
}

std::vector<ExprId> clip_input_variables(const ClipCompileContext& context) {
    // This guards callers such as own_head_frames, which may run only after bind_clip_inputs.
    if (!context.inputs_bound)
        support::fatal("the own head duration routes the clip's inputs, which compile_patch binds first");
    std::vector<ExprId> variables;
    variables.reserve(context.clip->input_order.size());
    for (const document::ClipInputId& input : context.clip->input_order)
        variables.push_back(entry_of(context.input_variables, input));
    return variables;
}

// The parameter read is widened to an F32 stream and bound under a name built from its slot
// number, so slot 3 becomes "slot_3".
ExprId bind_live_param(FunctionBuilder& builder, std::uint64_t slot) {
    const ExprId read = emit::push(builder, tindra::expr::Param{slot});
    return builder.bind_variable_owned(emit::f32_stream(), emit::to_stream(builder, read),
                                       "slot_" + std::to_string(slot));
}

}  // namespace kalvo::build

namespace kalvo::build {

// Gating applies only when at least one device step that is not bypassed, in any channel, rings
// on. Each non-Notes output then gets an activity detector, the detectors are joined with Any, and
// the result is cast to I32 and combined with `stage` by Max. For example, stage 0 with any output
// still active gives 1, while stage 2 stays 2.
ExprId compile_tail_gate(ClipCompileContext& context, ExprId stage,
                         const std::vector<ExprId>& outputs) {
    const document::Mixer& mixer = context.clip->mixer;
    bool ringing = false;
    for (const ChannelId id : mixer.channel_order) {
        for (const document::Step& step : entry_of(mixer.channels, id).steps) {
            const auto* device = std::get_if<document::Step::DeviceStep>(&step.kind);
            if (!step.bypassed && device != nullptr && rings_on(device->device.kind()))
                ringing = true;
        }
    }
    if (!ringing || mixer.outputs.empty()) return stage;

    FunctionBuilder& builder = context.builder;
    std::vector<ExprId> gates;
    // Mixer outputs and `outputs` are paired by index; entries beyond the shorter list are
    // ignored.
    const std::size_t count = std::min(mixer.outputs.size(), outputs.size());
    for (std::size_t i = 0; i < count; ++i) {
        const DataType type =
            document::mixer_channel_output_type(entry_of(mixer.channels, mixer.outputs[i]));
        if (type == DataType::Notes) continue;
        // Stereo outputs are detected over two lanes, and mono outputs over one.
        const std::uint16_t lanes = type == DataType::StereoAudio ? 2 : 1;
        gates.push_back(builder.bind_variable(
            emit::bool_uniform(),
            emit::apply(builder,
                        ops::activity_detector_operator(tail_gate_threshold_db,
                                                        tail_gate_hold_seconds, lanes),
                        {outputs[i]}, document::clip_state_key(context.clip_key)),
            "tail_gate"));
    }
    // If every output carries notes, no detector exists and the stage passes through unchanged.
    if (gates.empty()) return stage;
    ExprId gate = gates.front();
    if (gates.size() > 1) {
        gate = builder.bind_variable(
            emit::bool_uniform(),
            emit::apply(builder,
                        emit::element_wise<tindra::op::Any>(
                            gates.size(), emit::port(PrimitiveType::Bool, Timing::Uniform)),
                        gates),
            "tail_gate_any");
    }
    const ExprId gate_stage = builder.bind_variable(
        emit::i32_uniform(), emit::cast(builder, emit::atom(PrimitiveType::I32), gate),
        "tail_gate_stage");
    return builder.bind_variable(
        emit::i32_uniform(),
        emit::apply(builder,
                    emit::element_wise<tindra::op::Max>(
                        2, emit::port(PrimitiveType::I32, Timing::Uniform)),
                    {stage, gate_stage}),
        "clip_stage");
}

// The `stopped` memory starts false and is set when the event fires. The event fires only in a
// block where the stage is not 2 and the flag is still false. Trace: stage 2 means no event; the
// first later block with stage 1 fires the event and stores true; from then on, `before` keeps
// newly_stopped false.
void compile_play_state(FunctionBuilder& builder, ExprId stage) {
    const tindra::AtomPortType flag = emit::port(PrimitiveType::Bool, Timing::Uniform);
    const ExprId playing = builder.bind_variable(
        emit::bool_uniform(),
        emit::apply(builder,
                    emit::element_wise<tindra::op::Equal>(
                        2, emit::port(PrimitiveType::I32, Timing::Uniform)),
                    {stage, emit::i32_literal(builder, 2)}),
        "playing");
    const tindra::MemoryId stopped = builder.new_bool_memory("stopped_playing");
    const ExprId before = builder.bind_variable(emit::bool_uniform(),
                                                emit::read_memory(builder, stopped),
                                                "stopped_playing_before");
    const ExprId playing_or_stopped = builder.bind_variable(
        emit::bool_uniform(),
        emit::apply(builder, emit::element_wise<tindra::op::Any>(2, flag), {playing, before}),
        "playing_or_stopped");
    const ExprId newly_stopped = builder.bind_variable(
        emit::bool_uniform(),
        emit::apply(builder, tindra::op::Not{tindra::NotFields{Timing::Uniform}},
                    {playing_or_stopped}),
        "newly_stopped_playing");
    tindra::Block then_block;
    then_block.stmts.push_back(tindra::stmt::EmitEvent{
        emit::i32_literal(builder, stopped_playing_probe), std::nullopt, tindra::LabelList{}});
    then_block.stmts.push_back(emit::store(stopped, emit::bool_literal(builder, true)));
    builder.stmts.push_back(
        emit::eval(emit::if_else(builder, newly_stopped, std::move(then_block), tindra::Block{})));
}

// Each failing step returns its fault at once. Steps already taken leave their entries in the
// context's tables.
std::expected<CompiledClip, ClipFault> compile_clip(ClipCompileContext& context) {
    const document::Clip& clip = *context.clip;
    const document::Mixer& mixer = clip.mixer;
    FunctionBuilder& builder = context.builder;
    // The clip's and its placed clips' lookups by id, each list indexed once.
    const document::ClipLookups lookups(*context.document);

    for (const ChannelId id : mixer.channel_order) {
        // The first channel whose steps fail the check is reported by its id.
        if (document::check_mixer_channel_steps(entry_of(mixer.channels, id)))
            return fault(ClipFault{ClipFault::ChannelType{id}});
    }
    const std::vector<document::FeedMismatch> mismatches =
        document::walk_mixer(clip, lookups, *context.assets);
    // Only the first feed mismatch is reported, by its channel.
    if (!mismatches.empty())
        return fault(ClipFault{ClipFault::ChannelInputTypeMismatch{mismatches.front().channel}});

    const SourceUses uses = source_uses(clip);
    // The inputs and the tempo are bound before the modulators compile, and inputs_bound is set
    // here before clip_input_variables is read further down.
    bind_clip_inputs(context, uses);
    bind_tempo_source(context, uses);
    compile_modulators(context);

    const std::vector<document::InstanceId> instances = sorted_instances(clip);
    if (auto bound = bind_instances(context, instances, lookups); !bound)
        return fault(bound.error());

    std::map<document::CoreInputId, ExprId> core_inputs;
    for (const document::CoreInputId& id : document::core_input_ids(clip.core)) {
        const std::optional<document::InputDecl> declaration =
            lookups.target_declaration(clip, {document::ValueTarget::Core{id}});
        // Every core input listed by the core must have a declaration; one without it stops the
        // build.
        if (!declaration) support::fatal("a core declares every core input it lists");
        const MappingResult value =
            bind_input(context, InputPath{InputPath::CoreInput{id}},
                       core_input_binding(*declaration, clip, id), nullptr);
        if (!value) return fault(value.error());
        core_inputs.insert_or_assign(id, *value);
    }

    // The tempo the placed clips see: a timeline's own "bpm", else the clip's tempo.
    TempoCache cache{context.tempo, std::nullopt, std::nullopt};
    // For a timeline, the core input named "bpm" must have been bound above, or entry_of stops the
    // build. Its clamped value replaces the tempo that placed clips see through the cache.
    if (clip.core.kind() == document::ClipKind::Timeline) {
        cache.tempo = emit_clamp(builder, entry_of(core_inputs, document::CoreInputId::literal("bpm")),
                                 tempo_min, tempo_max);
    }
    std::map<document::InstanceId, ExprId> instance_tempos;
    for (const document::InstanceId id : instances) {
        const InputBinding binding =
            instance_tempo_binding(clip, id, entry_of(clip.instances, id).context_values);
        const MappingResult value =
            bind_input(context, InputPath{InputPath::InstanceContext{id}}, binding, &cache);
        if (!value) return fault(value.error());
        instance_tempos.insert_or_assign(id, *value);
    }

    document::CoreBuildContext core_context;
    core_context.clip = context.clip_key;
    core_context.body_dist = context.body_dist;
    core_context.trigger_key = context.trigger_key;
    core_context.instance_key = context.instance_key;
    core_context.tempo = context.tempo;
    core_context.own_head = context.own_head;
    // This copies the input variables in declaration order; it relies on bind_clip_inputs having
    // run above.
    core_context.clip_inputs = clip_input_variables(context);
    core_context.instance_input_values.reserve(context.instance_input_values.size());
    for (const InstanceInputValue& value : context.instance_input_values)
        core_context.instance_input_values.push_back(value.value);
    core_context.instance_output_types.reserve(context.instance_outputs.size());
    for (const InstanceOutputEntry& entry : context.instance_outputs)
        core_context.instance_output_types.push_back(entry.type);
    core_context.instances = context.instances;
    core_context.core_inputs = std::move(core_inputs);
    core_context.instance_tempos = std::move(instance_tempos);
    core_context.assets = context.assets;
    auto [kind, core] =
        document::compile_clip_core(clip.core, builder, std::move(core_context), context.probes);
    // The core must return exactly one value per entry of instance_outputs, because the two lists
    // are matched by position.
    if (core.instance_outputs.size() != context.instance_outputs.size())
        support::fatal("the core gives one value per instance output: {} for {} entries",
                       core.instance_outputs.size(), context.instance_outputs.size());

    std::expected<MixerResult, ClipFault> mixed = compile_mixer(context, core);
    if (!mixed) return fault(mixed.error());

    // The tail gate watches the mixer's outputs, so it can run only after compile_mixer.
    const ExprId stage = compile_tail_gate(context, core.stage, mixed->outputs);
    compile_play_state(builder, stage);

    CompiledClip compiled;
    compiled.resources = std::move(core.resources);
    compiled.symbols = document::AnyClipCoreSymbols{kind, core.option_count.value_or(0)};
    compiled.device_param_slots = std::move(context.device_param_slots);
    compiled.depth_slots = std::move(context.depth_slots);
    compiled.modulator_param_slots = std::move(context.modulator_param_slots);
    // The results are laid out as the core's tail, then the stage (possibly gated), then one value
    // per mixer output.
    compiled.outputs.reserve(2 + mixed->outputs.size());
    compiled.outputs.push_back(core.tail);
    compiled.outputs.push_back(stage);
    compiled.outputs.insert(compiled.outputs.end(), mixed->outputs.begin(), mixed->outputs.end());
    // The builder is moved out of the context, so the context's builder must not be used for this
    // clip again.
    compiled.builder = std::move(context.builder);
    compiled.input_defaults = std::move(context.input_defaults);
    compiled.live_params = std::move(context.live_params);
    return compiled;
}

}  // namespace kalvo::build
