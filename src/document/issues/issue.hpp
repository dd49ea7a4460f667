// The problems of an opened document: one `DocumentIssue` per problem, what it is about (its
// subject, which orders the issues) and its message for people.
//
// Messages name entities through the document: a clip, channel, modulator or input that is found
// and named is written "'{name}' ({short id})", anything else as its short id, the first eight
// characters of its lower-case hyphenated id. Nothing here fails; an issue about something the
// document no longer holds still has a message.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dravel/io/format/asset_format.hpp"
#include "src/document/clip/core/choice_core.hpp"
#include "src/document/clip/mixer/device/device.hpp"
#include "src/document/data_type.hpp"
#include "src/document/dependency.hpp"
#include "src/document/document.hpp"
#include "src/document/faults.hpp"
#include "src/document/ids.hpp"
#include "src/document/keys.hpp"
#include "src/document/paths.hpp"
#include "src/document/value.hpp"

namespace kalvo::document {

class ClipLookups;

// One problem of a document. The alternatives stand in kind order; the index is the kind that
// the C interface maps to a diagnostic code, so new kinds only ever join at the end.
struct DocumentIssue {
    // 0: an instance of a clip the document lacks.
    struct DanglingInstanceRef {
        ClipId clip;
        InstanceId instance;
        ClipId missing_clip;
        bool operator==(const DanglingInstanceRef&) const = default;
    };
    // 1: the clip tree places a clip the document lacks.
    struct TreePlacesMissingClip {
        ClipId missing_clip;
        bool operator==(const TreePlacesMissingClip&) const = default;
    };
    // 2: a step of a mixer channel that cannot process what reaches it.
    struct ChannelType {
        ClipId clip;
        ChannelId channel;
        StepId step;
        DeviceKind device_kind = DeviceKind::Gain;
        DataType data_type = DataType::MonoAudio;  // what reaches the step
        bool bypassed = false;
        bool operator==(const ChannelType&) const = default;
    };
    // 3: a modulation source or base that names nothing.
    struct DanglingSource {
        ClipId clip;
        SourceRef source;
        bool operator==(const DanglingSource&) const = default;
    };
    // 4: a channel connection whose source names nothing.
    struct DanglingChannelSource {
        ClipId clip;
        ChannelId channel;
        bool operator==(const DanglingChannelSource&) const = default;
    };
    // 5: channels that send into each other; `channel` is on the cycle.
    struct MixerSendCycle {
        ClipId clip;
        ChannelId channel;
        bool operator==(const MixerSendCycle&) const = default;
    };
    // 6: a channel fed a type it cannot take (the types are not shown in the message).
    struct ChannelInputTypeMismatch {
        ClipId clip;
        ChannelId channel;
        DataType fed_type = DataType::MonoAudio;
        DataType channel_type = DataType::MonoAudio;
        bool operator==(const ChannelInputTypeMismatch&) const = default;
    };
    // 7: an audio clip's asset is not registered.
    struct MissingAsset {
        ClipId clip;
        AssetId asset;
        bool operator==(const MissingAsset&) const = default;
    };
    // 8: an audio clip's range ends past its asset's last frame.
    struct ClipRangePastAssetEnd {
        ClipId clip;
        AssetId asset;
        std::uint64_t end_frame = 0;
        std::uint64_t asset_frames = 0;
        bool operator==(const ClipRangePastAssetEnd&) const = default;
    };
    // 9 to 13: what the asset scan found of an audio clip's file.
    struct AssetFileMissing {
        ClipId clip;
        AssetId asset;
        std::string file_path;
        bool operator==(const AssetFileMissing&) const = default;
    };
    struct AssetFileUnopenable {
        ClipId clip;
        AssetId asset;
        std::string file_path;
        std::string error;  // the file system's text
        bool operator==(const AssetFileUnopenable&) const = default;
    };
    struct AssetFileUnreadable {
        ClipId clip;
        AssetId asset;
        std::string file_path;
        std::string error;  // the decoder's text
        bool operator==(const AssetFileUnreadable&) const = default;
    };
    struct AssetImportMismatch {
        ClipId clip;
        AssetId asset;
        std::string file_path;
        dravel::AssetFormatMismatch mismatch;
        bool operator==(const AssetImportMismatch&) const = default;
    };
    struct AssetFileChanged {
        ClipId clip;
        AssetId asset;
        std::string file_path;
        bool operator==(const AssetFileChanged&) const = default;
    };
    // 14: clips that play each other, in the order of the cycle list.
    struct DependencyCycle {
        std::vector<ClipId> clips;
        bool operator==(const DependencyCycle&) const = default;
    };
    // 15: a clip that plays broken clips, directly or through others; ascending, each once.
    struct DependsOnBrokenClips {
        ClipId clip;
        std::vector<ClipId> broken_clips;
        bool operator==(const DependsOnBrokenClips&) const = default;
    };
    // 16: a public clip without a name.
    struct PublicClipUnnamed {
        ClipId clip;
        bool operator==(const PublicClipUnnamed&) const = default;
    };
    // 17: a public clip that puts out notes.
    struct PublicClipOutputsNotes {
        ClipId clip;
        bool operator==(const PublicClipOutputsNotes&) const = default;
    };
    // 18: the span of a base input reaches past what its target accepts.
    struct BaseOutsideInputRange {
        ClipId clip;
        ClipInputId base_input;
        ValueTarget target;
        bool operator==(const BaseOutsideInputRange&) const = default;
    };
    // 19: a stored value outside what its target accepts.
    struct StoredValueOutOfRange {
        ClipId clip;
        InputPath target;
        bool operator==(const StoredValueOutOfRange&) const = default;
    };
    // 20: a source whose kind cannot drive its target (one of the two is on/off).
    struct SourceTypeMismatch {
        ClipId clip;
        InputPath target;
        SourceRef source;
        ValueKind source_kind = ValueKind::Bool;
        ValueKind target_kind = ValueKind::Bool;
        SourceRole role = SourceRole::Base;
        bool operator==(const SourceTypeMismatch&) const = default;
    };
    // 21: a mapping whose shape does not fit its target: a depth on an on/off target, an on/off
    // mapping on a numeric one.
    struct MappingShapeMismatch {
        ClipId clip;
        InputPath target;
        SourceRef source;
        ValueKind target_kind = ValueKind::Bool;
        bool operator==(const MappingShapeMismatch&) const = default;
    };
    // 22: a stored value of another kind than its target's.
    struct StoredValueKindMismatch {
        ClipId clip;
        ValueTarget owner;
        ValueKind stored_kind = ValueKind::Bool;
        ValueKind declared_kind = ValueKind::Bool;
        bool operator==(const StoredValueKindMismatch&) const = default;
    };
    // 23: a core input without a stored value or a base.
    struct InputValueMissing {
        ClipId clip;
        CoreInputId input;
        bool operator==(const InputValueMissing&) const = default;
    };
    // 24: a decimal input whose minimum, maximum or span is not finite.
    struct InputRangeNotFinite {
        ClipId clip;
        ClipInputId input;
        bool operator==(const InputRangeNotFinite&) const = default;
    };
    // 25: the clip heads a chain of instances deeper than `max_instance_chain_depth`.
    struct InstanceChainTooDeep {
        ClipId clip;
        bool operator==(const InstanceChainTooDeep&) const = default;
    };
    // 26: a choice in selection mode with more than `max_selection_options` options.
    struct TooManyChoiceOptions {
        ClipId clip;
        std::uint64_t option_count = 0;
        bool operator==(const TooManyChoiceOptions&) const = default;
    };
    // 27: a voice of the clip would hold more than `max_voice_states` pipeline states.
    struct VoiceStateTooLarge {
        ClipId clip;
        std::uint64_t states = 0;  // saturated at the largest u64
        bool operator==(const VoiceStateTooLarge&) const = default;
    };

