/*
 * Tests the stream readers for the building blocks of clip cores: load and choice modes, the loop
 * mode enum, note maps, unchecked notes clips and unchecked timelines. Each case feeds JSON text
 * to `read_stream` over a `StreamField` bound to one reader function. It then renders either the
 * value, through a small show function, or the error text into one string that is compared with
 * the expectation. `check_stream` runs that loop for `ReadCase` tables, while the notes and
 * timeline tests keep their own loops. The last timeline tests build values directly and call
 * `check_timeline_v10` and the message builders without parsing.
 */
#include "src/document/storage/clip_core_parts.hpp"

#include <gtest/gtest.h>

#include "src/document/storage/stream_field.hpp"
#include "src/document/storage/testing/record_texts.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::outcome;
using support::testing::read_stream;
using testing::ReadCase;

// `Read` is passed as a non-type template argument, so each table is tied to one reader at compile
// time. `Show` turns a successful `T` into the same string shape the expected column uses.
template <typename T, auto Read, typename Show>
void check_stream(std::span<const ReadCase> cases, Show show) {
    for (const ReadCase& c : cases) {
        const auto result = read_stream<StreamField<T, Read>>(c.text);
        // Success and failure go through one comparison, so a case that expects an error also
        // fails if the read unexpectedly succeeds. The input text is streamed so a failing case
        // can be told apart.
        EXPECT_EQ(result ? show(*result) : support::testing::error_text(result.error()), c.expected)
            << c.text;
    }
}

// A 36-character id whose last digit is `n`.
std::string id(int n) { return fmt::format("00000000-0000-0000-0000-00000000000{}", n); }

TEST(LoadModeV3, Forms) {
    // Any alternative other than `Stream` is shown as `in_memory`.
    const auto show = [](const LoadModeV3& mode) {
        const auto* stream = std::get_if<LoadModeV3::Stream>(&mode.value);
        return stream ? fmt::format("stream {}", stream->prefetch_ms) : std::string("in_memory");
    };
    const ReadCase cases[] = {
        {R"("in_memory")", "in_memory"},
        {R"({"in_memory": null})", "in_memory"},
        {R"({"in_memory": 0})", "invalid type: integer `0`, expected unit variant"},
        {R"({"stream": {"prefetch_ms": 4294967295}})", "stream 4294967295"},
        {R"({"stream": [250]})", "stream 250"},
        {R"({"stream": {"prefetch_ms": 4294967296}})",
         "invalid value: integer `4294967296`, expected an unsigned 32-bit integer"},
        {R"({"stream": {"prefetch_ms": -1}})",
         "invalid value: integer `-1`, expected an unsigned 32-bit integer"},
        {R"({"stream": {"prefetch_ms": 1.0}})",
         "invalid type: floating point `1.0`, expected an unsigned 32-bit integer"},
        {R"({"stream": {}})", "missing field `prefetch_ms`"},
        {R"({"stream": []})",
         "invalid length 0, expected struct variant LoadModeV3::Stream with 1 element"},
        {R"({"stream": 5})",
         "invalid type: integer `5`, expected struct variant LoadModeV3::Stream"},
        {R"("stream")", "invalid type: unit variant, expected struct variant"},
        {R"("memory")", "unknown variant `memory`, expected `in_memory` or `stream`"},
    };
    check_stream<LoadModeV3, &read_load_mode_v3>(cases, show);
}

