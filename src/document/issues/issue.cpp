/*
 * Turns each kind of document problem into a severity class, a sortable subject and a message for
 * people, reading names from the document. `document_issue_subject` picks what an issue is about,
 * and `issue_subject_less` orders issues by that subject. `document_issue_text` dispatches each
 * alternative to an `issue_text` overload: one taking `ClipLookups` when the text needs an input's
 * declaration, otherwise one taking the bare `Document`. Every entity in a message goes through
 * `entity_form`, so a missing clip, channel or input falls back to its short id. A missing clip
 * makes a missing declaration, which makes a shorter, generic sentence rather than a failure.
 */
#include "src/document/issues/issue.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/target_declaration.hpp"
#include "src/document/voice_state.hpp"
#include "support/float_text.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {
namespace {

using I = DocumentIssue;

// Null when the document holds no clip with this id, so callers can pass the result straight into
// the `describe_*` helpers.
const Clip* find_clip(const Document& document, ClipId id) {
    const auto found = document.clips.find(id);
    return found == document.clips.end() ? nullptr : &found->second;
}

// "'{name}' ({short id})" for a found, named entity, else the short id.
std::string entity_form(const std::optional<std::string>* name, const support::Uuid& id) {
    if (name == nullptr || !name->has_value()) return short_id(id);
    return fmt::format("'{}' ({})", **name, short_id(id));
}

// Generic map lookup shared by the instance, channel, modulator and input searches; null when the
// key is absent.
template <typename Map, typename Key>
const typename Map::mapped_type* find_in(const Map& map, const Key& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// A null clip or an input the clip lacks both end in `entity_form` with no name, so only the short
// id is written.
std::string describe_input(const Clip* clip, ClipInputId input) {
    const ClipInput* found = clip == nullptr ? nullptr : find_in(clip->inputs, input);
    return entity_form(found == nullptr ? nullptr : &found->name, input.uuid);
}

// A plain number: shortest f32 digits, no exponent, no forced fraction.
std::string plain_number(float value) {
    std::string text;
    support::append_plain_shortest(text, value);
    return text;
}

// Widens an optional integer bound so integer declarations can share `accepted_range_text`; an
// empty bound stays empty.
template <typename T>
std::optional<float> as_float(const std::optional<T>& end) {
    if (!end) return std::nullopt;
    return static_cast<float>(*end);
}

// The instance a value target names; none for a core input.
std::optional<InstanceId> target_instance(const ValueTarget& target) {
    if (const auto* t = std::get_if<ValueTarget::Instance>(&target.value)) return t->instance;
    if (const auto* t = std::get_if<ValueTarget::InstanceContext>(&target.value))
        return t->instance;
    return std::nullopt;
}

// Issues on an instance's input or context are filed under that instance; a core target has no
// instance and is filed under the clip.
IssueSubject subject_of_value_target(ClipId clip, const ValueTarget& target) {
    if (const auto instance = target_instance(target))
        return {IssueSubject::Instance{clip, *instance}};
    return {IssueSubject::Clip{clip}};
}

// A device parameter's issue is filed under its step, so it sorts with that step's `ChannelType`
// issues; module parameters and core inputs fall to the clip.
IssueSubject subject_of_path(ClipId clip, const InputPath& target) {
    if (const auto* t = std::get_if<InputPath::InstanceInput>(&target.value))
        return {IssueSubject::Instance{clip, t->instance}};
    if (const auto* t = std::get_if<InputPath::InstanceContext>(&target.value))
        return {IssueSubject::Instance{clip, t->instance}};
    if (const auto* t = std::get_if<InputPath::DeviceParam>(&target.value))
        return {IssueSubject::Step{clip, t->path.channel, t->path.step}};
    return {IssueSubject::Clip{clip}};
}

// The default of a declaration as a stored value.
DocumentValue default_value(const InputDecl& declaration) {
    // Every alternative that is neither bool nor integer is read as a decimal declaration.
    return std::visit(
        [](const auto& decl) -> DocumentValue {
            using T = std::decay_t<decltype(decl)>;
            if constexpr (std::is_same_v<T, BoolInputDecl>) {
                return DocumentValue::boolean(decl.default_value);
            } else if constexpr (std::is_same_v<T, IntegerInputDecl>) {
                return DocumentValue::integer(decl.default_value);
            } else {
                return DocumentValue::decimal(decl.default_value);
            }
        },
        declaration.value);
}

// Chooses the word by the source's alternative index alone: index 0 reads "input", 1 "modulator",
// and any later alternative "context".
std::string_view dangling_kind_name(const SourceRef& source) {
    switch (source.value.index()) {
        case 0: return "input";
        case 1: return "modulator";
        default: return "context";
    }
}

// Prefers the declaration's label for the input name; without a declaration (clip gone or target
// unresolved) it falls back to the target's own identifier.
std::string base_outside_text(const ClipLookups& lookups, const I::BaseOutsideInputRange& issue) {
    const Document& document = lookups.document();
    const Clip* clip = find_clip(document, issue.clip);
    const std::optional<InputDecl> declaration =
        clip == nullptr ? std::nullopt : lookups.target_declaration(*clip, issue.target);
    std::string name;
    if (declaration) {
        name = declaration->label();
    } else if (const auto* t = std::get_if<ValueTarget::Core>(&issue.target.value)) {
        name = std::string(t->input.view());
    } else if (const auto* t = std::get_if<ValueTarget::Instance>(&issue.target.value)) {
        name = support::uuid_text(t->input.uuid);
    } else {
        // Any target that is neither core nor instance input is written as "Tempo".
        name = "Tempo";
    }
    std::string suffix;
    if (const auto instance = target_instance(issue.target))
        suffix = " of instance " + describe_instance(document, clip, *instance);
    const std::string clip_text = describe_entity(document, issue.clip);
    std::optional<std::string> range;
    // Only integer and decimal declarations carry a range; a bool declaration leaves `range` empty
    // and the message drops the bracketed range.
    if (declaration) {
        if (const auto* d = std::get_if<IntegerInputDecl>(&declaration->value))
            range = accepted_range_text(as_float(d->min), as_float(d->max));
        if (const auto* d = std::get_if<DecimalInputDecl>(&declaration->value))
            range = accepted_range_text(d->min, d->max);
    }
    if (range)
        return fmt::format(
            "clip {}: the base on input '{}'{} reaches past what the input accepts ({}); values "
            "outside are clamped",
            clip_text, name, suffix, *range);
    return fmt::format(
        "clip {}: the base on input '{}'{} reaches past what the input accepts; values outside "
        "are clamped",
        clip_text, name, suffix);
}

// Reports the stored number and the value the engine will play after clamping it into the declared
// range.
std::string stored_out_of_range_text(const ClipLookups& lookups,
                                     const I::StoredValueOutOfRange& issue) {
    const Document& document = lookups.document();
    const Clip* clip = find_clip(document, issue.clip);
    std::string suffix;
    // At most one of these alternatives matches, so `suffix` holds a single place, or stays empty
    // for a core input or modulator parameter.
    if (const auto* t = std::get_if<InputPath::InstanceInput>(&issue.target.value))
        suffix = " of instance " + describe_instance(document, clip, t->instance);
    if (const auto* t = std::get_if<InputPath::InstanceContext>(&issue.target.value))
        suffix = " of instance " + describe_instance(document, clip, t->instance);
    if (const auto* t = std::get_if<InputPath::DeviceParam>(&issue.target.value))
        suffix = " on channel " + describe_channel(clip, t->path.channel);
    const std::string clip_text = describe_entity(document, issue.clip);

    const std::optional<TargetDecl> declaration =
        clip == nullptr ? std::nullopt : lookups.input_path_declaration(*clip, issue.target);
    std::optional<float> stored;
    // Bool declarations and missing stored values give no number, so the message falls back to the
    // generic sentence below.
    if (declaration && declaration->kind != ValueKind::Bool && declaration->stored) {
        if (const auto* v = declaration->stored->as_integer()) stored = static_cast<float>(*v);
        if (const auto* v = declaration->stored->as_decimal()) stored = *v;
    }
    if (!stored)
        return fmt::format("clip {}: a stored value{} lies outside what its declaration accepts",
                           clip_text, suffix);
    // A declaration with no range stands in a value-initialised `Range`, whose ends decide both
    // the clamp and the range text.
    const TargetDecl::Range range = declaration->range.value_or(TargetDecl::Range{});
    float played = *stored;
    // Clamp as the engine does: with range 0..=100, a stored 150 plays 100 and a stored -5 plays
    // 0; only one end can be crossed.
    if (range.lower && played < *range.lower) {
        played = *range.lower;
    } else if (range.upper && played > *range.upper) {
        played = *range.upper;
    }
    return fmt::format("clip {}: '{}'{} stores {}, outside what it accepts ({}); the engine plays {}",
                       clip_text, declaration->name, suffix, plain_number(*stored),
                       accepted_range_text(range.lower, range.upper), plain_number(played));
}

// The owner is turned into an input path so the declaration (name and stored value) can be found
// the same way as for other issues.
std::string kind_mismatch_text(const ClipLookups& lookups,
                               const I::StoredValueKindMismatch& issue) {
    const Document& document = lookups.document();
    const Clip* clip = find_clip(document, issue.clip);
    const std::optional<TargetDecl> declaration =
        clip == nullptr ? std::nullopt
                        : lookups.input_path_declaration(*clip, input_path_of(issue.owner));
    const std::string target =
        declaration ? fmt::format("input '{}'", declaration->name) : std::string("an input");
    std::string suffix;
    if (const auto instance = target_instance(issue.owner))
        suffix = " of instance " + describe_instance(document, clip, *instance);
    // The stored value is appended only when the declaration still holds one, e.g. " (120.0)";
    // otherwise the message ends at the stored kind.
    const std::string last =
        declaration && declaration->stored ? value_suffix(*declaration->stored) : std::string();
    return fmt::format("clip {}: {}{} takes {} but stores {}{}", describe_entity(document, issue.clip),
                       target, suffix, issue.declared_kind, issue.stored_kind, last);
}

// Only core inputs raise this issue, so the declaration is looked up through a `Core` target built
// from the issue's input id.
std::string value_missing_text(const ClipLookups& lookups, const I::InputValueMissing& issue) {
    const Document& document = lookups.document();
    const Clip* clip = find_clip(document, issue.clip);
    const std::optional<InputDecl> declaration =
        clip == nullptr ? std::nullopt
                        : lookups.target_declaration(*clip, {ValueTarget::Core{issue.input}});
    // Without a declaration the default is unknown, so the engine's fallback value is not stated.
    if (!declaration)
        return fmt::format("clip {}: an input stores no value", describe_entity(document, issue.clip));
    return fmt::format("clip {}: input '{}' stores no value; the engine plays its default ({})",
                       describe_entity(document, issue.clip), declaration->label(),
                       document_value_text(default_value(*declaration)));
}

std::string issue_text(const Document& d, const I::DanglingInstanceRef& v) {
    return fmt::format("clip {} has an instance referencing missing clip {}",
                       describe_entity(d, v.clip), describe_entity(d, v.missing_clip));
}
std::string issue_text(const Document& d, const I::TreePlacesMissingClip& v) {
    return fmt::format("the clip tree places missing clip {}", describe_entity(d, v.missing_clip));
}
std::string issue_text(const Document& d, const I::ChannelType& v) {
    const Clip* clip = find_clip(d, v.clip);
    // A bypassed step still has to forward the data unchanged, so its message says it cannot pass
    // the type through rather than accept it.
    const std::string detail =
        v.bypassed ? fmt::format("bypassed {} (step {}) does not pass {} through unchanged",
                                 v.device_kind, short_id(v.step.uuid), display_text(v.data_type))
                   : fmt::format("{} (step {}) does not accept {}", v.device_kind,
                                 short_id(v.step.uuid), display_text(v.data_type));
    return fmt::format("clip {} has mixer channel {}: {}", describe_entity(d, v.clip),
                       describe_channel(clip, v.channel), detail);
}
std::string issue_text(const Document& d, const I::DanglingSource& v) {
    return fmt::format(
        "clip {} has a modulation source or input base whose {} no longer exists",
        describe_entity(d, v.clip), dangling_kind_name(v.source));
}
std::string issue_text(const Document& d, const I::DanglingChannelSource& v) {
    return fmt::format("clip {} has a channel connection whose source no longer exists",
                       describe_entity(d, v.clip));
}
std::string issue_text(const Document& d, const I::MixerSendCycle& v) {
    return fmt::format("clip {} has mixer channels that send into each other in a cycle",
                       describe_entity(d, v.clip));
}
std::string issue_text(const Document& d, const I::ChannelInputTypeMismatch& v) {
    return fmt::format("clip {} has a channel fed a type it can't accept",
                       describe_entity(d, v.clip));
}
std::string issue_text(const Document& d, const I::MissingAsset& v) {
    return fmt::format("clip {} references an asset that is not in the document",
                       describe_entity(d, v.clip));
}
std::string issue_text(const Document& d, const I::ClipRangePastAssetEnd& v) {
    return fmt::format("clip {} ends at frame {}, past the end of its asset ({} frames)",
                       describe_entity(d, v.clip), v.end_frame, v.asset_frames);
}
std::string issue_text(const Document& d, const I::AssetFileMissing& v) {
    return fmt::format("clip {} plays asset file '{}', which is missing", describe_entity(d, v.clip),
                       v.file_path);
}
std::string issue_text(const Document& d, const I::AssetFileUnopenable& v) {
    return fmt::format("clip {} plays asset file '{}', which can't be opened: {}",
                       describe_entity(d, v.clip), v.file_path, v.error);
}
std::string issue_text(const Document& d, const I::AssetFileUnreadable& v) {
    return fmt::format("clip {} plays asset file '{}', which can't be read as audio: {}",
                       describe_entity(d, v.clip), v.file_path, v.error);
}
std::string issue_text(const Document& d, const I::AssetImportMismatch& v) {
    return fmt::format("clip {} plays asset file '{}', which no longer matches its import: {}",
                       describe_entity(d, v.clip), v.file_path, display_text(v.mismatch));
}
std::string issue_text(const Document& d, const I::AssetFileChanged& v) {
    return fmt::format(
        "clip {} plays asset file '{}', which changed since it was imported or last reloaded",
        describe_entity(d, v.clip), v.file_path);
}
std::string issue_text(const Document& d, const I::DependencyCycle& v) {
    return fmt::format("clips {} reference each other in a cycle", join_descriptions(d, v.clips));
}
std::string issue_text(const Document& d, const I::DependsOnBrokenClips& v) {
    return fmt::format("clip {} can't run: it depends on broken clips {}",
                       describe_entity(d, v.clip), join_descriptions(d, v.broken_clips));
}
std::string issue_text(const Document& d, const I::PublicClipUnnamed& v) {
    return fmt::format("public clip {} has no name", describe_entity(d, v.clip));
}
std::string issue_text(const Document& d, const I::PublicClipOutputsNotes& v) {
    // The escaped code point is an em dash in the message.
    return fmt::format(
        "public clip {} outputs notes, which the SDK/FFI can't play \u2014 add an instrument to "
        "produce audio",
        describe_entity(d, v.clip));
}
// The texts that name a target's declaration look it up through the lookups of the document.
std::string issue_text(const ClipLookups& l, const I::BaseOutsideInputRange& v) {
    return base_outside_text(l, v);
}
std::string issue_text(const ClipLookups& l, const I::StoredValueOutOfRange& v) {
    return stored_out_of_range_text(l, v);
}
// `describe_target` yields the declaration's name and the place suffix, so the sentence reads e.g.
// "'Cutoff' of instance ... takes ...".
std::string issue_text(const ClipLookups& l, const I::SourceTypeMismatch& v) {
    const Document& d = l.document();
    const Clip* clip = find_clip(d, v.clip);
    const auto [name, place] = describe_target(l, clip, v.target);
    // The role decides the verb: a base source "can't be its base", any other role "can't modulate
    // it".
    return fmt::format("clip {}: {}{} takes {}, so {}, which outputs {}, can't {}",
                       describe_entity(d, v.clip), name, place, v.target_kind,
                       describe_source(clip, v.source), v.source_kind,
                       v.role == SourceRole::Base ? "be its base" : "modulate it");
}
std::string issue_text(const ClipLookups& l, const I::MappingShapeMismatch& v) {
    const Document& d = l.document();
    const Clip* clip = find_clip(d, v.clip);
    const auto [name, place] = describe_target(l, clip, v.target);
    // The two wordings swap: an on/off target needs an on/off mapping and was given a depth, a
    // numeric target needs a depth and was given an on/off mapping.
    const bool on_off = v.target_kind == ValueKind::Bool;
    return fmt::format("clip {}: {}{} takes {}, so its connection from {} needs {}, not {}",
                       describe_entity(d, v.clip), name, place, v.target_kind,
                       describe_source(clip, v.source), on_off ? "an on/off mapping" : "a depth",
                       on_off ? "a depth" : "an on/off mapping");
}
std::string issue_text(const ClipLookups& l, const I::StoredValueKindMismatch& v) {
    return kind_mismatch_text(l, v);
}
std::string issue_text(const ClipLookups& l, const I::InputValueMissing& v) {
    return value_missing_text(l, v);
}
std::string issue_text(const Document& d, const I::InputRangeNotFinite& v) {
    return fmt::format(
        "clip {}: input {} declares a range that isn't finite, so its modulation has no bound",
        describe_entity(d, v.clip), describe_input(find_clip(d, v.clip), v.input));
}
std::string issue_text(const Document& d, const I::InstanceChainTooDeep& v) {
    return fmt::format("clip {} nests instances more than {} levels deep, so it can't be built",
                       describe_entity(d, v.clip), max_instance_chain_depth);
}
std::string issue_text(const Document& d, const I::TooManyChoiceOptions& v) {
    return fmt::format("clip {} chooses among {} options, more than the {} a choice can hold",
                       describe_entity(d, v.clip), v.option_count, max_selection_options);
}
std::string issue_text(const Document& d, const I::VoiceStateTooLarge& v) {
    // A saturated count stands for every larger one.
    const bool saturated = v.states == std::numeric_limits<std::uint64_t>::max();
    return fmt::format(
        "clip {} needs {}{} states of voice state, more than the {} a voice can hold",
        describe_entity(d, v.clip), saturated ? "at least " : "", v.states, max_voice_states);
}

}  // namespace

// Maps kinds to severity by variant index; the indices below are the alternatives' positions in
// `DocumentIssue::value`.
IssueClass document_issue_class(const DocumentIssue& issue) {
    switch (issue.kind()) {
        // 16 and 17 are the public clip naming and notes issues, 18 and 19 the base and stored
        // value range issues, 23 a missing input value and 24 a non-finite input range; every
        // other kind is an error.
        case 16:
        case 17:
        case 18:
        case 19:
        case 23:
        case 24: return IssueClass::Warning;
        default: return IssueClass::Error;
    }
}

// The branches pick the most specific entity each issue names, so `issue_subject_less` groups
// issues about the same instance, channel or step together.
IssueSubject document_issue_subject(const DocumentIssue& issue) {
    return std::visit(
        [](const auto& v) -> IssueSubject {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, I::DanglingInstanceRef>) {
                return {IssueSubject::Instance{v.clip, v.instance}};
            } else if constexpr (std::is_same_v<T, I::TreePlacesMissingClip>) {
                // A missing clip placed by the tree has no owning clip, so the missing clip itself
                // is the subject.
                return {IssueSubject::Clip{v.missing_clip}};
            } else if constexpr (std::is_same_v<T, I::ChannelType>) {
                return {IssueSubject::Step{v.clip, v.channel, v.step}};
            } else if constexpr (std::is_same_v<T, I::DanglingChannelSource> ||
                                 std::is_same_v<T, I::MixerSendCycle> ||
                                 std::is_same_v<T, I::ChannelInputTypeMismatch>) {
                return {IssueSubject::Channel{v.clip, v.channel}};
            } else if constexpr (std::is_same_v<T, I::DependencyCycle>) {
                return {IssueSubject::Clips{v.clips}};
            } else if constexpr (std::is_same_v<T, I::BaseOutsideInputRange>) {
                return subject_of_value_target(v.clip, v.target);
            } else if constexpr (std::is_same_v<T, I::StoredValueKindMismatch>) {
                return subject_of_value_target(v.clip, v.owner);
            } else if constexpr (std::is_same_v<T, I::StoredValueOutOfRange> ||
                                 std::is_same_v<T, I::SourceTypeMismatch> ||
                                 std::is_same_v<T, I::MappingShapeMismatch>) {
                return subject_of_path(v.clip, v.target);
            } else {
                return {IssueSubject::Clip{v.clip}};
            }
        },
        issue.value);
}

