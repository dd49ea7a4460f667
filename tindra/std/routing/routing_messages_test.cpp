// Every stop of Constant, Merge, Split, Channel and SpliceAt with its exact text (the event
// paths' stops and their order are in routing_test.cpp). Type checking rules each of them out;
// the kernels keep them as guards of broken invariants.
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
using PT = PrimitiveType;

// Texts shared by several rows: the first is the stop for event data where dense channels are
// needed, the second the stop for structured events, which carry several element types.
const std::string channels_guard = "typecheck-unreachable: channels are a Uniform/Stream concept";
const std::string routing_structured_guard =
    "typecheck-unreachable: a structured event has no single element type";

// Owns every buffer the rows use; the row lambdas capture `p` by reference and take in() or out()
// views on each call, so it must live for the whole test. Streams are interleaved: f32_stereo
// holds two frames of two channels and i32_mono_empty has no frames. The second argument of each
// output matches the frame count the rows run it with.
struct RoutingPorts {
    DenseData f32_one = DenseData::uniform(f32s({1}));
    DenseData f32_pair = DenseData::uniform(f32s({1, 2}));
    DenseData i32_one = DenseData::uniform(i32s({1}));
    DenseData i32_pair = DenseData::uniform(i32s({1, 2}));
    DenseData f32_stereo = DenseData::stream(f32s({1, 2, 3, 4}), 2);
    DenseData f32_mono = DenseData::stream(f32s({1, 2}), 1);
    DenseData i32_mono_empty = DenseData::stream(i32s({}), 1);
    // A Unit element, the type every routing kernel refuses.
    DenseData unit_one = DenseData::uniform(ElementVec::unit(1));
    DenseData f32_out = DenseData::output(uniform_port(PT::F32), 1);
    DenseData i32_out = DenseData::output(uniform_port(PT::I32), 1);
    DenseData unit_out = DenseData::output(uniform_port(PT::Unit), 1);
    DenseData stereo_out = DenseData::output(stream_port(PT::F32, 2), 2);
    DenseData stereo_empty = DenseData::output(stream_port(PT::F32, 2), 0);
    DenseData three_out = DenseData::output(stream_port(PT::F32, 3), 2);
    // One-lane event buffers with room for 4 events, for F32 and I32.
    EventData f32_events = EventData(PT::F32, 4);
    EventData i32_events = EventData(PT::I32, 4);
    StructuredEventBuffer notes =
        StructuredEventBuffer({AtomType::primitive(PT::I32), AtomType::primitive(PT::F32)}, 2);

    // Both views share `notes`, so the same structured buffer serves as an input or an output.
    DataRef structured_in() const { return DataRef(notes.view().into_ref()); }
    DataMut structured_out() const { return DataMut(notes.view()); }
};

Operator constant(ScalarValue value) { return op::Constant{{value}}; }
// Helpers fix the rest of each operator's fields: Merge and Split default to one Uniform lane.
Operator merge(PT type, std::uint16_t lanes = 1) { return op::Merge{{lanes, Timing::Uniform, type}}; }
Operator split(PT type, std::uint16_t lanes = 1) { return op::Split{{lanes, Timing::Uniform, type}}; }
// Channel always has three stored lanes, so only the index and the input decide where it stops.
Operator channel(PT type, std::uint64_t index = 0) {
    return op::Channel{{index, std::uint16_t{3}, Timing::Uniform, type}};
}
// SpliceAt over a Vector atom of `lanes` lanes, with both timings Stream and its flag set.
Operator splice(PT type, std::uint16_t lanes = 2) {
    return op::SpliceAt{{AtomType::vector(type, lanes), Timing::Stream, Timing::Stream, true}};
}

// `stop` yields an optional text that is compared with `expected`; an empty result fails the row.
struct RoutingMessageRow {
    std::string name;
    std::function<std::optional<std::string>()> stop;
    std::string expected;
};

