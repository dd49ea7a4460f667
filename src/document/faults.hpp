// Why a clip cannot be built, why an asset cannot be loaded, and the small error values that
// document checks name.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <variant>

#include "dravel/io/format/asset_format.hpp"
#include "src/document/beats.hpp"
#include "src/document/ids.hpp"
#include "src/document/paths.hpp"
#include "support/debug.hpp"
#include "support/display.hpp"

namespace kalvo::document {

// The role a source plays for a target.
enum class SourceRole : std::uint8_t { Base, Modulation };

// Base or Modulation.
void debug_fmt(support::DebugFormatter& f, SourceRole role);

// What keeps a clip from being built; variants in tag order.
struct ClipFault {
    // The clip is part of a cycle of clips that play each other.
    struct DependencyCycle {
        bool operator==(const DependencyCycle&) const = default;
    };
    // An instance whose clip the document lacks.
    struct DanglingInstanceRef {
        InstanceId instance;
        bool operator==(const DanglingInstanceRef&) const = default;
    };
    // A mixer channel whose steps cannot process its type.
    struct ChannelType {
        ChannelId channel;
        bool operator==(const ChannelType&) const = default;
    };
    // A channel fed a type it cannot accept.
    struct ChannelInputTypeMismatch {
        ChannelId channel;
        bool operator==(const ChannelInputTypeMismatch&) const = default;
    };
    // A modulation source or base that no longer exists.
    struct DanglingSource {
        SourceRef source;
        bool operator==(const DanglingSource&) const = default;
    };
    // A channel whose connected source no longer exists.
    struct DanglingChannelSource {
        ChannelId channel;
        bool operator==(const DanglingChannelSource&) const = default;
    };
    // A channel in a cycle of sends.
    struct MixerSendCycle {
        ChannelId channel;
        bool operator==(const MixerSendCycle&) const = default;
    };
    struct SourceTypeMismatch {
        InputPath target;
        SourceRef source;
        SourceRole role = SourceRole::Base;
        bool operator==(const SourceTypeMismatch&) const = default;
    };
    struct MappingShapeMismatch {
        InputPath target;
        SourceRef source;
        bool operator==(const MappingShapeMismatch&) const = default;
    };
    struct StoredValueKindMismatch {
        ValueTarget target;
        bool operator==(const StoredValueKindMismatch&) const = default;
    };
    // The audio core's asset is not in the registry.
    struct MissingAsset {
        AssetId asset;
        bool operator==(const MissingAsset&) const = default;
    };
    // The audio core's range ends past the asset's last frame.
    struct ClipRangePastAssetEnd {
        AssetId asset;
        bool operator==(const ClipRangePastAssetEnd&) const = default;
    };
    // The clip heads a chain of instances deeper than `max_instance_chain_depth`.
    struct InstanceChainTooDeep {
        bool operator==(const InstanceChainTooDeep&) const = default;
    };
    // A choice in selection mode with more options than its whole-number "selection" can name
    // exactly.
    struct TooManyChoiceOptions {
        bool operator==(const TooManyChoiceOptions&) const = default;
    };
    // A voice of the clip would hold more than `max_voice_states` pipeline states; `states` is
    // the count (saturated at the largest u64).
    struct VoiceStateTooLarge {
        std::uint64_t states = 0;
        bool operator==(const VoiceStateTooLarge&) const = default;
    };

    std::variant<DependencyCycle, DanglingInstanceRef, ChannelType, ChannelInputTypeMismatch,
                 DanglingSource, DanglingChannelSource, MixerSendCycle, SourceTypeMismatch,
                 MappingShapeMismatch, StoredValueKindMismatch, MissingAsset, ClipRangePastAssetEnd,
                 InstanceChainTooDeep, TooManyChoiceOptions, VoiceStateTooLarge>
        value;
    bool operator==(const ClipFault&) const = default;
};

// DependencyCycle; DanglingSource(Input(ClipInputId(…))); SourceTypeMismatch { target: …,
// source: …, role: Base }; MissingAsset(AssetId(…)).
void debug_fmt(support::DebugFormatter& f, const ClipFault& fault);

// One dependency cycle of clips, named by one clip in it: Cycle(ClipId(…)).
struct Cycle {
    ClipId clip;
    bool operator==(const Cycle&) const = default;
};
void debug_fmt(support::DebugFormatter& f, const Cycle& cycle);

// A body length below zero: NegativeBodyLength(Beats { beats: -1, ticks: … }).
struct NegativeBodyLength {
    Beats length;
    bool operator==(const NegativeBodyLength&) const = default;
};
void debug_fmt(support::DebugFormatter& f, const NegativeBodyLength& error);

// A function built with no return types: EmptyReturnTypesError.
struct EmptyReturnTypesError {
    bool operator==(const EmptyReturnTypesError&) const = default;
};
void debug_fmt(support::DebugFormatter& f, const EmptyReturnTypesError& error);

// Why an asset's audio cannot be loaded; variants in tag order. The cause texts are kept as made.
struct AssetLoadError {
    struct NoFileSystem {
        bool operator==(const NoFileSystem&) const = default;
    };
    struct MissingFromBundle {
        bool operator==(const MissingFromBundle&) const = default;
    };
    struct CannotOpen {
        std::string cause;
        bool operator==(const CannotOpen&) const = default;
    };
    struct CannotRead {
        std::string cause;
        bool operator==(const CannotRead&) const = default;
    };
    struct ContentChanged {
        bool operator==(const ContentChanged&) const = default;
    };
    struct CannotDecode {
        std::string cause;
        bool operator==(const CannotDecode&) const = default;
    };
    // The display text of the `dravel::AssetFormatMismatch` found.
    struct FormatChanged {
        std::string difference;
        bool operator==(const FormatChanged&) const = default;
    };
    struct TooLong {
        bool operator==(const TooLong&) const = default;
    };

    std::variant<NoFileSystem, MissingFromBundle, CannotOpen, CannotRead, ContentChanged,
                 CannotDecode, FormatChanged, TooLong>
        value;
    bool operator==(const AssetLoadError&) const = default;
};

// A predicate about the asset, written after its label: "can't be opened: {cause}".
std::string display_text(const AssetLoadError& error);

// The tag first; two values of a variant with a text order by the texts byte-wise (a proper
// prefix first); two values of any other variant are equal.
std::strong_ordering cmp_asset_load_error(const AssetLoadError& a, const AssetLoadError& b);

}  // namespace kalvo::document

SUPPORT_FORMAT_AS_DISPLAY(kalvo::document::AssetLoadError);
