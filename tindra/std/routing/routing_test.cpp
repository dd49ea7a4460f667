// Merge, Split and Channel: their signatures and folds, the channel copies over Uniform and
// Stream data, and the events they route lane by lane, with the order in which the event paths
// stop.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using O = OperatorIndex;
using PT = PrimitiveType;

// An empty lane count: one port where the stored lanes would give N, and Primitive atoms
// throughout.
const std::optional<std::uint16_t> absent;
// A present lane count, even 1, which makes the vector side a Vector atom.
std::optional<std::uint16_t> lanes(std::uint16_t n) { return n; }

// A three-lane interleaved stream of two frames: frame f, channel c holds 10·f + c.
DenseData three_lanes() { return DenseData::stream(f32s({0, 1, 2, 10, 11, 12}), 3); }

// Two-lane F32 events pushed at frames 3 and 1, sealed in the order 1, 3.
class StereoEvents {
public:
    // Pushing out of frame order lets the tests show that routing follows the sealed order rather
    // than the push order; each push carries both lanes.
    StereoEvents() {
        const TypedEventDataMut<float> events = buffer_.typed<float>();
        const float late[] = {30, 31};
        const float early[] = {10, 11};
        events.push_lanes(3, late);
        events.push_lanes(1, early);
    }
    DataRef in() const { return buffer_.view().into_ref(); }

private:
    // F32 payload of 2 lanes with room for 4 events, the same argument order the two-lane outputs
    // below use.
    EventBuffer buffer_{PT::F32, 2, 4};
};

// Expected contents of a one-lane F32 event buffer: the frame offset of each event, their values
// and the dropped count.
struct Events {
    std::vector<std::uint32_t> offsets;
    std::vector<float> values;
    std::uint64_t dropped = 0;
};

::testing::AssertionResult holds(const EventBuffer& buffer, const Events& expected) {
    // All three parts must match; a failure reports only the event and dropped counts.
    if (buffer.offsets() == expected.offsets && buffer.values<float>() == expected.values &&
        buffer.dropped() == expected.dropped) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << buffer.offsets().size() << " events, " << buffer.dropped() << " dropped";
}

// Runs the operator's processor over the given ports for `frames` frames and returns its result;
// fatal stops are caught by the surrounding EXPECT_FATAL or fatal_message_of.
std::expected<void, RunError> run(const Operator& op, std::vector<DataRef> inputs,
                                  std::vector<DataMut> outputs, std::uint64_t frames) {
    KernelRunner runner;
    return runner.run(processor_of(op), inputs, outputs, frames);
}

// ---- signatures ------------------------------------------------------------------------------