// Builds both subjects on every call, which copies a dependency cycle's clip list each time it is
// compared.
bool issue_subject_less(const DocumentIssue& a, const DocumentIssue& b) {
    return document_issue_subject(a) < document_issue_subject(b);
}

// Builds a fresh `ClipLookups` for each call; for many issues, create one and use the overload
// below.
std::string document_issue_text(const DocumentIssue& issue, const Document& document) {
    return document_issue_text(issue, ClipLookups(document));
}

std::string document_issue_text(const DocumentIssue& issue, const ClipLookups& lookups) {
    return std::visit(
        [&](const auto& v) {
            // The requires-expression checks whether a lookups overload exists for this
            // alternative; if not, the overload taking the bare document is called.
            if constexpr (requires { issue_text(lookups, v); })
                return issue_text(lookups, v);
            else
                return issue_text(lookups.document(), v);
        },
        issue.value);
}

// The first eight characters of the id's text form.
std::string short_id(const support::Uuid& id) { return support::uuid_text(id).substr(0, 8); }

std::string describe_entity(const Document& document, ClipId clip) {
    const Clip* found = find_clip(document, clip);
    return entity_form(found == nullptr ? nullptr : &found->name, clip.uuid);
}

// The name shown is that of the clip the instance places, while the short id stays the instance's
// own; a missing instance or placed clip leaves only the short id.
std::string describe_instance(const Document& document, const Clip* clip, InstanceId instance) {
    const Instance* found = clip == nullptr ? nullptr : find_in(clip->instances, instance);
    const Clip* placed = found == nullptr ? nullptr : find_clip(document, found->clip);
    return entity_form(placed == nullptr ? nullptr : &placed->name, instance.uuid);
}

