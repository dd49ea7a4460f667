/*
 * Decides which clips of a document are left out of a build and why, checks a single clip before
 * it compiles, and numbers live parameters. analyse_exclusions faults clips that are on cycles,
 * have dangling instances, have chains too deep or hold too many voice states. It then marks the
 * other clips that reachable_clips finds from those as BlockedBy their faulted roots, and orders
 * the remaining clips for compilation. pre_compile_check runs the per-clip checks in a fixed order
 * and returns the first hit, with binding faults sorted so the same document always gives the same
 * fault. LiveParamRegistry hands out slot numbers from one counter shared by device, modulator and
 * depth keys.
 */
#include "src/build/mod.hpp"

#include <algorithm>
#include <utility>

#include "src/document/clip/core/choice_core.hpp"
#include "src/document/target_declaration.hpp"
#include "src/document/voice_state.hpp"
#include "src/document/walks.hpp"
#include "support/fatal.hpp"

namespace kalvo::build {
namespace {

using document::Clip;
using document::InputPath;
using document::InstanceId;
using document::SourceRef;
using document::ValueKind;
using document::ValueTarget;

using ClipSet = support::HashSet<ClipId>;

// Hash set order is unspecified; sorting gives the caller a fixed order.
std::vector<ClipId> sorted(const ClipSet& set) {
    std::vector<ClipId> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

// The smallest of the clip's instances whose clip the document lacks.
InstanceId smallest_dangling_instance(const Document& document, ClipId clip_id) {
    const auto clip = document.clips.find(clip_id);
    // Taking the smallest id makes the reported instance independent of hash order.
    std::optional<InstanceId> smallest;
    if (clip != document.clips.end()) {
        for (const auto& [instance, placed] : clip->second.instances) {
            if (document.clips.contains(placed.clip)) continue;
            if (!smallest || instance < *smallest) smallest = instance;
        }
    }
    // Precondition: the clip is among the graph's dangling clips, so at least one instance places
    // a clip the document lacks.
    if (!smallest) support::fatal("a clip with a dangling reference has an instance of a missing clip");
    return *smallest;
}

InputPath path_of(const ValueTarget& target) {
    return std::visit(
        [](const auto& place) -> InputPath {
            using T = std::decay_t<decltype(place)>;
            // Each ValueTarget alternative maps to the InputPath of the same place; any
            // alternative other than Core and Instance is taken as an instance context.
            if constexpr (std::is_same_v<T, ValueTarget::Core>) {
                return InputPath{InputPath::CoreInput{place.input}};
            } else if constexpr (std::is_same_v<T, ValueTarget::Instance>) {
                return InputPath{InputPath::InstanceInput{place.instance, place.input}};
            } else {
                return InputPath{InputPath::InstanceContext{place.instance, place.context}};
            }
        },
        target.value);
}

// The target and source a binding fault of the first two lists is about.
const SourceRef* fault_source(const ClipFault& fault) {
    // Only these two fault kinds carry a source; the others return null and are never compared by
    // source.
    if (const auto* v = std::get_if<ClipFault::SourceTypeMismatch>(&fault.value)) return &v->source;
    if (const auto* v = std::get_if<ClipFault::MappingShapeMismatch>(&fault.value))
        return &v->source;
    return nullptr;
}

// Order is by target first, then by source when both faults have one, then by role when both are
// type mismatches. Anything else compares equal, so stable_sort keeps those faults in the order
// they were found. For example, two SourceTypeMismatch faults on one target from one source sort
// by role.
bool binding_fault_less(const BindingFault& a, const BindingFault& b) {
    if (const auto by_target = a.target <=> b.target; by_target != 0) return by_target < 0;
    const SourceRef* source_a = fault_source(a.fault);
    const SourceRef* source_b = fault_source(b.fault);
    if (source_a != nullptr && source_b != nullptr) {
        if (const auto by_source = cmp_source_ref(*source_a, *source_b); by_source != 0)
            return by_source < 0;
    }
    const auto* mismatch_a = std::get_if<ClipFault::SourceTypeMismatch>(&a.fault.value);
    const auto* mismatch_b = std::get_if<ClipFault::SourceTypeMismatch>(&b.fault.value);
    if (mismatch_a != nullptr && mismatch_b != nullptr) return mismatch_a->role < mismatch_b->role;
    return false;
}

void sort_faults(std::vector<BindingFault>& faults) {
    std::stable_sort(faults.begin(), faults.end(), binding_fault_less);
}

}  // namespace

// Prints Faulted(fault), or BlockedBy(clips) for any value that is not Faulted.
void debug_fmt(support::DebugFormatter& f, const ClipExclusion& exclusion) {
    if (const auto* faulted = std::get_if<ClipExclusion::Faulted>(&exclusion.value)) {
        f.tuple("Faulted").field(faulted->fault).finish();
    } else {
        f.tuple("BlockedBy").field(std::get<ClipExclusion::BlockedBy>(exclusion.value).clips).finish();
    }
}

std::strong_ordering cmp_source_ref(const SourceRef& a, const SourceRef& b) {
    // Orders by the alternative's position in the variant first, then by id within a kind. b holds
    // the same alternative once the indexes match. Alternatives with no id, such as the context,
    // compare equal.
    if (const auto by_kind = a.value.index() <=> b.value.index(); by_kind != 0) return by_kind;
    if (const auto* input = std::get_if<SourceRef::Input>(&a.value))
        return input->input <=> std::get<SourceRef::Input>(b.value).input;
    if (const auto* modulator = std::get_if<SourceRef::Modulator>(&a.value))
        return modulator->modulator <=> std::get<SourceRef::Modulator>(b.value).modulator;
    return std::strong_ordering::equal;
}

ExclusionAnalysis analyse_exclusions(const Document& document,
                                     const document::DependencyGraph& graph) {
    ExclusionAnalysis analysis;
    const ClipSet cycles = document::cycle_members(graph);
    ClipSet excluded = cycles;
    excluded.insert(graph.dangling.begin(), graph.dangling.end());
    for (const ClipId clip : sorted(excluded)) {
        ClipFault fault{ClipFault::DependencyCycle{}};
        // A clip both on a cycle and dangling gets DependencyCycle; DanglingInstanceRef goes only
        // to clips on no cycle.
        if (!cycles.contains(clip)) {
            fault = ClipFault{
                ClipFault::DanglingInstanceRef{smallest_dangling_instance(document, clip)}};
        }
        analysis.exclusions.emplace(clip, ClipExclusion{ClipExclusion::Faulted{fault}});
    }

    // Every clip above a clip that is too deep is too deep as well, and every clip holding one
    // whose voice holds too many states holds more still, so none of them is blocked by another:
    // each is faulted on its own.
    const auto depths = document::instance_chain_depths(graph);
    for (const auto& [clip, depth] : depths) {
        if (depth <= document::max_instance_chain_depth || excluded.contains(clip)) continue;
        analysis.exclusions.emplace(
            clip, ClipExclusion{ClipExclusion::Faulted{ClipFault{ClipFault::InstanceChainTooDeep{}}}});
    }
    const auto states = document::voice_state_counts(document, graph);
    for (const auto& [clip, count] : states) {
        // A clip on a cycle, dangling or too deep keeps that fault.
        if (count <= document::max_voice_states || analysis.exclusions.contains(clip)) continue;
        analysis.exclusions.emplace(
            clip,
            ClipExclusion{ClipExclusion::Faulted{ClipFault{ClipFault::VoiceStateTooLarge{count}}}});
    }
    // excluded now holds every faulted clip from all four checks.
    for (const auto& [clip, exclusion] : analysis.exclusions) excluded.insert(clip);

    // affected holds what reachable_clips finds from the excluded clips; every clip outside it
    // joins not_blocked.
    const ClipSet affected = document::reachable_clips(graph, excluded);
    ClipSet not_blocked = excluded;
    for (const auto& [clip, entry] : document.clips) {
        if (!affected.contains(clip)) not_blocked.insert(clip);
    }
    // compile_order is given the clips to skip, so this walks the affected clips that are not
    // themselves faulted, in compile order, letting blocked_by take roots from the entries already
    // made for the clips each one places.
    for (const ClipId clip : document::compile_order(graph, not_blocked)) {
        const auto found = document.clips.find(clip);
        // Every clip the graph yields must exist in the document.
        if (found == document.clips.end()) support::fatal("a clip of the graph is in the document");
        analysis.exclusions.emplace(
            clip, ClipExclusion{ClipExclusion::BlockedBy{blocked_by(found->second,
                                                                    analysis.exclusions)}});
    }
    // The clips to compile are those outside affected, in compile order.
    analysis.order = document::compile_order(graph, affected);
    return analysis;
}

// Roots are faulted clips: a faulted placed clip counts itself, a blocked one passes on its own
// roots, and an unexcluded one adds nothing. For example, placing faulted A and a B blocked by [A,
// C] gives [A, C] after the sort and dedup.
std::vector<ClipId> blocked_by(const Clip& clip, const Exclusions& exclusions) {
    std::vector<ClipId> roots;
    for (const auto& [instance, placed] : clip.instances) {
        const auto found = exclusions.find(placed.clip);
        if (found == exclusions.end()) continue;
        if (std::holds_alternative<ClipExclusion::Faulted>(found->second.value)) {
            roots.push_back(placed.clip);
        } else {
            const auto& clips = std::get<ClipExclusion::BlockedBy>(found->second.value).clips;
            roots.insert(roots.end(), clips.begin(), clips.end());
        }
    }
    std::sort(roots.begin(), roots.end());
    roots.erase(std::unique(roots.begin(), roots.end()), roots.end());
    return roots;
}

std::optional<ClipFault> check_audio_asset(const Clip& clip, const Document& document) {
    const auto* audio = std::get_if<document::AudioCore>(&clip.core.value);
    if (audio == nullptr) return std::nullopt;
    const auto entry = document.assets.entries.find(audio->asset);
    if (entry == document.assets.entries.end()) return ClipFault{ClipFault::MissingAsset{audio->asset}};
    const auto& meta = std::get<document::AudioAssetMeta>(entry->second.kind);
    // A rate of 0 would divide every frame count the build derives from the asset.
    if (meta.sample_rate == 0) return ClipFault{ClipFault::MissingAsset{audio->asset}};
    // A tail_end past the asset's frame count is a range fault; a tail_end equal to it passes.
    if (audio->range.tail_end > meta.duration_frames)
        return ClipFault{ClipFault::ClipRangePastAssetEnd{audio->asset}};
    return std::nullopt;
}

std::vector<BindingFault> clip_binding_faults(const Clip& clip, const Document& document) {
    // One index of the clip for every lookup below.
    const document::ClipLookups lookups(document);
    std::vector<BindingFault> type_mismatches;
    const document::DocumentValueKinds kinds(lookups);
    document::KindMismatchWalk walk(document, clip, kinds);
    // Mismatches come one at a time until next_kind_mismatch returns an empty optional.
    while (auto mismatch = document::next_kind_mismatch(walk)) {
        type_mismatches.push_back(
            {mismatch->target, ClipFault{ClipFault::SourceTypeMismatch{
                                   mismatch->target, mismatch->source, mismatch->role}}});
    }
    sort_faults(type_mismatches);

    std::vector<BindingFault> shape_mismatches;
    // A shape mismatch is an on/off mapping on a target that is not on/off, or the reverse.
    // Targets with no declaration are skipped.
    for (const auto& [target, modulation] : clip.connections.modulations) {
        const auto declaration = lookups.input_path_declaration(clip, target);
        if (!declaration) continue;
        const bool target_on_off = declaration->kind == ValueKind::Bool;
        for (const document::ModulationSource& source : modulation.sources) {
            const bool mapping_on_off =
                std::holds_alternative<document::ModulationMapping::Bool>(source.mapping.value);
            if (target_on_off == mapping_on_off) continue;
            shape_mismatches.push_back(
                {target, ClipFault{ClipFault::MappingShapeMismatch{target, source.source}}});
        }
    }
    sort_faults(shape_mismatches);

    std::vector<BindingFault> stored_mismatches;
    for (const document::StoredValueItem& item : lookups.stored_kind_mismatches(clip)) {
        stored_mismatches.push_back(
            {path_of(item.owner), ClipFault{ClipFault::StoredValueKindMismatch{item.owner}}});
    }
    sort_faults(stored_mismatches);

    // The three lists are joined as type, shape, then stored, each sorted on its own.
    // pre_compile_check takes the front fault, so a type mismatch is reported before any shape or
    // stored-value fault.
    std::vector<BindingFault> faults = std::move(type_mismatches);
    faults.insert(faults.end(), shape_mismatches.begin(), shape_mismatches.end());
    faults.insert(faults.end(), stored_mismatches.begin(), stored_mismatches.end());
    return faults;
}

// The checks run in this order and the first hit wins: blocked placed clips, then the audio asset,
// then the choice option count, then binding faults.
std::optional<ClipExclusion> pre_compile_check(const Clip& clip, const Document& document,
                                               const Exclusions& exclusions) {
    if (std::vector<ClipId> roots = blocked_by(clip, exclusions); !roots.empty())
        return ClipExclusion{ClipExclusion::BlockedBy{std::move(roots)}};
    if (std::optional<ClipFault> fault = check_audio_asset(clip, document))
        return ClipExclusion{ClipExclusion::Faulted{std::move(*fault)}};
    if (const auto* choice = std::get_if<document::ChoiceCore>(&clip.core.value)) {
        if (!document::choice_selection_fits(choice->mode, choice->options.size()))
            return ClipExclusion{
                ClipExclusion::Faulted{ClipFault{ClipFault::TooManyChoiceOptions{}}}};
    }
    std::vector<BindingFault> faults = clip_binding_faults(clip, document);
    if (!faults.empty()) return ClipExclusion{ClipExclusion::Faulted{std::move(faults.front().fault)}};
    return std::nullopt;
}

// Equality and hash_append cover the same fields, so keys that compare equal also hash alike, as
// the registry's maps need.
bool operator==(const DeviceSlotKey& a, const DeviceSlotKey& b) {
    return a.clip == b.clip && a.param.channel == b.param.channel && a.param.step == b.param.step &&
           a.param.param == b.param.param;
}

bool operator==(const ModulatorSlotKey& a, const ModulatorSlotKey& b) {
    return a.clip == b.clip && a.modulator == b.modulator && a.param == b.param;
}

void hash_append(support::SipHasher& h, const DeviceSlotKey& key) {
    hash_append(h, key.clip);
    hash_append(h, key.param.channel);
    hash_append(h, key.param.step);
    hash_append(h, key.param.param);
}

void hash_append(support::SipHasher& h, const ModulatorSlotKey& key) {
    hash_append(h, key.clip);
    hash_append(h, key.modulator);
    hash_append(h, key.param);
}

// try_emplace stores next_ only for a new key and leaves an existing entry alone, so a key keeps
// its first slot, and next_ advances only on an insert. One counter serves all three maps, so slot
// numbers stay dense and no two keys share one. For example, an LFO depth then a gate depth get 0
// and 1; asking again in a rebuild returns 0 and 1, and next_ stays 2.
template <typename Map, typename Key>
std::uint64_t LiveParamRegistry::slot_of(Map& map, Key key) {
    const auto [at, inserted] = map.try_emplace(std::move(key), next_);
    if (inserted) ++next_;
    return at->second;
}

std::uint64_t LiveParamRegistry::device_param_slot(ClipId clip,
                                                   const document::DeviceParamPath& param) {
    return slot_of(device_params_, DeviceSlotKey{clip, param});
}

std::uint64_t LiveParamRegistry::modulator_param_slot(ClipId clip, document::ModulatorId modulator,
                                                      const document::ModulatorParamId& param) {
    return slot_of(modulator_params_, ModulatorSlotKey{clip, modulator, param});
}

std::uint64_t LiveParamRegistry::depth_slot(ClipId clip, const InputPath& target,
                                            const SourceRef& source) {
    // Depth slots are keyed by target, the clip's uuid and the source, the same PathKey the tests
    // look up in depth_slots.
    return slot_of(depths_, document::PathKey{target, clip.uuid, source});
}

}  // namespace kalvo::build
