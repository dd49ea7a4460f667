/*
 * Runs every issue check over one document through a single Collector, whose members hold the
 * state the checks share: the dependency graph, its cycle members, the set of broken clips and the
 * clips found too deep. Each check walks the document's clips and appends to issues_ through add,
 * or through add_breaking when the clip cannot run. broken_dependencies reads the broken set only
 * after every breaking check has run, and instance_chains fills the too-deep set before
 * voice_states reads it. source_types and mapping_shapes sort each clip's findings themselves, and
 * run ends with a stable sort by subject.
 */
#include "src/document/issues/collect.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/mixer/device/device_params.hpp"
#include "src/document/clip/mixer/mixer.hpp"
#include "src/document/dependency.hpp"
#include "src/document/target_declaration.hpp"
#include "src/document/voice_state.hpp"
#include "src/document/walks.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {
namespace {

using I = DocumentIssue;

// Sources order by kind, then by id.
std::strong_ordering cmp_source(const SourceRef& a, const SourceRef& b) {
    // Different alternatives order by their index in the variant. Only when both hold the same
    // alternative does the id decide, so the std::get on b cannot fail. Any other alternative
    // ties.
    if (const auto c = a.value.index() <=> b.value.index(); c != 0) return c;
    if (const auto* x = std::get_if<SourceRef::Input>(&a.value))
        return x->input <=> std::get<SourceRef::Input>(b.value).input;
    if (const auto* x = std::get_if<SourceRef::Modulator>(&a.value))
        return x->modulator <=> std::get<SourceRef::Modulator>(b.value).modulator;
    return std::strong_ordering::equal;
}

// The value target of a core-input, instance-input or instance-context path.
std::optional<ValueTarget> value_target_of(const InputPath& path) {
    // Any other path kind, such as a device parameter, gives none, and base_ranges then skips the
    // modulation.
    if (const auto* t = std::get_if<InputPath::CoreInput>(&path.value))
        return ValueTarget{ValueTarget::Core{t->id}};
    if (const auto* t = std::get_if<InputPath::InstanceInput>(&path.value))
        return ValueTarget{ValueTarget::Instance{t->instance, t->input}};
    if (const auto* t = std::get_if<InputPath::InstanceContext>(&path.value))
        return ValueTarget{ValueTarget::InstanceContext{t->instance}};
    return std::nullopt;
}

// The bounds of a numeric declaration as floats; none for on/off.
struct Bounds {
    // An empty side is unbounded.
    std::optional<float> lower;
    std::optional<float> upper;
};
// Integer bounds are widened to float, and an unset min or max leaves that side open. Any
// declaration that is neither integer nor decimal gives none.
std::optional<Bounds> numeric_bounds(const InputDecl& declaration) {
    if (const auto* d = std::get_if<IntegerInputDecl>(&declaration.value)) {
        Bounds bounds;
        if (d->min) bounds.lower = static_cast<float>(*d->min);
        if (d->max) bounds.upper = static_cast<float>(*d->max);
        return bounds;
    }
    if (const auto* d = std::get_if<DecimalInputDecl>(&declaration.value))
        return Bounds{d->min, d->max};
    return std::nullopt;
}

// An open side never counts. A NaN value compares false both ways, so it is never outside.
bool outside(const Bounds& bounds, float value) {
    return (bounds.lower && value < *bounds.lower) || (bounds.upper && value > *bounds.upper);
}

class Collector {
public:
    // The graph and its cycle members are built once here. broken_ starts as a copy of the cycle
    // members, so clips on a cycle count as broken without any add_breaking. These initialisers
    // read one another and run in member declaration order, so graph_, cycle_members_ and broken_
    // must stay declared in that order.
    Collector(const Document& document, const AssetScans* scans, ChoiceFits fits)
        : document_(document),
          lookups_(document),
          scans_(scans),
          fits_(fits),
          graph_(build_dependency_graph(document)),
          cycle_members_(cycle_members(graph_)),
          broken_(cycle_members_) {}

