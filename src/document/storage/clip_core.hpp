// The stored clip cores: what a clip is and what it is made of, in the six stored versions.
//
//   AnyClipCoreV1   formats 1, 2     audio, stack, sequence, choice, loop
//   AnyClipCoreV3   formats 3, 4     the same; audio gains "load"
//   AnyClipCoreV5   formats 5 to 7   then notes {notes, range in ticks}
//   AnyClipCoreV8   formats 8, 9     choice gains "mode"
//   AnyClipCoreV10  formats 10, 11   notes becomes an `UncheckedNotesV10`; then timeline
//   AnyClipCoreV12  formats 12 to 14 loop gains "mode"
//
// A core is an enumeration value: a one-key object whose key is the variant id. A variant's
// index, in declared order, is its `ClipKind` in every version (audio 0 to timeline 6). Every
// variant carries content, so an id written alone fails: notes and timeline of V10 and V12 as
// a wrapper variant ("newtype variant"), the others as a variant record ("struct variant"). An
// unknown id fails listing the version's ids in declared order. The readers check nothing
// across records: an instance or asset id need not exist.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "src/document/clip/core/clip_core.hpp"
#include "src/document/ids.hpp"
#include "src/document/storage/clip_core_parts.hpp"
#include "src/document/storage/clip_range.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

// ---- the variant records ----

struct AudioCoreV1 {
    AssetId asset_id;
    ClipRange range;  // in the asset's frames
    bool operator==(const AudioCoreV1&) const = default;
};

struct AudioCoreV3 {
    AssetId asset_id;
    ClipRange range;
    LoadModeV3 load;
    bool operator==(const AudioCoreV3&) const = default;
};

struct StackCoreV1 {
    std::vector<InstanceId> layers;  // played together; may be empty or repeat an id
    bool operator==(const StackCoreV1&) const = default;
};

struct SequenceCoreV1 {
    std::vector<InstanceId> stages;  // played one after another
    bool operator==(const SequenceCoreV1&) const = default;
};

struct ChoiceCoreV1 {
    std::vector<InstanceId> options;
    bool operator==(const ChoiceCoreV1&) const = default;
};

struct ChoiceCoreV8 {
    std::vector<InstanceId> options;
    ChoiceModeV8 mode;
    bool operator==(const ChoiceCoreV8&) const = default;
};

struct LoopCoreV1 {
    std::optional<InstanceId> child;  // absent or null: no child
    bool operator==(const LoopCoreV1&) const = default;
};

struct LoopCoreV12 {
    std::optional<InstanceId> child;
    LoopModeV12 mode = LoopModeV12::Forever;
    bool operator==(const LoopCoreV12&) const = default;
};

struct NotesCoreV5 {
    NotesV5 notes;
    ClipRangeBeats range;  // in ticks
    bool operator==(const NotesCoreV5&) const = default;
};

// ---- the versions, alternatives in `ClipKind` order ----

struct AnyClipCoreV1 {
    std::variant<AudioCoreV1, StackCoreV1, SequenceCoreV1, ChoiceCoreV1, LoopCoreV1> value;
    ClipKind kind() const { return static_cast<ClipKind>(value.index()); }
    bool operator==(const AnyClipCoreV1&) const = default;
};

struct AnyClipCoreV3 {
    std::variant<AudioCoreV3, StackCoreV1, SequenceCoreV1, ChoiceCoreV1, LoopCoreV1> value;
    ClipKind kind() const { return static_cast<ClipKind>(value.index()); }
    bool operator==(const AnyClipCoreV3&) const = default;
};

struct AnyClipCoreV5 {
    std::variant<AudioCoreV3, StackCoreV1, SequenceCoreV1, ChoiceCoreV1, LoopCoreV1, NotesCoreV5>
        value;
    ClipKind kind() const { return static_cast<ClipKind>(value.index()); }
    bool operator==(const AnyClipCoreV5&) const = default;
};

struct AnyClipCoreV8 {
    std::variant<AudioCoreV3, StackCoreV1, SequenceCoreV1, ChoiceCoreV8, LoopCoreV1, NotesCoreV5>
        value;
    ClipKind kind() const { return static_cast<ClipKind>(value.index()); }
    bool operator==(const AnyClipCoreV8&) const = default;
};

struct AnyClipCoreV10 {
    std::variant<AudioCoreV3, StackCoreV1, SequenceCoreV1, ChoiceCoreV8, LoopCoreV1,
                 UncheckedNotesV10, UncheckedTimelineV10>
        value;
    ClipKind kind() const { return static_cast<ClipKind>(value.index()); }
    bool operator==(const AnyClipCoreV10&) const = default;
};

