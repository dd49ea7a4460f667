/*
 * Answers what a clip's references name by reading the document, and changes nothing in it. The
 * free functions each build a throwaway `ClipLookups` and drop its indexes after one answer.
 * `ClipLookups` keeps an index per clip and fills each part on the first call that needs it.
 * `input_path_declaration` branches on the kind of path: core and instance inputs go through
 * `target_declaration` and then take their stored value through `with_stored`, while device
 * parameters go through the step index. `walk_stored_values` gathers the values to check, and
 * `stored_kind_mismatches` and `DocumentValueKinds` build on these same lookups.
 */
#include "src/document/target_declaration.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/mixer/device/device_params.hpp"
#include "support/uuid_parse.hpp"

namespace kalvo::document {
namespace {

// The value stored under `key`, if any.
template <typename Map, typename Key>
std::optional<DocumentValue> stored_in(const Map& values, const Key& key) {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    // Returns a copy of the stored value inside the optional, so the result does not point into
    // the map.
    return found->second;
}

// The name, range and kind of an input declaration; no stored value yet.
TargetDecl target_of(const InputDecl& declaration) {
    // Fills in only the name, range and kind, and leaves `stored` empty for `with_stored` to set.
    // An on/off declaration has no range. Integer and decimal declarations keep each bound that is
    // present, and only `IntegerInputDecl` gives Integer; every other numeric declaration gives
    // Decimal.
    return std::visit(
        [](const auto& decl) -> TargetDecl {
            using T = std::decay_t<decltype(decl)>;
            if constexpr (std::is_same_v<T, BoolInputDecl>) {
                return {decl.label, std::nullopt, std::nullopt, ValueKind::Bool};
            } else {
                // A bound that is absent stays absent, so a range can be open on one side: an
                // integer input with min 0 and no max gives Range{0, none}.
                const auto as_float = [](const auto& end) -> std::optional<float> {
                    if (!end) return std::nullopt;
                    return static_cast<float>(*end);
                };
                const ValueKind kind =
                    std::is_same_v<T, IntegerInputDecl> ? ValueKind::Integer : ValueKind::Decimal;
                return {decl.label, TargetDecl::Range{as_float(decl.min), as_float(decl.max)},
                        std::nullopt, kind};
            }
        },
        declaration.value);
}

// A target with no declaration gives none even when a value is stored there. A declared target
// with nothing stored keeps `stored` empty.
std::optional<TargetDecl> with_stored(std::optional<InputDecl> declaration,
                                      std::optional<DocumentValue> stored) {
    if (!declaration) return std::nullopt;
    TargetDecl target = target_of(*declaration);
    target.stored = stored;
    return target;
}

// What a device step's device declares for the parameter, with the value it holds.
std::optional<TargetDecl> device_param_declaration(const Step* step, const DeviceParamId& param) {
    // The step is null when the step index has no entry for the channel and step. A step that is
    // not a device step, such as a send, declares nothing.
    if (step == nullptr) return std::nullopt;
    const auto* device = std::get_if<Step::DeviceStep>(&step->kind);
    if (device == nullptr) return std::nullopt;
    const std::optional<ParamSpec> spec = device_param_spec(device->device, param);
    const std::optional<DocumentValue> value = device_param_value(device->device, param);
    // Both the device's spec and its current value must exist, so a key that the device lacks
    // gives none.
    if (!spec || !value) return std::nullopt;
    // A choice is read as an Integer index from 0 to the last option: four options give 0 to 3.
    // With no options, `last` is set to 0 instead of computing count - 1 on an unsigned zero,
    // which would wrap.
    if (const auto* choice = std::get_if<Quantity::Choice>(&spec->quantity.value)) {
        const std::size_t count = choice->choices.size();
        const float last = count == 0 ? 0.0f : static_cast<float>(count - 1);
        return TargetDecl{std::string(spec->label), TargetDecl::Range{0.0f, last}, value,
                          ValueKind::Integer};
    }
    // Any quantity that is not a Choice is read as a Range. The bounds are sorted, so a spec with
    // min 1 and max 0 still gives Range{0, 1}.
    const auto& range = std::get<Quantity::Range>(spec->quantity.value);
    return TargetDecl{
        std::string(spec->label),
        TargetDecl::Range{std::min(range.min, range.max), std::max(range.min, range.max)}, value,
        ValueKind::Decimal};
}

// A modulator parameter uses its key text as its name and has no range.
std::optional<TargetDecl> modulator_param_declaration(const Clip& clip,
                                                      const InputPath::ModulatorParam& target) {
    const auto modulator = clip.modulators.find(target.modulator);
    if (modulator == clip.modulators.end()) return std::nullopt;
    const std::string_view key = target.param.view();
    const auto* lfo = std::get_if<ClipModulator::Lfo>(&modulator->second.content);
    // A modulator that is not an LFO is read as a Random one. Both kinds have the "bipolar" flag.
    if (key == "bipolar") {
        const bool bipolar =
            lfo != nullptr ? lfo->bipolar
                           : std::get<ClipModulator::Random>(modulator->second.content).bipolar;
        return TargetDecl{std::string(key), std::nullopt, DocumentValue::boolean(bipolar),
                          ValueKind::Bool};
    }
    // Only an LFO has "frequency". Any other key, or "frequency" on a random modulator, gives
    // none.
    if (key == "frequency" && lfo != nullptr)
        return TargetDecl{std::string(key), std::nullopt, DocumentValue::decimal(lfo->frequency),
                          ValueKind::Decimal};
    return std::nullopt;
}

// The output that `id` names when it parses as the id of a channel that `listed` finds among the
// mixer's outputs.
template <typename Listed>
std::optional<OutputDecl> output_declaration(const Clip& clip, const OutputId& id, Listed listed) {
    // The id text must parse as a UUID before anything else is checked, so a plain word such as
    // "output" gives none.
    const auto uuid = support::parse_uuid(id.view());
    if (!uuid) return std::nullopt;
    const ChannelId channel_id{*uuid};
    // `listed` lets each caller pick how to test membership in the mixer's outputs: the free
    // function searches the list, and `ClipLookups` asks its hash set.
    if (!listed(channel_id)) return std::nullopt;
    const auto channel = clip.mixer.channels.find(channel_id);
    if (channel == clip.mixer.channels.end()) return std::nullopt;
    return OutputDecl{channel->second.name.value_or("Output"),
                      mixer_channel_output_type(channel->second)};
}

// The input path of a value target.
InputPath path_of(const ValueTarget& target) {
    // Turns a value target into the input path that keys `connections.modulations`, so
    // `walk_stored_values` can find a modulation at that target.
    return std::visit(
        [](const auto& t) -> InputPath {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, ValueTarget::Core>) {
                return {InputPath::CoreInput{t.input}};
            } else if constexpr (std::is_same_v<T, ValueTarget::Instance>) {
                return {InputPath::InstanceInput{t.instance, t.input}};
            } else {
                return {InputPath::InstanceContext{t.instance, t.context}};
            }
        },
        target.value);
}

}  // namespace

