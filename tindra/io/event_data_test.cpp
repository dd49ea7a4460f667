/*
 * Tests the event views end to end through an EventBuffer helper. It covers table-driven append
 * sequences checked before and after sealing, window and capacity rules for appends, and views
 * sharing one buffer's cells. It also checks sealing against a stable sort, rebasing in
 * extend_from and extend_mapped, and the narrowing of write windows and read views. Finally it
 * checks the exact fatal texts of every check and shape error. Sources are built with from_parts
 * over vectors they own, so each read view points into test memory.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/io/event_data_mut.hpp"
#include "tindra/io/testing/event_buffers.hpp"

namespace tindra {
namespace {

using testing::EventBuffer;
using Offsets = std::vector<std::uint32_t>;

// A sequence of appends and what the buffer holds after them and after sealing.
struct AppendCase {
    const char* name;
    PrimitiveType type;  // F32 or Unit
    std::uint16_t lanes;
    std::uint64_t capacity;
    Offsets frames;
    std::vector<float> rows;  // `lanes` values per frame (none for Unit)
    // Offsets in buffer order right after the appends. `sorted` and `dropped` are read at the same
    // point, and `dropped` is read again after sealing, which must leave it alone.
    Offsets appended;
    bool sorted;
    std::uint64_t dropped;
    // Offsets and values after seal_events; equal frames keep their append order.
    Offsets sealed;
    std::vector<float> sealed_rows;
};

// In "backward" the two frame-3 events keep rows 20 then 30 after sealing, so ties stay stable; in
// "2 free slots given 5 events" the first two appends are kept and the other three are counted as
// dropped, whatever their frames.
const AppendCase append_cases[] = {
    {"backward",
     PrimitiveType::F32,
     1,
     4,
     {5, 3, 3},
     {10, 20, 30},
     {5, 3, 3},
     false,
     0,
     {3, 3, 5},
     {20, 30, 10}},
    {"in order with ties",
     PrimitiveType::F32,
     1,
     4,
     {2, 2, 7},
     {1, 2, 3},
     {2, 2, 7},
     true,
     0,
     {2, 2, 7},
     {1, 2, 3}},
    {"two lanes",
     PrimitiveType::F32,
     2,
     2,
     {9, 1},
     {90, 91, 10, 11},
     {9, 1},
     false,
     0,
     {1, 9},
     {10, 11, 90, 91}},
    {"unit events", PrimitiveType::Unit, 1, 4, {4, 1, 4}, {}, {4, 1, 4}, false, 0, {1, 4, 4}, {}},
    {"unit events of two lanes",
     PrimitiveType::Unit,
     2,
     4,
     {6, 2},
     {},
     {6, 2},
     false,
     0,
     {2, 6},
     {}},
    {"2 free slots given 5 events",
     PrimitiveType::F32,
     1,
     2,
     {8, 1, 6, 0, 9},
     {1, 2, 3, 4, 5},
     {8, 1},
     false,
     3,
     {1, 8},
     {2, 1}},
    {"capacity 0", PrimitiveType::F32, 1, 0, {0, 1}, {1, 2}, {}, true, 2, {}, {}},
    // A full buffer leaves `sorted` alone even for a backward event.
    {"full, then backward", PrimitiveType::F32, 1, 1, {5, 1}, {1, 2}, {5}, true, 1, {5}, {1}},
};

void append_all(const EventBuffer& buffer, const AppendCase& c) {
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        // Unit rows are a lane count with a null pointer; one-lane Unit cases go through the
        // scalar push instead, so both untyped Unit paths run.
        if (c.type == PrimitiveType::Unit) {
            const ElementSlice row{PrimitiveType::Unit, nullptr, c.lanes};
            if (c.lanes == 1) {
                buffer.view().push(c.frames[i], ScalarValue::unit());
            } else {
                buffer.view().push_lanes(c.frames[i], row);
            }
        } else if (c.lanes == 1) {
            buffer.typed<float>().push(c.frames[i], c.rows[i]);
        } else {
            // Row i of c.rows starts at i × lanes, e.g. {10, 11} for the second event of "two
            // lanes".
            buffer.typed<float>().push_lanes(
                c.frames[i], std::span<const float>(c.rows).subspan(i * c.lanes, c.lanes));
        }
    }
}

TEST(EventAppends, Sequences) {
    for (const AppendCase& c : append_cases) {
        SCOPED_TRACE(c.name);
        const EventBuffer buffer(c.type, c.lanes, c.capacity);
        append_all(buffer, c);
        EXPECT_EQ(buffer.offsets(), c.appended);
        EXPECT_EQ(buffer.len(), c.appended.size());
        EXPECT_EQ(buffer.sorted(), c.sorted);
        EXPECT_EQ(buffer.dropped(), c.dropped);

        // Sealed through the untyped view for every element type.
        buffer.view().seal_events();
        EXPECT_EQ(buffer.offsets(), c.sealed);
        EXPECT_TRUE(buffer.sorted());
        EXPECT_EQ(buffer.dropped(), c.dropped);
        // Unit buffers hold no values to compare.
        if (c.type == PrimitiveType::F32) {
            EXPECT_EQ(buffer.values<float>(), c.sealed_rows);
        }
    }
}

TEST(EventAppends, OutsideTheWindowIsIgnoredNotDropped) {
    // Capacity 1: the first accepted event fills the buffer.
    const EventBuffer buffer(PrimitiveType::I32, 1, 1);
    const TypedEventDataMut<std::int32_t> window =
        TypedEventDataMut<std::int32_t>::of(buffer.view().slice_frames(0, 8));
    window.push(8, 1);  // equal to window_len
    EXPECT_EQ(buffer.len(), 0u);
    EXPECT_EQ(buffer.dropped(), 0u);
    window.push(7, 2);
    window.push(8, 3);  // ignored even though the buffer is full
    window.push(0, 4);  // dropped
    // Frame 8 was ignored even when the buffer was full, while frame 0 was counted. The window is
    // tested before capacity, and only capacity losses count as dropped.
    EXPECT_EQ(buffer.offsets(), Offsets{7});
    EXPECT_EQ(buffer.dropped(), 1u);
}

TEST(EventAppends, ViewsOfOneBufferShareTheirCells) {
    // Capacity 2, shared by a whole view and a segment whose window starts at absolute 16.
    const EventBuffer buffer(PrimitiveType::I64, 1, 2);
    const TypedEventDataMut<std::int64_t> whole = buffer.typed<std::int64_t>();
    const TypedEventDataMut<std::int64_t> segment =
        TypedEventDataMut<std::int64_t>::of(buffer.view().slice_frames(16, 32));
    segment.push(1, 10);  // absolute 17
    whole.push(3, 20);
    segment.push(0, 30);  // full
    // Slots go in append order across views: 17 then 3, which clears the flag.
    EXPECT_EQ(buffer.offsets(), (Offsets{17, 3}));
    EXPECT_FALSE(buffer.sorted());
    EXPECT_EQ(*whole.events.envelope.cells.len, 2u);
    // Both views read the same drop counter.
    EXPECT_EQ(segment.events.envelope.dropped(), 1u);
    EXPECT_EQ(whole.events.envelope.dropped(), 1u);
    EXPECT_EQ(buffer.values<std::int64_t>(), (std::vector<std::int64_t>{10, 20}));
}

// Offsets with many ties from a fixed seed; the values name their event and lane.
Offsets random_event_offsets(std::uint32_t seed, std::size_t count) {
    std::mt19937 random(seed);
    Offsets offsets(count);
    // Frames mod 8 give 200 events over 8 frames, so there are many ties; the fixed seed keeps the
    // run repeatable.
    for (std::uint32_t& offset : offsets) offset = random() % 8;
    return offsets;
}

// The order a stable sort by offset gives.
std::vector<std::size_t> stable_order(const Offsets& offsets) {
    std::vector<std::size_t> order(offsets.size());
    std::iota(order.begin(), order.end(), 0);
    // The reference order: std::stable_sort keeps tied events in index order, which sealing must
    // match.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
    return order;
}

TEST(EventSeal, MatchesAStableSort) {
    const Offsets offsets = random_event_offsets(7, 200);
    const std::vector<std::size_t> order = stable_order(offsets);
    Offsets expected_offsets;
    for (std::size_t k : order) expected_offsets.push_back(offsets[k]);

    // One lane takes the paired offsets-and-values walk; three lanes take the cycle-by-cycle path.
    for (const std::uint16_t lanes : {1, 3}) {
        SCOPED_TRACE(lanes);
        const EventBuffer buffer(PrimitiveType::I32, lanes, offsets.size());
        std::vector<std::int32_t> row(lanes);
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            for (std::uint16_t lane = 0; lane < lanes; ++lane) {
                // Each value names its event and lane, e.g. event 12 lane 2 holds 122, so a
                // misplaced value shows where it came from.
                row[lane] = static_cast<std::int32_t>(i * 10 + lane);
            }
            buffer.typed<std::int32_t>().push_lanes(offsets[i], row);
        }
        buffer.view().seal_events();
        std::vector<std::int32_t> expected_values;
        for (std::size_t k : order) {
            for (std::uint16_t lane = 0; lane < lanes; ++lane) {
                expected_values.push_back(static_cast<std::int32_t>(k * 10 + lane));
            }
        }
        EXPECT_EQ(buffer.offsets(), expected_offsets);
        EXPECT_EQ(buffer.values<std::int32_t>(), expected_values);
        EXPECT_TRUE(buffer.sorted());
    }

    // A Unit buffer runs the offsets-only path on the same frames.
    const EventBuffer units(PrimitiveType::Unit, 1, offsets.size());
    for (std::uint32_t offset : offsets) units.view().push(offset, ScalarValue::unit());
    units.view().seal_events();
    EXPECT_EQ(units.offsets(), expected_offsets);
}

TEST(EventSeal, AppendingAfterSealingFollowsTheSameRules) {
    const EventBuffer buffer(PrimitiveType::F64, 1, 4);
    const TypedEventDataMut<double> events = buffer.typed<double>();
    events.push(4, 1.0);
    events.push(2, 2.0);
    // into_ref seals: appends 4 then 2 read back as {2, 4}.
    const EventDataRef first = buffer.view().into_ref();
    EXPECT_EQ(std::vector<std::uint32_t>(first.offsets.begin(), first.offsets.end()),
              (Offsets{2, 4}));
    // Frame 3 goes after 4 in the buffer, so the flag clears again.
    events.push(3, 3.0);
    EXPECT_FALSE(buffer.sorted());
    buffer.view().seal_events();
    EXPECT_EQ(buffer.offsets(), (Offsets{2, 3, 4}));
    // Values follow their frames: 2.0 at 2, 3.0 at 3, 1.0 at 4.
    EXPECT_EQ(buffer.values<double>(), (std::vector<double>{2.0, 3.0, 1.0}));
}

// A sealed source over owned offsets and values.
struct Source {
    Offsets offsets;
    std::vector<std::int32_t> values;
    std::uint16_t lanes = 1;
    std::uint32_t base = 0;

    // Every source view is built with capacity 16, which read slices carry along.
    EventDataRef ref() const {
        return EventDataRef::from_parts(ElementSlice::of(std::span<const std::int32_t>(values)),
                                        offsets, lanes, base, 16);
    }
};

TEST(EventExtend, RebasesFromTheSourceToTheWindow) {
    // Base 100: the relative frames are 99 − 100 wrapped, 103 − 100 = 3 and 110 − 100 = 10.
    const Source source{{99, 103, 110}, {1, 2, 3}, 1, 100};
    const EventBuffer buffer(PrimitiveType::I32, 1, 4);
    const EventDataMut window = buffer.view().slice_frames(40, 48);
    window.extend_from(source.ref());
    // 99 is before the source's base: it wraps to a huge frame and is ignored; 110 lands at
    // relative frame 10, past the window.
    EXPECT_EQ(buffer.offsets(), Offsets{43});
    EXPECT_EQ(buffer.values<std::int32_t>(), std::vector<std::int32_t>{2});
    EXPECT_EQ(buffer.dropped(), 0u);

    // The same through a map to another element type; only the widths are compared.
    const EventBuffer floats(PrimitiveType::F32, 1, 4);
    // A window of 20 frames also takes relative frame 10, at absolute 50; the values 2 and 3 are
    // halved.
    TypedEventDataMut<float>::of(floats.view().slice_frames(40, 60))
        .extend_mapped(TypedEventDataRef<std::int32_t>::of(source.ref()),
                       [](std::int32_t v) { return static_cast<float>(v) * 0.5f; });
    EXPECT_EQ(floats.offsets(), (Offsets{43, 50}));
    EXPECT_EQ(floats.values<float>(), (std::vector<float>{1.0f, 1.5f}));
}

TEST(EventExtend, CopiesEveryLane) {
    // Two events of two lanes each, into a buffer with room for one row.
    const Source source{{1, 2}, {1, 2, 3, 4}, 2, 0};
    const EventBuffer buffer(PrimitiveType::I32, 2, 1);
    buffer.view().extend_from(source.ref());
    // Only the first row, both lanes, fits; the second event is dropped.
    EXPECT_EQ(buffer.values<std::int32_t>(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(buffer.dropped(), 1u);
}

TEST(EventWindows, WritableSlicesNarrowTheWindow) {
    const EventBuffer buffer(PrimitiveType::I32, 1, 4);
    const EventDataMut window = buffer.view().slice_frames(10, 15);
    EXPECT_EQ(window.envelope.window_start, 10u);
    EXPECT_EQ(window.envelope.window_len, 5u);
    // Sliced past its window: the buffers stay, nothing is accepted.
    const EventDataMut past = window.slice_frames(7, 9);
    // 10 + 7 = 17, and the length floors at 0 because 7 is past the window's 5 frames.
    EXPECT_EQ(past.envelope.window_start, 17u);
    EXPECT_EQ(past.envelope.window_len, 0u);
    EXPECT_EQ(past.envelope.offsets, buffer.view().envelope.offsets);
    past.push(0, ScalarValue::of(std::int32_t{1}));
    EXPECT_EQ(buffer.len(), 0u);
    // An end below the start floors the length at 0 too.
    EXPECT_EQ(window.slice_frames(3, 1).envelope.window_len, 0u);
    // The end clamps to the window: 5 − 1 = 4.
    EXPECT_EQ(window.slice_frames(1, 99).envelope.window_len, 4u);

    // window_start wraps in 32 bits, and so does every offset taken through it.
    EventDataMut high = buffer.view();
    high.envelope.window_start = UINT32_MAX - 1;
    // (UINT32_MAX − 1) + 3 wraps to absolute 1.
    high.push(3, ScalarValue::of(std::int32_t{7}));
    EXPECT_EQ(buffer.offsets(), Offsets{1});
    // (UINT32_MAX − 1) + 5 wraps to 3.
    EXPECT_EQ(high.slice_frames(5, 10).envelope.window_start, 3u);
}

TEST(EventReadSlices, KeepTheEventsOfTheirFrames) {
    const Source source{{3, 3, 5}, {1, 2, 3}, 1, 0};
    const EventDataRef events = source.ref();
    // s = 3 and e = 5 keep the two frame-3 events but not frame 5, and the payload still points at
    // the source's data.
    const EventDataRef middle = events.slice_frames(3, 5);
    EXPECT_EQ(middle.count(), 2u);
    EXPECT_EQ(middle.base, 3u);
    EXPECT_EQ(middle.payload.data, source.values.data());
    EXPECT_EQ(middle.payload.count, 2u);

    // Relative to the new base: [2, 3) of the middle is absolute 5.
    const EventDataRef last = events.slice_frames(4, 9);
    // s = 4 and e = 9 bisect to 2 and 3, so only the frame-5 event remains, its value two elements
    // in.
    EXPECT_EQ(last.count(), 1u);
    EXPECT_EQ(last.payload.data, source.values.data() + 2);
    EXPECT_EQ(last.capacity, 16u);

    const Source based{{10, 12}, {1, 2}, 1, 10};
    // s = e = 10 gives no events and base 10.
    const EventDataRef empty = based.ref().slice_frames(0, 0);
    EXPECT_EQ(empty.count(), 0u);
    EXPECT_EQ(empty.base, 10u);
    // Both ends saturate at UINT32_MAX, past every offset.
    const EventDataRef beyond = based.ref().slice_frames(UINT32_MAX, UINT64_MAX);
    EXPECT_EQ(beyond.count(), 0u);
    EXPECT_EQ(beyond.base, UINT32_MAX);
    // s = 13 and e = 11 bisect to 2 and 1, which cross.
    EXPECT_FATAL(based.ref().slice_frames(3, 1), "range 2..1 out of range for length 2");

    const TypedEventDataRef<std::int32_t> typed =
        TypedEventDataRef<std::int32_t>::of(events).slice_frames(4, 6);
    // With base 4, event 2's frame 5 becomes 1, and its value is 3.
    EXPECT_EQ(typed.frame(0), 1u);
    EXPECT_EQ(typed.row(0)[0], 3);
}

TEST(EventFatalTexts, AppendsAndExtends) {
    const EventBuffer two_lanes(PrimitiveType::F32, 2, 4);
    const EventBuffer one_lane(PrimitiveType::F32, 1, 4);
    const Source i32_source{{1}, {5}, 1, 0};
    const Source wide_source{{1}, {5, 6, 7}, 3, 0};
    const std::array<float, 2> row{1, 2};
    // Each case pairs an action with the exact text its fatal stop must give; the row and the
    // sources are shared across cases.
    const struct {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { two_lanes.typed<float>().push(0, 1.0f); },
         "push is scalar-only, but this payload has 2 lanes; use push_lanes"},
        {[&] { two_lanes.view().push(0, ScalarValue::of(1.0f)); },
         "push is scalar-only, but this payload has 2 lanes; use push_lanes"},
        {[&] { one_lane.view().push(0, ScalarValue::of(1.0)); }, "expected f32, got f64"},
        {[&] { one_lane.typed<float>().push_lanes(0, row); },
         "equality assertion failed: push_lanes row length: left 2, right 1"},
        {[&] { one_lane.view().extend_from(i32_source.ref()); },
         "extend_from element type mismatch: dst f32, src i32"},
        // The element type is checked before the widths.
        {[&] { two_lanes.view().extend_from(i32_source.ref()); },
         "extend_from element type mismatch: dst f32, src i32"},
        {[&] {
             // An I32 buffer, so the element type passes and the width check is reached.
             const EventBuffer ints(PrimitiveType::I32, 1, 4);
             ints.view().extend_from(wide_source.ref());
         },
         "extend_from: a source of width 3 for a payload of width 1"},
        {[&] {
             one_lane.typed<float>().extend_mapped(
                 TypedEventDataRef<std::int32_t>::of(wide_source.ref()),
                 [](std::int32_t v) { return static_cast<float>(v); });
         },
         "extend_mapped: a source of width 3 for a payload of width 1"},
        {[&] { (void)TypedEventDataMut<std::int32_t>::of(one_lane.view()); },
         "expected i32, got f32"},
    };
    for (const auto& c : cases) EXPECT_EQ(support::testing::fatal_message_of(c.action), c.message);
    // Every check stops before the envelope gives a slot, so the buffer stays empty.
    EXPECT_EQ(one_lane.len(), 0u);
}

TEST(EventShapeErrors, Texts) {
    using E = EventShapeError;
    const std::pair<EventShapeError, const char*> cases[] = {
        {{E::NoLanes{}}, "an event payload needs at least one lane"},
        {{E::PayloadOverflow{}}, "event payload spans more than usize::MAX elements"},
        {{E::PayloadLength{3, 4}}, "payload of 3 elements is not the 4 the timeline needs"},
        {{E::PermutationLength{2, 5}}, "permutation of 2 elements is not the capacity of 5"},
        {{E::FieldLength{1, 6, 8, 2}},
         "field 1 holds 6 elements, not the 8 its 2 lanes per event need"},
        {{E::Unsorted{}}, "event offsets are not sorted non-decreasing"},
        {{E::CountExceedsCapacity{3, 2}}, "live event count 3 exceeds capacity 2"},
        {{E::CapacityExceedsU32{4294967296}}, "event capacity 4294967296 exceeds u32::MAX"},
    };
    // Each error gives one text through display_text, fmt and the fatal stop.
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(display_text(error), text);
        EXPECT_EQ(fmt::format("{}", error), text);
        EXPECT_FATAL(fail_event_shape(error), text);
    }
}

TEST(EventShapeErrors, BuildersStop) {
    const std::array<std::int32_t, 4> values{};
    const std::array<std::uint32_t, 3> sorted_offsets{1, 2, 2};
    const std::array<std::uint32_t, 2> backward{2, 1};
    const auto payload = [&](std::size_t n) {
        return ElementSlice::of(std::span<const std::int32_t>(values.data(), n));
    };
    // Lanes 0 is tested first, with an empty payload and empty offsets.
    EXPECT_FATAL(EventDataRef::from_parts(payload(0), {}, 0, 0, 4),
                 "an event payload needs at least one lane");
    EXPECT_FATAL(EventDataRef::from_parts(payload(2), sorted_offsets, 1, 0, 4),
                 "payload of 2 elements is not the 3 the timeline needs");
    // Two offsets match the 2-element payload, so the order test is reached.
    EXPECT_FATAL(EventDataRef::from_parts(payload(2), backward, 1, 0, 4),
                 "event offsets are not sorted non-decreasing");
    // Three events fit the payload but not a capacity of 2.
    EXPECT_FATAL(EventDataRef::from_parts(payload(3), sorted_offsets, 1, 0, 2),
                 "live event count 3 exceeds capacity 2");
    // A count equal to the capacity is accepted, and the base passes through.
    const EventDataRef built = EventDataRef::from_parts(payload(3), sorted_offsets, 1, 5, 3);
    EXPECT_EQ(built.base, 5u);
    EXPECT_EQ(built.count(), 3u);
    // count × lanes overflows: a huge offset list is only measured, never read.
    EXPECT_FATAL(
        EventDataRef::from_parts(
            payload(0), std::span<const std::uint32_t>(sorted_offsets.data(), 1ull << 62), 8, 0, 4),
        "event payload spans more than usize::MAX elements");

    // The test buffer stops with the same NoLanes text.
    EXPECT_FATAL(EventBuffer(PrimitiveType::F32, 0, 4), "an event payload needs at least one lane");
    std::array<std::uint32_t, 4> offsets{};
    std::array<std::uint32_t, 3> permutation{};
    // The cells start at other values, so the checks after building show that new_event_envelope
    // resets them.
    std::uint64_t len = 9;
    bool sorted = false;
    std::uint64_t dropped = 9;
    const EventCells cells{&len, &sorted, &dropped};
    // Four offsets against three permutation entries.
    EXPECT_FATAL(new_event_envelope(offsets, permutation, cells),
                 "permutation of 3 elements is not the capacity of 4");
    // Spans of 2^32 entries each: the lengths agree, so the capacity limit is what stops.
    EXPECT_FATAL(
        new_event_envelope(std::span<std::uint32_t>(offsets.data(), 1ull << 32),
                           std::span<std::uint32_t>(permutation.data(), 1ull << 32), cells),
        "event capacity 4294967296 exceeds u32::MAX");
    const EventEnvelope envelope =
        new_event_envelope(std::span(offsets).first(3), permutation, cells);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(sorted);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(envelope.window_start, 0u);
    EXPECT_EQ(envelope.window_len, UINT32_MAX);
    std::array<float, 8> storage{};
    // Capacity 3 × 2 lanes needs 6 elements, and 8 are given.
    EXPECT_FATAL(new_event_data_mut(envelope, ElementSliceMut::of(std::span<float>(storage)), 2),
                 "payload of 8 elements is not the 6 the timeline needs");
    // A Unit payload of the right count passes with a null pointer.
    EXPECT_EQ(new_event_data_mut(envelope, ElementSliceMut{PrimitiveType::Unit, nullptr, 6}, 2)
                  .payload.count,
              6u);
}

}  // namespace
}  // namespace tindra