// Within each operator the rows follow the order the kernel checks in, so each row's ports are
// wrong only in the one respect its name gives.
TEST(RoutingMessages, EveryStopWithItsText) {
    RoutingPorts p;
    // Uniform I32 values used as SpliceAt's index port.
    const DenseData index_one = DenseData::uniform(i32s({1}));
    const DenseData index_three = DenseData::uniform(i32s({3}));
    const std::vector<RoutingMessageRow> rows = {
        // Constant: output 0, the value's element type, then the output's.
        {"Constant without output 0",
         [&] { return kernel_stop(constant(ScalarValue::of(1.0f)), {}, {}); },
         "index out of bounds: the len is 0 but the index is 0"},
        {"Constant of Unit",
         [&] { return kernel_stop(constant(ScalarValue::unit()), {}, {p.f32_out.out()}); },
         "internal error: entered unreachable code: Constant cannot have a Unit value"},
        {"Constant into atom events",
         [&] { return kernel_stop(constant(ScalarValue::of(1.0f)), {}, {p.f32_events.out()}); },
         "typecheck-unreachable: Event has no flat mutable slice view"},
        {"Constant into events of another type",
         [&] { return kernel_stop(constant(ScalarValue::of(1.0f)), {}, {p.i32_events.out()}); },
         "expected f32, got i32"},
        {"Constant into another type",
         [&] { return kernel_stop(constant(ScalarValue::of(1.0f)), {}, {p.i32_out.out()}); },
         "expected f32, got i32"},
        {"Constant into a structured event",
         [&] { return kernel_stop(constant(ScalarValue::of(1.0f)), {}, {p.structured_out()}); },
         routing_structured_guard},
        // Merge: output 0's type, its channels, then each input.
        {"Merge without output 0",
         [&] { return kernel_stop(merge(PT::F32), {p.f32_one.in()}, {}); },
         "index out of bounds: the len is 0 but the index is 0"},
        {"Merge of Unit",
         [&] { return kernel_stop(merge(PT::Unit), {p.unit_one.in()}, {p.unit_out.out()}); },
         "internal error: entered unreachable code: Merge supports Bool/I32/I64/F32/F64, got Unit"},
        {"Merge into events",
         [&] { return kernel_stop(merge(PT::F32), {p.f32_one.in()}, {p.f32_events.out()}); },
         channels_guard},
        {"Merge into a structured event",
         [&] { return kernel_stop(merge(PT::F32), {p.f32_one.in()}, {p.structured_out()}); },
         routing_structured_guard},
        {"Merge of events",
         [&] { return kernel_stop(merge(PT::F32), {p.f32_events.in()}, {p.f32_out.out()}); },
         channels_guard},
        {"Merge of another type",
         [&] {
             // Output 0 is F32, which fixes T for merge_process; at k = 1 the I32 second input
             // then fails read_channel's typed view, with the expected type named first.
             return kernel_stop(merge(PT::F32, 2), {p.f32_one.in(), p.i32_one.in()},
                                {p.f32_pair.out()});
         },
         "expected f32, got i32"},
        {"Merge of two frames into one",
         [&] { return kernel_stop(merge(PT::F32), {p.f32_mono.in()}, {p.f32_out.out()}, 2); },
         "equality assertion failed: left 2, right 1"},
        // Split: input 0's type, then per output.
        {"Split without input 0",
         [&] { return kernel_stop(split(PT::F32), {}, {p.f32_out.out()}); },
         "index out of bounds: the len is 0 but the index is 0"},
        {"Split of Unit",
         [&] { return kernel_stop(split(PT::Unit), {p.unit_one.in()}, {p.unit_out.out()}); },
         "internal error: entered unreachable code: Split supports Bool/I32/I64/F32/F64, got Unit"},
        {"Split of a structured event",
         [&] { return kernel_stop(split(PT::F32), {p.structured_in()}, {p.f32_out.out()}); },
         routing_structured_guard},
        {"Split into another type",
         [&] {
             // Split takes its type from the F32 input, so write_channel's type check stops at
             // output 1, which is I32.
             return kernel_stop(split(PT::F32, 2), {p.f32_pair.in()},
                                {p.f32_out.out(), p.i32_out.out()});
         },
         "expected f32, got i32"},
        {"Split of dense data into events",
         [&] { return kernel_stop(split(PT::F32), {p.f32_one.in()}, {p.f32_events.out()}); },
         channels_guard},
        // Channel: input 0's type, output 0, then the channels.
        {"Channel without input 0",
         [&] { return kernel_stop(channel(PT::F32), {}, {p.f32_out.out()}); },
         "index out of bounds: the len is 0 but the index is 0"},
        {"Channel without output 0",
         [&] { return kernel_stop(channel(PT::F32), {p.f32_pair.in()}, {}); },
         "index out of bounds: the len is 0 but the index is 0"},
        {"Channel of Unit",
         [&] { return kernel_stop(channel(PT::Unit), {p.unit_one.in()}, {p.unit_out.out()}); },
         "internal error: entered unreachable code: Channel supports Bool/I32/I64/F32/F64, got "
         "Unit"},
        {"Channel of a structured event",
         [&] { return kernel_stop(channel(PT::F32), {p.structured_in()}, {p.f32_out.out()}); },
         routing_structured_guard},
        {"Channel into another type",
         [&] { return kernel_stop(channel(PT::F32), {p.f32_pair.in()}, {p.i32_out.out()}); },
         "expected f32, got i32"},
        {"Channel of dense data into events",
         [&] { return kernel_stop(channel(PT::F32), {p.f32_pair.in()}, {p.f32_events.out()}); },
         channels_guard},
        {"Channel past a Uniform's lanes",
         [&] { return kernel_stop(channel(PT::F32, 2), {p.f32_pair.in()}, {p.f32_out.out()}); },
         "index out of bounds: the len is 2 but the index is 2"},
        {"Channel past a Stream's channels",
         [&] {
             // Index 2 of a two-channel Stream: check_lane sees a Stream and stops with the
             // channel text, giving a count of 2.
             return kernel_stop(channel(PT::F32, 2), {p.f32_stereo.in()}, {p.f32_mono.out()}, 2);
         },
         "channel index 2 out of range for 2 channels"},
        // SpliceAt: the processor's type, the ports, the output's lanes, then per lane the
        // index, the output channel and the two copies.
        {"SpliceAt of Unit", [&] { return kernel_stop(splice(PT::Unit), {}, {p.unit_out.out()}); },
         "internal error: entered unreachable code: SpliceAt supports Bool/I32/I64/F32/F64, got "
         "Unit"},
        {"SpliceAt without its index",
         [&] {
             // Only two inputs are given, so fetching input 2, the index, stops with the
             // port-bounds text.
             return kernel_stop(splice(PT::F32), {p.f32_stereo.in(), p.f32_stereo.in()},
                                {p.stereo_out.out()}, 2);
         },
         "index out of bounds: the len is 2 but the index is 2"},
        {"SpliceAt into events",
         [&] {
             // An event output stops at the output's lanes with the channels guard.
             return kernel_stop(splice(PT::F32), {p.f32_stereo.in(), p.f32_stereo.in(), index_one.in()},
                         {p.f32_events.out()}, 2);
         },
         channels_guard},
        {"SpliceAt of an event index",
         [&] {
             // An index port of events also stops with the channels guard.
             return kernel_stop(splice(PT::F32), {p.f32_stereo.in(), p.f32_stereo.in(), p.i32_events.in()},
                         {p.stereo_out.out()}, 2);
         },
         channels_guard},
        {"SpliceAt of an F32 index",
         [&] {
             // The index port must hold I32; an F32 Uniform stops with the type text.
             return kernel_stop(splice(PT::F32), {p.f32_stereo.in(), p.f32_stereo.in(), p.f32_one.in()},
                         {p.stereo_out.out()}, 2);
         },
         "expected i32, got f32"},
        {"SpliceAt of an index without frames",
         [&] {
             // A zero-frame I32 stream used as the index, run for zero frames into a zero-frame
             // output, stops with fail_empty_index's text.
             return kernel_stop(splice(PT::F32), {p.f32_stereo.in(), p.f32_stereo.in(), p.i32_mono_empty.in()},
                         {p.stereo_empty.out()}, 0);
         },
         "a uniform index holds one frame per lane"},
        {"SpliceAt of too few indices",
         [&] {
             // Three lanes need three indices; the pair runs out at lane 2 with the Uniform bounds
             // text.
             return kernel_stop(splice(PT::F32, 3), {p.f32_one.in(), p.f32_one.in(), p.i32_pair.in()},
                         {p.three_out.out()}, 2);
         },
         "index out of bounds: the len is 2 but the index is 2"},
        {"SpliceAt into a Uniform channel short of the splice point",
         [&] {
             // Splice point 3, in a run of 4 frames into a two-element Uniform output: slicing the
             // output's channel stops with the range assertion.
             return kernel_stop(splice(PT::F32), {p.f32_one.in(), p.f32_one.in(), index_three.in()},
                         {p.f32_pair.out()}, 4);
         },
         "assertion failed: start <= end && end <= self.frame_count"},
        {"SpliceAt into another type",
         [&] {
             // The splice type I32 meets an F32 output.
             return kernel_stop(splice(PT::I32), {p.i32_one.in(), p.i32_one.in(), index_one.in()},
                         {p.stereo_out.out()}, 2);
         },
         "expected i32, got f32"},
        {"SpliceAt of an event head",
         [&] {
             // An event head stops with the channels guard.
             return kernel_stop(splice(PT::F32), {p.f32_events.in(), p.f32_stereo.in(), index_one.in()},
                         {p.stereo_out.out()}, 2);
         },
         channels_guard},
        {"SpliceAt of a head of another type",
         [&] {
             // An I32 head under an F32 splice stops with the type text, the splice's type named
             // first.
             return kernel_stop(splice(PT::F32), {p.i32_one.in(), p.f32_stereo.in(), index_one.in()},
                         {p.stereo_out.out()}, 2);
         },
         "expected f32, got i32"},
        {"SpliceAt of a stereo head under three lanes",
         [&] {
             // Lane 2 of a two-channel Stream head gives the channel text; the next row reads the
             // same lane of a Uniform tail and gets the bounds text, the choice check_lane makes.
             return kernel_stop(splice(PT::F32, 3), {p.f32_stereo.in(), p.f32_one.in(), index_three.in()},
                         {p.three_out.out()}, 2);
         },
         "channel index 2 out of range for 2 channels"},
        {"SpliceAt of a two-lane Uniform tail under three lanes",
         [&] {
             // A Uniform tail of two elements, read at lane 2.
             return kernel_stop(splice(PT::F32, 3), {p.f32_one.in(), p.f32_pair.in(), index_one.in()},
                         {p.three_out.out()}, 2);
         },
         "index out of bounds: the len is 2 but the index is 2"},
    };
    for (const RoutingMessageRow& row : rows) {
        // Names the row in any failure within this iteration.
        SCOPED_TRACE(row.name);
        // Comparing optionals also fails a row whose kernel does not stop.
        EXPECT_EQ(row.stop(), std::optional<std::string>(row.expected));
    }
}

}  // namespace
}  // namespace tindra