// These bounds are the same Tempo range that `input_path_declaration` returns for an instance
// context; keep the two in step.
InputDecl tempo_declaration() {
    DecimalInputDecl decl;
    decl.label = "Tempo";
    decl.min = 20.0f;
    decl.max = 999.0f;
    decl.default_value = 20.0f;
    decl.pair = std::array<float, 2>{1.0f, 2.0f};
    return {check_decimal_input_decl(std::move(decl))};
}

// Each call builds a new `ClipLookups`, so no index outlives the call. For many lookups, construct
// one `ClipLookups` and use its methods.
std::optional<InputDecl> target_declaration(const Document& document, const Clip& clip,
                                            const ValueTarget& target) {
    return ClipLookups(document).target_declaration(clip, target);
}

std::optional<TargetDecl> input_path_declaration(const Document& document, const Clip& clip,
                                                 const InputPath& target) {
    return ClipLookups(document).input_path_declaration(clip, target);
}

// Any source that is neither an input nor a modulator is the tempo, which resolves in every clip,
// even an empty one.
bool source_resolves(const Clip& clip, const SourceRef& source) {
    if (const auto* input = std::get_if<SourceRef::Input>(&source.value))
        return clip.inputs.contains(input->input);
    if (const auto* modulator = std::get_if<SourceRef::Modulator>(&source.value))
        return clip.modulators.contains(modulator->modulator);
    return true;  // the tempo
}