    // Callable only on an rvalue, since it moves issues_ out. Every check that calls add_breaking
    // must run before broken_dependencies, and instance_chains before voice_states.
    std::vector<DocumentIssue> run() && {
        instances();
        clip_tree();
        channel_types();
        dangling_sources();
        source_types();
        mapping_shapes();
        stored_value_kinds();
        channel_connections();
        sends();
        channel_inputs();
        assets();
        asset_lengths();
        // Without scans the file checks are skipped entirely; no other check reads scans_.
        if (scans_ != nullptr) asset_files();
        cycles();
        instance_chains();
        voice_states();
        choice_options();
        broken_dependencies();
        unnamed_public_clips();
        public_notes_outputs();
        base_ranges();
        stored_value_ranges();
        device_param_ranges();
        missing_input_values();
        unbounded_input_ranges();
        // issue_subject_less orders only subjects. A stable sort keeps issues of one subject in
        // the order they were found.
        std::stable_sort(issues_.begin(), issues_.end(), issue_subject_less);
        return std::move(issues_);
    }

private:
    void add(DocumentIssue issue) { issues_.push_back(std::move(issue)); }
    // A breaking issue: its clip cannot run.
    void add_breaking(ClipId clip, DocumentIssue issue) {
        broken_.insert(clip);
        add(std::move(issue));
    }

    void instances() {
        for (const auto& [id, clip] : document_.clips) {
            for (const auto& [instance_id, instance] : clip.instances) {
                // The missing clip is reported against its holder, which becomes broken.
                if (!document_.clips.contains(instance.clip))
                    add_breaking(id, {I::DanglingInstanceRef{id, instance_id, instance.clip}});
            }
        }
    }

    void clip_tree() {
        TreeClipWalk walk(document_.clip_tree);
        // A clip placed twice in the tree gives two issues.
        while (const ClipId* placed = next_tree_clip(walk)) {
            if (!document_.clips.contains(*placed)) add({I::TreePlacesMissingClip{*placed}});
        }
    }

    void channel_types() {
        for (const auto& [id, clip] : document_.clips) {
            for (const ChannelId channel_id : clip.mixer.channel_order) {
                // A check gives at most one fault per channel, so a channel gives at most one
                // issue. Channels are walked in channel_order rather than in map order.
                const auto fault = check_mixer_channel_steps(channel_of(clip.mixer, channel_id));
                if (!fault) continue;
                add_breaking(id, {I::ChannelType{id, channel_id, fault->step, fault->kind,
                                                 fault->current, fault->bypassed}});
            }
        }
    }

    void dangling_sources() {
        for (const auto& [id, clip] : document_.clips) {
            // reported is per clip. A missing source named by several modulations of one clip
            // gives one issue, while another clip naming it gets its own.
            support::HashSet<SourceRef> reported;
            const auto check = [&](const SourceRef& source) {
                if (source_resolves(clip, source)) return;
                if (!reported.insert(source).second) return;
                add_breaking(id, {I::DanglingSource{id, source}});
            };
            for (const auto& [target, modulation] : clip.connections.modulations) {
                // Within one modulation the base is checked before its sources.
                if (modulation.base) check(*modulation.base);
                for (const ModulationSource& source : modulation.sources) check(source.source);
            }
        }
    }

    void source_types() {
        const DocumentValueKinds kinds(lookups_);
        for (const auto& [id, clip] : document_.clips) {
            std::vector<KindMismatch> items;
            // The walk follows the modulation map's order, so the findings are sorted by target,
            // source and role before they are added.
            KindMismatchWalk walk(document_, clip, kinds);
            while (auto item = next_kind_mismatch(walk)) items.push_back(std::move(*item));
            std::sort(items.begin(), items.end(), [](const KindMismatch& a, const KindMismatch& b) {
                if (const auto c = a.target <=> b.target; c != 0) return c < 0;
                if (const auto c = cmp_source(a.source, b.source); c != 0) return c < 0;
                return a.role < b.role;
            });
            for (const KindMismatch& item : items) {
                add_breaking(id, {I::SourceTypeMismatch{id, item.target, item.source,
                                                        item.source_kind, item.target_kind,
                                                        item.role}});
            }
        }
    }

