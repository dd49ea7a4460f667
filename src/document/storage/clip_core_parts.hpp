// The records that only clip cores use: the load mode of an audio core, the choice mode, the
// loop mode, the notes map with its notes, and the contents of the notes and timeline cores
// with their own checks.
//
// Every reader here reads the stream positioned before its value; these record types are field
// readers on both paths.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/document/beats.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "src/document/ids.hpp"
#include "src/document/storage/clip_range.hpp"
#include "support/json/record.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {

// ---- load mode (formats 3 to 14) ----

// How an audio asset is loaded: whole in memory, or streamed with some of it prepared ahead.
// The stored record holds what the model's does.
using LoadModeV3 = LoadMode;

struct LoadModeV3StreamFields : support::json::Record<LoadModeV3StreamFields, LoadModeV3::Stream> {
    static constexpr std::string_view name = "LoadModeV3::Stream";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::U32>("prefetch_ms",
                                                    &LoadModeV3::Stream::prefetch_ms),
    };
};

// "in_memory" or {"in_memory": null}; {"stream": {"prefetch_ms": n}} or {"stream": [n]}.
struct LoadModeV3Variants : support::json::Enum<LoadModeV3Variants, LoadModeV3> {
    static constexpr std::string_view name = "LoadModeV3";
    static constexpr std::array variants{support::json::unit("in_memory"),
                                         support::json::record_variant("stream")};
    static LoadModeV3 unit(std::size_t) { return {LoadModeV3::InMemory{}}; }
    template <support::json::ValueInput In>
    static std::expected<LoadModeV3, support::json::ReadError> content(std::size_t, In in) {
        auto stream = LoadModeV3StreamFields::read(in);
        if (!stream) return std::unexpected(std::move(stream.error()));
        return LoadModeV3{*stream};
    }
};

std::expected<LoadModeV3, support::json::ReadError> read_load_mode_v3(
    support::json::JsonReader& reader);

// ---- choice mode (formats 8 to 14) ----

// How a choice picks its option: by its "selection" input, or drawn by weight with a seed. The
// stored record holds what the model's does.
using ChoiceModeV8 = ChoiceMode;

struct ChoiceModeV8RandomFields
    : support::json::Record<ChoiceModeV8RandomFields, ChoiceModeV8::Random> {
    static constexpr std::string_view name = "ChoiceModeV8::Random";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::U64>("seed", &ChoiceModeV8::Random::seed),
    };
};

// "selection" or {"selection": null}; {"random": {"seed": n}} or {"random": [n]}.
struct ChoiceModeV8Variants : support::json::Enum<ChoiceModeV8Variants, ChoiceModeV8> {
    static constexpr std::string_view name = "ChoiceModeV8";
    static constexpr std::array variants{support::json::unit("selection"),
                                         support::json::record_variant("random")};
    static ChoiceModeV8 unit(std::size_t) { return {ChoiceModeV8::Selection{}}; }
    template <support::json::ValueInput In>
    static std::expected<ChoiceModeV8, support::json::ReadError> content(std::size_t, In in) {
        auto random = ChoiceModeV8RandomFields::read(in);
        if (!random) return std::unexpected(std::move(random.error()));
        return ChoiceModeV8{*random};
    }
};

std::expected<ChoiceModeV8, support::json::ReadError> read_choice_mode_v8(
    support::json::JsonReader& reader);

// ---- loop mode (formats 12 to 14) ----

// How a loop ends: never, or after the count its core input "count" gives (the model's values).
using LoopModeV12 = LoopRepeat;

// "forever", "count", {"forever": null} or {"count": null}.
struct LoopModeV12Variants : support::json::Enum<LoopModeV12Variants, LoopModeV12> {
    static constexpr std::string_view name = "LoopModeV12";
    static constexpr std::array variants{support::json::unit("forever"),
                                         support::json::unit("count")};
    static LoopModeV12 unit(std::size_t index) { return static_cast<LoopModeV12>(index); }
};

std::expected<LoopModeV12, support::json::ReadError> read_loop_mode_v12(
    support::json::JsonReader& reader);

// ---- notes (formats 5 to 14) ----

// One note, read as written: no field's range is looked at. The stored record holds what the
// model's does.
using NoteV5 = Note;

struct NoteV5Fields : support::json::Record<NoteV5Fields, NoteV5> {
    static constexpr std::string_view name = "NoteV5";
    static constexpr auto fields = std::tuple{
        support::json::required<BeatsField>("start_beats", &NoteV5::start),
        support::json::required<BeatsField>("length_beats", &NoteV5::length),
        support::json::required<support::json::F32>("pitch", &NoteV5::pitch),
        support::json::required<support::json::F32>("velocity", &NoteV5::velocity),
    };
};

