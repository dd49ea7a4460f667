/*
 * Turns a stored format-14 clip record into the model clip. Each stored piece gets its own small
 * conversion, chosen by overload when a stored variant is visited: values, input kinds, modulator
 * contents, instances, cores, modulation mappings and input paths. clip_from_record drives the
 * whole pass and calls core_from_record and connections_from_record, which can also be called on
 * their own. Names and texts go through the tidy readers, so the order of the calls fixes the
 * order of tidy events. A negative body length or an instance placed twice ends the program
 * through support::fatal instead of returning an error value.
 */
#include "src/document/storage/clip_from_record.hpp"

#include "src/document/clip/core/timeline.hpp"
#include "src/document/storage/mixer_from_record.hpp"
#include "src/document/storage/tidy.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {
namespace {

// Visits the stored variant and wraps whichever alternative it holds, taken by value, in a
// DocumentValue. This compiles only while DocumentValue can be built from every stored
// alternative.
DocumentValue value_of(const StoredValueV8& stored) {
    return std::visit([](auto v) { return DocumentValue{v}; }, stored.value);
}

// The input_kind_of overloads are chosen by the visitor in clip_from_record, one for each
// alternative of the stored kind. Each copies its fields across by name.
ClipInput::Bool input_kind_of(const InputKindV8::Bool& kind) { return {kind.default_value}; }
ClipInput::Integer input_kind_of(const IntegerFields& kind) {
    return {.min = kind.min, .max = kind.max, .default_value = kind.default_value};
}
ClipInput::Decimal input_kind_of(const DecimalFields& kind) {
    return {.min = kind.min,
            .max = kind.max,
            .default_value = kind.default_value,
            .bipolar = kind.bipolar};
}

// As with input_kind_of, there is one overload per stored modulator alternative, and std::visit in
// clip_from_record picks it.
ClipModulator::Random modulator_content_of(const RandomModulatorV5& random) {
    return {.seed = random.seed, .bipolar = random.bipolar};
}
ClipModulator::Lfo modulator_content_of(const LfoModulatorV1& lfo) {
    return {.frequency = lfo.frequency, .bipolar = lfo.bipolar};
}

// Takes the stored instance by value so clip_from_record can move it in. The clip id is copied,
// and each stored input value is converted through value_of.
Instance instance_of(InstanceV11 stored) {
    Instance instance;
    instance.clip = stored.clip;
    instance.input_values.reserve(stored.input_values.size());
    for (const auto& [input, value] : stored.input_values)
        instance.input_values.emplace(input, value_of(value));
    for (const auto& [key, value] : stored.context_values)
        instance.context_values.emplace(ContextKey::Tempo, value_of(value));
    return instance;
}

// Stored tick counts are signed. Zero passes unchanged, and -1 stops the program.
Beats body_length_of(Beats stored) {
    if (stored.ticks < 0) support::fatal("reading rejects a negative body length");
    return stored;
}

// There is one core_of overload for each alternative of the stored core. core_from_record moves
// the alternative in, so the by-value parameters let layers, stages, options and notes move
// instead of being copied.
AnyClipCore core_of(AudioCoreV3 c) {
    return {AudioCore{.load = c.load, .asset = c.asset_id, .range = c.range}};
}
AnyClipCore core_of(StackCoreV1 c) { return {StackCore{std::move(c.layers)}}; }
AnyClipCore core_of(SequenceCoreV1 c) { return {SequenceCore{std::move(c.stages)}}; }
AnyClipCore core_of(ChoiceCoreV8 c) {
    return {ChoiceCore{.mode = c.mode, .options = std::move(c.options)}};
}
AnyClipCore core_of(LoopCoreV12 c) { return {LoopCore{.child = c.child, .repeat = c.mode}}; }
// The body length is checked before any note is read, then each stored note is emplaced under its
// id.
AnyClipCore core_of(UncheckedNotesV10 c) {
    NotesCore notes;
    notes.body_length = body_length_of(c.body_length);
    notes.notes.reserve(c.notes.size());
    for (const auto& [id, note] : c.notes) notes.notes.emplace(id, note);
    return {std::move(notes)};
}
// Rebuilds the timeline through the model's lane operations instead of filling its fields
// directly, so their bookkeeping applies. Lanes are added in stored order, and each lane's items
// are placed right after the lane exists. A false return from place_timeline_instance is fatal.
AnyClipCore core_of(UncheckedTimelineV10 c) {
    TimelineCore timeline;
    timeline.body_length = body_length_of(c.body_length);
    for (LaneV10& stored : c.lanes) {
        TimelineLane lane;
        lane.name = tidy_read_name("lane name", std::move(stored.name));
        // Passing the current size of lane_order as the position appends the lane. With two lanes
        // already added, the new lane goes to index 2.
        add_timeline_lane(timeline, timeline.lane_order.size(), stored.id, std::move(lane));
        for (const auto& [instance, start] : stored.items) {
            if (!place_timeline_instance(timeline, stored.id, instance, start))
                support::fatal("reading rejects an instance placed twice");
        }
    }
    return {std::move(timeline)};
}

// A numeric mapping keeps its depth. Any other alternative becomes the boolean mapping, and no
// fields are carried over.
ModulationMapping mapping_of(const ModulationMappingV1& mapping) {
    if (const auto* number = std::get_if<ModulationMappingV1::Number>(&mapping.value))
        return {ModulationMapping::Number{number->depth}};
    return {ModulationMapping::Bool{}};
}

// Only a device-parameter path is reshaped, with its stored channel, step and param copied into a
// DeviceParamPath. Every other alternative goes into the InputPath as it is.
InputPath path_of(const InputPathV11& stored) {
    return std::visit(
        [](const auto& p) -> InputPath {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, InputPathV11::DeviceParam>) {
                return {InputPath::DeviceParam{
                    DeviceParamPath{p.path.channel, p.path.step, p.path.param}}};
            } else {
                return {p};
            }
        },
        stored.value);
}

}  // namespace