TEST(Routing, PortsFollowTheStoredLanesAndTiming) {
    const AtomType f32 = AtomType::primitive(PT::F32);
    // Lanes absent: the output is the Primitive itself, not a Vector of one.
    const Operator merge_absent = op::Merge{{absent, Timing::Stream, PT::F32}};
    // Lanes 1 present: a Vector of one lane, which must differ from the absent case above.
    const Operator merge_one = op::Merge{{lanes(1), Timing::Stream, PT::F32}};
    // Event timing carries over to every port unchanged.
    const Operator split = op::Split{{lanes(2), Timing::Event, PT::I64}};
    // Index 7 lies past the 4 lanes, yet the ports still come out as checked below.
    const Operator channel = op::Channel{{7, lanes(4), Timing::Uniform, PT::Bool}};
    const Operator channel_absent = op::Channel{{0, absent, Timing::Stream, PT::F64}};
    const InputPortType merge_input = operator_input_port(merge_absent, 0);
    EXPECT_EQ(merge_input.port, PortType::atom(f32, Timing::Stream));
    // Routing ports declare neither an identity nor an absorbing element.
    EXPECT_EQ(merge_input.identity_element, std::nullopt);
    EXPECT_EQ(merge_input.absorbing_element, std::nullopt);
    EXPECT_EQ(operator_output_port(merge_absent, 0), PortType::atom(f32, Timing::Stream));
    EXPECT_EQ(operator_output_port(merge_one, 0),
              PortType::atom(AtomType::vector(PT::F32, 1), Timing::Stream));
    EXPECT_EQ(operator_input_port(split, 0).port,
              PortType::atom(AtomType::vector(PT::I64, 2), Timing::Event));
    EXPECT_EQ(operator_output_port(split, 1),
              PortType::atom(AtomType::primitive(PT::I64), Timing::Event));
    EXPECT_EQ(operator_input_port(channel, 0).port,
              PortType::atom(AtomType::vector(PT::Bool, 4), Timing::Uniform));
    EXPECT_EQ(operator_output_port(channel, 0),
              PortType::atom(AtomType::primitive(PT::Bool), Timing::Uniform));
    EXPECT_EQ(operator_input_port(channel_absent, 0).port,
              PortType::atom(AtomType::primitive(PT::F64), Timing::Stream));

    // Three lanes give inputs 0 through 2; merge_input_type bounds the index by the lanes, or by 1
    // when they are absent, so merge_absent has only input 0.
    const Operator merge_three = op::Merge{{lanes(3), Timing::Stream, PT::F32}};
    EXPECT_EQ(operator_input_port(merge_three, 2).port, PortType::atom(f32, Timing::Stream));
    EXPECT_FATAL(operator_input_port(merge_three, 3), "Merge has no input at index 3");
    EXPECT_FATAL(operator_input_port(merge_absent, 1), "Merge has no input at index 1");
    // Merge and Channel have one output, Split and Channel one input; Split's outputs run up to
    // lanes − 1.
    EXPECT_FATAL(operator_output_port(merge_three, 1), "Merge has no output at index 1");
    EXPECT_FATAL(operator_input_port(split, 1), "Split has no input at index 1");
    EXPECT_FATAL(operator_output_port(split, 2), "Split has no output at index 2");
    EXPECT_FATAL(operator_input_port(channel, 1), "Channel has no input at index 1");
    EXPECT_FATAL(operator_output_port(channel, 1), "Channel has no output at index 1");
}

// ---- folds -----------------------------------------------------------------------------------

TEST(Routing, MergeFoldsOneElementInputsInOrder) {
    const Operator merge = op::Merge{{lanes(2), Timing::Uniform, PT::F32}};
    // Two one-element inputs join in order into one two-element result.
    const FoldResult joined = operator_try_fold(merge, vec_list(f32s({1}), f32s({2})));
    ASSERT_TRUE(joined.has_value());
    ASSERT_EQ(joined->size(), 1u);
    EXPECT_TRUE(same_bits(joined->front(), f32s({1, 2})));
    EXPECT_FALSE(operator_try_fold(merge, vec_list(f32s({1}), f32s({2, 3}))));
    // Mixed element types cannot be joined, so the fold declines.
    EXPECT_FALSE(operator_try_fold(merge, vec_list(i32s({1}), f32s({2}))));
    // No inputs pass the length loop trivially but cannot be joined.
    EXPECT_FALSE(operator_try_fold(merge, {}));
    // The stored fields are not read: three inputs give three elements.
    const FoldResult three =
        operator_try_fold(merge, vec_list(bools({true}), bools({false}), bools({true})));
    ASSERT_TRUE(three.has_value());
    EXPECT_TRUE(same_bits(three->front(), bools({true, false, true})));
    // With lanes absent, a single input folds to itself.
    const Operator single = op::Merge{{absent, Timing::Uniform, PT::I64}};
    const FoldResult one = operator_try_fold(single, vec_list(i64s({-9})));
    ASSERT_TRUE(one.has_value());
    EXPECT_TRUE(same_bits(one->front(), i64s({-9})));
}