// The notes by note id, in id order; a note id given twice keeps the later note.
using NotesV5 = std::map<support::Uuid, NoteV5>;
using NotesV5Field = support::json::Map<support::json::Id, NoteV5Fields>;

std::expected<NotesV5, support::json::ReadError> read_notes_v5(support::json::JsonReader& reader);

// The content of a notes core of formats 10 to 14: the notes and the length of the clip's
// body, which must not be negative. The notes are not compared with the body.
struct UncheckedNotesV10 {
    NotesV5 notes;
    Beats body_length;
    bool operator==(const UncheckedNotesV10&) const = default;
};

struct UncheckedNotesV10Fields : support::json::Record<UncheckedNotesV10Fields, UncheckedNotesV10> {
    static constexpr std::string_view name = "UncheckedNotesV10";
    static constexpr auto fields = std::tuple{
        support::json::required<NotesV5Field>("notes", &UncheckedNotesV10::notes),
        support::json::required<BeatsField>("body_length", &UncheckedNotesV10::body_length),
    };
    static std::expected<void, support::json::ReadError> check(const UncheckedNotesV10& notes);
};

std::expected<UncheckedNotesV10, support::json::ReadError> read_unchecked_notes_v10(
    support::json::JsonReader& reader);

// "a notes clip's `body_length` is {} beats; it can't be negative", the length in beats as
// `beats_text` writes it ("-1", "-0.5").
support::json::ReadError notes_body_length_message(Beats body_length);

// ---- timeline (formats 10 to 14) ----

// One lane: its id, an optional name kept as written, and the start of each placed instance,
// by instance id in id order (an instance given twice keeps the later start).
struct LaneV10 {
    LaneId id;
    std::optional<std::string> name;
    std::map<InstanceId, Beats> items;
    bool operator==(const LaneV10&) const = default;
};

struct LaneV10Fields : support::json::Record<LaneV10Fields, LaneV10> {
    static constexpr std::string_view name = "LaneV10";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<LaneId>>("id", &LaneV10::id),
        support::json::optional<support::json::Text>("name", &LaneV10::name),
        support::json::required<support::json::Map<support::json::IdOf<InstanceId>, BeatsField>>(
            "items", &LaneV10::items),
    };
};

// The whole "lanes" value: an array of lanes, in stored order.
std::expected<std::vector<LaneV10>, support::json::ReadError> read_lane_v10(
    support::json::JsonReader& reader);

// The content of a timeline core: lanes in stored order and the length of the clip's body.
struct UncheckedTimelineV10 {
    std::vector<LaneV10> lanes;
    Beats body_length;
    bool operator==(const UncheckedTimelineV10&) const = default;
};

// Why a timeline is refused, in the order the check looks.
struct TimelineCheckFailure {
    struct NegativeBody {
        Beats body_length;
        bool operator==(const NegativeBody&) const = default;
    };
    // A lane id that an earlier lane already has.
    struct LaneListedTwice {
        LaneId lane;
        bool operator==(const LaneListedTwice&) const = default;
    };
    // An instance that an earlier lane already places.
    struct InstancePlacedTwice {
        InstanceId instance;
        bool operator==(const InstancePlacedTwice&) const = default;
    };
    std::variant<NegativeBody, LaneListedTwice, InstancePlacedTwice> value;
    bool operator==(const TimelineCheckFailure&) const = default;
};

// The body length must not be negative; then lane by lane in stored order, the lane's id must be
// new and then each of its instances, in ascending id order, must be placed by no earlier lane.
// The first failure is the answer.
std::expected<void, TimelineCheckFailure> check_timeline_v10(const UncheckedTimelineV10& timeline);

// "the body is {} beats long", "lane {} is listed twice", "instance {} is placed twice": ids as
// lower-case hyphenated text, beats as `beats_text` writes them.
support::json::ReadError clip_body_beats_message(const TimelineCheckFailure& failure);

struct UncheckedTimelineV10Fields
    : support::json::Record<UncheckedTimelineV10Fields, UncheckedTimelineV10> {
    static constexpr std::string_view name = "UncheckedTimelineV10";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::List<LaneV10Fields>>("lanes",
                                                                    &UncheckedTimelineV10::lanes),
        support::json::required<BeatsField>("body_length", &UncheckedTimelineV10::body_length),
    };
    static std::expected<void, support::json::ReadError> check(
        const UncheckedTimelineV10& timeline);
};

std::expected<UncheckedTimelineV10, support::json::ReadError> read_unchecked_timeline_v10(
    support::json::JsonReader& reader);

}  // namespace kalvo::document
