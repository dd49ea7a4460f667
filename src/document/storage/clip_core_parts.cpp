/*
 * Reads the small records that clip cores are built from and checks the contents of notes and
 * timeline cores. Each reader passes a stream input to its record's field spec. The `check`
 * members of the notes and timeline contents take a finished record and turn a failure into a read
 * error with a message. For timelines, `check_timeline_v10` first finds the first failure as a
 * typed `TimelineCheckFailure`, and `clip_body_beats_message` then renders it as text.
 */
#include "src/document/storage/clip_core_parts.hpp"

#include <set>

#include <fmt/format.h>

#include "src/document/storage/beats_text.hpp"

namespace kalvo::document {

namespace json = support::json;

std::expected<LoadModeV3, json::ReadError> read_load_mode_v3(json::JsonReader& reader) {
    return LoadModeV3Variants::read(json::StreamInput(reader));
}

std::expected<ChoiceModeV8, json::ReadError> read_choice_mode_v8(json::JsonReader& reader) {
    return ChoiceModeV8Variants::read(json::StreamInput(reader));
}

std::expected<LoopModeV12, json::ReadError> read_loop_mode_v12(json::JsonReader& reader) {
    return LoopModeV12Variants::read(json::StreamInput(reader));
}

std::expected<NotesV5, json::ReadError> read_notes_v5(json::JsonReader& reader) {
    return NotesV5Field::read(json::StreamInput(reader));
}

// The length is shown through `beats_text` in beats, not as the raw tick count that the check
// compares.
json::ReadError notes_body_length_message(Beats body_length) {
    return json::ReadError::message(fmt::format(
        "a notes clip's `body_length` is {} beats; it can't be negative", beats_text(body_length)));
}

std::expected<void, json::ReadError> UncheckedNotesV10Fields::check(
    const UncheckedNotesV10& notes) {
    // Only a negative tick count fails; a zero-length body is accepted.
    if (notes.body_length.ticks < 0)
        return std::unexpected(notes_body_length_message(notes.body_length));
    return {};
}

std::expected<UncheckedNotesV10, json::ReadError> read_unchecked_notes_v10(
    json::JsonReader& reader) {
    return UncheckedNotesV10Fields::read(json::StreamInput(reader));
}

std::expected<std::vector<LaneV10>, json::ReadError> read_lane_v10(json::JsonReader& reader) {
    return json::List<LaneV10Fields>::read(json::StreamInput(reader));
}

std::expected<void, TimelineCheckFailure> check_timeline_v10(const UncheckedTimelineV10& timeline) {
    if (timeline.body_length.ticks < 0)
        return std::unexpected(
            TimelineCheckFailure{TimelineCheckFailure::NegativeBody{timeline.body_length}});
    // Both sets span the whole timeline, so ids are checked for uniqueness across lanes, not only
    // within one lane.
    std::set<LaneId> lanes;
    std::set<InstanceId> instances;
    for (const LaneV10& lane : timeline.lanes) {
        // A repeated lane id fails before any of that lane's items are looked at.
        if (!lanes.insert(lane.id).second)
            return std::unexpected(
                TimelineCheckFailure{TimelineCheckFailure::LaneListedTwice{lane.id}});
        // The items map is in ascending instance-id order.
        for (const auto& [instance, start] : lane.items) {
            // The map keys of one lane are already unique, so this fails only when an earlier lane
            // placed the same instance: lanes A {x, y} then B {y} fail with y.
            if (!instances.insert(instance).second)
                return std::unexpected(
                    TimelineCheckFailure{TimelineCheckFailure::InstancePlacedTwice{instance}});
        }
    }
    return {};
}

json::ReadError clip_body_beats_message(const TimelineCheckFailure& failure) {
    return std::visit(
        [](const auto& f) {
            using F = std::decay_t<decltype(f)>;
            // This wording differs from the notes core's negative-length message, although both
            // report a negative body length.
            if constexpr (std::same_as<F, TimelineCheckFailure::NegativeBody>) {
                return json::ReadError::message(
                    fmt::format("the body is {} beats long", beats_text(f.body_length)));
            } else if constexpr (std::same_as<F, TimelineCheckFailure::LaneListedTwice>) {
                return json::ReadError::message(fmt::format("lane {} is listed twice", f.lane));
            } else {
                return json::ReadError::message(
                    fmt::format("instance {} is placed twice", f.instance));
            }
        },
        failure.value);
}

std::expected<void, json::ReadError> UncheckedTimelineV10Fields::check(
    const UncheckedTimelineV10& timeline) {
    // Adapts the typed failure into the read error that the record reader's check returns.
    if (auto checked = check_timeline_v10(timeline); !checked)
        return std::unexpected(clip_body_beats_message(checked.error()));
    return {};
}

std::expected<UncheckedTimelineV10, json::ReadError> read_unchecked_timeline_v10(
    json::JsonReader& reader) {
    return UncheckedTimelineV10Fields::read(json::StreamInput(reader));
}

}  // namespace kalvo::document