std::optional<ValueKind> source_value_kind(const Clip& clip, const SourceRef& source) {
    if (const auto* input = std::get_if<SourceRef::Input>(&source.value)) {
        const auto found = clip.inputs.find(input->input);
        if (found == clip.inputs.end()) return std::nullopt;
        // Converts the position of the kind's variant alternative into a `ValueKind`. The kind
        // variant's alternatives must therefore stay in the same order as `ValueKind`'s
        // enumerators.
        return static_cast<ValueKind>(found->second.kind.index());
    }
    if (const auto* modulator = std::get_if<SourceRef::Modulator>(&source.value)) {
        // A modulator that exists, and the tempo, both give Decimal.
        if (!clip.modulators.contains(modulator->modulator)) return std::nullopt;
    }
    return ValueKind::Decimal;
}

// Searches the mixer's output list once per call instead of building an index.
std::optional<OutputDecl> mixer_output_declaration(const Clip& clip, const OutputId& id) {
    return output_declaration(clip, id, [&](ChannelId channel) {
        const std::vector<ChannelId>& outputs = clip.mixer.outputs;
        return std::find(outputs.begin(), outputs.end(), channel) != outputs.end();
    });
}

std::expected<DataType, ChannelSourceMiss> channel_source_type(const Clip& clip,
                                                               const Document& document,
                                                               const AssetRegistry& assets,
                                                               const OutputPath& source) {
    return ClipLookups(document).channel_source_type(clip, assets, source);
}

std::vector<StoredValueItem> walk_stored_values(const Clip& clip, const Document& document) {
    return ClipLookups(document).walk_stored_values(clip);
}

std::vector<StoredValueItem> stored_kind_mismatches(const Clip& clip, const Document& document) {
    return ClipLookups(document).stored_kind_mismatches(clip);
}

// Indexes are keyed by the clip object's address, so a copy of a clip gets its own index.
// `operator[]` creates an empty index on the first call for a clip.
ClipLookups::ClipIndex& ClipLookups::index_of(const Clip& clip) const {
    return indexes_[reinterpret_cast<std::uintptr_t>(&clip)];
}

// On the first call, indexes the steps of every channel by channel and step id. `try_emplace`
// keeps the first step when an id repeats within a channel. The stored pointers point into the
// channels' step vectors.
const Step* ClipLookups::step(const Clip& clip, const StepKey& key) const {
    auto& steps = index_of(clip).steps;
    if (!steps) {
        steps.emplace();
        for (const auto& [id, channel] : clip.mixer.channels) {
            for (const Step& s : channel.steps) steps->try_emplace(StepKey{id, s.id}, &s);
        }
    }
    const auto found = steps->find(key);
    return found == steps->end() ? nullptr : found->second;
}

bool ClipLookups::lists_output(const Clip& clip, ChannelId channel) const {
    auto& outputs = index_of(clip).outputs;
    // Built from the mixer's output list on the first call, then answers each membership question
    // with a hash lookup.
    if (!outputs) outputs.emplace(clip.mixer.outputs.begin(), clip.mixer.outputs.end());
    return outputs->contains(channel);
}

std::optional<InputDecl> ClipLookups::core_input_declaration(const Clip& clip,
                                                             const CoreInputId& id) const {
    // Maps each core input id to its first place among the core's inputs. That place is passed to
    // `core_input_declaration_at`, which then does not need to search the list.
    auto& places = index_of(clip).core_inputs;
    if (!places) {
        places.emplace();
        const std::vector<CoreInputId> ids = core_input_ids(clip.core);
        for (std::size_t i = 0; i < ids.size(); ++i) places->try_emplace(ids[i], i);
    }
    const auto found = places->find(id);
    if (found == places->end()) return std::nullopt;
    return core_input_declaration_at(clip.core, id, found->second);
}