std::string describe_channel(const Clip* clip, ChannelId channel) {
    const MixerChannel* found = clip == nullptr ? nullptr : find_in(clip->mixer.channels, channel);
    return entity_form(found == nullptr ? nullptr : &found->name, channel.uuid);
}

std::string describe_modulator(const Clip* clip, ModulatorId modulator) {
    const ClipModulator* found = clip == nullptr ? nullptr : find_in(clip->modulators, modulator);
    return entity_form(found == nullptr ? nullptr : &found->name, modulator.uuid);
}

// Each alternative other than input and modulator is written as the tempo context.
std::string describe_source(const Clip* clip, const SourceRef& source) {
    if (const auto* s = std::get_if<SourceRef::Input>(&source.value))
        return "input " + describe_input(clip, s->input);
    if (const auto* s = std::get_if<SourceRef::Modulator>(&source.value))
        return "modulator " + describe_modulator(clip, s->modulator);
    return "context Tempo";
}

std::pair<std::string, std::string> describe_target(const ClipLookups& lookups, const Clip* clip,
                                                    const InputPath& target) {
    const Document& document = lookups.document();
    const std::optional<TargetDecl> declaration =
        clip == nullptr ? std::nullopt : lookups.input_path_declaration(*clip, target);
    std::string name = declaration ? fmt::format("'{}'", declaration->name) : "an input";
    std::string place;
    // The place suffix is chosen by the path's alternative; a core input matches none and keeps an
    // empty place.
    if (const auto* t = std::get_if<InputPath::InstanceInput>(&target.value))
        place = " of instance " + describe_instance(document, clip, t->instance);
    if (const auto* t = std::get_if<InputPath::InstanceContext>(&target.value))
        place = " of instance " + describe_instance(document, clip, t->instance);
    if (const auto* t = std::get_if<InputPath::DeviceParam>(&target.value))
        place = " on channel " + describe_channel(clip, t->path.channel);
    if (const auto* t = std::get_if<InputPath::ModulatorParam>(&target.value))
        place = " of modulator " + describe_modulator(clip, t->modulator);
    return {std::move(name), std::move(place)};
}