TEST(Routing, ChannelFoldsOneInputByItsLanes) {
    // Each row holds Channel's stored index and lanes, the fold inputs, and the expected result or
    // nullopt for a decline.
    struct Row {
        std::string name;
        std::uint64_t index;
        std::optional<std::uint16_t> lanes;
        std::vector<ElementVec> inputs;
        std::optional<ElementVec> expected;
    };
    std::vector<Row> rows;
    // A one-element input is returned whole, even at index 5 of 3 lanes.
    rows.push_back({"one element, index past it", 5, lanes(3), vec_list(f32s({-0.0f})),
                    f32s({-0.0f})});
    rows.push_back({"one element, lanes absent", 2, absent, vec_list(i32s({4})), i32s({4})});
    // Lanes 3 equal the length 3 and exceed index 1, so element 1, which is 8, is the result.
    rows.push_back({"index 1 of three", 1, lanes(3), vec_list(i64s({7, 8, 9})), i64s({8})});
    rows.push_back({"index 2 of three bools", 2, lanes(3), vec_list(bools({false, false, true})),
                    bools({true})});
    rows.push_back({"index 5 of three", 5, lanes(3), vec_list(f32s({1, 2, 3})), std::nullopt});
    rows.push_back({"index 3 of three", 3, lanes(3), vec_list(f32s({1, 2, 3})), std::nullopt});
    // Longer inputs need the lanes present and equal to their length: absent or 4 both decline.
    rows.push_back({"lanes absent, three", 0, absent, vec_list(f32s({1, 2, 3})), std::nullopt});
    rows.push_back({"four lanes, three", 0, lanes(4), vec_list(f32s({1, 2, 3})), std::nullopt});
    // Anything but exactly one input declines.
    rows.push_back({"two inputs", 0, lanes(1), vec_list(f32s({1}), f32s({2})), std::nullopt});
    rows.push_back({"no input", 0, lanes(1), {}, std::nullopt});
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Operator channel = op::Channel{{row.index, row.lanes, Timing::Uniform, PT::F32}};
        const FoldResult folded = operator_try_fold(channel, std::move(row.inputs));
        // Presence must agree first; an ASSERT failure here ends the whole test, not just this
        // row.
        ASSERT_EQ(folded.has_value(), row.expected.has_value());
        if (!folded) continue;
        ASSERT_EQ(folded->size(), 1u);
        EXPECT_TRUE(same_bits(folded->front(), *row.expected));
    }
}

// ---- dense data ------------------------------------------------------------------------------

TEST(Routing, MergeFillsALaneFromAUniformAndCopiesAStreamFrameByFrame) {
    // Two lanes over 3 Stream frames: the Uniform 0.5 fills channel 0 in every frame and the mono
    // stream fills channel 1 frame by frame, giving the interleaved 0.5, 1, 0.5, 2, 0.5, 3.
    const Operator merge = op::Merge{{lanes(2), Timing::Stream, PT::F32}};
    const DenseData half = DenseData::uniform(f32s({0.5f}));
    const DenseData x = DenseData::stream(f32s({1, 2, 3}), 1);
    EXPECT_TRUE(same_bits(run_operator(merge, {half.in(), x.in()}, 3).values<float>(),
                          {0.5f, 1, 0.5f, 2, 0.5f, 3}));
    // Lanes absent: one input into a Primitive output.
    const Operator single = op::Merge{{absent, Timing::Uniform, PT::Bool}};
    // The single Bool lane is copied unchanged for the one frame run.
    const DenseData yes = DenseData::uniform(bools({true}));
    EXPECT_TRUE(same_bits(run_operator(single, {yes.in()}, 1).values<bool>(), bool_bytes({true})));
}

TEST(Routing, SplitGivesEachOutputOneLane) {
    // A Uniform pair splits into one value per output: −4 and 9.
    const Operator split = op::Split{{lanes(2), Timing::Uniform, PT::I32}};
    const DenseData pair = DenseData::uniform(i32s({-4, 9}));
    DenseData a = DenseData::output(uniform_port(PT::I32), 1);
    DenseData b = DenseData::output(uniform_port(PT::I32), 1);
    ASSERT_TRUE(run(split, {pair.in()}, {a.out(), b.out()}, 1));
    EXPECT_TRUE(same_bits(a.values<std::int32_t>(), {-4}));
    EXPECT_TRUE(same_bits(b.values<std::int32_t>(), {9}));

    const Operator stereo = op::Split{{lanes(2), Timing::Stream, PT::F64}};
    // Interleaved two-channel frames (1, −1), (2, −2), (3, −3); channel 0 goes to the left output
    // and channel 1 to the right.
    const DenseData frames = DenseData::stream(f64s({1, -1, 2, -2, 3, -3}), 2);
    DenseData left = DenseData::output(stream_port(PT::F64), 3);
    DenseData right = DenseData::output(stream_port(PT::F64), 3);
    ASSERT_TRUE(run(stereo, {frames.in()}, {left.out(), right.out()}, 3));
    EXPECT_TRUE(same_bits(left.values<double>(), {1, 2, 3}));
    EXPECT_TRUE(same_bits(right.values<double>(), {-1, -2, -3}));
}