// The lambda takes the alternative by non-const reference so it can be moved into its core_of
// overload.
AnyClipCore core_from_record(AnyClipCoreV12 core) {
    return std::visit([](auto& c) { return core_of(std::move(c)); }, core.value);
}

// Each stored modulation keeps its base and its sources in stored order, and each source's mapping
// is converted. The converted target path becomes the map key. Outputs are copied pair by pair.
Connections connections_from_record(ConnectionsV13 stored) {
    Connections connections;
    connections.modulations.reserve(stored.modulations.size());
    for (auto& [target, modulation] : stored.modulations) {
        Modulation built;
        built.base = modulation.base;
        built.sources.reserve(modulation.sources.size());
        for (const ModulationSourceV11& source : modulation.sources)
            built.sources.push_back({source.source, mapping_of(source.mapping)});
        connections.modulations.emplace(path_of(target), std::move(built));
    }
    connections.outputs.reserve(stored.outputs.size());
    for (const auto& [source, channel] : stored.outputs)
        connections.outputs.emplace(source, channel);
    return connections;
}

// Inputs and modulators each keep an order vector next to their map. Every id is pushed to the
// order vector while its entry goes into the map, so file order survives the map.
Clip clip_from_record(ClipId id, ClipV14 record) {
    Clip clip;
    clip.inputs.reserve(record.inputs.size());
    for (InputV14& input : record.inputs) {
        ClipInput built;
        built.name = tidy_read_name("input name", std::move(input.name));
        built.description = tidy_read_text("input description", std::move(input.description));
        // The visitor's return type is spelled as the model's kind variant, so each input_kind_of
        // result converts into it.
        built.kind = std::visit(
            [](const auto& kind) -> decltype(ClipInput::kind) { return input_kind_of(kind); },
            input.kind.value);
        clip.input_order.push_back(input.id);
        clip.inputs.emplace(input.id, std::move(built));
    }
    clip.modulators.reserve(record.modulators.size());
    for (ModulatorV8& modulator : record.modulators) {
        ClipModulator built;
        built.name = tidy_read_name("modulator name", std::move(modulator.name));
        built.content = std::visit(
            [](const auto& content) -> decltype(ClipModulator::content) {
                return modulator_content_of(content);
            },
            modulator.content.value);
        clip.modulator_order.push_back(modulator.id);
        clip.modulators.emplace(modulator.id, std::move(built));
    }
    clip.name = tidy_read_name("clip name", std::move(record.name));
    clip.description = tidy_read_text("clip description", std::move(record.description));
    // Color indices 0 to 15 are kept, and anything higher becomes 0 with no report. For example, a
    // stored 20 reads as color 0.
    clip.color = record.color <= 15 ? record.color : 0;
    clip.is_public = record.is_public;
    // The core is converted after the clip's own texts and before the mixer. The timeline
    // conversion tidies lane names, so this position decides where those tidy events fall.
    clip.core = core_from_record(std::move(record.core));
    clip.instances.reserve(record.instances.size());
    for (auto& [instance, stored] : record.instances)
        clip.instances.emplace(instance, instance_of(std::move(stored)));
    // This is the only use of the clip id in the conversion.
    clip.mixer = tidy_mixer_names(id, std::move(record.mixer));
    clip.connections = connections_from_record(std::move(record.connections));
    clip.core_input_values.reserve(record.core_input_values.size());
    for (const auto& [input, value] : record.core_input_values)
        clip.core_input_values.emplace(input, value_of(value));
    return clip;
}

}  // namespace kalvo::document