// The seed is read as an unsigned 64-bit value, so its maximum 18446744073709551615 round-trips.
// Variant names are case-sensitive, so `"Random"` is unknown.
TEST(ChoiceModeV8, Forms) {
    const auto show = [](const ChoiceModeV8& mode) {
        const auto* random = std::get_if<ChoiceModeV8::Random>(&mode.value);
        return random ? fmt::format("random {}", random->seed) : std::string("selection");
    };
    const ReadCase cases[] = {
        {R"("selection")", "selection"},
        {R"({"selection": null})", "selection"},
        {R"({"selection": 1})", "invalid type: integer `1`, expected unit variant"},
        {R"({"random": {"seed": 7}})", "random 7"},
        {R"({"random": [7]})", "random 7"},
        {R"({"random": {"seed": 18446744073709551615}})", "random 18446744073709551615"},
        {R"({"random": {"seed": -1}})",
         "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
        {R"("random")", "invalid type: unit variant, expected struct variant"},
        {R"("Random")", "unknown variant `Random`, expected `selection` or `random`"},
    };
    check_stream<ChoiceModeV8, &read_choice_mode_v8>(cases, show);
}

TEST(LoopModeV12, Forms) {
    // The mode is taken by value and compared with `==`: unlike the other modes it is a plain
    // enumeration with no payload.
    const auto show = [](LoopModeV12 mode) {
        return std::string(mode == LoopModeV12::Count ? "count" : "forever");
    };
    // Both `"count"` and `{"count": null}` are accepted, but a non-null payload is not, and a bare
    // number fails as a syntax error before any variant is looked up.
    const ReadCase cases[] = {
        {R"("forever")", "forever"},
        {R"("count")", "count"},
        {R"({"count": null})", "count"},
        {R"({"forever": null})", "forever"},
        {R"({"count": 3})", "invalid type: integer `3`, expected unit variant"},
        {R"("once")", "unknown variant `once`, expected `forever` or `count`"},
        {"3", "syntax: expected a string or an object for an enumeration"},
    };
    check_stream<LoopModeV12, &read_loop_mode_v12>(cases, show);
}

// Entries are rendered in the map's own iteration order, so the output exposes how keys are
// ordered. Each entry shows the id's low 64 bits, then start ticks, length ticks, pitch and
// velocity, with a trailing space.
std::string notes_text(const NotesV5& notes) {
    std::string text;
    for (const auto& [note, n] : notes) {
        text += fmt::format("{}:{},{},{},{} ", note.low_u64(), n.start.ticks, n.length.ticks,
                            n.pitch, n.velocity);
    }
    return text;
}

TEST(NotesV5, Forms) {
    // `id(2)` appears twice and `id(1)` sits between them. The expected text keeps only the second
    // `id(2)` value and lists `id(1)` first. The 1e39 pitch comes out as `inf`, and the negative
    // length and −0.0 velocity are accepted as they are.
    const std::string repeated =
        fmt::format(R"({{"{}": [0, 1, 60, 0.5], "{}": [-5, -1, 1e39, -0.0], "{}": [7, 0, 61, 1]}})",
                    id(2), id(1), id(2));
    // The second key has no hyphens and an uppercase hex digit, yet it reads with low bits 10 and
    // sorts after `id(9)`.
    const std::string upper = fmt::format(
        R"({{"{}": [0, 1, 60, 1], "0000000000000000000000000000000A": [0, 1, 62, 1]}})", id(9));
    // 1241856000 ticks is one beat, as the body-length messages below show. `notes_text` prints
    // raw ticks, so the value appears unchanged.
    const std::string one = fmt::format(
        R"({{"{}": {{"start_beats": 0, "length_beats": 1241856000, "pitch": 60, "velocity": 0.8}}}})",
        id(3));
    const std::string cases_text[] = {
        "{}",
        // later note kept, map ordered by id bytes, values unchecked
        repeated,
        upper,
        one,
        fmt::format(R"({{"{}": [0, 1, 60]}})", id(1)),
        fmt::format(R"({{"{}": {{"start_beats": 1.5, "length_beats": 1, "pitch": 1,
                      "velocity": 1}}}})",
                    id(1)),
        fmt::format(R"({{"{}": {{"length_beats": 1, "pitch": 1, "velocity": 1}}}})", id(1)),
        "[]",
        R"({"x": [0, 1, 60, 1]})",
    };
    // This array must stay the same length and order as `cases_text`, because the loop indexes
    // both with the same `i`.
    const std::string_view expected[] = {
        "",
        "1:-5,-1,inf,-0 2:7,0,61,1 ",
        "9:0,1,60,1 10:0,1,62,1 ",
        "3:0,1241856000,60,0.8 ",
        "invalid length 3, expected struct NoteV5 with 4 elements",
        "invalid type: floating point `1.5`, expected a signed 64-bit integer",
        "missing field `start_beats`",
        "invalid type: sequence, expected a map",
        "UUID parsing failed: invalid length: found 1",
    };
    // This loop is written out rather than using `check_stream`, because the inputs are built at
    // run time and the expectations sit in a separate array.
    for (std::size_t i = 0; i < std::size(cases_text); ++i) {
        const auto notes = read_stream<StreamField<NotesV5, &read_notes_v5>>(cases_text[i]);
        EXPECT_EQ(notes ? notes_text(*notes) : support::testing::error_text(notes.error()),
                  expected[i])
            << cases_text[i];
    }
}

