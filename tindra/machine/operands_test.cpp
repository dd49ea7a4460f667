/*
 * Checks how operands read as views of a hand-made frame, how segment operands become counts, and
 * how `Splat`, `Load` and `Store` move values. The fixture builds one `Pipeline` with three
 * registers and one two-channel I32 constant materialised over 16 frames, plus two run parameters:
 * F32 0.25, then Unit. Each test calls `frame_of` first, because `read` and `segment` always read
 * the fixture's current frame. Stops are caught with their exact message through fatal capture.
 * Recoverable errors are compared by their debug text.
 */
#include "tindra/machine/operands.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bump_arena.hpp"
#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace tindra {
namespace {

using testing::f32s;
using testing::f64s;
using testing::i32s;
using testing::i64s;

// Every reading of a dense view, frame by frame with the channels of a frame adjacent (a Uniform
// value reads as one frame).
template <Element T>
std::vector<T> readings(const DataRef& value) {
    // Goes through the typed view, so any offsets and strides in the shape are applied by
    // `channel(c)` and not by index arithmetic here. A two-channel stream over 3 frames holding
    // 1,2 at each frame reads back as 1,2,1,2,1,2.
    const TypedDataRef<T> typed = value.typed<T>();
    if (const auto* values = typed.uniform()) return {values->begin(), values->end()};
    // Only dense values are handled: anything that is neither Uniform nor Stream has no stream
    // view to dereference.
    const StreamDataRef<T>& stream = *typed.stream();
    std::vector<T> out;
    for (std::uint64_t f = 0; f < stream.shape.frame_count; ++f) {
        for (std::uint64_t c = 0; c < stream.shape.channels; ++c) {
            out.push_back(typed.channel(c)[f]);
        }
    }
    return out;
}

// A frame of a hand-made pipeline, its inputs, registers and the run's parameters.
class OperandTest : public ::testing::Test {
protected:
    // Three registers, so `reg(3)` is out of range. The constant holds {1,2} and is materialised
    // for 16 frames of 2 channels, which sets the 16-frame bound that ConstantRefIsCutToTheFrame
    // runs into.
    OperandTest() {
        code.register_count = 3;
        code.max_stage_operands = 2;
        code.max_stage_outputs = 2;
        code.constants.push_back(
            {i32s({1, 2}), i32s({1, 2}).repeated(16), 16, static_cast<std::uint16_t>(2)});
        // Parameter 0 reads as F32 0.25. Parameter 1 is Unit and exists only to reach the Unit
        // stop. Index 2 is out of range for these two.
        params.push_back(ScalarValue::of(0.25f));
        params.push_back(ScalarValue::unit());
    }

    // Replaces any earlier frame; its input window is frames 0..frames. The inputs are held in the
    // fixture, so their lifetime is the fixture's rather than this call's.
    ActiveFrame& frame_of(std::uint64_t frames, std::vector<DataRef> inputs = {}) {
        inputs_ = std::move(inputs);
        auto made = new_call_frame({0}, code, IoInputs{inputs_, {0, frames}}, arena, std::nullopt);
        EXPECT_TRUE(made.has_value());
        frame_ = *made;
        return frame_;
    }

    std::expected<DataRef, RunError> read(const Operand& operand) {
        return read_operand(operand, frame_, params);
    }
    // The kind "offset" is what appears inside the segment error texts below.
    std::expected<std::uint64_t, RunError> segment(const Operand& operand) {
        return read_segment_operand(operand, "offset", frame_, params);
    }

