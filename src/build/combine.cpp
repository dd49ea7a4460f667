/*
 * Compiles a clip's mixer into graph nodes. It gathers each channel's feeds from the clip's core
 * outputs and placed-instance outputs, and builds the position first if any active device reads
 * it. It then compiles channels in send-graph order: feeds are matched or upmixed to the channel's
 * input type and combined, then passed through the steps. A send step adds the current signal to
 * the target's feeds, and a device step replaces the signal. When the context has a probe list,
 * level or note-activity meters are added after each channel input, each step and each output
 * channel, and each meter records a probe id and emits an event.
 */
#include "src/build/combine.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "src/build/compile_helpers.hpp"
#include "src/build/device_param.hpp"
#include "src/build/input_binding.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/document/clip/mixer/device/device_compile.hpp"
#include "src/document/clip/mixer/mixer.hpp"
#include "src/ops/note_activity.hpp"
#include "support/fatal.hpp"
#include "tindra/hir/ty/wire_layout.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ChannelId;
using document::DataType;
using document::DeviceKind;
using document::OutputPath;
using tindra::PrimitiveType;
using tindra::Timing;

// A feed into a channel: the expression and the data type it carries, which is checked against the
// channel's input type.
struct ChannelInput {
    ExprId value;
    DataType type;
};


// Only these device kinds receive the position. `compile_mixer` uses the same test both to build
// the position in advance and to pass it to the device.
bool reads_position(DeviceKind kind) {
    return kind == DeviceKind::Chorus || kind == DeviceKind::Flanger || kind == DeviceKind::Tremolo;
}

// Returns null for a bypassed step and for a step that is not a device, such as a send.
const document::Device* active_device(const document::Step& step) {
    if (step.bypassed) return nullptr;
    const auto* device = std::get_if<document::Step::DeviceStep>(&step.kind);
    return device == nullptr ? nullptr : &device->device;
}

// The seed of a device step: the step id's low 64 bits, or the substitute key when they are 0.
std::uint64_t step_seed(document::StepId step) {
    const std::uint64_t low = step.uuid.low_u64();
    return low == 0 ? document::substitute_state_key : low;
}

// The mix of several channel inputs of `type`: merged events for notes, one `Add` otherwise.
ExprId mix_inputs(FunctionBuilder& builder, DataType type, const std::vector<ExprId>& inputs,
                  std::string name) {
    const tindra::ValueType value_type = document::document_type_to_value_type(type);
    // Notes are event-timed and are merged into one event stream. Audio is summed with one
    // element-wise `Add` that has one port per input, using 2 lanes for stereo and 1 for mono.
    if (value_type.timing == Timing::Event) {
        const std::vector<tindra::Wire> wires = tindra::wire_layout(value_type);
        // `EventMergeFields` describes a single wire, so an event type that lays out as several
        // wires cannot be merged here.
        if (wires.size() != 1) support::fatal("an event stream lowers to exactly one wire");
        if (wires[0].timing() != Timing::Event)
            support::fatal("EventMerge inputs must be event-timed");
        return builder.bind_variable_owned(
            value_type,
            emit::apply(builder,
                        tindra::op::EventMerge{tindra::EventMergeFields{wires[0], inputs.size()}},
                        inputs),
            std::move(name));
    }
    const std::uint16_t lanes = type == DataType::StereoAudio ? 2 : 1;
    return builder.bind_variable_owned(
        value_type,
        emit::apply(builder,
                    emit::element_wise<tindra::op::Add>(
                        inputs.size(), emit::port(PrimitiveType::F32, Timing::Stream, lanes)),
                    inputs),
        std::move(name));
}

// The fields of a level meter over F32 audio of `lanes` lanes: a mono signal is a plain F32,
// not a vector of one lane.
tindra::MeasureFields measure_fields(std::uint16_t lanes) {
    return {lanes == 1 ? std::nullopt : std::optional<std::uint16_t>(lanes), PrimitiveType::F32};
}

