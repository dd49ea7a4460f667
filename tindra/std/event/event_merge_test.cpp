// `EventMerge`: the inputs' events appended in input order, sealing that puts input 0 first at
// equal offsets, capacity and window, structured events, the ports and the stops.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using PT = PrimitiveType;

const PortType f32_events = PortType::atom(AtomType::primitive(PT::F32), Timing::Event);

// The processor of an EventMerge with `inputs` inputs over `type`, which is F32 atom events unless
// another type is given.
Processor merge_of(std::uint64_t inputs, PortType type = f32_events) {
    return processor_of(op::EventMerge{{std::move(type), inputs}});
}

// An F32 atom event buffer with room for 8 events, holding the given (frame, value) pairs in push
// order.
EventData events_at(std::initializer_list<std::pair<std::uint32_t, float>> events) {
    EventData data(PT::F32, 8);
    for (const auto& [frame, value] : events) data.push(frame, ScalarValue::of(value));
    return data;
}

// With zero inputs the append loop never runs. There is still one output, so io_output(io, 0)
// succeeds and the buffer stays empty.
TEST(EventMerge, NoInputsGiveNoEvents) {
    const EventData out(PT::F32, 4);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(merge_of(0), {}, {out.out()}, 8));
    EXPECT_EQ(out.buffer().len(), 0u);
}

TEST(EventMerge, OneInputGivesItsEventsOfTheBlock) {
    const EventData in = events_at({{1, 1.0f}, {3, 3.0f}, {6, 6.0f}});
    const EventData out(PT::F32, 4);
    const DataRef inputs[] = {in.in()};
    const DataMut outputs[] = {out.out()};
    // Both frame ranges are 2 to 8, so the input's event at frame 1 lies before the slice. Only 3
    // and 6 are appended, and their offsets are unchanged.
    const IoView io{{inputs, {2, 8}}, {outputs, {2, 8}}};
    KernelRunner runner;
    ASSERT_TRUE(operator_process(merge_of(1), io, nullptr, runner.context()));
    EXPECT_EQ(out.buffer().offsets(), std::vector<std::uint32_t>({3, 6}));
    EXPECT_EQ(out.buffer().values<float>(), std::vector<float>({3.0f, 6.0f}));
}

// Input a holds frames 2 and 5 and input b holds 1 and 2. Sealing sorts these to 1, 2, 2, 5 and
// keeps a's event at 2 (10.0) ahead of b's (21.0) because a was appended first.
TEST(EventMerge, SealingPutsInputZeroFirstAtEqualOffsets) {
    const EventData a = events_at({{2, 10.0f}, {5, 11.0f}});
    const EventData b = events_at({{1, 20.0f}, {2, 21.0f}});
    const EventData out(PT::F32, 8);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(merge_of(2), {a.in(), b.in()}, {out.out()}, 8));
    // Appended in input order, unsealed.
    EXPECT_EQ(out.buffer().offsets(), std::vector<std::uint32_t>({2, 5, 1, 2}));
    EXPECT_FALSE(out.buffer().sorted());
    out.out().seal_events();
    EXPECT_EQ(out.buffer().offsets(), std::vector<std::uint32_t>({1, 2, 2, 5}));
    EXPECT_EQ(out.buffer().values<float>(), std::vector<float>({20.0f, 10.0f, 21.0f, 11.0f}));
}

// The output holds at most 3 events and its window is frames 0 to 4, over a 10-frame run. Input
// a's events at 0 and 1 go in first, then b's event at 0 takes the last slot.
TEST(EventMerge, CapacityAndWindow) {
    const EventData a = events_at({{0, 1.0f}, {1, 2.0f}});
    const EventData b = events_at({{0, 3.0f}, {1, 4.0f}, {9, 5.0f}});
    EventData out(PT::F32, 3);
    out.window(0, 4);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(merge_of(2), {a.in(), b.in()}, {out.out()}, 10));
    EXPECT_EQ(out.buffer().values<float>(), std::vector<float>({1.0f, 2.0f, 3.0f}));
    // Input 1's event at 1 had no room; the one at 9 lay past the window and is not counted.
    EXPECT_EQ(out.buffer().dropped(), 1u);
}