std::optional<std::size_t> ClipLookups::input_place(const Clip& clip, ClipInputId input) const {
    auto& places = index_of(clip).input_places;
    if (!places) {
        places.emplace();
        // `try_emplace` keeps the earlier place when an id appears twice in the input order.
        for (std::size_t i = 0; i < clip.input_order.size(); ++i)
            places->try_emplace(clip.input_order[i], i);
    }
    const auto found = places->find(input);
    if (found == places->end()) return std::nullopt;
    return found->second;
}

std::optional<InputDecl> ClipLookups::target_declaration(const Clip& clip,
                                                         const ValueTarget& target) const {
    if (const auto* core = std::get_if<ValueTarget::Core>(&target.value))
        return core_input_declaration(clip, core->input);
    // The declaration of an instance input comes from the clip that the instance plays, not from
    // the clip that holds the instance. This needs the instance, the played clip and that clip's
    // input all to exist.
    if (const auto* input = std::get_if<ValueTarget::Instance>(&target.value)) {
        const auto instance = clip.instances.find(input->instance);
        if (instance == clip.instances.end()) return std::nullopt;
        const auto played = document_->clips.find(instance->second.clip);
        if (played == document_->clips.end()) return std::nullopt;
        const auto declared_input = played->second.inputs.find(input->input);
        if (declared_input == played->second.inputs.end()) return std::nullopt;
        return input_decl_from_stored(declared_input->second);
    }
    // Any target that is neither Core nor Instance is an instance context. Only the instance must
    // exist, not the clip it plays.
    const auto& context = std::get<ValueTarget::InstanceContext>(target.value);
    if (!clip.instances.contains(context.instance)) return std::nullopt;
    return tempo_declaration();
}

std::optional<TargetDecl> ClipLookups::input_path_declaration(const Clip& clip,
                                                              const InputPath& target) const {
    // Core and instance inputs reuse `target_declaration`, then attach the value that the clip or
    // the instance stores.
    if (const auto* core = std::get_if<InputPath::CoreInput>(&target.value)) {
        return with_stored(target_declaration(clip, {ValueTarget::Core{core->id}}),
                           stored_in(clip.core_input_values, core->id));
    }
    if (const auto* input = std::get_if<InputPath::InstanceInput>(&target.value)) {
        auto declaration =
            target_declaration(clip, {ValueTarget::Instance{input->instance, input->input}});
        const auto instance = clip.instances.find(input->instance);
        // A declaration already implies that the instance exists, but the iterator is needed here
        // to read the instance's input values.
        if (!declaration || instance == clip.instances.end()) return std::nullopt;
        return with_stored(std::move(declaration),
                           stored_in(instance->second.input_values, input->input));
    }
    // Built directly instead of through `tempo_declaration`. It needs only the instance, so an
    // instance of a missing clip still gets a Tempo declaration, with no stored value.
    if (const auto* context = std::get_if<InputPath::InstanceContext>(&target.value)) {
        const auto instance = clip.instances.find(context->instance);
        if (instance == clip.instances.end()) return std::nullopt;
        return TargetDecl{"Tempo", TargetDecl::Range{20.0f, 999.0f},
                          stored_in(instance->second.context_values, ContextKey::Tempo),
                          ValueKind::Decimal};
    }
    if (const auto* param = std::get_if<InputPath::DeviceParam>(&target.value)) {
        // The step key combines channel and step id, so a step id that belongs to a different
        // channel is not found.
        return device_param_declaration(step(clip, {param->path.channel, param->path.step}),
                                        param->path.param);
    }
    return modulator_param_declaration(clip, std::get<InputPath::ModulatorParam>(target.value));
}

std::optional<OutputDecl> ClipLookups::mixer_output_declaration(const Clip& clip,
                                                                const OutputId& id) const {
    return output_declaration(clip, id,
                              [&](ChannelId channel) { return lists_output(clip, channel); });
}