// A level meter of `signal` (audio of `type`): `name` = `Op`(signal), uniform with the signal's
// lanes, followed by its probe statement.
template <typename Op>
void add_level_probe(ClipCompileContext& context, const ProbeDescriptor& descriptor, ExprId signal,
                     DataType type, std::string name) {
    FunctionBuilder& builder = context.builder;
    const std::uint16_t lanes = type == DataType::StereoAudio ? 2 : 1;
    const ExprId value = builder.bind_variable_owned(
        emit::leaf(PrimitiveType::F32, Timing::Uniform, lanes),
        emit::apply(builder, Op{measure_fields(lanes)}, {signal}),
        std::move(name));
    // The probe id is obtained when the descriptor is appended. The statement then emits the
    // measured value under that id.
    const std::int32_t id = document::append_probe(*context.probes, descriptor);
    builder.stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, id), value, tindra::LabelList{}});
}

// The meters of one signal: note activity for notes, RMS and peak for audio.
void add_signal_probes(ClipCompileContext& context, ProbeDescriptor descriptor,
                       std::uint8_t notes_kind, std::uint8_t rms_kind, ExprId signal, DataType type,
                       const std::string& rms_name, const std::string& peak_name) {
    // Notes get a single probe with `notes_kind`. Audio gets RMS with `rms_kind` and peak with
    // `rms_kind` + 1, so callers pass pairs such as 9/10, 13/14 and 11/12.
    if (type == DataType::Notes) {
        descriptor.kind = notes_kind;
        add_note_activity_probe(*context.probes, context, descriptor, signal);
        return;
    }
    descriptor.kind = rms_kind;
    add_level_probe<tindra::op::Rms>(context, descriptor, signal, type, rms_name);
    descriptor.kind = static_cast<std::uint8_t>(rms_kind + 1);
    add_level_probe<tindra::op::Peak>(context, descriptor, signal, type, peak_name);
}

}  // namespace

// Unlike the level meters, this takes the probe list as a separate argument, and its value is an
// I32 uniform with `ops::note_activity_lanes` lanes.
void add_note_activity_probe(ProbeList& probes, ClipCompileContext& context,
                             const ProbeDescriptor& descriptor, ExprId signal) {
    FunctionBuilder& builder = context.builder;
    const ExprId value = builder.bind_variable(
        emit::leaf(PrimitiveType::I32, Timing::Uniform, ops::note_activity_lanes),
        emit::apply(builder, ops::note_activity_operator(), {signal}), "note_activity");
    const std::int32_t id = document::append_probe(probes, descriptor);
    builder.stmts.push_back(
        tindra::stmt::EmitEvent{emit::i32_literal(builder, id), value, tindra::LabelList{}});
}