// An empty span gives an empty string; two clips give "A, B" with each entry in `describe_entity`
// form.
std::string join_descriptions(const Document& document, std::span<const ClipId> clips) {
    std::string text;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        if (i > 0) text += ", ";
        text += describe_entity(document, clips[i]);
    }
    return text;
}

// Integers use default formatting; any value that is neither bool nor integer is read through
// `as_decimal` and written in the float text layout.
std::string document_value_text(const DocumentValue& value) {
    if (const bool* v = value.as_bool()) return *v ? "true" : "false";
    if (const std::int32_t* v = value.as_integer()) return fmt::format("{}", *v);
    return support::float_text(*value.as_decimal());
}

// Either end may be absent: lower 20 and upper 40 give "20..=40", only upper 40 gives "..=40",
// only lower 20 gives "20..", and neither gives "..".
std::string accepted_range_text(std::optional<float> lower, std::optional<float> upper) {
    std::string text;
    if (lower) text += plain_number(*lower);
    text += "..";
    // The "=" marks an inclusive upper end, so it is written only when there is an upper end.
    if (upper) {
        text += '=';
        text += plain_number(*upper);
    }
    return text;
}

std::string value_suffix(const DocumentValue& value) {
    return fmt::format(" ({})", document_value_text(value));
}

}  // namespace kalvo::document
