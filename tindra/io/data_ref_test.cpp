/*
 * Exercises the type-erased read and write views, DataRef and DataMut, over uniform, stream and
 * event data. The tests cover timing, element-type and shape queries, turning write views into
 * read views, sealing unsorted event buffers, frame slicing, whole-view copies, scalar fill and
 * access, piecewise and typed views, and per-port queries. Each failure path is pinned to its
 * exact fatal message, either through EXPECT_FATAL or through table cases run by stops. Event data
 * comes from the testing EventBuffer and StructuredEventBuffer. The last test wraps a mix of these
 * calls in an AllocationScope to show that none of them allocates.
 */
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/io/testing/event_buffers.hpp"

namespace tindra {
namespace {

using testing::EventBuffer;
using testing::StructuredEventBuffer;
using Offsets = std::vector<std::uint32_t>;
using testing::f32;
using testing::f32x2;
using testing::i32;

// Several tests expect this message whenever an atom or structured event view is asked for
// channels, including the typed and mutable channel accessors.
constexpr const char* channels_guard =
    "typecheck-unreachable: channels are a Uniform/Stream concept";
// This is the message expected when a structured event view, whose fields can differ in type, is
// asked for one element type.
constexpr const char* single_type_guard =
    "typecheck-unreachable: a structured event has no single element type";

// Runs `action` and gives its fatal message, or none.
std::optional<std::string> stops(const std::function<void()>& action) {
    // Table cases compare this result with an expected message. An action that returns normally
    // gives no value, so that case fails its comparison instead of aborting the test.
    return support::testing::fatal_message_of(action);
}

// Both event kinds report Event timing, but only the atom form has one element type. A uniform
// slice counts each of its elements as a channel, so four floats give four channels, while an
// interleaved stream reports its declared two.
TEST(WholeViews, ElementTypesAndTimings) {
    // The second argument is the lane count and the third the capacity; the FieldTypes and
    // AsRefNeedsSortedAtomEvents tests read these back.
    const EventBuffer i64_events(PrimitiveType::I64, 1, 4);
    const StructuredEventBuffer notes({i32, f32}, 4);
    const DataRef atom = i64_events.view().as_ref();
    // The structured buffer is read through into_ref because as_ref on a structured view is fatal,
    // as AsRefNeedsSortedAtomEvents shows.
    const DataRef structured = notes.view().into_ref();
    EXPECT_EQ(atom.timing(), Timing::Event);
    EXPECT_EQ(structured.timing(), Timing::Event);
    EXPECT_EQ(data_ref_element_type(atom), AtomType::primitive(PrimitiveType::I64));
    EXPECT_EQ(data_mut_element_type(i64_events.view()), AtomType::primitive(PrimitiveType::I64));
    EXPECT_FATAL(data_ref_element_type(structured), single_type_guard);
    EXPECT_FATAL(data_mut_element_type(notes.view()), single_type_guard);
    EXPECT_EQ(DataMut(i64_events.view()).timing(), Timing::Event);
    EXPECT_EQ(DataMut(notes.view()).timing(), Timing::Event);

    std::array<float, 4> values{};
    const DataRef uniform = ElementSlice::of(std::span<const float>(values));
    EXPECT_EQ(uniform.timing(), Timing::Uniform);
    EXPECT_EQ(data_ref_element_type(uniform), f32);
    const DataMut stream =
        StreamMut{ElementSliceMut::of(std::span<float>(values)), StreamShape::interleaved(2, 2)};
    EXPECT_EQ(stream.timing(), Timing::Stream);
    EXPECT_EQ(data_mut_element_type(stream), f32);
    EXPECT_EQ(data_mut_channel_count(stream), 2u);
    // For uniform data, the channel count is the element count: 4 here.
    EXPECT_EQ(data_mut_channel_count(ElementSliceMut::of(std::span<float>(values))), 4u);
    EXPECT_FATAL(data_mut_channel_count(i64_events.view()), channels_guard);
    EXPECT_FATAL(data_mut_channel_count(notes.view()), channels_guard);
}

// Each view is paired with the shape data_ref_shape must report. For events, the last two
// EventShape members follow the buffer: lane count 2 with capacity 8 for the atom buffer, and
// field count 3 with capacity 5 for the structured one.
TEST(WholeViews, Shapes) {
    std::array<float, 6> values{};
    const EventBuffer pairs(PrimitiveType::F32, 2, 8);
    const StructuredEventBuffer notes({i32, f32x2, f32}, 5);
    const std::array<AtomType, 2> types{i32, f32};
    // The members read here as channel stride, frame count, frame stride and channel count, which
    // the StreamCopy results bear out. So 3 frames of 2 channels at frame stride 2 span 2·2 + 1 +
    // 1 = 6 elements.
    const StreamShape shape{1, 3, 2, 2};
    // of_types builds a structured form from types alone, with no rows; its shape takes the arity
    // from the two types and the capacity from the last argument.
    const std::pair<DataRef, DataShape> cases[] = {
        {ElementSlice::of(std::span<const float>(values).first(3)), UniformShape{3}},
        {StreamRef{ElementSlice::of(std::span<const float>(values)), shape}, shape},
        {pairs.view().as_ref(), EventShape{false, 2, 8}},
        {notes.view().into_ref(), EventShape{true, 3, 5}},
        {StructuredEventRef::of_types(types, 0, 16), EventShape{true, 2, 16}},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(data_ref_shape(value), expected);
}

// as_ref only reads an atom buffer that is already sorted by frame, while into_ref sorts it first.
// After sealing, as_ref succeeds again.
TEST(WholeViews, AsRefNeedsSortedAtomEvents) {
    const EventBuffer buffer(PrimitiveType::I32, 1, 4);
    const DataMut events = buffer.view();
    const TypedEventDataMut<std::int32_t> typed = buffer.typed<std::int32_t>();
    typed.push(2, 20);
    typed.push(5, 50);
    const DataRef in_order = events.as_ref();
    ASSERT_NE(in_order.atom_events(), nullptr);
    EXPECT_EQ(in_order.atom_events()->count(), 2u);
    EXPECT_EQ(in_order.atom_events()->payload.count, 2u);
    // Frames 3..9 hold only the event at frame 5, so one of the two events is seen.
    EXPECT_EQ(events.as_ref_slice_frames(3, 9).atom_events()->count(), 1u);

    // A push at frame 1, after the one at frame 5, leaves the buffer unsorted.
    typed.push(1, 10);
    const char* unsorted = "as_ref requires sorted state; use into_ref to seal an unsorted buffer";
    EXPECT_FATAL(events.as_ref(), unsorted);
    EXPECT_FATAL(events.as_ref_slice_frames(0, 9), unsorted);
    const DataRef sealed = events.into_ref();
    // Sealing moved the new event at frame 1 ahead of those at 2 and 5.
    EXPECT_EQ(buffer.offsets(), (Offsets{1, 2, 5}));
    EXPECT_EQ(sealed.atom_events()->count(), 3u);
    EXPECT_EQ(events.as_ref().atom_events()->count(), 3u);

    // The read view takes its base from the window and its capacity as u32.
    const DataRef windowed = events.slice_frames(2, 10).into_ref();
    // Window frames 0..1 are absolute frame 2, so the nested slice below finds the one event
    // pushed there. The event at frame 1 lies before the window.
    EXPECT_EQ(windowed.atom_events()->base, 2u);
    EXPECT_EQ(windowed.atom_events()->capacity, 4u);
    EXPECT_EQ(windowed.slice_frames(0, 1).atom_events()->count(), 1u);

    const StructuredEventBuffer notes({i32, f32}, 4);
    // Structured events have no borrowing read form: both the whole view and the sliced read must
    // go through into_ref.
    EXPECT_FATAL(DataMut(notes.view()).as_ref(),
                 "structured-event as_ref needs an owned ref; use into_ref");
    EXPECT_FATAL(DataMut(notes.view()).as_ref_slice_frames(0, 1),
                 "structured-event slice_frames needs an owned ref; use into_ref");
}

// Converting dense write views keeps the same pointer, count and shape, so reads see the same
// memory the write view targets.
TEST(WholeViews, IntoRefOfDenseDataIsTheSameSlice) {
    std::array<float, 4> values{};
    const DataMut uniform = ElementSliceMut::of(std::span<float>(values));
    const DataRef ref = uniform.into_ref();
    ASSERT_NE(ref.uniform(), nullptr);
    EXPECT_EQ(ref.uniform()->data, values.data());
    EXPECT_EQ(ref.uniform()->count, 4u);
    const DataMut stream =
        StreamMut{ElementSliceMut::of(std::span<float>(values)), StreamShape::interleaved(2, 2)};
    EXPECT_EQ(stream.into_ref().stream()->shape, StreamShape::interleaved(2, 2));
    EXPECT_EQ(stream.as_ref().stream()->backing.count, 4u);
    stream.seal_events();  // nothing for dense data
}

// seal_events sorts rows by frame and moves each row's payload with its frame. The bool values end
// up false, true to match offsets 1, 3, and the structured column follows offsets 0, 4 the same
// way.
TEST(WholeViews, SealEventsDispatches) {
    const EventBuffer atom(PrimitiveType::Bool, 1, 4);
    atom.typed<bool>().push(3, true);
    atom.typed<bool>().push(1, false);
    DataMut(atom.view()).seal_events();
    EXPECT_EQ(atom.offsets(), (Offsets{1, 3}));
    EXPECT_EQ(atom.values<bool>(), (std::vector<bool>{false, true}));

    const StructuredEventBuffer notes({i32}, 4);
    notes.view().push(std::uint32_t{4}, std::array{ScalarValue::of(4)});
    notes.view().push(std::uint32_t{0}, std::array{ScalarValue::of(0)});
    DataMut(notes.view()).seal_events();
    EXPECT_EQ(notes.offsets(), (Offsets{0, 4}));
    EXPECT_EQ(notes.column<std::int32_t>(0), (std::vector<std::int32_t>{0, 4}));
}

// Frames given to a write slice are relative to its window. The push at 1 in window 8..16 lands at
// absolute frame 9. Slicing 9..12 of an 8-frame window clamps to an empty window starting at 8 + 9
// = 17 instead of failing.
TEST(WholeViews, EventSlicesThroughWholeViews) {
    const EventBuffer buffer(PrimitiveType::F32, 1, 4);
    const DataMut events = buffer.view();
    const DataMut segment = events.slice_frames(8, 16);
    segment.atom_events()->push(1, ScalarValue::of(1.0f));
    EXPECT_EQ(buffer.offsets(), Offsets{9});
    const DataMut past = segment.slice_frames(9, 12);
    EXPECT_EQ(past.atom_events()->envelope.window_len, 0u);
    EXPECT_EQ(past.atom_events()->envelope.window_start, 17u);

    const StructuredEventBuffer notes({i32}, 4);
    const DataMut structured = DataMut(notes.view()).slice_frames(4, 6);
    EXPECT_EQ(structured.structured_events()->envelope.window_start, 4u);
    EXPECT_EQ(structured.structured_events()->envelope.window_len, 2u);
    // Window 4..6 puts this row at absolute frame 5, which the read slices 5..6 and 0..5 then find
    // or miss.
    structured.structured_events()->push(1, std::array{ScalarValue::of(7)});
    const DataRef sealed = DataMut(notes.view()).into_ref();
    EXPECT_EQ(sealed.slice_frames(5, 6).structured_events()->row_count, 1u);
    EXPECT_EQ(sealed.slice_frames(0, 5).structured_events()->row_count, 0u);
    // A reversed range on the sealed read view is fatal. The bounds in the message, 1..0 over
    // length 1, match the number of rows before frame 6 and before frame 2.
    EXPECT_FATAL(sealed.slice_frames(6, 2), "range 1..0 out of range for length 1");
}

// compose_from copies dense data and appends event data, each only when timing, event kind and
// element type agree. The table checks the exact message for each kind of mismatch.
TEST(WholeViews, ComposeFrom) {
    std::array<float, 3> src{1, 2, 3};
    std::array<float, 3> dst{};
    const DataRef uniform_src = ElementSlice::of(std::span<const float>(src));
    const DataRef stream_src =
        StreamRef{ElementSlice::of(std::span<const float>(src)), StreamShape::interleaved(1, 3)};
    const DataMut uniform_dst = ElementSliceMut::of(std::span<float>(dst));
    compose_from(uniform_dst, uniform_src);
    EXPECT_EQ(dst, src);
    dst.fill(0);
    compose_from(
        StreamMut{ElementSliceMut::of(std::span<float>(dst)), StreamShape::interleaved(1, 3)},
        stream_src);
    EXPECT_EQ(dst, src);

    const EventBuffer from(PrimitiveType::F32, 1, 4);
    const EventBuffer to(PrimitiveType::F32, 1, 4);
    from.typed<float>().push(1, 0.5f);
    // Event composition appends the source's events to the destination, here the one value 0.5.
    compose_from(to.view(), from.view().into_ref());
    EXPECT_EQ(to.values<float>(), std::vector<float>{0.5f});

    const StructuredEventBuffer notes_from({i32}, 4);
    const StructuredEventBuffer notes_to({i32}, 4);
    notes_from.view().push(2, std::array{ScalarValue::of(5)});
    compose_from(notes_to.view(), notes_from.view().into_ref());
    EXPECT_EQ(notes_to.column<std::int32_t>(0), std::vector<std::int32_t>{5});

    const std::array<std::int32_t, 3> ints{};
    // The structured/atom mismatch is reported by extend_from, both when reached through
    // compose_from and when called directly in either direction.
    const struct {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { compose_from(uniform_dst, stream_src); },
         "compose_from timing mismatch: dst Uniform, src Stream"},
        {[&] { compose_from(to.view(), uniform_src); },
         "compose_from timing mismatch: dst Event, src Uniform"},
        {[&] { compose_from(to.view(), notes_from.view().into_ref()); },
         "extend_from: structured/atom event mismatch"},
        {[&] { extend_from(notes_to.view(), from.view().into_ref()); },
         "extend_from: structured/atom event mismatch"},
        {[&] { compose_from(uniform_dst, ElementSlice::of(std::span<const std::int32_t>(ints))); },
         "copy_from element type mismatch: dst f32, src i32"},
        {[&] {
             // Three source elements into a two-element destination fail. The message puts the
             // source length 3 on the left and the destination length 2 on the right.
             element_slice_copy_from(ElementSliceMut::of(std::span<float>(dst).first(2)),
                                     uniform_src.uniform()->subslice(0, 3));
         },
         "equality assertion failed: uniform copy length: left 3, right 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(stops(c.action), c.message);

    // Unit slices copy nothing after the length test.
    element_slice_copy_from({PrimitiveType::Unit, nullptr, 2}, {PrimitiveType::Unit, nullptr, 2});
}

// A stream over a vector of float, any layout.
struct DataRefStream {
    // mut and ref rebuild their views from the vector on each call. A view taken earlier points
    // into the vector's storage and no longer holds once the vector reallocates.
    std::vector<float> values;
    StreamShape shape;
    StreamMut mut() { return {ElementSliceMut::of(std::span<float>(values)), shape}; }
    StreamRef ref() const { return {ElementSlice::of(std::span<const float>(values)), shape}; }
};

// copy_from handles differing channel counts, zero-stride sources, equal layouts and mismatched
// strides. It copies only the channels and frames both sides have.
TEST(StreamCopy, Paths) {
    // Two channels into three: the third stays untouched.
    DataRefStream stereo{{1, 2, 3, 4}, StreamShape::interleaved(2, 2)};
    DataRefStream three{std::vector<float>(6, -1.0f), StreamShape::interleaved(3, 2)};
    copy_from(three.mut(), stereo.ref());
    // The stereo frames 1,2 and 3,4 fill channels 0 and 1 of each three-channel frame. The -1 at
    // indices 2 and 5 show channel 2 was not written.
    EXPECT_EQ(three.values, (std::vector<float>{1, 2, -1, 3, 4, -1}));

    // A one-element source with zero strides is broadcast.
    DataRefStream held{{7}, {0, 2, 0, 2}};
    DataRefStream dst{std::vector<float>(4, 0.0f), StreamShape::interleaved(2, 2)};
    copy_from(dst.mut(), held.ref());
    EXPECT_EQ(dst.values, (std::vector<float>{7, 7, 7, 7}));
    // ... into a destination with a gap, channel by channel.
    DataRefStream gapped{std::vector<float>(5, 0.0f), {3, 2, 1, 2}};
    copy_from(gapped.mut(), held.ref());
    EXPECT_EQ(gapped.values, (std::vector<float>{7, 7, 0, 7, 7}));

    // Equal layouts: one piece.
    DataRefStream same{std::vector<float>(4, 0.0f), StreamShape::interleaved(2, 2)};
    copy_from(same.mut(), stereo.ref());
    EXPECT_EQ(same.values, stereo.values);

    // Mismatched strides: channel-major into interleaved, frame by frame.
    DataRefStream major{{1, 2, 3, 10, 20, 30}, {3, 3, 1, 2}};
    DataRefStream interleaved{std::vector<float>(6, 0.0f), StreamShape::interleaved(2, 3)};
    copy_from(interleaved.mut(), major.ref());
    EXPECT_EQ(interleaved.values, (std::vector<float>{1, 10, 2, 20, 3, 30}));
    // ... and back, contiguous runs per channel, over the shorter frame count.
    DataRefStream short_major{std::vector<float>(4, 0.0f), {2, 2, 1, 2}};
    copy_from(short_major.mut(), interleaved.ref());
    EXPECT_EQ(short_major.values, (std::vector<float>{1, 2, 10, 20}));

    // A source channel past its backing.
    DataRefStream short_source{{1, 2, 3}, StreamShape::interleaved(2, 2)};
    // The source shape needs 4 elements but has only 3, so reading channel 1's last frame runs
    // past the backing.
    DataRefStream target{std::vector<float>(6, 0.0f), {1, 2, 3, 2}};
    EXPECT_FATAL(copy_from(target.mut(), short_source.ref()),
                 "channel extends past the end of its backing");
    // The element types are checked too: an i32 source cannot be copied into the f32 destination.
    std::array<std::int32_t, 4> ints{};
    EXPECT_FATAL(
        copy_from(dst.mut(), StreamRef{ElementSlice::of(std::span<const std::int32_t>(ints)),
                                       StreamShape::interleaved(2, 2)}),
        "copy_from element type mismatch: dst f32, src i32");
}

// fill_from_scalar writes one value into every element of one-channel dense data. A Unit slice
// with null data and count 2 is accepted without touching memory.
TEST(ScalarFill, OneChannelStreamsAndUniformValues) {
    DataRefStream mono{std::vector<float>(3, 0.0f), StreamShape::interleaved(1, 3)};
    fill_from_scalar(mono.mut(), ScalarValue::of(2.5f));
    EXPECT_EQ(mono.values, (std::vector<float>{2.5f, 2.5f, 2.5f}));
    std::array<std::int32_t, 3> uniform{};
    fill_from_scalar(ElementSliceMut::of(std::span<std::int32_t>(uniform)), ScalarValue::of(4));
    EXPECT_EQ(uniform, (std::array<std::int32_t, 3>{4, 4, 4}));
    // A Unit fill goes through without a fatal even though the slice has no storage.
    fill_from_scalar(ElementSliceMut{PrimitiveType::Unit, nullptr, 2}, ScalarValue::unit());

    DataRefStream stereo{std::vector<float>(4, 0.0f), StreamShape::interleaved(2, 2)};
    const EventBuffer events(PrimitiveType::F32, 1, 4);
    const StructuredEventBuffer notes({f32}, 4);
    const char* event_guard = "typecheck-unreachable: Event has no scalar-fill semantics";
    const struct {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { fill_from_scalar(stereo.mut(), ScalarValue::of(1.0f)); },
         "compose_from channel mismatch: a scalar cannot fill a 2-channel stream; the compiler "
         "routes these edges through `to_stream`"},
        {[&] { fill_from_scalar(mono.mut(), ScalarValue::of(1)); },
         "fill element type mismatch: expected f32, got i32"},
        {[&] { fill_from_scalar(events.view(), ScalarValue::of(1.0f)); }, event_guard},
        {[&] { fill_from_scalar(events.view(), ScalarValue::of(1.0)); },
         "fill element type mismatch: expected f32, got f64"},
        {[&] { fill_from_scalar(notes.view(), ScalarValue::of(1.0f)); }, event_guard},
    };
    for (const auto& c : cases) EXPECT_EQ(stops(c.action), c.message);
    // The failed two-channel fill wrote nothing; the stereo buffer is still all zeros.
    EXPECT_EQ(stereo.values, std::vector<float>(4, 0.0f));
}

// scalar reads are allowed only for uniform data of exactly one element. A one-frame mono stream
// and event data fail as not scalars, while uniform data with more elements fails with the
// single-channel message.
TEST(ScalarAccess, OneChannelUniformValuesOnly) {
    std::array<float, 2> values{3.5f, 4.5f};
    const DataRef one = ElementSlice::of(std::span<const float>(values).first(1));
    EXPECT_EQ(one.scalar(), ScalarValue::of(3.5f));
    EXPECT_EQ(DataRef(ElementSlice{PrimitiveType::Unit, nullptr, 1}).scalar(), ScalarValue::unit());
    const DataMut one_mut = ElementSliceMut::of(std::span<float>(values).first(1));
    // scalar_mut gives a slice over the same storage, so writes through it change values[0].
    EXPECT_EQ(one_mut.scalar_mut().data, values.data());
    EXPECT_EQ(one_mut.into_scalar().count, 1u);

    const DataRef two = ElementSlice::of(std::span<const float>(values));
    const DataMut two_mut = ElementSliceMut::of(std::span<float>(values));
    const DataRef mono_stream = StreamRef{one.uniform()->subslice(0, 1), {1, 1, 1, 1}};
    const DataMut mono_stream_mut =
        StreamMut{ElementSliceMut::of(std::span<float>(values).first(1)), {1, 1, 1, 1}};
    const EventBuffer events(PrimitiveType::F32, 1, 1);
    const struct {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { (void)mono_stream.scalar(); }, "DataRef is not a scalar"},
        {[&] { (void)DataRef(events.view().as_ref()).scalar(); }, "DataRef is not a scalar"},
        {[&] { (void)two.scalar(); },
         "scalar() requires single-channel data; dispatch on shape with as_piecewise, or read one "
         "channel with channel()"},
        {[&] { (void)mono_stream_mut.scalar_mut(); }, "DataMut is not a scalar"},
        {[&] { (void)DataMut(events.view()).scalar_mut(); }, "DataMut is not a scalar"},
        {[&] { (void)two_mut.scalar_mut(); },
         "scalar_mut() requires single-channel data; dispatch on shape with as_piecewise_mut, or "
         "write one channel with channel_mut()"},
        {[&] { (void)mono_stream_mut.into_scalar(); }, "DataMut is not a scalar"},
        {[&] { (void)two_mut.into_scalar(); },
         "into_scalar() requires single-channel data; dispatch on shape with into_piecewise_mut, "
         "or write one channel with into_channel()"},
    };
    for (const auto& c : cases) EXPECT_EQ(stops(c.action), c.message);

    // element_slice_scalar reports anything but one element as no value, including an empty slice,
    // instead of failing.
    EXPECT_EQ(element_slice_scalar(*two.uniform()), std::nullopt);
    EXPECT_EQ(element_slice_scalar({PrimitiveType::F32, nullptr, 0}), std::nullopt);
}

// as_piecewise gives a single value when the data reads one element everywhere, and a span of the
// backing otherwise. The zero-stride stream below covers 8 frames and 2 channels with its one
// element.
TEST(Piecewise, OneElementOrTheBacking) {
    std::array<float, 3> values{1, 2, 3};
    const DataRef one =
        StreamRef{ElementSlice::of(std::span<const float>(values).first(1)), {0, 8, 0, 2}};
    EXPECT_EQ(std::get<float>(one.as_piecewise<float>()), 1.0f);
    const DataRef several = ElementSlice::of(std::span<const float>(values));
    EXPECT_EQ(std::get<std::span<const float>>(several.as_piecewise<float>()).size(), 3u);
    const DataMut one_mut = ElementSliceMut::of(std::span<float>(values).first(1));
    EXPECT_EQ(std::get<float*>(one_mut.as_piecewise_mut<float>()), values.data());
    const DataMut several_mut =
        StreamMut{ElementSliceMut::of(std::span<float>(values)), StreamShape::interleaved(1, 3)};
    EXPECT_EQ(std::get<std::span<float>>(several_mut.into_piecewise_mut<float>()).data(),
              values.data());

    const EventBuffer events(PrimitiveType::F32, 1, 1);
    const char* guard =
        "typecheck-unreachable: Piecewise is dense-only; Event has no piecewise view";
    EXPECT_FATAL(DataRef(events.view().as_ref()).as_piecewise<float>(), guard);
    EXPECT_FATAL(DataMut(events.view()).as_piecewise_mut<float>(), guard);
    // The requested type is checked against the data; asking f32 data for double fails.
    EXPECT_FATAL(several.as_piecewise<double>(), "expected f64, got f32");
    EXPECT_FATAL(several_mut.as_piecewise_mut<std::int32_t>(), "expected i32, got f32");
}

// An atom event has one field, whose type is a vector of its lanes, or the bare primitive for one
// lane. The arity stays 1 whatever the lane count, so field 1 of a four-lane buffer is out of
// range.
TEST(FieldTypes, OfWriteViews) {
    const EventBuffer quad(PrimitiveType::F32, 4, 2);
    const EventBuffer mono(PrimitiveType::I32, 1, 2);
    const StructuredEventBuffer notes({i32, f32x2}, 2);
    EXPECT_EQ(data_mut_field_type(quad.view(), 0), AtomType::vector(PrimitiveType::F32, 4));
    EXPECT_EQ(data_mut_field_type(mono.view(), 0), i32);
    EXPECT_EQ(data_mut_field_type(notes.view(), 1), f32x2);
    EXPECT_FATAL(data_mut_field_type(quad.view(), 1),
                 "field 1 out of range for an event of arity 1");
    EXPECT_FATAL(data_mut_field_type(notes.view(), 2),
                 "field 2 out of range for an event of arity 2");
    std::array<float, 2> values{};
    EXPECT_FATAL(data_mut_field_type(ElementSliceMut::of(std::span<float>(values)), 0),
                 "typecheck-unreachable: an event field is an event concept");
}

// Port queries return no value for an index past the port list. For an index in range, they stop
// with a fatal message when the port's timing or kind does not support the question.
TEST(PortQueries, Table) {
    std::array<float, 4> values{};
    const EventBuffer quad(PrimitiveType::F32, 4, 2);
    const StructuredEventBuffer notes({i32, f32x2}, 2);
    const std::array<AtomType, 3> types{i32, f32, AtomType::vector(PrimitiveType::I64, 1)};
    const std::vector<DataRef> inputs{
        ElementSlice::of(std::span<const float>(values)),
        StreamRef{ElementSlice::of(std::span<const float>(values)), StreamShape::interleaved(2, 2)},
        quad.view().as_ref(),
        notes.view().into_ref(),
        StructuredEventRef::of_types(types, 0, 8),
    };
    const std::vector<DataMut> outputs{
        ElementSliceMut::of(std::span<float>(values)),
        quad.view(),
        notes.view(),
    };
    // Past the end: none, not a failure.
    EXPECT_EQ(input_arity(inputs, 5), std::nullopt);
    EXPECT_EQ(input_element_type(inputs, 5), std::nullopt);
    EXPECT_EQ(input_channels(inputs, 5), std::nullopt);
    EXPECT_EQ(input_field_lanes(inputs, 5, 0), std::nullopt);
    EXPECT_EQ(input_field_type(inputs, 5, 0), std::nullopt);
    EXPECT_EQ(output_arity(outputs, 3), std::nullopt);
    EXPECT_EQ(output_element_type(outputs, 3), std::nullopt);
    EXPECT_EQ(output_channels(outputs, 3), std::nullopt);
    EXPECT_EQ(output_field_lanes(outputs, 3, 0), std::nullopt);

    EXPECT_EQ(input_channels(inputs, 0), 4u);
    EXPECT_EQ(input_channels(inputs, 1), 2u);
    EXPECT_EQ(input_element_type(inputs, 2), f32);
    EXPECT_EQ(input_arity(inputs, 2), 1u);
    EXPECT_EQ(input_arity(inputs, 3), 2u);
    EXPECT_EQ(input_arity(inputs, 4), 3u);  // a type form: its number of field types
    EXPECT_EQ(input_field_lanes(inputs, 2, 0), 4u);
    EXPECT_EQ(input_field_type(inputs, 2, 0), AtomType::vector(PrimitiveType::F32, 4));
    EXPECT_EQ(input_field_lanes(inputs, 3, 1), 2u);
    EXPECT_EQ(input_field_type(inputs, 3, 1), f32x2);
    // The field declared at types[2] as a one-lane I64 vector comes back equal to the I64
    // primitive.
    EXPECT_EQ(input_field_type(inputs, 4, 2), AtomType::primitive(PrimitiveType::I64));
    EXPECT_EQ(output_channels(outputs, 0), 4u);
    EXPECT_EQ(output_element_type(outputs, 1), f32);
    EXPECT_EQ(output_arity(outputs, 1), 1u);
    EXPECT_EQ(output_arity(outputs, 2), 2u);
    EXPECT_EQ(output_field_lanes(outputs, 1, 0), 4u);
    EXPECT_EQ(output_field_lanes(outputs, 2, 1), 2u);

    const struct {
        std::function<void()> action;
        const char* message;
    } cases[] = {
        {[&] { input_element_type(inputs, 3); }, single_type_guard},
        {[&] { output_element_type(outputs, 2); }, single_type_guard},
        {[&] { input_channels(inputs, 2); }, channels_guard},
        {[&] { output_channels(outputs, 2); }, channels_guard},
        {[&] { input_arity(inputs, 0); }, "typecheck-unreachable: arity is an event concept"},
        {[&] { output_arity(outputs, 0); }, "typecheck-unreachable: arity is an event concept"},
        {[&] { input_field_lanes(inputs, 1, 0); },
         "typecheck-unreachable: lanes are an event concept"},
        {[&] { output_field_lanes(outputs, 0, 0); },
         "typecheck-unreachable: lanes are an event concept"},
        {[&] { input_field_type(inputs, 0, 0); },
         "typecheck-unreachable: an event field is an event concept"},
        {[&] { input_field_lanes(inputs, 2, 1); }, "field 1 out of range for an event of arity 1"},
        {[&] { input_field_type(inputs, 2, 1); }, "field 1 out of range for an event of arity 1"},
        {[&] { input_field_type(inputs, 4, 3); }, "field 3 out of range for an event of arity 3"},
        {[&] { output_field_lanes(outputs, 1, 1); },
         "field 1 out of range for an event of arity 1"},
        {[&] { output_field_lanes(outputs, 2, 2); },
         "field 2 out of range for an event of arity 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(stops(c.action), c.message);
}

// A typed read of atom events gives an event view. Channel-based access on it is fatal, and so is
// a typed view whose type differs from the buffer's or whose buffer is structured.
TEST(EventGuards, ChannelsFlatSlicesAndTypedViews) {
    const EventBuffer floats(PrimitiveType::F32, 1, 2);
    const EventBuffer ints(PrimitiveType::I32, 1, 2);
    const StructuredEventBuffer notes({f32}, 2);
    const TypedDataRef<float> typed = DataRef(floats.view().as_ref()).typed<float>();
    ASSERT_NE(typed.event(), nullptr);
    EXPECT_FATAL(typed.channel(0), channels_guard);
    EXPECT_FATAL(typed.iter_channels(), channels_guard);
    EXPECT_FATAL(typed.last_values(), channels_guard);
    EXPECT_FATAL(DataMut(floats.view()).typed<float>().into_channel(), channels_guard);
    EXPECT_FATAL(DataRef(ints.view().as_ref()).typed<float>(), "expected f32, got i32");
    EXPECT_FATAL(DataMut(ints.view()).typed<float>(), "expected f32, got i32");
    EXPECT_FATAL(DataRef(notes.view().into_ref()).typed<float>(), single_type_guard);
    EXPECT_FATAL(DataMut(notes.view()).typed<float>(), single_type_guard);
    // The timing guard comes first, whatever the element type.
    const char* flat = "typecheck-unreachable: Event has no flat mutable slice view";
    for (const DataMut& events :
         {DataMut(floats.view()), DataMut(ints.view()), DataMut(notes.view())}) {
        EXPECT_FATAL(events.channel_mut<float>(0), channels_guard);
        EXPECT_FATAL(events.iter_channels_mut<float>(), channels_guard);
        EXPECT_FATAL(events.flat_slice<float>(), flat);
    }
    // The typed event case writes through the buffer.
    DataMut(floats.view()).typed<float>().event()->push(1, 2.0f);
    EXPECT_EQ(floats.values<float>(), std::vector<float>{2.0f});
}

// Appends, seals, slices, conversions and copies on the render thread: none allocates.
TEST(WholeViews, NoOperationAllocates) {
    // All buffers and arrays are built before the scope opens, so their own allocations are not
    // counted.
    const EventBuffer atoms(PrimitiveType::F32, 3, 64);
    const EventBuffer mapped(PrimitiveType::I32, 3, 64);
    const StructuredEventBuffer notes({AtomType::primitive(PrimitiveType::I64), f32x2}, 64);
    const StructuredEventBuffer copies({AtomType::primitive(PrimitiveType::I64), f32x2}, 64);
    std::array<float, 8> stream_values{};
    std::array<float, 8> stream_copy{};
    std::array<float, 2> uniform_values{};
    const std::array<float, 3> row{1, 2, 3};
    const std::array<std::int64_t, 1> key{9};
    const std::array<float, 2> pair{0.5f, 0.25f};
    const std::array<ElementSlice, 2> note_row{ElementSlice::of(std::span<const std::int64_t>(key)),
                                               ElementSlice::of(std::span<const float>(pair))};
    // Allocations are counted from here to the check of none below.
    support::testing::AllocationScope scope;

    const DataMut atom_out = atoms.view();
    const DataMut window = atom_out.slice_frames(4, 60);
    // Offsets (i·7) mod 50 arrive out of order and stay under 50, inside the 56-frame window
    // 4..60, so all 40 rows land and into_ref must sort them.
    for (std::uint32_t i = 0; i < 40; ++i) {
        window.atom_events()->push_lanes((i * 7) % 50,
                                         ElementSlice::of(std::span<const float>(row)));
        notes.view().push_row((i * 5) % 30, note_row);
    }
    const DataRef sealed = window.into_ref();
    const DataRef part = sealed.slice_frames(2, 30);
    TypedEventDataMut<std::int32_t>::of(mapped.view())
        .extend_mapped(TypedEventDataRef<float>::of(*part.atom_events()),
                       [](float v) { return static_cast<std::int32_t>(v); });
    const DataRef note_ref = DataMut(notes.view()).into_ref();
    // This appends the structured rows in frames 3..20 of the sealed notes to the second buffer,
    // which must then hold at least one row.
    compose_from(copies.view(), note_ref.slice_frames(3, 20));
    (void)note_ref.structured_events()->field<float>(1);
    // This appends the buffer's own sealed events back into it. The test expects the length to end
    // at the capacity of 64, not 40 + 40 = 80.
    compose_from(DataMut(atoms.view()), sealed);
    // The appended events come after rows at later frames, so a seal is needed before the sorted
    // check below.
    DataMut(atoms.view()).seal_events();
    const DataMut stream = StreamMut{ElementSliceMut::of(std::span<float>(stream_values)),
                                     StreamShape::interleaved(2, 4)};
    fill_from_scalar(ElementSliceMut::of(std::span<float>(uniform_values)), ScalarValue::of(1.0f));
    // This is an interleaved source into a channel-major destination, the path that copies frame
    // by frame.
    copy_from(*DataMut(StreamMut{ElementSliceMut::of(std::span<float>(stream_copy)), {4, 4, 1, 2}})
                   .stream(),
              *stream.as_ref().stream());
    // The stream is composed from a read slice of all four of its own frames.
    compose_from(stream, stream.as_ref_slice_frames(0, 4));
    (void)data_ref_shape(note_ref);
    (void)input_field_type(std::span<const DataRef>(&note_ref, 1), 0, 1);

    EXPECT_TRUE(scope.none());
    EXPECT_EQ(atoms.len(), 64u);
    EXPECT_TRUE(atoms.sorted());
    EXPECT_GT(copies.len(), 0u);
}

}  // namespace
}  // namespace tindra