    std::variant<DanglingInstanceRef, TreePlacesMissingClip, ChannelType, DanglingSource,
                 DanglingChannelSource, MixerSendCycle, ChannelInputTypeMismatch, MissingAsset,
                 ClipRangePastAssetEnd, AssetFileMissing, AssetFileUnopenable, AssetFileUnreadable,
                 AssetImportMismatch, AssetFileChanged, DependencyCycle, DependsOnBrokenClips,
                 PublicClipUnnamed, PublicClipOutputsNotes, BaseOutsideInputRange,
                 StoredValueOutOfRange, SourceTypeMismatch, MappingShapeMismatch,
                 StoredValueKindMismatch, InputValueMissing, InputRangeNotFinite,
                 InstanceChainTooDeep, TooManyChoiceOptions, VoiceStateTooLarge>
        value;

    // The kind: the alternative's index, 0 to 27.
    std::size_t kind() const { return value.index(); }
    bool operator==(const DocumentIssue&) const = default;
};

inline constexpr std::size_t document_issue_kind_count = 28;

// How the host is told of an issue: the warnings (kinds 16 to 19, 23 and 24) can be filtered
// out by its diagnostics level.
enum class IssueClass : std::uint8_t { Warning, Error };

IssueClass document_issue_class(const DocumentIssue& issue);

// What an issue is about. Subjects order by alternative first, then by their ids in field order,
// each id as its 16 bytes (big-endian); a list of clips that is a prefix of another comes first.
struct IssueSubject {
    struct Clip {
        ClipId clip;
        auto operator<=>(const Clip&) const = default;
    };
    struct Clips {
        std::vector<ClipId> clips;
        auto operator<=>(const Clips&) const = default;
    };
    struct Instance {
        ClipId clip;
        InstanceId instance;
        auto operator<=>(const Instance&) const = default;
    };
    struct Channel {
        ClipId clip;
        ChannelId channel;
        auto operator<=>(const Channel&) const = default;
    };
    struct Step {
        ClipId clip;
        ChannelId channel;
        StepId step;
        auto operator<=>(const Step&) const = default;
    };
    std::variant<Clip, Clips, Instance, Channel, Step> value;