    void mapping_shapes() {
        struct Item {
            InputPath target;
            SourceRef source;
            ValueKind target_kind;
        };
        for (const auto& [id, clip] : document_.clips) {
            std::vector<Item> items;
            for (const auto& [target, modulation] : clip.connections.modulations) {
                // A modulation with only a base has no mapping to judge.
                if (modulation.sources.empty()) continue;
                const auto declaration = lookups_.input_path_declaration(clip, target);
                // Targets without a declaration are skipped here.
                if (!declaration) continue;
                const bool on_off_target = declaration->kind == ValueKind::Bool;
                for (const ModulationSource& source : modulation.sources) {
                    const bool on_off_mapping =
                        std::holds_alternative<ModulationMapping::Bool>(source.mapping.value);
                    // Example: a number mapping on an on/off input gives true against false and is
                    // listed; an on/off mapping on a decimal input is listed too.
                    if (on_off_target != on_off_mapping)
                        items.push_back({target, source.source, declaration->kind});
                }
            }
            std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
                if (const auto c = a.target <=> b.target; c != 0) return c < 0;
                return cmp_source(a.source, b.source) < 0;
            });
            for (const Item& item : items)
                add_breaking(id, {I::MappingShapeMismatch{id, item.target, item.source,
                                                          item.target_kind}});
        }
    }

    void stored_value_kinds() {
        for (const auto& [id, clip] : document_.clips) {
            for (const StoredValueItem& item : lookups_.stored_kind_mismatches(clip)) {
                add_breaking(id, {I::StoredValueKindMismatch{id, item.owner, item.stored.kind(),
                                                             item.declaration.kind()}});
            }
        }
    }

    void channel_connections() {
        for (const auto& [id, clip] : document_.clips) {
            for (const auto& [source, channel] : clip.connections.outputs) {
                const auto type = lookups_.channel_source_type(clip, document_.assets, source);
                // Only a source that resolves to nothing is reported; any other miss raises
                // nothing in this check.
                if (!type && type.error() == ChannelSourceMiss::NotFound)
                    add_breaking(id, {I::DanglingChannelSource{id, channel}});
            }
        }
    }

    void sends() {
        for (const auto& [id, clip] : document_.clips) {
            const auto order = mixer_send_graph(clip.mixer);
            // A clip whose sends cannot be ordered gives one issue, built from the error.
            if (!order) add_breaking(id, {I::MixerSendCycle{id, order.error()}});
        }
    }

    void channel_inputs() {
        for (const auto& [id, clip] : document_.clips) {
            for (const FeedMismatch& feed : walk_mixer(clip, lookups_, document_.assets))
                add_breaking(id, {I::ChannelInputTypeMismatch{id, feed.channel, feed.fed,
                                                              feed.input}});
        }
    }

    void assets() {
        for (const auto& [id, clip] : document_.clips) {
            const auto* audio = std::get_if<AudioCore>(&clip.core.value);
            // Only audio clips name an asset here.
            if (audio != nullptr && !document_.assets.entries.contains(audio->asset))
                add_breaking(id, {I::MissingAsset{id, audio->asset}});
        }
    }

    // The registry entry of an audio clip's asset, when the clip is one and the entry exists.
    const AssetEntry* audio_entry(const Clip& clip, const AudioCore** core) const {
        const auto* audio = std::get_if<AudioCore>(&clip.core.value);
        if (audio == nullptr) return nullptr;
        const auto entry = document_.assets.entries.find(audio->asset);
        // *core is written only when an entry is found, so callers start it at nullptr and read it
        // only after a non-null result.
        if (entry == document_.assets.entries.end()) return nullptr;
        *core = audio;
        return &entry->second;
    }

    void asset_lengths() {
        for (const auto& [id, clip] : document_.clips) {
            const AudioCore* core = nullptr;
            const AssetEntry* entry = audio_entry(clip, &core);
            if (entry == nullptr) continue;
            const std::uint64_t frames = std::get<AudioAssetMeta>(entry->kind).duration_frames;
            // Example: with an asset of 100 frames, a range ending at 100 passes and one ending at
            // 101 is flagged.
            if (core->range.tail_end > frames)
                add_breaking(id, {I::ClipRangePastAssetEnd{id, core->asset, core->range.tail_end,
                                                           frames}});
        }
    }

    void asset_files() {
        for (const auto& [id, clip] : document_.clips) {
            const AudioCore* core = nullptr;
            const AssetEntry* entry = audio_entry(clip, &core);
            if (entry == nullptr) continue;
            const auto scan = scans_->scans.find(core->asset);
            // A missing scan stops the program instead of being skipped.
            if (scan == scans_->scans.end())
                support::fatal("asset scans hold a scan of every registry entry");
            const AssetId asset = core->asset;
            const std::string& path = entry->path.text;
            // These issues use add, not add_breaking: a file problem marks no clip broken. A sound
            // scan matches no branch and adds nothing.
            std::visit(
                [&](const auto& outcome) {
                    using T = std::decay_t<decltype(outcome)>;
                    if constexpr (std::is_same_v<T, AssetScan::Missing>) {
                        add({I::AssetFileMissing{id, asset, path}});
                    } else if constexpr (std::is_same_v<T, AssetScan::Unopenable>) {
                        add({I::AssetFileUnopenable{id, asset, path, io_error_text(outcome.error)}});
                    } else if constexpr (std::is_same_v<T, AssetScan::Unreadable>) {
                        add({I::AssetFileUnreadable{id, asset, path, display_text(outcome.error)}});
                    } else if constexpr (std::is_same_v<T, AssetScan::ImportMismatch>) {
                        add({I::AssetImportMismatch{id, asset, path, outcome.mismatch}});
                    } else if constexpr (std::is_same_v<T, AssetScan::Changed>) {
                        add({I::AssetFileChanged{id, asset, path}});
                    }
                },
                scan->second.value);
        }
    }

    void cycles() {
        // Cycle members are already in broken_ from the constructor, so this only reports each
        // cycle.
        for (ClipCycle& cycle : dependency_cycles(graph_)) add({I::DependencyCycle{std::move(cycle)}});
    }

    // Clips whose chains of instances are deeper than the build follows, each on no cycle and
    // without a dangling instance (which have issues of their own). A clip that plays a clip too
    // deep is too deep itself and gets an issue of its own, so these break no other clip: a
    // dependant's issue would only say the same again.
    void instance_chains() {
        const auto depths = instance_chain_depths(graph_);
        for (const auto& [id, clip] : document_.clips) {
            // A clip absent from the depth map, or exactly at the maximum depth, passes.
            const auto depth = depths.find(id);
            if (depth == depths.end() || depth->second <= max_instance_chain_depth ||
                has_graph_issue(id))
                continue;
            add({I::InstanceChainTooDeep{id}});
            // Recorded so that voice_states skips this clip.
            too_deep_.insert(id);
        }
    }

    // Clips whose voices would hold more states than a voice can, on no cycle, without a
    // dangling instance and not too deep (which have issues of their own). As with chains, a
    // clip that holds one holds more states still and gets its own issue.
    void voice_states() {
        const auto counts = voice_state_counts(document_, graph_);
        for (const auto& [id, clip] : document_.clips) {
            const auto count = counts.find(id);
            // A count exactly at max_voice_states passes.
            if (count == counts.end() || count->second <= max_voice_states || has_graph_issue(id) ||
                too_deep_.contains(id))
                continue;
            add({I::VoiceStateTooLarge{id, count->second}});
        }
    }

    // Whether the clip lies on a cycle or holds an instance of a missing clip.
    bool has_graph_issue(ClipId clip) const {
        return cycle_members_.contains(clip) || graph_.dangling.contains(clip);
    }

    void choice_options() {
        for (const auto& [id, clip] : document_.clips) {
            const auto* choice = std::get_if<ChoiceCore>(&clip.core.value);
            if (choice == nullptr) continue;
            const std::uint64_t count = choice->options.size();
            // fits_ sets the limit per mode. A choice that does not fit marks its clip broken
            // before broken_dependencies runs.
            if (!fits_(choice->mode, count)) add_breaking(id, {I::TooManyChoiceOptions{id, count}});
        }
    }

    void broken_dependencies() {
        support::HashMap<ClipId, std::vector<ClipId>> records;
        // For each broken clip, every clip reachable from it in the graph is recorded as depending
        // on it, and the start itself is excluded.
        for (const ClipId broken : broken_) {
            const support::HashSet<ClipId> starts{broken};
            for (const ClipId dependant : reachable_clips(graph_, starts)) {
                if (dependant != broken) records[dependant].push_back(broken);
            }
        }
        for (auto& [clip, broken] : records) {
            // A broken clip gets no DependsOnBrokenClips, since it already has an issue of its
            // own.
            if (broken_.contains(clip)) continue;
            // Sorting puts the list in id order, whatever order broken_ hashes in. Example: clip 3
            // plays clip 1 of a cycle of clips 1 and 2, is reached from both, and gets one issue
            // naming clips 1 and 2.
            std::sort(broken.begin(), broken.end());
            broken.erase(std::unique(broken.begin(), broken.end()), broken.end());
            add({I::DependsOnBrokenClips{clip, std::move(broken)}});
        }
    }

    void unnamed_public_clips() {
        for (const auto& [id, clip] : document_.clips) {
            // The name is optional, so an empty name still counts as present.
            if (clip.is_public && !clip.name) add({I::PublicClipUnnamed{id}});
        }
    }

    void public_notes_outputs() {
        for (const auto& [id, clip] : document_.clips) {
            // A clip with no channels has no outputs to check.
            if (!clip.is_public || clip.mixer.channels.empty()) continue;
            for (const ChannelId output : clip.mixer.outputs) {
                const auto channel = clip.mixer.channels.find(output);
                // An output naming a channel the mixer lacks is skipped, not reported.
                if (channel == clip.mixer.channels.end()) continue;
                if (mixer_channel_output_type(channel->second) == DataType::Notes) {
                    add({I::PublicClipOutputsNotes{id}});
                    // One issue per clip, however many outputs carry notes.
                    break;
                }
            }
        }
    }

    void base_ranges() {
        for (const auto& [id, clip] : document_.clips) {
            for (const auto& [path, modulation] : clip.connections.modulations) {
                // Only a base that is one of the clip's own inputs is judged; a modulator base, or
                // no base, is skipped.
                const auto* base =
                    modulation.base ? std::get_if<SourceRef::Input>(&modulation.base->value)
                                    : nullptr;
                const std::optional<ValueTarget> target = value_target_of(path);
                if (base == nullptr || !target) continue;
                const auto declaration = lookups_.target_declaration(clip, *target);
                const auto input = clip.inputs.find(base->input);
                // A missing declaration, or a base naming no input, is skipped here.
                if (!declaration || input == clip.inputs.end()) continue;
                const std::optional<Bounds> bounds = numeric_bounds(*declaration);
                // An on/off target has no bounds to exceed.
                if (!bounds) continue;
                float lo = 0.0f;
                float hi = 0.0f;
                if (const auto* k = std::get_if<ClipInput::Integer>(&input->second.kind)) {
                    lo = static_cast<float>(k->min);
                    hi = static_cast<float>(k->max);
                } else if (const auto* k = std::get_if<ClipInput::Decimal>(&input->second.kind)) {
                    lo = k->min;
                    hi = k->max;
                } else {
                    // Only whole-number and decimal inputs have a span.
                    continue;
                }
                // An input stored with min above max is put in order first, so 1.5 to 0 becomes 0
                // to 1.5.
                if (hi < lo) std::swap(lo, hi);
                if (declaration->kind() == ValueKind::Integer) {
                    // A whole-number target receives rounded values, so the span is rounded first.
                    // 0 to 1.4 becomes 0 to 1 and fits bounds 0 to 1, while 0 to 1.5 becomes 0 to
                    // 2 and passes the upper bound.
                    lo = std::round(lo);
                    hi = std::round(hi);
                }
                // The whole span must lie within the declared bounds, and an open side never
                // fails.
                const bool past = (bounds->lower && (*bounds->lower > lo || *bounds->lower > hi)) ||
                                  (bounds->upper && (*bounds->upper < lo || *bounds->upper < hi));
                if (past) add({I::BaseOutsideInputRange{id, base->input, *target}});
            }
        }
    }

    void stored_value_ranges() {
        for (const auto& [id, clip] : document_.clips) {
            for (const StoredValueItem& item : lookups_.walk_stored_values(clip)) {
                const ValueKind kind = item.stored.kind();
                // On/off values have no range. A kind that differs from the declaration is already
                // reported by stored_value_kinds.
                if (kind == ValueKind::Bool || kind != item.declaration.kind()) continue;
                const std::optional<Bounds> bounds = numeric_bounds(item.declaration);
                const float value = kind == ValueKind::Integer
                                        ? static_cast<float>(*item.stored.as_integer())
                                        : *item.stored.as_decimal();
                // Integer bounds and values both lie within ±2^24, where floats are exact.
                if (bounds && outside(*bounds, value))
                    add({I::StoredValueOutOfRange{id, input_path_of(item.owner)}});
            }
        }
    }

    void device_param_ranges() {
        for (const auto& [id, clip] : document_.clips) {
            for (const ChannelId channel_id : clip.mixer.channel_order) {
                // Steps come in channel order, then step order, so these issues follow the mixer's
                // layout.
                for (const Step& step : channel_of(clip.mixer, channel_id).steps) {
                    const auto* device_step = std::get_if<Step::DeviceStep>(&step.kind);
                    if (device_step == nullptr) continue;
                    const Device& device = device_step->device;
                    for (const DeviceParamId& key : device_param_ids(device.kind())) {
                        const auto spec = device_param_spec(device, key);
                        const auto value = device_param_value(device, key);
                        // A parameter without a spec or a stored value is skipped.
                        if (!spec || !value || !param_value_outside(*spec, *value)) continue;
                        add({I::StoredValueOutOfRange{
                            id, {InputPath::DeviceParam{{channel_id, step.id, key}}}}});
                    }
                }
            }
        }
    }

    static bool param_value_outside(const ParamSpec& spec, const DocumentValue& value) {
        // A range judges only decimal values, and a value of another kind passes. The ends are put
        // in order first, so a reversed range still bounds correctly.
        if (const auto* range = std::get_if<Quantity::Range>(&spec.quantity.value)) {
            const float* v = value.as_decimal();
            if (v == nullptr) return false;
            const float lo = std::min(range->min, range->max);
            const float hi = std::max(range->min, range->max);
            return *v < lo || *v > hi;
        }
        // Otherwise the spec is a choice, and the value must be an index into it.
        const auto& choice = std::get<Quantity::Choice>(spec.quantity.value);
        const std::int32_t* v = value.as_integer();
        if (v == nullptr) return false;
        // Example: four choices give last 3, so a stored 4 is outside and 3 is inside. With no
        // choices last is 0, so only 0 passes.
        const std::int64_t last =
            choice.choices.empty() ? 0 : static_cast<std::int64_t>(choice.choices.size()) - 1;
        return *v < 0 || *v > last;
    }

    void missing_input_values() {
        for (const auto& [id, clip] : document_.clips) {
            for (const CoreInputId& input : core_input_ids(clip.core)) {
                // A stored value satisfies the input.
                if (clip.core_input_values.contains(input)) continue;
                const auto modulation =
                    clip.connections.modulations.find(InputPath{InputPath::CoreInput{input}});
                // A modulation with a base also supplies the value. One with only sources does
                // not, and the input is still reported.
                if (modulation != clip.connections.modulations.end() && modulation->second.base)
                    continue;
                add({I::InputValueMissing{id, input}});
            }
        }
    }

    // Decimal inputs whose bounds or span are not finite: their modulation has no depth bound.
    void unbounded_input_ranges() {
        for (const auto& [id, clip] : document_.clips) {
            // input_order drives the walk, so the issues follow the clip's declared input order;
            // ids without an entry are skipped.
            for (const ClipInputId input_id : clip.input_order) {
                const auto input = clip.inputs.find(input_id);
                if (input == clip.inputs.end()) continue;
                const auto* decimal = std::get_if<ClipInput::Decimal>(&input->second.kind);
                if (decimal == nullptr) continue;
                // The span can overflow with both ends finite: -3e38 to 3e38 gives 6e38, past the
                // largest float, so it becomes infinite and is reported. A NaN end fails isfinite
                // too.
                const float span = decimal->max - decimal->min;
                if (!std::isfinite(decimal->min) || !std::isfinite(decimal->max) ||
                    !std::isfinite(span))
                    add({I::InputRangeNotFinite{id, input_id}});
            }
        }
    }

    // Held by reference, so the document must outlive the collector.
    const Document& document_;
    ClipLookups lookups_;  // for every pass, so that each clip is indexed once
    // May be null, and then asset_files never runs.
    const AssetScans* scans_;
    ChoiceFits fits_;
    // Its dangling set holds the clips that play a missing clip, which has_graph_issue reads.
    DependencyGraph graph_;
    support::HashSet<ClipId> cycle_members_;
    // Grows through add_breaking and is read only by broken_dependencies.
    support::HashSet<ClipId> broken_;
    // Filled by instance_chains and read by voice_states.
    support::HashSet<ClipId> too_deep_;
    std::vector<DocumentIssue> issues_;
};

}  // namespace

std::vector<DocumentIssue> collect_document_issues(const Document& document,
                                                   const AssetScans* scans, ChoiceFits fits) {
    // A new collector is built and consumed on each call, so no state carries over between calls.
    return Collector(document, scans, fits).run();
}

}  // namespace kalvo::document
