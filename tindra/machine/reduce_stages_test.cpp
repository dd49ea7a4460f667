// ToStream, ReduceFirst, ReduceLast, ReduceAt and FindFirst, each run in one frame whose
// registers the tests read afterwards.
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/machine/testing/frame_run.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace tindra {
namespace {

using testing::empty_event;
using testing::f32s;
using testing::f64s;
using testing::FrameRun;
using testing::HostValue;
using testing::i32s;
using testing::input;
using testing::literal;
using testing::reg;
using testing::stage_list;
using testing::value_text;
using P = PrimitiveType;

// A quiet NaN compares unequal to every value, itself included, so the FindFirst cases that use it
// either skip it in the source or match nothing.
constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();

// The value register 0 holds after `stage` ran over `frames` frames of `inputs`, or the Debug
// text of the error the frame ended with. Registers 4 onwards hold `seeded` before the run: a
// stream that does not span the frame (which no host input can be, since inputs are cut to the
// frame's frames) reaches a stage only from a defective program.
std::string result_of(Stage stage, std::uint64_t frames, std::vector<DataRef> inputs = {},
                      std::vector<DataRef> seeded = {}) {
    // Every stage under test writes register 0, and the frame runs with `frames` frames; input
    // indices past the end of `inputs` read as missing.
    FrameRun run(stage_list(std::move(stage)), frames, std::move(inputs));
    // Seeding happens after construction and before the run, at event index 0, so `reg(4)`,
    // `reg(5)` and so on read these values as they stand, frame span unchecked.
    for (std::uint64_t i = 0; i < seeded.size(); ++i) run.frame.write_register(4 + i, seeded[i], 0);
    auto ran = run.run();
    // A read failure such as a missing input returns as a value and becomes its Debug text, e.g.
    // "MissingInput(3)"; a fatal stop never gets here and is caught by `EXPECT_FATAL` instead.
    if (!ran) return support::debug_text(ran.error());
    return value_text(run.reg(0));
}

// A stream over a backing of `values`, with its own strides.
DataRef strided(const ElementVec& values, StreamShape shape) {
    // The shape is taken as given, so the stream may span a different number of elements than the
    // frame needs; the stop tests rely on that.
    return StreamRef{ElementSlice::of(values), shape};
}

// Three channels over 4 frames: C = 3 from the literal's value count, 3·4 = 12 elements, the
// literal copied whole at every frame.
TEST(ToStream, RepeatsTheValuesAtEveryFrame) {
    FrameRun three(stage_list(testing::to_stream(literal(i32s({1, 2, 3})), 0)), 4);
    ASSERT_TRUE(three.run());
    EXPECT_EQ(value_text(three.reg(0)), "Stream I32([1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3])");
    EXPECT_EQ(three.reg(0).stream()->shape, StreamShape::interleaved(3, 4));

    // With no frames the result still carries its 3 channels, over an empty backing.
    FrameRun empty(stage_list(testing::to_stream(literal(i32s({1, 2, 3})), 0)), 0);
    ASSERT_TRUE(empty.run());
    EXPECT_EQ(value_text(empty.reg(0)), "Stream I32([])");
    EXPECT_EQ(empty.reg(0).stream()->shape, StreamShape::interleaved(3, 0));

    // A one-channel zero-stride stream holds one element for its one channel.
    FrameRun repeated(stage_list(testing::copy(literal(f32s({0.5f})), 1),
                                 testing::to_stream(testing::repeat_of(operand::Register{1}), 0)),
                      3);
    // The repeated stream's backing holds one element for its one channel, so the count check
    // passes and the `fill_n` path runs.
    ASSERT_TRUE(repeated.run());
    EXPECT_EQ(value_text(repeated.reg(0)), "Stream F32([0.5, 0.5, 0.5])");
    EXPECT_EQ(repeated.reg(0).stream()->shape, StreamShape::interleaved(1, 3));

    // A one-frame stream of two channels.
    const HostValue frame = HostValue::stream(f64s({7, 8}), 2);
    // One backing element per channel (2 of 2), so the `copy_n` path writes 7, 8 once per frame: 3
    // frames give 6 values.
    EXPECT_EQ(result_of(testing::to_stream(reg(4), 0), 3, {}, {frame.in()}),
              "Stream F64([7.0, 8.0, 7.0, 8.0, 7.0, 8.0])");
    // The read fails before any channel or type check, so the error returns rather than a stop.
    EXPECT_EQ(result_of(testing::to_stream(input(2), 0), 2), "MissingInput(2)");
}

TEST(ToStream, StopsOnSourcesThatAreNotOneValuePerChannel) {
    // An event source stops at `dense_channels`, before any allocation.
    EXPECT_FATAL(result_of(testing::to_stream(empty_event(testing::events(P::F32)), 0), 4),
                 "typecheck-unreachable: channels are a Uniform/Stream concept");
    // A Unit value comes from a port or a register (reading a Unit literal stops on its own).
    const HostValue unit = HostValue::uniform(ElementVec::unit(2));
    // Inside the element visit the Unit check comes before the channel count and element count
    // checks.
    EXPECT_FATAL(result_of(testing::to_stream(input(0), 0), 4, {unit.in()}),
                 "internal error: entered unreachable code: ToStream: unsupported element type "
                 "Unit");
    // An empty F32 literal has C = 0, which passes the element type visit and then stops on the
    // channel count.
    EXPECT_FATAL(result_of(testing::to_stream(literal(f32s({})), 0), 4),
                 "ToStream needs a source of at least one channel");
    // One frame of two channels with a channel stride of 2 spans 3 elements.
    const ElementVec spread = f32s({1, 2, 3});
    // One frame of 2 channels whose backing holds 3 elements fails `elements.count != channels`.
    EXPECT_FATAL(result_of(testing::to_stream(input(0), 0), 1, {strided(spread, {2, 1, 1, 2})}),
                 "ToStream source holds 3 elements for 2 channels");
}

// Each case runs both reductions with the F64 fallback 7, whose type differs from every source so
// a fallback result is easy to tell apart.
TEST(Reductions, FirstAndLastFrames) {
    // Two channels over 5 frames: frame f holds 10·f and 10·f + 1.
    const HostValue interleaved =
        HostValue::stream(i32s({0, 1, 10, 11, 20, 21, 30, 31, 40, 41}), 2);
    // The same values with a frame stride of 3, the element between frames holding 99.
    const ElementVec spaced = i32s({0, 1, 99, 10, 11, 99, 20, 21, 99, 30, 31, 99, 40, 41});
    // Input 0 is interleaved, input 1 skips the 99s through its frame stride, input 2 has zero
    // channels, and input 3 is absent for the missing cases.
    const std::vector<DataRef> inputs = {interleaved.in(), strided(spaced, {1, 5, 3, 2}),
                                         strided(spaced, {1, 5, 3, 0})};
    const struct {
        std::string name;
        std::uint64_t frames;
        std::function<Operand()> source;
        std::string first;
        std::string last;
    } cases[] = {
        {"uniform copy", 5,
         [] {
             // A Uniform value gives each channel a single element, so its first and last frames
             // are the same value.
             return literal(f32s({1.5f, -2}));
         },
         "Uniform F32([1.5, -2.0])", "Uniform F32([1.5, -2.0])"},
        {"interleaved", 5, [] { return input(0); }, "Uniform I32([0, 1])", "Uniform I32([40, 41])"},
        {"frame stride 3", 5, [] { return input(1); }, "Uniform I32([0, 1])",
         "Uniform I32([40, 41])"},
        {"zero channels", 5, [] { return input(2); }, "Uniform I32([])", "Uniform I32([])"},
        {"no frames: the fallback", 0, [] { return input(0); }, "Uniform F64([7.0])",
         "Uniform F64([7.0])"},
        {"no frames, an event source", 0, [] { return empty_event(testing::events(P::F32)); },
         "Uniform F64([7.0])", "Uniform F64([7.0])"},
        {"no frames, a missing source", 0, [] { return input(3); }, "MissingInput(3)",
         "MissingInput(3)"},
        {"a missing source", 4, [] { return input(3); }, "MissingInput(3)", "MissingInput(3)"},
    };
    // The last frame of input 1 is frame 4, at element 4·3 = 12 for channel 0, which is 40; the
    // 99s are never read.
    for (const auto& c : cases) {
        EXPECT_EQ(
            result_of(testing::reduce_first(c.source(), literal(f64s({7})), 0), c.frames, inputs),
            c.first)
            << c.name;
        EXPECT_EQ(
            result_of(testing::reduce_last(c.source(), literal(f64s({7})), 0), c.frames, inputs),
            c.last)
            << c.name;
    }
}

// `store_fallback` writes the operand's value straight into the register, so nothing is allocated
// or copied.
TEST(Reductions, TheFallbackIsStoredUnchanged) {
    const HostValue fallback = HostValue::uniform(f32s({4, 5}));
    FrameRun run(stage_list(testing::reduce_last(literal(f32s({1})), input(0), 0)), 0,
                 {fallback.in()});
    // Measured after setup and before the run, so any arena use would show as a difference.
    const std::uint64_t used = run.arena.used();
    ASSERT_TRUE(run.run());
    // The register points at the host value's own elements.
    EXPECT_EQ(run.reg(0).uniform()->data, fallback.values().data());
    EXPECT_EQ(run.arena.used(), used);
}

TEST(Reductions, StopsOnSourcesWithoutFrames) {
    const HostValue no_frames = HostValue::stream(f32s({}), 1);
    const HostValue no_units = HostValue::uniform(ElementVec::unit(0));
    const HostValue units = HostValue::uniform(ElementVec::unit(2));
    // A one-channel stream with no frames, seeded into a frame of 4: the frame count is non-zero,
    // so the reduction runs and its channel view finds no frame.
    EXPECT_FATAL(
        result_of(testing::reduce_first(reg(4), literal(f32s({0})), 0), 4, {}, {no_frames.in()}),
        "ReduceFirst requires at least one frame");
    EXPECT_FATAL(
        result_of(testing::reduce_last(reg(4), literal(f32s({0})), 0), 4, {}, {no_frames.in()}),
        "ReduceLast requires at least one frame");
    // The event source is read without error and stops only when its channels are asked for.
    EXPECT_FATAL(
        result_of(
            testing::reduce_first(empty_event(testing::events(P::F32)), literal(f32s({0})), 0), 4),
        "typecheck-unreachable: channels are a Uniform/Stream concept");
    // The Unit stop comes even without channels.
    EXPECT_FATAL(
        result_of(testing::reduce_first(input(0), literal(f32s({0})), 0), 4, {no_units.in()}),
        "internal error: entered unreachable code: ReduceFirst: unsupported element type Unit");
    // The Unit stop also applies with two channels and to ReduceLast.
    EXPECT_FATAL(
        result_of(testing::reduce_last(input(0), literal(f32s({0})), 0), 4, {units.in()}),
        "internal error: entered unreachable code: ReduceLast: unsupported element type Unit");
}

// Every case uses the F64 fallback 9, which appears only when the frame has no frames.
TEST(ReduceAt, ReadsTheIndexedFrameClamped) {
    // One channel over 8 frames, frame f holding 10·f; two channels, the second 100 + 10·f.
    const HostValue mono = HostValue::stream(f32s({0, 10, 20, 30, 40, 50, 60, 70}), 1);
    // Channel 1 at frame 6 is element 6·2 + 1 = 13, which is 160, matching the "lanes per channel"
    // case.
    const HostValue stereo = HostValue::stream(
        f32s({0, 100, 10, 110, 20, 120, 30, 130, 40, 140, 50, 150, 60, 160, 70, 170}), 2);
    // A Stream index: channel 0 reads frame 4 and channel 1 frame 1 (at the first frame only).
    const HostValue stream_index =
        HostValue::stream(i32s({4, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 2);
    // Inputs 0–2 are the mono, stereo and stream-index values; input 3 is absent.
    const std::vector<DataRef> inputs = {mono.in(), stereo.in(), stream_index.in()};
    struct {
        std::string name;
        std::uint64_t frames;
        Operand source;
        Operand index;
        std::string result;
    } cases[] = {
        {"index 3", 8, input(0), literal(i32s({3})), "Uniform F32([30.0])"},
        {"index -5", 8, input(0), literal(i32s({-5})), "Uniform F32([0.0])"},
        {"index 1000", 8, input(0), literal(i32s({1000})), "Uniform F32([70.0])"},
        {"lanes per channel", 8, input(1), literal(i32s({2, 6})), "Uniform F32([20.0, 160.0])"},
        {"stream index", 8, input(1), input(2), "Uniform F32([40.0, 110.0])"},
        // The index is not consulted at all, so not even its type matters.
        {"uniform source", 8, literal(f32s({1, 2})), literal(f64s({1000})),
         "Uniform F32([1.0, 2.0])"},
        {"no frames", 0, empty_event(testing::events(P::F32)), empty_event(testing::events(P::F32)),
         "Uniform F64([9.0])"},
        {"no frames, a missing source", 0, input(3), literal(i32s({0})), "MissingInput(3)"},
        {"no frames, a missing index", 0, input(0), input(3), "MissingInput(3)"},
    };
    // Cases move their operands out, so each is used once and the loop binds by non-const
    // reference.
    for (auto& c : cases) {
        EXPECT_EQ(result_of(testing::reduce_at(std::move(c.source), std::move(c.index),
                                               literal(f64s({9})), 0),
                            c.frames, inputs),
                  c.result)
            << c.name;
    }
}

TEST(ReduceAt, StopsOnIndicesItCannotUse) {
    const HostValue mono = HostValue::stream(f32s({0, 10, 20, 30, 40, 50, 60, 70}), 1);
    const HostValue short_source = HostValue::stream(f32s({0, 1, 2, 3}), 1);
    const HostValue no_frames = HostValue::stream(i32s({}), 1);
    const HostValue unit = HostValue::uniform(ElementVec::unit(1));
    // Input 0 is an 8-frame source and input 1 a Unit value; registers 4 and 5 are seeded with a
    // 4-frame source and a frameless I32 index.
    const std::vector<DataRef> inputs = {mono.in(), unit.in()};
    const std::vector<DataRef> seeded = {short_source.in(), no_frames.in()};
    const auto reduce = [&](Operand source, Operand index) {
        return result_of(
            testing::reduce_at(std::move(source), std::move(index), literal(f32s({0})), 0), 8,
            inputs, seeded);
    };
    // The index is viewed as I32 whatever its type, so an F32 index stops on the type check.
    EXPECT_FATAL(reduce(input(0), literal(f32s({3}))), "expected i32, got f32");
    // The frameless index channel in a frame of 8 reaches the `clamped_index` stop.
    EXPECT_FATAL(reduce(input(0), reg(5)), "ReduceAt Value index must have a frame");
    // A source of 4 frames in a frame of 8.
    EXPECT_FATAL(reduce(reg(4), literal(i32s({6}))),
                 "ReduceAt index must be within frame range after clamping");
    // A Unit source stops inside the element visit, before any index is read.
    EXPECT_FATAL(
        reduce(input(1), literal(i32s({0}))),
        "internal error: entered unreachable code: ReduceAt: unsupported element type Unit");
    // With 8 frames the event source is not sent to the fallback, so it reaches `dense_channels`
    // and stops.
    EXPECT_FATAL(reduce(empty_event(testing::events(P::F32)), literal(i32s({0}))),
                 "typecheck-unreachable: channels are a Uniform/Stream concept");
}

TEST(FindFirst, FindsTheFirstEqualFrame) {
    const HostValue ints = HostValue::stream(i32s({3, 5, 5, 7}), 1);
    // Channel 0 is 1, NaN, 0, NaN: a NaN comparand matches none of them, and a -0 comparand first
    // matches at frame 2.
    const HostValue floats = HostValue::stream(f32s({1, nan32, 0.0f, nan32}), 1);
    const HostValue doubles = HostValue::stream(f64s({-1, 0.0}), 1);
    const HostValue no_frames = HostValue::stream(i32s({}), 2);
    const HostValue comparands = HostValue::stream(i32s({7, 3, 3, 3}), 1);
    const HostValue no_units = HostValue::uniform(ElementVec::unit(0));
    // Inputs 0–5 are listed in declaration order; input 6 is absent for the missing cases.
    const std::vector<DataRef> inputs = {ints.in(),      floats.in(),     doubles.in(),
                                         no_frames.in(), comparands.in(), no_units.in()};
    struct {
        std::string name;
        std::uint64_t frames;
        Operand source;
        Operand comparand;
        std::string result;
    } cases[] = {
        {"found", 4, input(0), literal(i32s({5})), "Uniform I32([1])"},
        {"not found", 4, input(0), literal(i32s({9})), "Uniform I32([4])"},
        {"NaN matches nothing", 4, input(1), literal(f32s({nan32})), "Uniform I32([4])"},
        {"-0 matches +0", 4, input(1), literal(f32s({-0.0f})), "Uniform I32([2])"},
        {"-0 matches +0 in f64", 2, input(2), literal(f64s({-0.0})), "Uniform I32([1])"},
        {"stream comparand at its first frame", 4, input(0), input(4), "Uniform I32([3])"},
        {"uniform source", 4, literal(i32s({5, 6})), literal(i32s({5, 7})), "Uniform I32([0, 4])"},
        {"no frames, uniform comparand", 0, input(3), literal(i32s({0, 0})), "Uniform I32([0, 0])"},
        {"no frames, uniform source", 0, literal(i32s({5})), literal(i32s({6})),
         "Uniform I32([0])"},
        // The stream comparand has no element to compare with; the result is F, that is 0.
        {"no frames, stream comparand", 0, input(3), input(3), "Uniform I32([0, 0])"},
        // No channels: neither the Unit stop nor the comparand's type check.
        {"zero channels", 4, input(5), literal(f32s({})), "Uniform I32([])"},
        {"a missing source", 4, input(6), literal(i32s({5})), "MissingInput(6)"},
        {"a missing comparand", 4, input(0), input(6), "MissingInput(6)"},
    };
    // "not found" yields the frame count, 4; for the Uniform source channel 1 also yields 4, the
    // frame count rather than its one element, and with no frames every channel yields 0.
    for (auto& c : cases) {
        EXPECT_EQ(result_of(testing::find_first(std::move(c.source), std::move(c.comparand), 0),
                            c.frames, inputs),
                  c.result)
            << c.name;
    }
}

TEST(FindFirst, StopsOnComparandsItCannotUse) {
    const HostValue ints = HostValue::stream(i32s({3, 5, 5, 7}), 1);
    const HostValue no_ints = HostValue::stream(i32s({}), 1);
    const HostValue no_floats = HostValue::stream(f32s({}), 1);
    const HostValue unit = HostValue::uniform(ElementVec::unit(1));
    // Inputs 0–3 are an I32 stream, empty I32 and F32 streams, and a Unit value; register 4 is
    // seeded with the empty I32 stream.
    const std::vector<DataRef> inputs = {ints.in(), no_ints.in(), no_floats.in(), unit.in()};
    const auto find = [&](Operand source, Operand comparand, std::uint64_t frames = 4) {
        return result_of(testing::find_first(std::move(source), std::move(comparand), 0), frames,
                         inputs, {no_ints.in()});
    };
    // The source's element type first.
    EXPECT_FATAL(find(input(0), literal(f32s({5}))), "expected i32, got f32");
    // The type check runs in a frame without frames too.
    EXPECT_FATAL(find(input(1), input(2), 0), "expected i32, got f32");
    // A frameless comparand in a frame of 4 stops, since only a frame with no frames lets an empty
    // comparand through.
    EXPECT_FATAL(find(input(0), reg(4)), "FindFirst Value comparand must have a frame");
    // The Unit source has one channel, so the visit runs and stops; a zero-channel Unit source
    // skips it.
    EXPECT_FATAL(
        find(input(3), input(3)),
        "internal error: entered unreachable code: FindFirst: unsupported element type Unit");
    // The event source is read and then stops at `dense_channels`, before the comparand is looked
    // at.
    EXPECT_FATAL(find(empty_event(testing::events(P::F32)), input(0)),
                 "typecheck-unreachable: channels are a Uniform/Stream concept");
}

}  // namespace
}  // namespace tindra