struct AnyClipCoreV12 {
    std::variant<AudioCoreV3, StackCoreV1, SequenceCoreV1, ChoiceCoreV8, LoopCoreV12,
                 UncheckedNotesV10, UncheckedTimelineV10>
        value;
    ClipKind kind() const { return static_cast<ClipKind>(value.index()); }
    bool operator==(const AnyClipCoreV12&) const = default;
};

// ---- field specs, named per version ("AnyClipCoreV12::Audio") ----

namespace detail {

// The names of one version's variant records.
template <typename Core>
struct CoreNames;

#define KALVO_CORE_NAMES(Version)                                           \
    template <>                                                             \
    struct CoreNames<Version> {                                             \
        static constexpr std::string_view audio = #Version "::Audio";       \
        static constexpr std::string_view stack = #Version "::Stack";       \
        static constexpr std::string_view sequence = #Version "::Sequence"; \
        static constexpr std::string_view choice = #Version "::Choice";     \
        static constexpr std::string_view loop = #Version "::Loop";         \
        static constexpr std::string_view notes = #Version "::Notes";       \
    }

KALVO_CORE_NAMES(AnyClipCoreV1);
KALVO_CORE_NAMES(AnyClipCoreV3);
KALVO_CORE_NAMES(AnyClipCoreV5);
KALVO_CORE_NAMES(AnyClipCoreV8);
KALVO_CORE_NAMES(AnyClipCoreV10);
KALVO_CORE_NAMES(AnyClipCoreV12);

#undef KALVO_CORE_NAMES

using InstanceList = support::json::List<support::json::IdOf<InstanceId>>;

}  // namespace detail

template <typename Core>
struct AudioCoreV1Fields : support::json::Record<AudioCoreV1Fields<Core>, AudioCoreV1> {
    static constexpr std::string_view name = detail::CoreNames<Core>::audio;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<AssetId>>("asset_id", &AudioCoreV1::asset_id),
        support::json::required<ClipRangeFields>("range", &AudioCoreV1::range),
    };
};

template <typename Core>
struct AudioCoreV3Fields : support::json::Record<AudioCoreV3Fields<Core>, AudioCoreV3> {
    static constexpr std::string_view name = detail::CoreNames<Core>::audio;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<AssetId>>("asset_id", &AudioCoreV3::asset_id),
        support::json::required<ClipRangeFields>("range", &AudioCoreV3::range),
        support::json::required<LoadModeV3Variants>("load", &AudioCoreV3::load),
    };
};

template <typename Core>
struct StackCoreV1Fields : support::json::Record<StackCoreV1Fields<Core>, StackCoreV1> {
    static constexpr std::string_view name = detail::CoreNames<Core>::stack;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<detail::InstanceList>("layers", &StackCoreV1::layers),
    };
};

template <typename Core>
struct SequenceCoreV1Fields : support::json::Record<SequenceCoreV1Fields<Core>, SequenceCoreV1> {
    static constexpr std::string_view name = detail::CoreNames<Core>::sequence;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<detail::InstanceList>("stages", &SequenceCoreV1::stages),
    };
};

template <typename Core>
struct ChoiceCoreV1Fields : support::json::Record<ChoiceCoreV1Fields<Core>, ChoiceCoreV1> {
    static constexpr std::string_view name = detail::CoreNames<Core>::choice;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<detail::InstanceList>("options", &ChoiceCoreV1::options),
    };
};

template <typename Core>
struct ChoiceCoreV8Fields : support::json::Record<ChoiceCoreV8Fields<Core>, ChoiceCoreV8> {
    static constexpr std::string_view name = detail::CoreNames<Core>::choice;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<detail::InstanceList>("options", &ChoiceCoreV8::options),
        support::json::required<ChoiceModeV8Variants>("mode", &ChoiceCoreV8::mode),
    };
};

template <typename Core>
struct LoopCoreV1Fields : support::json::Record<LoopCoreV1Fields<Core>, LoopCoreV1> {
    static constexpr std::string_view name = detail::CoreNames<Core>::loop;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::optional<support::json::IdOf<InstanceId>>("child", &LoopCoreV1::child),
    };
};