TEST(Routing, ChannelPicksOneLaneAndStopsPastTheLanes) {
    // Two frames of three lanes; channel 1 reads 1, then 11.
    const DenseData stream = three_lanes();
    const Operator middle = op::Channel{{1, lanes(3), Timing::Stream, PT::F32}};
    EXPECT_TRUE(same_bits(run_operator(middle, {stream.in()}, 2).values<float>(), {1, 11}));
    // Uniform element 2 of 5, 6, 7 is 7, written as one frame.
    const DenseData uniform = DenseData::uniform(i64s({5, 6, 7}));
    const Operator last = op::Channel{{2, lanes(3), Timing::Uniform, PT::I64}};
    EXPECT_TRUE(same_bits(run_operator(last, {uniform.in()}, 1).values<std::int64_t>(), {7}));

    // Type checking refuses an index at or past the lanes; the kernel keeps the guards.
    DenseData out = DenseData::output(stream_port(PT::F32), 2);
    // Index 3 of a 3-channel Stream stops with the channel text; the same index over a Uniform
    // stops with the bounds text.
    const Operator past = op::Channel{{3, lanes(3), Timing::Stream, PT::F32}};
    EXPECT_FATAL((void)run(past, {stream.in()}, {out.out()}, 2),
                 "channel index 3 out of range for 3 channels");
    DenseData one = DenseData::output(uniform_port(PT::I64), 1);
    const Operator past_uniform = op::Channel{{3, lanes(3), Timing::Uniform, PT::I64}};
    EXPECT_FATAL((void)run(past_uniform, {uniform.in()}, {one.out()}, 1),
                 "index out of bounds: the len is 3 but the index is 3");
}

// ---- events ----------------------------------------------------------------------------------

TEST(Routing, SplitPushesEachLaneOfEveryEventIntoItsOutput) {
    // Lane 0 of the events goes to output a and lane 1 to b, each at frame 1 and then frame 3: a
    // gets 10, 30 and b gets 11, 31.
    const StereoEvents events;
    const Operator split = op::Split{{lanes(2), Timing::Event, PT::F32}};
    EventData a(PT::F32, 4);
    EventData b(PT::F32, 4);
    ASSERT_TRUE(run(split, {events.in()}, {a.out(), b.out()}, 4));
    EXPECT_TRUE(holds(a.buffer(), {{1, 3}, {10, 30}, 0}));
    EXPECT_TRUE(holds(b.buffer(), {{1, 3}, {11, 31}, 0}));
    // Pushing in ascending frames keeps the output's sorted flag set.
    EXPECT_TRUE(a.buffer().sorted());

    // An output of capacity 1 counts the second event as dropped; an output whose window ends
    // at frame 2 skips the event at 3 without counting it.
    EventData full(PT::F32, 1);
    EventData narrow(PT::F32, 4);
    narrow.window(0, 2);
    // Split still succeeds: dropped and skipped events are no error.
    ASSERT_TRUE(run(split, {events.in()}, {full.out(), narrow.out()}, 4));
    EXPECT_TRUE(holds(full.buffer(), {{1}, {10}, 1}));
    EXPECT_TRUE(holds(narrow.buffer(), {{1}, {11}, 0}));
}