// With 1241856000 ticks per beat, −1241856000 reads as −1 beats and −620928000 as −0.5. A single
// negative tick prints as about −8.05e−10 beats, so any negative body is rejected. In the
// positional form with a note, only the body is reported.
TEST(UncheckedNotesV10, BodyLengthCheck) {
    const auto show = [](const UncheckedNotesV10& n) {
        return fmt::format("{}notes, body {}", notes_text(n.notes), n.body_length.ticks);
    };
    const std::string note = fmt::format(R"({{"{}": [-100, 5, 60, 1]}})", id(1));
    // The note starts at −100 ticks with a body of only 10, and it is still accepted.
    const std::string with_note = fmt::format(R"({{"notes": {}, "body_length": 10}})", note);
    const std::string negative_with_bad_note = fmt::format(R"([{}, -1241856000])", note);
    const ReadCase cases[] = {
        {R"({"notes": {}, "body_length": 0})", "notes, body 0"},
        {R"([{}, 0])", "notes, body 0"},
        // a note may start before the body and end after it
        {with_note, "1:-100,5,60,1 notes, body 10"},
        {R"({"notes": {}, "body_length": -1241856000})",
         "a notes clip's `body_length` is -1 beats; it can't be negative"},
        {R"({"notes": {}, "body_length": -620928000})",
         "a notes clip's `body_length` is -0.5 beats; it can't be negative"},
        {negative_with_bad_note, "a notes clip's `body_length` is -1 beats; it can't be negative"},
        {R"({"notes": {}, "body_length": -1})",
         "a notes clip's `body_length` is -0.0000000008052463409606267 beats; it can't be "
         "negative"},
        {R"({"body_length": -1})", "missing field `notes`"},
        {R"([{}])", "invalid length 1, expected struct UncheckedNotesV10 with 2 elements"},
        {R"("x")", "invalid type: string \"x\", expected struct UncheckedNotesV10"},
    };
    check_stream<UncheckedNotesV10, &read_unchecked_notes_v10>(cases, show);
    // The message builder is called directly: −2483712000 is 2 × 1241856000 ticks, so it reads −2
    // beats.
    EXPECT_EQ(notes_body_length_message(Beats{-2'483'712'000}).message_text(),
              "a notes clip's `body_length` is -2 beats; it can't be negative");
}

// Lanes follow vector (file) order, and each lane's items follow its map's order. A lane with no
// name prints nothing for it, so `"name": null` and an absent name look the same.
std::string timeline_text(const UncheckedTimelineV10& timeline) {
    std::string text = fmt::format("body {}:", timeline.body_length.ticks);
    for (const LaneV10& lane : timeline.lanes) {
        text += fmt::format(" L{}", lane.id.uuid.low_u64());
        if (lane.name) text += fmt::format(" \"{}\"", *lane.name);
        for (const auto& [instance, start] : lane.items)
            text += fmt::format(" {}@{}", instance.uuid.low_u64(), start.ticks);
    }
    return text;
}

TEST(UncheckedTimelineV10, ReadsLanesAndChecksThem) {
    // `name` is a raw JSON member fragment, including its trailing comma and space, spliced in
    // before `items`. The empty default leaves the key out.
    const auto lane = [](int lane_id, std::string_view items, std::string_view name = "") {
        return fmt::format(R"({{"id": "{}", {}"items": {{{}}}}})", id(lane_id), name, items);
    };
    const auto item = [](int instance, std::int64_t start) {
        return fmt::format(R"("{}": {})", id(instance), start);
    };
    const auto timeline = [](std::string lanes, std::int64_t body) {
        return fmt::format(R"({{"lanes": [{}], "body_length": {}}})", lanes, body);
    };
    // `a` and `b` are full id strings, so they can be spliced into both JSON and expected error
    // messages.
    const std::string a = id(1), b = id(2);
    struct Row {
        std::string text;
        std::string expected;
    };
    // The first row shows that an unknown `timeline` key inside the object is skipped rather than
    // rejected.
    const Row rows[] = {
        {R"({"timeline": 1, "lanes": [], "body_length": 0})", "body 0:"},
        {timeline(lane(5, item(1, -3) + ", " + item(2, 4), R"("name": " x ", )") + ", " +
                      lane(6, "", R"("name": null, )"),
                  9),
         "body 9: L5 \" x \" 1@-3 2@4 L6"},
        // positional lanes and timeline
        {fmt::format(R"([[["{}", null, {{{}}}]], 1])", id(5), item(1, 0)), "body 1: L5 1@0"},
        // one instance twice in one lane: one placement, the later start
        {timeline(lane(5, item(1, 3) + ", " + item(1, 8)), 0), "body 0: L5 1@8"},
        {timeline(lane(5, item(1, 0)) + ", " + lane(6, item(1, 0)), 0),
         "instance " + a + " is placed twice"},
        // a lane repeating an earlier lane's id is reported before its items are looked at
        {timeline(lane(5, item(1, 0)) + ", " + lane(5, item(1, 0)), 0),
         "lane 00000000-0000-0000-0000-000000000005 is listed twice"},
        {timeline(lane(5, "") + ", " + lane(5, item(1, 0)), 0),
         "lane 00000000-0000-0000-0000-000000000005 is listed twice"},
        // the second lane's items are taken in id order, not file order: A before B
        {timeline(lane(5, item(1, 0) + ", " + item(2, 0)) + ", " +
                      lane(6, item(2, 0) + ", " + item(1, 0)),
                  0),
         "instance " + a + " is placed twice"},
        // the body comes first, even before a repeated lane
        {timeline(lane(5, "") + ", " + lane(5, ""), -2'483'712'000), "the body is -2 beats long"},
        {timeline("", -620'928'000), "the body is -0.5 beats long"},
        {timeline("", -1'241'856'000), "the body is -1 beats long"},
        {timeline(R"({"id": ")" + b + R"("})", 0), "missing field `items`"},
        {timeline(R"({"items": {}})", 0), "missing field `id`"},
        {timeline(fmt::format(R"(["{}", null])", b), 0),
         "invalid length 2, expected struct LaneV10 with 3 elements"},
        {timeline(fmt::format(R"({{"id": "{}", "items": []}})", b), 0),
         "invalid type: sequence, expected a map"},
        {timeline(fmt::format(R"({{"id": "{}", "items": {{"{}": 1.5}}}})", b, a), 0),
         "invalid type: floating point `1.5`, expected a signed 64-bit integer"},
        {R"({"lanes": {}, "body_length": 0})", "invalid type: map, expected a sequence"},
        {R"({"lanes": []})", "missing field `body_length`"},
        {R"([[]])", "invalid length 1, expected struct UncheckedTimelineV10 with 2 elements"},
        {"null", "invalid type: null, expected struct UncheckedTimelineV10"},
    };
    // Each row is read through the full stream reader, so the lane and duplicate checks in
    // `read_unchecked_timeline_v10` run alongside the field parsing.
    for (const Row& row : rows) {
        const auto read =
            read_stream<StreamField<UncheckedTimelineV10, &read_unchecked_timeline_v10>>(row.text);
        EXPECT_EQ(read ? timeline_text(*read) : support::testing::error_text(read.error()),
                  row.expected)
            << row.text;
    }
}

// The timeline is built in memory, so `check_timeline_v10` is tested apart from parsing. The
// message builders are fed each failure kind directly.
TEST(UncheckedTimelineV10, CheckAndMessages) {
    const LaneId lane5 = LaneId::from_u64s(0, 5);
    // The high word 0xABCDEF lands in the first half of the UUID text, giving
    // `00000000-00ab-cdef-…` in lowercase in the message below.
    const InstanceId one = InstanceId::from_u64s(0xABCDEF, 1);
    UncheckedTimelineV10 timeline{
        {LaneV10{lane5, std::nullopt, {{one, Beats{0}}}},
         LaneV10{LaneId::from_u64s(0, 6), std::nullopt, {{one, Beats{1}}}}},
        Beats{0}};
    const auto failure = check_timeline_v10(timeline);
    // The assertion stops the test here on success, because `error()` below is only valid on a
    // failed result.
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error(),
              TimelineCheckFailure{TimelineCheckFailure::InstancePlacedTwice{one}});
    EXPECT_EQ(clip_body_beats_message(failure.error()).message_text(),
              "instance 00000000-00ab-cdef-0000-000000000001 is placed twice");
    EXPECT_EQ(
        clip_body_beats_message({TimelineCheckFailure::LaneListedTwice{lane5}}).message_text(),
        "lane 00000000-0000-0000-0000-000000000005 is listed twice");
    // −1862784000 ticks is 1.5 × 1241856000, so it reads −1.5 beats.
    EXPECT_EQ(clip_body_beats_message({TimelineCheckFailure::NegativeBody{Beats{-1'862'784'000}}})
                  .message_text(),
              "the body is -1.5 beats long");
    // Dropping the second lane leaves one placement of `one`, so the same timeline now passes.
    timeline.lanes.pop_back();
    EXPECT_TRUE(check_timeline_v10(timeline));
}

// Binding `read_lane_v10` as the element reader of a vector field reads a JSON array of lanes. An
// empty array is fine, but an object is a type error.
TEST(LaneV10, ListReader) {
    EXPECT_EQ(outcome(read_stream<StreamField<std::vector<LaneV10>, &read_lane_v10>>("[]")), "ok");
    EXPECT_EQ(outcome(read_stream<StreamField<std::vector<LaneV10>, &read_lane_v10>>("{}")),
              "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace kalvo::document