template <typename Core>
struct LoopCoreV12Fields : support::json::Record<LoopCoreV12Fields<Core>, LoopCoreV12> {
    static constexpr std::string_view name = detail::CoreNames<Core>::loop;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::optional<support::json::IdOf<InstanceId>>("child", &LoopCoreV12::child),
        support::json::required<LoopModeV12Variants>("mode", &LoopCoreV12::mode),
    };
};

template <typename Core>
struct NotesCoreV5Fields : support::json::Record<NotesCoreV5Fields<Core>, NotesCoreV5> {
    static constexpr std::string_view name = detail::CoreNames<Core>::notes;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<NotesV5Field>("notes", &NotesCoreV5::notes),
        support::json::required<ClipRangeBeatsFields>("range", &NotesCoreV5::range),
    };
};

// ---- the enumerations ----

inline constexpr std::array clip_core_v1_variants{
    support::json::record_variant("audio"), support::json::record_variant("stack"),
    support::json::record_variant("sequence"), support::json::record_variant("choice"),
    support::json::record_variant("loop")};

inline constexpr std::array clip_core_v5_variants{
    support::json::record_variant("audio"),    support::json::record_variant("stack"),
    support::json::record_variant("sequence"), support::json::record_variant("choice"),
    support::json::record_variant("loop"),     support::json::record_variant("notes")};

inline constexpr std::array clip_core_v10_variants{
    support::json::record_variant("audio"),    support::json::record_variant("stack"),
    support::json::record_variant("sequence"), support::json::record_variant("choice"),
    support::json::record_variant("loop"),     support::json::wrapper("notes"),
    support::json::wrapper("timeline")};

struct AnyClipCoreV1Variants
    : support::json::Enum<AnyClipCoreV1Variants, AnyClipCoreV1>,
      support::json::VariantReaders<
          AnyClipCoreV1, AudioCoreV1Fields<AnyClipCoreV1>, StackCoreV1Fields<AnyClipCoreV1>,
          SequenceCoreV1Fields<AnyClipCoreV1>, ChoiceCoreV1Fields<AnyClipCoreV1>,
          LoopCoreV1Fields<AnyClipCoreV1>> {
    static constexpr std::string_view name = "AnyClipCoreV1";
    static constexpr auto variants = clip_core_v1_variants;
};

struct AnyClipCoreV3Variants
    : support::json::Enum<AnyClipCoreV3Variants, AnyClipCoreV3>,
      support::json::VariantReaders<
          AnyClipCoreV3, AudioCoreV3Fields<AnyClipCoreV3>, StackCoreV1Fields<AnyClipCoreV3>,
          SequenceCoreV1Fields<AnyClipCoreV3>, ChoiceCoreV1Fields<AnyClipCoreV3>,
          LoopCoreV1Fields<AnyClipCoreV3>> {
    static constexpr std::string_view name = "AnyClipCoreV3";
    static constexpr auto variants = clip_core_v1_variants;
};

struct AnyClipCoreV5Variants
    : support::json::Enum<AnyClipCoreV5Variants, AnyClipCoreV5>,
      support::json::VariantReaders<
          AnyClipCoreV5, AudioCoreV3Fields<AnyClipCoreV5>, StackCoreV1Fields<AnyClipCoreV5>,
          SequenceCoreV1Fields<AnyClipCoreV5>, ChoiceCoreV1Fields<AnyClipCoreV5>,
          LoopCoreV1Fields<AnyClipCoreV5>, NotesCoreV5Fields<AnyClipCoreV5>> {
    static constexpr std::string_view name = "AnyClipCoreV5";
    static constexpr auto variants = clip_core_v5_variants;
};

struct AnyClipCoreV8Variants
    : support::json::Enum<AnyClipCoreV8Variants, AnyClipCoreV8>,
      support::json::VariantReaders<
          AnyClipCoreV8, AudioCoreV3Fields<AnyClipCoreV8>, StackCoreV1Fields<AnyClipCoreV8>,
          SequenceCoreV1Fields<AnyClipCoreV8>, ChoiceCoreV8Fields<AnyClipCoreV8>,
          LoopCoreV1Fields<AnyClipCoreV8>, NotesCoreV5Fields<AnyClipCoreV8>> {
    static constexpr std::string_view name = "AnyClipCoreV8";
    static constexpr auto variants = clip_core_v5_variants;
};