std::expected<MixerResult, ClipFault> compile_mixer(ClipCompileContext& context,
                                                    const document::CoreBuildResult& core) {
    const document::Clip& clip = *context.clip;
    const document::Mixer& mixer = clip.mixer;
    FunctionBuilder& builder = context.builder;

    // Connections, in ascending `OutputPath` order.
    std::vector<std::pair<const OutputPath*, ChannelId>> connections;
    connections.reserve(clip.connections.outputs.size());
    for (const auto& [path, channel] : clip.connections.outputs)
        connections.emplace_back(&path, channel);
    std::sort(connections.begin(), connections.end(),
              [](const auto& a, const auto& b) { return *a.first < *b.first; });
    // The first entry of each placed clip's output among the context's instance outputs.
    support::HashMap<OutputPath, std::size_t> instance_output_places;
    // `try_emplace` keeps the first index when an instance output appears twice.
    // `context.instance_outputs` and `core.instance_outputs` are read by the same index.
    instance_output_places.reserve(context.instance_outputs.size());
    for (std::size_t i = 0; i < context.instance_outputs.size(); ++i) {
        const InstanceOutputEntry& e = context.instance_outputs[i];
        instance_output_places.try_emplace(
            OutputPath{OutputPath::InstanceOutput{e.instance, e.output}}, i);
    }
    support::HashMap<ChannelId, std::vector<ChannelInput>> inputs;
    for (const auto& [path, channel] : connections) {
        // A core output needs its declaration to learn its data type. An output the core does not
        // declare gives `DanglingChannelSource`.
        if (const auto* own = std::get_if<OutputPath::CoreOutput>(&path->value)) {
            const std::optional<document::OutputDecl> declaration =
                document::core_output_declaration(clip.core, own->output, *context.assets);
            if (!declaration) return fault(ClipFault{ClipFault::DanglingChannelSource{channel}});
            inputs[channel].push_back(
                {entry_of(core.core_outputs, own->output), declaration->data_type});
            continue;
        }
        // An instance output that is not among the context's instance outputs is also a dangling
        // channel source.
        const auto entry = instance_output_places.find(*path);
        if (entry == instance_output_places.end())
            return fault(ClipFault{ClipFault::DanglingChannelSource{channel}});
        const std::size_t position = entry->second;
        if (position >= core.instance_outputs.size()) support::fatal("no entry found for key");
        inputs[channel].push_back(
            {core.instance_outputs[position], context.instance_outputs[position].type});
    }

    // The position, once, when an active device reads it.
    for (const ChannelId& id : mixer.channel_order) {
        for (const document::Step& step : entry_of(mixer.channels, id).steps) {
            const document::Device* device = active_device(step);
            if (device != nullptr && reads_position(device->kind()) && !context.position)
                clip_position(context);
        }
    }

    const std::expected<std::vector<ChannelId>, ChannelId> order =
        document::mixer_send_graph(mixer);
    // A send cycle is reported with the channel named by `mixer_send_graph`.
    if (!order) return fault(ClipFault{ClipFault::MixerSendCycle{order.error()}});

    support::HashMap<ChannelId, ChannelInput> finals;
    // Sends append to their target's feeds while the sending channel compiles. A target must
    // therefore come later in `order` for those feeds to be seen.
    for (const ChannelId& id : *order) {
        const auto found = mixer.channels.find(id);
        if (found == mixer.channels.end()) continue;  // a send target the mixer lacks
        const document::MixerChannel& channel = found->second;
        std::vector<ChannelInput> feeds;
        // Feeds are moved out, since each channel in `order` is compiled once.
        if (const auto fed = inputs.find(id); fed != inputs.end()) feeds = std::move(fed->second);
        std::vector<ExprId> values;
        values.reserve(feeds.size());
        for (const ChannelInput& feed : feeds) {
            // The only conversion is mono into stereo, which merges the mono signal into both
            // lanes. Any other mismatch, such as stereo into mono, is a fault.
            if (feed.type == channel.input_type) {
                values.push_back(feed.value);
            } else if (feed.type == DataType::MonoAudio &&
                       channel.input_type == DataType::StereoAudio) {
                values.push_back(
                    builder.bind_variable(emit::leaf(PrimitiveType::F32, Timing::Stream, 2),
                                          emit::apply(builder,
                                                      tindra::op::Merge{tindra::LaneRoutingFields{
                                                          2, Timing::Stream, PrimitiveType::F32}},
                                                      {feed.value, feed.value}),
                                          "upmix"));
            } else {
                return fault(ClipFault{ClipFault::ChannelInputTypeMismatch{id}});
            }
        }
        const std::string name = item_variable_name(channel.name, "channel_", id.uuid);
        ExprId signal;
        // With no feeds the channel starts from silence of its input type. One feed is used as it
        // is, with no node. Several feeds are mixed into "<channel>_mix".
        if (values.empty()) {
            signal = emit_silence(channel.input_type, builder);
        } else if (values.size() == 1) {
            signal = values.front();
        } else {
            signal = mix_inputs(builder, channel.input_type, values, name + "_mix");
        }
        // Channel-input meters use kind 16 for notes and kinds 9/10 for audio.
        const ProbeDescriptor channel_probe{.clip = context.clip_key, .channel = id};
        if (context.probes != nullptr)
            add_signal_probes(context, channel_probe, 16, 9, signal, channel.input_type,
                              "channel_input_rms", "channel_input_peak");
        // `type` follows the signal through the chain, because a device may change the data type.
        DataType type = channel.input_type;
        for (const document::Step& step : channel.steps) {
            if (const auto* send = std::get_if<document::Step::Send>(&step.kind)) {
                // A send forwards the signal as it stands at that step, not the channel's final
                // signal. The chain then continues unchanged, and a bypassed send forwards
                // nothing.
                if (!step.bypassed) inputs[send->channel].push_back({signal, type});
                continue;
            }
            ProbeDescriptor step_probe = channel_probe;
            step_probe.step = step.id;
            const document::Device* device = active_device(step);
            // Bypassed and non-device steps still get meters of the unchanged signal, with kind 18
            // for notes and 13/14 for audio, so every step is metered.
            if (device == nullptr) {
                if (context.probes != nullptr)
                    add_signal_probes(context, step_probe, 18, 13, signal, type, "device_rms",
                                      "device_peak");
                continue;
            }
            DeviceParamWalk walk(context, *device, id, step.id);
            std::vector<document::DeviceParamEntry> params;
            // Parameter values are collected until the walk ends. A fault found during the walk
            // stops the whole mixer compile.
            while (const std::optional<ParamValue> value = next_device_param_value(walk))
                params.push_back({value->key, value->value});
            if (walk.fault) return fault(*walk.fault);
            std::optional<ExprId> position;
            if (reads_position(device->kind())) {
                if (!context.position)
                    support::fatal("the position is built when an active device reads it");
                position = context.position;
            }
            const std::optional<DataType> output_type =
                document::device_output_type(device->kind(), type);
            if (!output_type) support::fatal("chain types are validated before compilation");
            // The seed comes from the step id, so it stays the same when channels are reordered.
            const document::DeviceOutput output = document::compile_device(
                *device, builder, signal, type, params, position, step_seed(step.id));
            signal = output.main_output;
            type = *output_type;
            if (context.probes != nullptr) {
                // Each extra device output is measured with a mono F32 peak, kind 15, and tagged
                // with its meter key.
                for (const auto& [key, meter] : output.extra_outputs) {
                    ProbeDescriptor meter_probe = step_probe;
                    meter_probe.kind = 15;
                    meter_probe.meter_key = key;
                    const ExprId level = builder.bind_variable(
                        emit::f32_uniform(),
                        emit::apply(builder,
                                    tindra::op::Peak{measure_fields(1)},
                                    {meter}),
                        "device_meter");
                    const std::int32_t probe = document::append_probe(*context.probes, meter_probe);
                    builder.stmts.push_back(tindra::stmt::EmitEvent{
                        emit::i32_literal(builder, probe), level, tindra::LabelList{}});
                }
                add_signal_probes(context, step_probe, 18, 13, signal, type, "device_rms",
                                  "device_peak");
            }
        }
        // The final signal and type are stored for the output list and the output meters below.
        finals.insert_or_assign(id, ChannelInput{signal, type});
    }

    // Output meters, in mixer channel order, so that probe ids do not depend on hash order.
    if (context.probes != nullptr) {
        // Output meters use kind 17 for notes and kinds 11/12 for audio, and they are named after
        // the channel. Channels that never compiled, such as those missing from the mixer, are
        // skipped.
        const support::HashSet<ChannelId> outputs(mixer.outputs.begin(), mixer.outputs.end());
        for (const ChannelId& id : mixer.channel_order) {
            if (!outputs.contains(id)) continue;
            const auto final_signal = finals.find(id);
            if (final_signal == finals.end()) continue;
            const document::MixerChannel& channel = entry_of(mixer.channels, id);
            const std::string name = item_variable_name(channel.name, "channel_", id.uuid);
            add_signal_probes(context, ProbeDescriptor{.clip = context.clip_key, .channel = id}, 17,
                              11, final_signal->second.value, final_signal->second.type,
                              name + "_rms", name + "_peak");
        }
    }

    MixerResult result;
    result.outputs.reserve(mixer.outputs.size());
    // There is one expression per output channel, in `mixer.outputs` order, each taken from the
    // channel's final signal.
    for (const ChannelId& output : mixer.outputs)
        result.outputs.push_back(entry_of(finals, output).value);
    return result;
}

}  // namespace kalvo::build