TEST(Routing, ChannelPushesOneLaneAndKeepsTheSortedFlagForEqualFrames) {
    const StereoEvents events;
    // Channel 1 routes lane 1: 11 at frame 1 and 31 at frame 3.
    const Operator channel = op::Channel{{1, lanes(2), Timing::Event, PT::F32}};
    // An output that already holds an event at frame 1 stays sorted: the next offset is equal.
    EventData equal(PT::F32, 4);
    equal.push(1, ScalarValue::of(-1.0f));
    ASSERT_TRUE(run(channel, {events.in()}, {equal.out()}, 4));
    EXPECT_TRUE(holds(equal.buffer(), {{1, 1, 3}, {-1, 11, 31}, 0}));
    EXPECT_TRUE(equal.buffer().sorted());
    // One at frame 2 is past the first pushed offset, which clears it.
    EventData later(PT::F32, 4);
    later.push(2, ScalarValue::of(-1.0f));
    // Frame 1 pushed after frame 2 makes the offsets 2, 1, 3, which are out of order.
    ASSERT_TRUE(run(channel, {events.in()}, {later.out()}, 4));
    EXPECT_TRUE(holds(later.buffer(), {{2, 1, 3}, {-1, 11, 31}, 0}));
    EXPECT_FALSE(later.buffer().sorted());
}

// Events of `lanes` lanes at frames 1 and 3, or none; zero lanes hold no payload.
DataRef lane_events(const EventBuffer* buffer, std::uint16_t lanes, bool present,
                    const std::uint32_t* offsets) {
    // Nonzero lanes use the real buffer. Zero lanes get a hand-built view whose values are an
    // empty F32 slice with a null pointer and whose offsets are 1 and 3 when present, so the stop
    // can be checked both with and without events.
    if (lanes != 0) return buffer->view().into_ref();
    return EventDataRef{ElementSlice{PT::F32, nullptr, 0},
                        std::span<const std::uint32_t>(offsets, present ? 2 : 0), 0, 0, 4};
}