struct AnyClipCoreV10Variants
    : support::json::Enum<AnyClipCoreV10Variants, AnyClipCoreV10>,
      support::json::VariantReaders<
          AnyClipCoreV10, AudioCoreV3Fields<AnyClipCoreV10>, StackCoreV1Fields<AnyClipCoreV10>,
          SequenceCoreV1Fields<AnyClipCoreV10>, ChoiceCoreV8Fields<AnyClipCoreV10>,
          LoopCoreV1Fields<AnyClipCoreV10>, UncheckedNotesV10Fields, UncheckedTimelineV10Fields> {
    static constexpr std::string_view name = "AnyClipCoreV10";
    static constexpr auto variants = clip_core_v10_variants;
};

struct AnyClipCoreV12Variants
    : support::json::Enum<AnyClipCoreV12Variants, AnyClipCoreV12>,
      support::json::VariantReaders<
          AnyClipCoreV12, AudioCoreV3Fields<AnyClipCoreV12>, StackCoreV1Fields<AnyClipCoreV12>,
          SequenceCoreV1Fields<AnyClipCoreV12>, ChoiceCoreV8Fields<AnyClipCoreV12>,
          LoopCoreV12Fields<AnyClipCoreV12>, UncheckedNotesV10Fields, UncheckedTimelineV10Fields> {
    static constexpr std::string_view name = "AnyClipCoreV12";
    static constexpr auto variants = clip_core_v10_variants;
};

// ---- readers ----

// The variant index of an id (byte for byte, case-sensitive), or the unknown-variant error
// listing the version's ids: V1 for `AnyClipCoreV1` and `AnyClipCoreV3`, V5 for `AnyClipCoreV5`
// and `AnyClipCoreV8`, V10 for `AnyClipCoreV10` and `AnyClipCoreV12`.
std::expected<std::size_t, support::json::ReadError> clip_core_v1_variant_id(std::string_view id);
std::expected<std::size_t, support::json::ReadError> clip_core_v5_variant_id(std::string_view id);
std::expected<std::size_t, support::json::ReadError> clip_core_v10_variant_id(std::string_view id);

// The same matchers under the names the record readers of the older formats use.
inline constexpr auto& any_clip_core_v1_variant_id = clip_core_v1_variant_id;
inline constexpr auto& any_clip_core_v5_variant_id = clip_core_v5_variant_id;
inline constexpr auto& any_clip_core_v10_variant_id = clip_core_v10_variant_id;

// The inner readers: the stream stands just after the brace that opens the core's one-key
// object; each reads the variant key, its colon and the content (in object or positional form),
// and stops before the closing brace, which its caller reads.
std::expected<AnyClipCoreV5, support::json::ReadError> read_clip_core_v5(
    support::json::JsonReader& reader);
std::expected<AnyClipCoreV8, support::json::ReadError> read_clip_core_v8(
    support::json::JsonReader& reader);
std::expected<AnyClipCoreV10, support::json::ReadError> read_clip_core_v10(
    support::json::JsonReader& reader);
std::expected<AnyClipCoreV12, support::json::ReadError> read_clip_core_v12(
    support::json::JsonReader& reader);

// The "core" of a clip file, positioned before the value: an id written alone is refused after
// it is matched; an object holds the variant key, its colon and the content (read as the inner
// readers above read it) and must then close (a second variant key is a syntax error); any
// other value is a syntax error. One entry per version: format 2 (`AnyClipCoreV1`, whose audio
// core has no "load"), formats 3 and 4, 5 to 7, 8 and 9, 10 and 11, 12 to 14.
std::expected<AnyClipCoreV1, support::json::ReadError> read_clip_core_v1(
    support::json::JsonReader& reader);
std::expected<AnyClipCoreV3, support::json::ReadError> read_clip_core_v3(
    support::json::JsonReader& reader);
std::expected<AnyClipCoreV5, support::json::ReadError> read_any_clip_core_v5(
    support::json::JsonReader& reader);
std::expected<AnyClipCoreV8, support::json::ReadError> read_any_clip_core_v8(
    support::json::JsonReader& reader);
std::expected<AnyClipCoreV10, support::json::ReadError> read_any_clip_core_v10(
    support::json::JsonReader& reader);
std::expected<AnyClipCoreV12, support::json::ReadError> read_any_clip_core_v12(
    support::json::JsonReader& reader);

// Format 1, from the value tree: the variant id and its content, as a one-key object or a
// string delivers them (`content` null for an id written alone, which is refused). The content
// must be an object; its "range" may be an object or an array, and an audio core's "load" key is
// skipped like any unknown key.
std::expected<AnyClipCoreV1, support::json::ReadError> clip_core_v1_from_value(
    std::string_view id, const support::json::JsonValue* content);

}  // namespace kalvo::document
