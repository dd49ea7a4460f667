// The stored clip range: four boundaries that cut a stretch of time into head, body and tail.
//
// The audio core of every format stores it in sample frames (unsigned 64-bit); the notes core of
// formats 5 to 9 in ticks (signed 64-bit `Beats`). Both forms have the keys "head_start",
// "body_start", "tail_start" and "tail_end", in this order (also the positional order), all
// required. Once the whole range is read its boundaries must not decrease, compared as numbers
// of the form's own kind; equal boundaries are allowed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "src/document/beats.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

// A tick count, a signed 64-bit integer, as `Beats`.
struct BeatsField {
    using Value = Beats;

    template <support::json::ValueInput In>
    static std::expected<Beats, support::json::ReadError> read(In in) {
        auto ticks = support::json::I64::read(in);
        if (!ticks) return std::unexpected(std::move(ticks.error()));
        return Beats{*ticks};
    }
};

// The tick form of formats 5 to 9 (the frame form is the model's `ClipRange`).
struct ClipRangeBeats {
    Beats head_start;
    Beats body_start;
    Beats tail_start;
    Beats tail_end;
    bool operator==(const ClipRangeBeats&) const = default;
};

inline constexpr std::string_view clip_range_order_message =
    "clip range boundaries are out of order: expected head_start <= body_start <= tail_start <= "
    "tail_end";

// The frame form, on either path. Its expectations are "struct Fields" and "struct Fields with
// 4 elements", as for the other raw field sets that are checked after reading.
struct ClipRangeFields : support::json::Record<ClipRangeFields, ClipRange> {
    static constexpr std::string_view name = "Fields";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::U64>("head_start", &ClipRange::head_start),
        support::json::required<support::json::U64>("body_start", &ClipRange::body_start),
        support::json::required<support::json::U64>("tail_start", &ClipRange::tail_start),
        support::json::required<support::json::U64>("tail_end", &ClipRange::tail_end),
    };
    static std::expected<void, support::json::ReadError> check(const ClipRange& range);
};

// The tick form, the same keys and check with signed boundaries.
struct ClipRangeBeatsFields : support::json::Record<ClipRangeBeatsFields, ClipRangeBeats> {
    static constexpr std::string_view name = "Fields";
    static constexpr auto fields = std::tuple{
        support::json::required<BeatsField>("head_start", &ClipRangeBeats::head_start),
        support::json::required<BeatsField>("body_start", &ClipRangeBeats::body_start),
        support::json::required<BeatsField>("tail_start", &ClipRangeBeats::tail_start),
        support::json::required<BeatsField>("tail_end", &ClipRangeBeats::tail_end),
    };
    static std::expected<void, support::json::ReadError> check(const ClipRangeBeats& range);
};

// The stream positioned before a range's value.
std::expected<ClipRange, support::json::ReadError> read_clip_range(
    support::json::JsonReader& reader);
std::expected<ClipRangeBeats, support::json::ReadError> read_clip_range_beats(
    support::json::JsonReader& reader);

// Which key of a range a member names: the four boundaries in declared order, then any other
// key (skipped).
enum class ClipRangeField : std::uint8_t { HeadStart, BodyStart, TailStart, TailEnd, Other };

// Inside a range's object: reads the next key (and its colon) and tells which it is, or nothing
// once the closing brace has been read. Keys are compared byte for byte after their escapes are
// resolved.
std::expected<std::optional<ClipRangeField>, support::json::ReadError> clip_range_field_id(
    support::json::JsonReader& reader);

}  // namespace kalvo::document