// An instance output is looked up in the played clip's mixer through this object's index of that
// clip. A missing instance or output gives NotFound, and a missing played clip gives MissingClip.
std::expected<DataType, ChannelSourceMiss> ClipLookups::channel_source_type(
    const Clip& clip, const AssetRegistry& assets, const OutputPath& source) const {
    if (const auto* output = std::get_if<OutputPath::InstanceOutput>(&source.value)) {
        const auto instance = clip.instances.find(output->instance);
        if (instance == clip.instances.end()) return std::unexpected(ChannelSourceMiss::NotFound);
        const auto played = document_->clips.find(instance->second.clip);
        if (played == document_->clips.end())
            return std::unexpected(ChannelSourceMiss::MissingClip);
        const auto declaration = mixer_output_declaration(played->second, output->output);
        if (!declaration) return std::unexpected(ChannelSourceMiss::NotFound);
        return declaration->data_type;
    }
    const OutputId& output = std::get<OutputPath::CoreOutput>(source.value).output;
    const ClipKind kind = clip.core.kind();
    // Only audio and notes cores have an output, and only under the exact id "output". This check
    // runs before the asset check, so an unregistered audio asset asked for "left" gives NotFound,
    // not UnregisteredAsset.
    if ((kind != ClipKind::Audio && kind != ClipKind::Notes) || output.view() != "output")
        return std::unexpected(ChannelSourceMiss::NotFound);
    if (const auto* audio = std::get_if<AudioCore>(&clip.core.value);
        audio != nullptr && !assets.entries.contains(audio->asset))
        return std::unexpected(ChannelSourceMiss::UnregisteredAsset);
    const auto declaration = core_output_declaration(clip.core, output, assets);
    if (!declaration) return std::unexpected(ChannelSourceMiss::NotFound);
    return declaration->data_type;
}

std::vector<StoredValueItem> ClipLookups::walk_stored_values(const Clip& clip) const {
    std::vector<StoredValueItem> items;
    // Appends the item unless a based modulation replaces the value or the target has no
    // declaration.
    const auto add = [&](ValueTarget owner, const DocumentValue& stored) {
        const auto modulation = clip.connections.modulations.find(path_of(owner));
        // A modulation with a base replaces the stored value, so that value is not reported. A
        // modulation without a base leaves the value in place.
        if (modulation != clip.connections.modulations.end() && modulation->second.base) return;
        std::optional<InputDecl> declaration = target_declaration(clip, owner);
        if (!declaration) return;
        items.push_back({std::move(owner), stored, std::move(*declaration)});
    };
    // Walks the ids that the core lists and looks each one up in the stored values. A value stored
    // under an id that the core does not list is never visited.
    for (const CoreInputId& input : core_input_ids(clip.core)) {
        if (const auto stored = stored_in(clip.core_input_values, input))
            add({ValueTarget::Core{input}}, *stored);
    }
    for (const auto& [id, instance] : clip.instances) {
        for (const auto& [input, stored] : instance.input_values)
            add({ValueTarget::Instance{id, input}}, stored);
    }
    // A separate loop, so every instance's input values come before any instance's tempo.
    for (const auto& [id, instance] : clip.instances) {
        if (const auto stored = stored_in(instance.context_values, ContextKey::Tempo))
            add({ValueTarget::InstanceContext{id}}, *stored);
    }
    return items;
}

std::vector<StoredValueItem> ClipLookups::stored_kind_mismatches(const Clip& clip) const {
    std::vector<StoredValueItem> items = walk_stored_values(clip);
    // Keeps only the items whose kinds differ. An Integer stored against a Decimal declaration
    // counts as a mismatch.
    std::erase_if(items, [](const StoredValueItem& item) {
        return item.stored.kind() == item.declaration.kind();
    });
    return items;
}

// The document argument is unused; the declaration comes from the document of the `ClipLookups`
// this object was built with.
std::optional<ValueKind> DocumentValueKinds::target_kind(const Document&, const Clip& clip,
                                                         const InputPath& target) const {
    const std::optional<TargetDecl> declaration = lookups_->input_path_declaration(clip, target);
    if (!declaration) return std::nullopt;
    return declaration->kind;
}

std::optional<ValueKind> DocumentValueKinds::source_kind(const Clip& clip,
                                                         const SourceRef& source) const {
    // Sources need no index, so this calls the free function directly.
    return source_value_kind(clip, source);
}

}  // namespace kalvo::document