// Each input carries one two-field (I32, F32) event. After sealing, b's event at frame 1 comes
// before a's at 3 in both columns.
TEST(EventMerge, StructuredEvents) {
    const std::vector<AtomType> fields = {AtomType::primitive(PT::I32),
                                          AtomType::primitive(PT::F32)};
    const StructuredEventBuffer a(fields, 4);
    const StructuredEventBuffer b(fields, 4);
    const ScalarValue first[] = {ScalarValue::of(std::int32_t{60}), ScalarValue::of(0.5f)};
    const ScalarValue second[] = {ScalarValue::of(std::int32_t{62}), ScalarValue::of(0.25f)};
    a.view().push(3, first);
    b.view().push(1, second);
    const StructuredEventBuffer out(fields, 4);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(merge_of(2, PortType::structured(fields)),
                           {DataRef(a.view().into_ref()), DataRef(b.view().into_ref())},
                           {DataMut(out.view())}, 8));
    out.view().seal_events();
    EXPECT_EQ(out.offsets(), std::vector<std::uint32_t>({1, 3}));
    EXPECT_EQ(out.column<std::int32_t>(0), std::vector<std::int32_t>({62, 60}));
    EXPECT_EQ(out.column<float>(1), std::vector<float>({0.25f, 0.5f}));
}

// Two inputs over one structured type whose single field is a two-lane F64 vector. Index 1 is the
// last input, so input 2 and output 1 stop, and the fold declines even for constant inputs.
TEST(EventMerge, Ports) {
    const PortType structured = PortType::structured({AtomType::vector(PT::F64, 2)});
    const Operator merge = op::EventMerge{{structured, 2}};
    EXPECT_EQ(operator_input_port(merge, 1),
              (InputPortType{structured, std::nullopt, std::nullopt}));
    EXPECT_EQ(operator_output_port(merge, 0), structured);
    EXPECT_FATAL(operator_input_port(merge, 2), "EventMerge has no input at index 2");
    EXPECT_FATAL(operator_output_port(merge, 1), "EventMerge has no output at index 1");
    EXPECT_FALSE(operator_try_fold(merge, vec_list(f32s({1}), f32s({2}))));
}

// Each case runs one 4-frame block and compares the fatal text that stops it.
TEST(EventMerge, EveryStopWithItsText) {
    const EventData f32_in = events_at({{0, 1.0f}});
    EventData i32_in(PT::I32, 2);
    i32_in.push(0, ScalarValue::of(std::int32_t{1}));
    const EventBuffer two_lanes(PT::F32, 2, 2);
    const StructuredEventBuffer notes({AtomType::primitive(PT::F32)}, 2);
    const DenseData dense = DenseData::uniform(f32s({1}));
    DenseData dense_out = DenseData::output(uniform_port(PT::F32), 1);
    const EventData out(PT::F32, 4);
    // The merge is built with exactly as many inputs as the case passes, so the input count never
    // trips the port lookup.
    auto stop = [](std::vector<DataRef> inputs, std::vector<DataMut> outputs) {
        return kernel_stop(merge_of(inputs.size()), inputs, outputs, 4);
    };
    EXPECT_EQ(stop({f32_in.in()}, {dense_out.out()}),
              "EventMerge takes event ports only, but output 0 is not one");
    EXPECT_EQ(stop({f32_in.in(), dense.in()}, {out.out()}),
              "EventMerge takes event ports only, but input 1 is not one");
    // This stop and the next two come from extend_from, not from this kernel. The element type,
    // the lane width and the choice between atom and structured payload must all match the output.
    EXPECT_EQ(stop({i32_in.in()}, {out.out()}),
              "extend_from element type mismatch: dst f32, src i32");
    EXPECT_EQ(stop({DataRef(two_lanes.view().into_ref())}, {out.out()}),
              "extend_from: a source of width 2 for a payload of width 1");
    EXPECT_EQ(stop({DataRef(notes.view().into_ref())}, {out.out()}),
              "extend_from: structured/atom event mismatch");
    // With no ports at all, merge_of(0) stops at the very first step, io_output(io, 0).
    EXPECT_EQ(stop({}, {}), "index out of bounds: the len is 0 but the index is 0");
}

}  // namespace
}  // namespace tindra