TEST(Routing, EventPathsStopInTheirOrder) {
    // Kinds of output port: one-lane F32 events, two-lane F32 events, a dense F32 Uniform, and
    // one-lane I32 events.
    enum class Out { Events, TwoLaneEvents, Dense, I32Events };
    struct Row {
        std::string name;
        O which;
        std::uint64_t index;  // Channel's
        std::uint16_t lanes;  // of the input events
        bool present;
        std::vector<Out> outputs;
        std::optional<std::string> stop;  // none: Ok, the event outputs as `written`
        std::uint64_t written = 0;        // events in each one-lane event output
    };
    // Stop texts; the push text names the two-lane output's lanes.
    const std::string chunk = "chunk size must be non-zero";
    const std::string push = "push is scalar-only, but this payload has 2 lanes; use push_lanes";
    const std::string port = "expected an event-timed port";
    // Rows trace push_event_lane's order: zero lanes stop first even with no events, but with no
    // outputs nothing is pushed, so zero lanes pass. A lane past the input's lanes or a two-lane
    // output stops only at the first event, so the event-free rows with those faults succeed. An
    // output that is not events, or that holds another element type, stops even without events.
    const std::vector<Row> rows = {
        {"Split of no lanes, no events", O::Split, 0, 0, false, {Out::Events}, chunk},
        {"Split of no lanes, events", O::Split, 0, 0, true, {Out::Events}, chunk},
        {"Split of no lanes into no outputs", O::Split, 0, 0, true, {}, std::nullopt},
        {"Split without events into more outputs than lanes", O::Split, 0, 2, false,
         {Out::Events, Out::Events, Out::Events}, std::nullopt, 0},
        {"Split of events into more outputs than lanes", O::Split, 0, 2, true,
         {Out::Events, Out::Events, Out::Events},
         "index out of bounds: the len is 2 but the index is 2"},
        {"Split of events into a two-lane output", O::Split, 0, 2, true,
         {Out::Events, Out::TwoLaneEvents}, push},
        {"Split without events into a two-lane output", O::Split, 0, 2, false,
         {Out::TwoLaneEvents}, std::nullopt, 0},
        {"Split of events into a dense output", O::Split, 0, 2, true, {Out::Events, Out::Dense},
         port},
        {"Split without events into a dense output", O::Split, 0, 2, false, {Out::Dense}, port},
        {"Split of events into I32 events", O::Split, 0, 2, false, {Out::I32Events},
         "expected f32, got i32"},
        {"Split of events", O::Split, 0, 2, true, {Out::Events, Out::Events}, std::nullopt, 2},
        {"Channel of no lanes, no events", O::Channel, 0, 0, false, {Out::Events}, chunk},
        {"Channel past the lanes, no events", O::Channel, 2, 2, false, {Out::Events},
         std::nullopt, 0},
        {"Channel past the lanes, events", O::Channel, 2, 2, true, {Out::Events},
         "index out of bounds: the len is 2 but the index is 2"},
        {"Channel of events into a two-lane output", O::Channel, 1, 2, true, {Out::TwoLaneEvents},
         push},
        {"Channel without events into a two-lane output", O::Channel, 1, 2, false,
         {Out::TwoLaneEvents}, std::nullopt, 0},
        {"Channel of events into a dense output", O::Channel, 0, 2, true, {Out::Dense}, port},
        {"Channel of events into I32 events", O::Channel, 0, 2, true, {Out::I32Events},
         "expected f32, got i32"},
        {"Channel of events", O::Channel, 1, 2, true, {Out::Events}, std::nullopt, 2},
    };
    // Offsets for the zero-lane view, matching the frames the buffer pushes at.
    const std::uint32_t offsets[] = {1, 3};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<EventBuffer> buffer;
        // Zero lanes get no buffer; lane_events builds their view instead.
        if (row.lanes != 0) {
            buffer.emplace(PT::F32, row.lanes, 4);
            if (row.present) {
                const float first[] = {10, 11};
                const float second[] = {30, 31};
                // Two events: lanes (10, 11) at frame 1 and (30, 31) at frame 3.
                buffer->typed<float>().push_lanes(1, first);
                buffer->typed<float>().push_lanes(3, second);
            }
        }
        const DataRef input = lane_events(buffer ? &*buffer : nullptr, row.lanes, row.present,
                                          offsets);
        // unique_ptr keeps each buffer at one address while its vector grows, so the views pushed
        // into `outputs` keep referring to it.
        std::vector<std::unique_ptr<EventData>> events;
        std::vector<std::unique_ptr<EventBuffer>> wide;
        std::vector<DenseData> dense;
        std::vector<DataMut> outputs;
        for (const Out out : row.outputs) {
            switch (out) {
                case Out::Events:
                    events.push_back(std::make_unique<EventData>(PT::F32, 4));
                    outputs.push_back(events.back()->out());
                    break;
                case Out::I32Events:
                    events.push_back(std::make_unique<EventData>(PT::I32, 4));
                    outputs.push_back(events.back()->out());
                    break;
                case Out::TwoLaneEvents:
                    wide.push_back(std::make_unique<EventBuffer>(PT::F32, 2, 4));
                    outputs.push_back(wide.back()->view());
                    break;
                case Out::Dense:
                    dense.push_back(DenseData::output(uniform_port(PT::F32), 1));
                    outputs.push_back(dense.back().out());
                    break;
            }
        }
        // lanes(row.lanes) stores the count as present, even 0.
        const Operator op = row.which == O::Split
                                ? Operator(op::Split{{lanes(row.lanes), Timing::Event, PT::F32}})
                                : Operator(op::Channel{
                                      {row.index, lanes(row.lanes), Timing::Event, PT::F32}});
        // Gives the stop's text, or nullopt when the run returns; the ASSERT_TRUE inside checks
        // that a run without a stop also reports no RunError.
        const std::optional<std::string> stopped =
            support::testing::fatal_message_of([&] { ASSERT_TRUE(run(op, {input}, outputs, 4)); });
        EXPECT_EQ(stopped, row.stop);
        // Only rows that ran to the end check their outputs: every one-lane and two-lane event
        // output must hold `written` events.
        if (row.stop) continue;
        for (const auto& out : events) EXPECT_EQ(out->buffer().len(), row.written);
        for (const auto& out : wide) EXPECT_EQ(out->len(), row.written);
    }
}

}  // namespace
}  // namespace tindra