    std::strong_ordering operator<=>(const IssueSubject&) const = default;
    bool operator==(const IssueSubject&) const = default;
};

IssueSubject document_issue_subject(const DocumentIssue& issue);

// Whether the subject of `a` sorts before that of `b`.
bool issue_subject_less(const DocumentIssue& a, const DocumentIssue& b);

// The issue's message (the C interface's diagnostic message).
std::string document_issue_text(const DocumentIssue& issue, const Document& document);
// The same through `lookups` (of the issue's document), for the texts of many issues.
std::string document_issue_text(const DocumentIssue& issue, const ClipLookups& lookups);

// The texts that name entities inside messages.
std::string short_id(const support::Uuid& id);
std::string describe_entity(const Document& document, ClipId clip);
// The instance is looked up in `clip` (which may be null), the name is that of the clip it
// places, the short id the instance's own.
std::string describe_instance(const Document& document, const Clip* clip, InstanceId instance);
std::string describe_channel(const Clip* clip, ChannelId channel);
std::string describe_modulator(const Clip* clip, ModulatorId modulator);
// "input {}", "modulator {}" or "context Tempo".
std::string describe_source(const Clip* clip, const SourceRef& source);
// The target's name part ("'{}'" of its declaration, or "an input") and its place suffix (""
// for a core input, " of instance {}", " on channel {}", " of modulator {}").
std::pair<std::string, std::string> describe_target(const ClipLookups& lookups, const Clip* clip,
                                                    const InputPath& target);
// The clips' texts joined with ", ".
std::string join_descriptions(const Document& document, std::span<const ClipId> clips);

// An accepted range: "lo..=hi", "..=hi" without a lower end, "lo.." without an upper one; the
// ends as plain numbers (shortest float digits, no exponent, no forced fraction: 20, 0.5).
std::string accepted_range_text(std::optional<float> lower, std::optional<float> upper);

// "true", "-3", "120.0", "1e-5": decimals in the diagnostic float layout.
std::string document_value_text(const DocumentValue& value);
// " ({})" with `document_value_text`.
std::string value_suffix(const DocumentValue& value);

}  // namespace kalvo::document