    Pipeline code;
    std::vector<ScalarValue> params;
    // A 64 KiB arena (1 << 16 bytes), ample for every frame these tests build.
    support::BumpArena arena{1 << 16};

private:
    std::vector<DataRef> inputs_;
    ActiveFrame frame_;
};

// A stream constant is a zero-stride view over one backing element. With 64 frames and 2 channels
// it still has one element, yet it reads 128 values of 2.5.
TEST_F(OperandTest, StreamConstantIsOneElementRepeated) {
    // Views point into the operand, which lives as long as its program.
    const Operand constant = testing::stream_constant(ScalarValue::of(2.5f), 2);
    frame_of(64);
    const DataRef value = *read(constant);
    EXPECT_EQ(value.stream()->backing.count, 1u);
    EXPECT_EQ(value.stream()->shape, (StreamShape{0, 64, 0, 2}));
    EXPECT_EQ(readings<float>(value), std::vector<float>(128, 2.5f));

    // With no frames the backing shrinks to zero elements. A zero-channel constant also has none,
    // even over 8 frames.
    frame_of(0);
    const DataRef empty = *read(constant);
    EXPECT_EQ(empty.stream()->backing.count, 0u);
    EXPECT_EQ(empty.stream()->shape.frame_count, 0u);
    frame_of(8);
    EXPECT_EQ(read(testing::stream_constant(ScalarValue::of(1), 0))->stream()->backing.count, 0u);
}

// The 16 materialised frames are cut to the frame's 3, giving 1,2 per frame. Asking for 17 frames
// passes the materialised bound and stops instead of returning an error.
TEST_F(OperandTest, ConstantRefIsCutToTheFrame) {
    frame_of(3);
    const DataRef value = *read(testing::constant_ref(0));
    EXPECT_EQ(value.stream()->shape, (StreamShape{1, 3, 2, 2}));
    EXPECT_EQ(readings<std::int32_t>(value), (std::vector<std::int32_t>{1, 2, 1, 2, 1, 2}));
    // The bounds of the materialised frames guard a frame longer than them.
    frame_of(17);
    EXPECT_FATAL(read(testing::constant_ref(0)), "frame range 0..17 out of range for 16 frames");
}

// Input 0 is a six-sample one-channel stream and input 1 a Uniform 0.5. Each kind is read back
// through `readings`.
TEST_F(OperandTest, KindsReadAsViewsOfTheFrame) {
    const std::vector<float> samples = {1, 2, 3, 4, 5, 6};
    const DataRef stream = StreamRef{ElementSlice::of(std::span<const float>(samples)),
                                     StreamShape::interleaved(1, 6)};
    const ElementVec gain = f32s({0.5f});
    ActiveFrame& frame = frame_of(4, {stream, ElementSlice::of(gain)});
    // Moves the input window to frames 2..6 and sets a matching length of 4 (6 - 2). Input 0
    // therefore reads 3,4,5,6 and the segment length reads 4.
    frame.inputs.frames = {2, 6};
    frame.frame_count = 4;

    EXPECT_EQ(readings<float>(*read(testing::literal(f32s({1.5f, 2.5f})))),
              (std::vector<float>{1.5f, 2.5f}));
    EXPECT_EQ(readings<float>(*read(testing::input(0))), (std::vector<float>{3, 4, 5, 6}));
    EXPECT_EQ(readings<float>(*read(testing::input(1))), std::vector<float>{0.5f});
    EXPECT_EQ(readings<std::int32_t>(*read(testing::segment_length())),
              std::vector<std::int32_t>{4});
    EXPECT_EQ(readings<float>(*read(testing::parameter(0))), std::vector<float>{0.25f});

    // The last argument is exactly what `written_by` reports back. A register never written
    // reports nullopt.
    frame.write_register(2, *read(testing::input(1)), 7);
    EXPECT_EQ(frame.written_by(2), std::optional<std::uint64_t>(7));
    EXPECT_EQ(frame.written_by(1), std::nullopt);
    EXPECT_EQ(readings<float>(*read(testing::reg(2))), std::vector<float>{0.5f});

    // StreamRepeatOf: one element over every frame, whatever its source.
    const std::vector<std::pair<Operand, std::string>> repeats = [] {
        std::vector<std::pair<Operand, std::string>> list;
        list.emplace_back(testing::repeat_of(operand::Register{2}), "0.5");
        list.emplace_back(testing::repeat_of(operand::Parameter{0}), "0.25");
        list.emplace_back(testing::repeat_of(operand::PipelineInput{1}), "0.5");
        return list;
    }();
    for (const auto& [operand, text] : repeats) {
        const DataRef value = *read(operand);
        EXPECT_EQ(value.stream()->shape, (StreamShape{0, 4, 0, 1})) << text;
        EXPECT_EQ(value.stream()->backing.count, 1u) << text;
        EXPECT_EQ(display_text(*element_slice_scalar(value.stream()->backing)), text);
    }
    // A repeated segment length reads 4 at each of the 4 frames.
    EXPECT_EQ(readings<std::int32_t>(*read(testing::repeat_of(operand::SegmentLength{}))),
              std::vector<std::int32_t>(4, 4));
    // With no frames the repeat keeps no backing element.
    frame.frame_count = 0;
    EXPECT_EQ(read(testing::repeat_of(operand::Parameter{0}))->stream()->backing.count, 0u);
}

// The frame has inputs 0 and 1 only. Index 3, read directly or through a repeat, comes back as an
// error rather than a stop.
TEST_F(OperandTest, MissingInputIsTheOnlyError) {
    const ElementVec one = f32s({1});
    frame_of(4, {ElementSlice::of(one), ElementSlice::of(one)});
    for (const Operand& operand :
         testing::operands(testing::input(3), testing::repeat_of(operand::PipelineInput{3}))) {
        auto value = read(operand);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(support::debug_text(value.error()), "MissingInput(3)");
    }
}

// An empty atom event keeps the 2 lanes of its type but has no events and no capacity. A
// structured type with an I32 field and a 2-lane F32 field reads as structured events of 2 fields,
// not in column form.
TEST_F(OperandTest, EmptyEventsHoldNoEvents) {
    frame_of(4);
    const DataRef atom = *read(testing::empty_event(testing::events(PrimitiveType::F32, 2)));
    ASSERT_NE(atom.atom_events(), nullptr);
    EXPECT_EQ(atom.atom_events()->count(), 0u);
    EXPECT_EQ(atom.atom_events()->lanes, 2);
    EXPECT_EQ(atom.atom_events()->capacity, 0u);
    const Operand notes = testing::empty_event(PortType::structured(
        {AtomType::primitive(PrimitiveType::I32), AtomType::vector(PrimitiveType::F32, 2)}));
    const DataRef structured = *read(notes);
    ASSERT_NE(structured.structured_events(), nullptr);
    EXPECT_FALSE(structured.structured_events()->is_column_form());
    EXPECT_EQ(structured.structured_events()->field_count, 2u);
    // A Unit element with one lane is accepted by `empty_event_ref` itself.
    EXPECT_EQ(empty_event_ref(PrimitiveType::Unit, 1).atom_events()->count(), 0u);
}

// Register 0 holds a stream, register 1 a two-element Uniform, and register 2 is never written.
// Each case must stop with exactly its message; the repeat cases tell a stream source apart from a
// multi-element one.
TEST_F(OperandTest, DefectsStop) {
    const std::vector<float> samples(4);
    const DataRef stream = StreamRef{ElementSlice::of(std::span<const float>(samples)),
                                     StreamShape::interleaved(1, 4)};
    const ElementVec pair = f32s({1, 2});
    ActiveFrame& frame = frame_of(4, {stream, ElementSlice::of(pair)});
    frame.write_register(0, stream, 0);
    frame.write_register(1, ElementSlice::of(pair), 0);
    const std::string unit = "Unit values must be elided at compile time";
    Pipeline& pipeline = code;
    // A Unit constant at index 1 makes index 2 out of range for the two constants.
    pipeline.constants.push_back({ElementVec::unit(1), ElementVec::unit(4), 4, 1});

    const struct {
        Operand operand;
        std::string message;
    } cases[] = {
        {testing::literal(ElementVec::unit(1)), unit},
        {testing::constant_ref(1), unit},
        {testing::constant_ref(2), "index 2 out of range for length 2"},
        {testing::stream_constant(ScalarValue::unit(), 1), unit},
        {testing::parameter(1), unit},
        {testing::parameter(2), "index 2 out of range for length 2"},
        {testing::repeat_of(operand::Parameter{1}), unit},
        {testing::empty_event(testing::stream(PrimitiveType::F32)),
         "EmptyEvent atom operand must be event-timed, got Stream"},
        {testing::empty_event(testing::uniform(PrimitiveType::F32)),
         "EmptyEvent atom operand must be event-timed, got Uniform"},
        {testing::empty_event(testing::events(PrimitiveType::F32, 0)),
         "an event payload needs at least one lane"},
        {testing::empty_event(PortType::structured({AtomType::vector(PrimitiveType::I32, 0)})),
         "an event payload needs at least one lane"},
        {testing::reg(2), "register read before write; this is a compiler bug"},
        {testing::reg(3), "index 3 out of range for length 3"},
        {testing::repeat_of(operand::Register{2}),
         "register read before write; this is a compiler bug"},
        {testing::repeat_of(operand::Register{0}),
         "StreamRepeatOf must read a uniform register; this is a compiler bug"},
        {testing::repeat_of(operand::Register{1}),
         "StreamRepeatOf over a multi-channel register; this is a compiler bug"},
        {testing::repeat_of(operand::PipelineInput{0}),
         "StreamRepeatOf must read a uniform pipeline input; this is a compiler bug"},
        {testing::repeat_of(operand::PipelineInput{1}),
         "StreamRepeatOf over a multi-channel pipeline input; this is a compiler bug"},
    };
    // `fatal_message_of` gives the stop's message, so a case that did not stop compares as
    // unequal.
    for (const auto& c : cases) {
        EXPECT_EQ(support::testing::fatal_message_of([&] { (void)read(c.operand); }),
                  std::optional<std::string>(c.message));
    }
}

// The frame has 12 frames and input 0 holds an I32 of 7. Only a one-element Uniform I32 of 0 or
// more becomes a count. I64 and F32 values fail the value check, not the scalar check. Stream
// constants, constant refs, empty events and repeats fail as not scalar even with one channel. A
// missing input passes its own error through.
TEST_F(OperandTest, SegmentOperandsAreNonNegativeI32Scalars) {
    const ElementVec seven = i32s({7});
    frame_of(12, {ElementSlice::of(seven)});
    const auto not_scalar = "SegmentOperandNotScalar { kind: \"offset\" }";
    const struct {
        Operand operand;
        std::string result;
    } cases[] = {
        {testing::literal(i32s({7})), "7"},
        {testing::literal(i32s({0})), "0"},
        {testing::input(0), "7"},
        {testing::segment_length(), "12"},
        {testing::literal(i32s({-1})),
         "InvalidSegmentOperandValue { kind: \"offset\", value: I32(-1) }"},
        {testing::literal(i64s({7})),
         "InvalidSegmentOperandValue { kind: \"offset\", value: I64(7) }"},
        {testing::literal(f32s({2})),
         "InvalidSegmentOperandValue { kind: \"offset\", value: F32(2.0) }"},
        {testing::parameter(0),
         "InvalidSegmentOperandValue { kind: \"offset\", value: F32(0.25) }"},
        {testing::literal(i32s({1, 2})), not_scalar},
        {testing::stream_constant(ScalarValue::of(3), 1), not_scalar},
        {testing::constant_ref(0), not_scalar},
        {testing::empty_event(testing::events(PrimitiveType::I32)), not_scalar},
        {testing::repeat_of(operand::SegmentLength{}), not_scalar},
        {testing::input(1), "MissingInput(1)"},
    };
    for (const auto& c : cases) {
        auto count = segment(c.operand);
        // Turns a count or an error into one string, so both outcomes are checked against the same
        // column.
        EXPECT_EQ(count ? std::to_string(*count) : support::debug_text(count.error()), c.result);
    }
}

// 4 lanes of F64 take 4 * 8 = 32 bytes. The 8-byte arena cannot hold them, which is an
// `ArenaExhausted` error rather than a stop.
TEST(Splat, FillsEveryLaneWithTheScalar) {
    support::BumpArena arena(1024);
    const ElementVec half = f64s({0.5});
    const DataRef four = *machine_splat(ElementSlice::of(half), 4, arena);
    EXPECT_EQ(four.typed<double>().uniform()->size(), 4u);
    EXPECT_EQ(readings<double>(four), std::vector<double>(4, 0.5));
    // Zero lanes gives an empty value. A Unit element with no data still gives 3 lanes, as it
    // needs no storage.
    EXPECT_EQ(machine_splat(ElementSlice::of(half), 0, arena)->uniform()->count, 0u);
    EXPECT_EQ(
        machine_splat(ElementSlice{PrimitiveType::Unit, nullptr, 1}, 3, arena)->uniform()->count,
        3u);
    const ElementVec pair = f64s({1, 2});
    EXPECT_FATAL(machine_splat(ElementSlice::of(pair), 4, arena), "Splat input must be a scalar");

    support::BumpArena tiny(8);
    auto refused = machine_splat(ElementSlice::of(half), 4, tiny);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(support::debug_text(refused.error()), "ArenaExhausted { bytes: 32 }");
}

// The loaded value keeps 1,2,3 after the store, so it is a copy in the arena. The memory's data
// pointer does not change, so the store writes into its existing storage.
TEST(Memories, LoadCopiesAndStoreReplacesInPlace) {
    support::BumpArena arena(1024);
    ElementVec memory = i32s({1, 2, 3});
    const std::int32_t* storage = memory.values<std::int32_t>().data();
    const DataRef loaded = *load_memory(memory, arena);
    const ElementVec next = i32s({7, 8, 9});
    store_memory(ElementSlice::of(next), memory);
    EXPECT_EQ(readings<std::int32_t>(loaded), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(memory.values<std::int32_t>().data(), storage);
    EXPECT_EQ(readings<std::int32_t>(ElementSlice::of(memory)),
              (std::vector<std::int32_t>{7, 8, 9}));

    // Three I32 need 12 bytes and the arena has 4, so the load is refused as an error.
    support::BumpArena tiny(4);
    auto refused = load_memory(memory, tiny);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(support::debug_text(refused.error()), "ArenaExhausted { bytes: 12 }");
    ElementVec unit_memory = ElementVec::unit(2);
    EXPECT_FATAL(load_memory(unit_memory, arena), "Unit memories must be elided at compile time");
}

// Each case fails the first check it reaches, which shows the order of the checks. The F32 stream
// fails on element type before its stream rate is looked at. The I32 stream passes the type check
// and then fails on rate. Only a Uniform of the right type reaches the length check, where 2 is
// compared with 3.
TEST(Memories, StoreChecksInOrder) {
    ElementVec memory = i32s({1, 2, 3});
    ElementVec unit_memory = ElementVec::unit(1);
    const std::vector<float> floats(4);
    const std::vector<std::int32_t> ints(4);
    const DataRef f32_stream =
        StreamRef{ElementSlice::of(std::span<const float>(floats)), StreamShape::interleaved(1, 4)};
    const DataRef i32_stream = StreamRef{ElementSlice::of(std::span<const std::int32_t>(ints)),
                                         StreamShape::interleaved(1, 4)};
    testing::EventBuffer events(PrimitiveType::I32, 1, 4);
    testing::StructuredEventBuffer notes({AtomType::primitive(PrimitiveType::I32)}, 4);
    const ElementVec two = i32s({1, 2});
    const struct {
        std::function<void()> store;
        std::string message;
    } cases[] = {
        {[&] { store_memory(notes.view().into_ref(), memory); },
         "typecheck-unreachable: a structured event has no single element type"},
        {[&] { store_memory(f32_stream, memory); },
         "Store: element type mismatch — input Primitive(F32), memory Primitive(I32)"},
        {[&] {
             store_memory(ElementSlice{PrimitiveType::Unit, nullptr, 1}, unit_memory);
         },
         "Unit memories must be elided at compile time"},
        {[&] { store_memory(i32_stream, memory); },
         "Store: stream-rate input not supported for memories"},
        {[&] { store_memory(events.view().into_ref(), memory); },
         "Store: event-rate input not supported for memories"},
        {[&] { store_memory(ElementSlice::of(two), memory); },
         "equality assertion failed: uniform copy length: left 2, right 3"},
    };
    // Each store runs under fatal capture, so one case stopping does not end the loop.
    for (const auto& c : cases) {
        EXPECT_EQ(support::testing::fatal_message_of(c.store),
                  std::optional<std::string>(c.message));
    }
}

}  // namespace
}  // namespace tindra
