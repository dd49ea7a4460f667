// The Cast stage: the element cast table run through the stage, shapes and strides kept, events
// rebased and converted, and the stops for pairs without a conversion.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_cast_cases.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/machine/testing/frame_run.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace tindra {
namespace {

using support::debug_text;
using testing::bools;
using testing::elements_of;
using testing::f32s;
using testing::FrameRun;
using testing::HostValue;
using testing::i32s;
using testing::input;
using testing::stage_list;
using testing::value_text;
using P = PrimitiveType;

constexpr float nan32 = std::numeric_limits<float>::quiet_NaN();

// A frame of `frames` frames that casts register 1 to `to` into register 0, register 1 holding
// `source` as it is (a pipeline input would be cut to the frame's frames).
struct CastRun : FrameRun {
    CastRun(DataRef source, PrimitiveType to, std::uint64_t frames)
        : FrameRun(stage_list(testing::cast(testing::reg(1), 0, AtomType::primitive(to))), frames) {
        frame.write_register(1, source, 0);
    }
};

// Every pair of the element cast table converts through the stage exactly as the element vectors
// convert, as a Uniform value and as a one-channel stream of one frame per element.
TEST(CastStage, ConvertsAsTheElementVectorsDo) {
    for (const testing::CastCase& c : testing::element_cast_cases()) {
        if (!c.expected) continue;
        const std::string name = debug_text(c.input) + " to " + debug_text(c.target);
        const HostValue uniform = HostValue::uniform(element_vec_clone(c.input));
        const HostValue stream = HostValue::stream(element_vec_clone(c.input), 1);
        for (const DataRef& source : {uniform.in(), stream.in()}) {
            CastRun run(source, c.target, c.input.length());
            ASSERT_TRUE(run.run()) << name;
            EXPECT_EQ(run.reg(0).timing(), source.timing()) << name;
            EXPECT_TRUE(element_vec_eq(elements_of(run.reg(0)), *c.expected))
                << name << ": " << debug_text(elements_of(run.reg(0)));
        }
    }
}

TEST(CastStage, StopsOnPairsWithoutAConversion) {
    const HostValue floats = HostValue::uniform(f32s({1}));
    const HostValue ints = HostValue::uniform(i32s({1}));
    const HostValue flags = HostValue::uniform(bools({true}));
    const HostValue units = HostValue::uniform(ElementVec::unit(1));
    const struct {
        DataRef source;
        PrimitiveType to;
        std::string pair;
    } cases[] = {
        {floats.in(), P::Bool, "(F32, Bool)"},
        {ints.in(), P::Bool, "(I32, Bool)"},
        {flags.in(), P::Unit, "(Bool, Unit)"},
        {units.in(), P::F32, "(Unit, F32)"},
    };
    for (const auto& c : cases) {
        EXPECT_FATAL(
            CastRun(c.source, c.to, 1).run(),
            "internal error: entered unreachable code: Cast: unsupported (from, to) pair " +
                c.pair);
    }
    // A structured event stops before its pair is looked at.
    const testing::StructuredEventBuffer structured({AtomType::primitive(P::F32)}, 2);
    EXPECT_FATAL(CastRun(DataMut(structured.view()).into_ref(), P::Bool, 1).run(),
                 "typecheck-unreachable: a structured event has no single element type");

    FrameRun missing(stage_list(testing::cast(input(1), 0, AtomType::primitive(P::F64))), 1);
    auto run = missing.run();
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(debug_text(run.error()), "MissingInput(1)");
}

TEST(CastStage, StreamsKeepTheirShape) {
    // Two channels interleaved over 3 frames.
    const HostValue flags = HostValue::stream(bools({true, false, false, true, true, true}), 2);
    CastRun interleaved(flags.in(), P::F64, 3);
    ASSERT_TRUE(interleaved.run());
    EXPECT_EQ(interleaved.reg(0).stream()->shape, StreamShape::interleaved(2, 3));
    EXPECT_EQ(debug_text(elements_of(interleaved.reg(0))), "F64([1.0, 0.0, 0.0, 1.0, 1.0, 1.0])");

    // Frame stride 4 over 3 frames spans 10 elements; the two between frames convert too.
    const ElementVec spaced = f32s({0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f});
    const StreamShape shape{1, 3, 4, 2};
    CastRun strided(StreamRef{ElementSlice::of(spaced), shape}, P::I32, 3);
    ASSERT_TRUE(strided.run());
    EXPECT_EQ(strided.reg(0).stream()->shape, shape);
    EXPECT_EQ(debug_text(elements_of(strided.reg(0))), "I32([0, 1, 2, 3, 4, 5, 6, 7, 8, 9])");

    // A repeated scalar is one stored element and stays so.
    FrameRun repeated(stage_list(testing::copy(testing::literal(f32s({-2.5f})), 1),
                                 testing::cast(testing::repeat_of(operand::Register{1}), 0,
                                               AtomType::primitive(P::I64))),
                      5);
    ASSERT_TRUE(repeated.run());
    const StreamRef& result = *repeated.reg(0).stream();
    EXPECT_EQ(result.shape.frame_stride, 0u);
    EXPECT_EQ(result.shape.frame_count, 5u);
    EXPECT_EQ(debug_text(elements_of(repeated.reg(0))), "I64([-2])");
}

TEST(CastStage, EventsKeepTheirFramesAndCapacity) {
    const ElementVec two_lanes = f32s({1.5f, -2.5f, 3e9f, nan32});
    const std::uint32_t rebased[] = {103, 110};
    // Relative frames 4294967294, 4294967295 (outside the result's window) and 0.
    const ElementVec wrapping = f32s({1, 2, 3});
    const std::uint32_t wrapped[] = {98, 99, 100};
    const std::uint32_t units_at[] = {5, 7};
    const struct {
        std::string name;
        EventDataRef source;
        PrimitiveType to;
        std::string result;
    } cases[] = {
        {"two lanes", EventDataRef::from_parts(ElementSlice::of(two_lanes), rebased, 2, 100, 5),
         P::I32, "Event I32([1, -2, 2147483647, 0]) at [3, 10] of 5"},
        {"wrapping frames",
         EventDataRef::from_parts(ElementSlice::of(wrapping), wrapped, 1, 100, 3), P::F64,
         "Event F64([3.0, 1.0]) at [0, 4294967294] of 3"},
        {"empty", EventDataRef::from_parts({P::F32, nullptr, 0}, {}, 1, 0, 4), P::I64,
         "Event I64([]) at [] of 4"},
        {"unit frames", EventDataRef::from_parts({P::Unit, nullptr, 2}, units_at, 1, 0, 2), P::Unit,
         "Event Unit(2) at [5, 7] of 2"},
    };
    for (const auto& c : cases) {
        CastRun run(c.source, c.to, 8);
        ASSERT_TRUE(run.run()) << c.name;
        EXPECT_EQ(value_text(run.reg(0)), c.result) << c.name;
        EXPECT_EQ(run.reg(0).atom_events()->lanes, c.source.lanes) << c.name;
    }
}

}  // namespace
}  // namespace tindra
