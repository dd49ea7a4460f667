/*
 * Checks how input declarations are built and checked. It covers stored clip inputs turned into
 * declarations with ordered ranges and span-derived depth bounds, the ±2^24 integer limit,
 * non-finite decimal ends, the fixed BPM declaration and the fatal depth checks, and also how
 * document data types map to engine value types. Fatal paths are observed through EXPECT_FATAL
 * with the exact message each check gives.
 */
#include "src/document/clip/io.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "src/document/testing/test_values.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::document {
namespace {

using testing::inf;
using testing::nan;

// Builds a stored integer input. The name defaults to "Steps", which the fatal messages below
// quote; passing std::nullopt exercises the "Input" fallback label.
ClipInput integer_input(std::int32_t min, std::int32_t max, std::int32_t value,
                        std::optional<std::string> name = "Steps") {
    return ClipInput{std::move(name), "", ClipInput::Integer{min, max, value}};
}

ClipInput decimal_input(float min, float max, float value) {
    return ClipInput{"Level", "", ClipInput::Decimal{min, max, value, false}};
}

// A depth mode stated outright as lo..=hi. This is the form input_decl_from_stored gives when it
// derives ±(max − min) from a finite range.
DepthMode stated(float lo, float hi) { return DepthMode{DepthMode::Stated{DepthBound{lo, hi}}}; }

TEST(InputDecl, StoredInputsDeclareTheirRangeInOrder) {
    const InputDecl on = input_decl_from_stored(ClipInput{std::nullopt, "", ClipInput::Bool{true}});
    EXPECT_EQ(on, (InputDecl{BoolInputDecl{"Input", true}}));
    EXPECT_EQ(on.kind(), ValueKind::Bool);

    // Ends given reversed (10, −10) come out ordered. The depth bound is ±(10 − (−10)) = ±20, and
    // the starting depth stays at 0.
    const InputDecl whole = input_decl_from_stored(integer_input(10, -10, 3));
    IntegerInputDecl expected_whole;
    expected_whole.label = "Steps";
    expected_whole.min = -10;
    expected_whole.max = 10;
    expected_whole.default_value = 3;
    expected_whole.depth = stated(-20.0f, 20.0f);
    EXPECT_EQ(whole, InputDecl{expected_whole});
    EXPECT_EQ(whole.kind(), ValueKind::Integer);
    EXPECT_EQ(input_decl_from_stored(integer_input(0, 1, 0, std::nullopt)).label(), "Input");

    // Decimals behave the same way: 1.5 and 0.5 become min 0.5 and max 1.5, and the span 1.0 gives
    // the stated bound −1..=1.
    const InputDecl decimal = input_decl_from_stored(decimal_input(1.5f, 0.5f, 1.0f));
    DecimalInputDecl expected_decimal;
    expected_decimal.label = "Level";
    expected_decimal.min = 0.5f;
    expected_decimal.max = 1.5f;
    expected_decimal.default_value = 1.0f;
    expected_decimal.depth = stated(-1.0f, 1.0f);
    EXPECT_EQ(decimal, InputDecl{expected_decimal});
    EXPECT_EQ(decimal.kind(), ValueKind::Decimal);
}

TEST(InputDecl, IntegersStayWithinTwoToThe24) {
    const std::int32_t limit = 16'777'216;
    // Ends exactly at ±2^24 are accepted. The span 2^25 = 33554432 becomes the stated bound, and a
    // float holds it exactly.
    EXPECT_EQ(std::get<IntegerInputDecl>(
                  input_decl_from_stored(integer_input(-limit, limit, limit)).value)
                  .depth,
              stated(-33554432.0f, 33554432.0f));
    // One past the limit in the default, in the min and in the max each stops the program. The
    // message names the value, e.g. 16777216 + 5 = 16777221 for the max.
    EXPECT_FATAL(input_decl_from_stored(integer_input(0, 1, limit + 1)),
                 "input `Steps` declares 16777217, beyond the ±16777216 an integer holds exactly "
                 "at runtime");
    EXPECT_FATAL(input_decl_from_stored(integer_input(-limit - 1, 1, 0)),
                 "input `Steps` declares -16777217, beyond the ±16777216 an integer holds exactly "
                 "at runtime");
    EXPECT_FATAL(input_decl_from_stored(integer_input(0, limit + 5, 0)),
                 "input `Steps` declares 16777221, beyond the ±16777216 an integer holds exactly "
                 "at runtime");
}

TEST(InputDecl, NonFiniteDecimalEndsKeepTheirValuesWithoutADepthBound) {
    struct Case {
        const char* what;
        float min, max;
    };
    // −3e38 and 3e38 are each finite, but their span 6e38 overflows the float range to infinity,
    // so this case loses its bound through the span alone.
    const Case cases[] = {
        {"both ends +inf", inf, inf},
        {"a NaN end", nan, 1.0f},
        {"a span past the largest float", -3e38f, 3e38f},
    };
    for (const Case& c : cases) {
        const InputDecl decl = input_decl_from_stored(decimal_input(c.min, c.max, 0.25f));
        const auto& decimal = std::get<DecimalInputDecl>(decl.value);
        // A NaN never equals itself, so the ends are compared by their bits instead of with ==.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*decimal.min), std::bit_cast<std::uint32_t>(c.min))
            << c.what;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(*decimal.max), std::bit_cast<std::uint32_t>(c.max))
            << c.what;
        EXPECT_EQ(decimal.default_value, 0.25f) << c.what;
        EXPECT_EQ(decimal.starting_depth, 0.0f) << c.what;
        // Without a finite span the depth mode stays None, and input_depth_bound then reports no
        // bound.
        EXPECT_EQ(decimal.depth, DepthMode{}) << c.what;
        EXPECT_EQ(input_depth_bound(decimal), std::nullopt) << c.what;
    }
}

// The bound comes from the span: 999 − 20 = 979, giving ±979, and the starting depth 30 lies
// inside it. The pair is checked only as carried data.
TEST(InputDecl, TheBpmDeclaration) {
    const InputDecl bpm = bpm_input_decl();
    const auto& decl = std::get<DecimalInputDecl>(bpm.value);
    EXPECT_EQ(decl.label, "BPM");
    EXPECT_EQ(decl.min, 20.0f);
    EXPECT_EQ(decl.max, 999.0f);
    EXPECT_EQ(decl.default_value, 120.0f);
    EXPECT_EQ(decl.starting_depth, 30.0f);
    EXPECT_EQ(decl.depth, DepthMode{DepthMode::FromSpan{}});
    EXPECT_EQ(decl.pair, (std::array<float, 2>{1.0f, 2.0f}));
    EXPECT_EQ(input_depth_bound(decl), (DepthBound{-979.0f, 979.0f}));
}

TEST(InputDecl, DepthChecksStopOnBrokenDeclarations) {
    IntegerInputDecl count;
    count.label = "Count";
    count.min = 0;
    count.default_value = 2;
    // A stated bound needs no range.
    const IntegerInputDecl within = check_integer_input_decl(modulated_within(
        [&] {
            IntegerInputDecl d = count;
            d.starting_depth = 1.0f;
            return d;
        }(),
        -32.0f, 32.0f));
    // The stated −32..=32 passes the check with starting depth 1, even though count declares only
    // a min.
    EXPECT_EQ(input_depth_bound(within), (DepthBound{-32.0f, 32.0f}));

    IntegerInputDecl unranged;
    unranged.label = "Free";
    EXPECT_FATAL(derive_depth_from_span(unranged, 0.0f),
                 "input `Free` derives its modulation depth bound from a range it has not declared "
                 "yet; call `with_range` first, or `modulated_within` to state the bound outright");
    // One end lost after the bound was set to derive from the span.
    IntegerInputDecl lost = derive_depth_from_span(with_range(unranged, 0, 4), 1.0f);
    lost.max.reset();
    EXPECT_FATAL(check_integer_input_decl(lost),
                 "input `Free` derives its modulation depth bound from a span it no longer "
                 "declares; use `modulated_within` to state the bound outright");
    // The range 0..4 derives the bound ±4. A starting depth of 5 therefore stops in the check, not
    // in derive_depth_from_span.
    EXPECT_FATAL(check_integer_input_decl(derive_depth_from_span(with_range(unranged, 0, 4), 5.0f)),
                 "`Free` starts its modulation depth at 5, outside the bound -4..=4 it offers");

    DecimalInputDecl level;
    level.label = "Level";
    level.min = nan;
    level.max = 1.0f;
    // NaN has no order against 1, so the derived bound is refused as not coming from an ordered
    // span.
    EXPECT_FATAL(check_decimal_input_decl(derive_depth_from_span(level, 0.0f)),
                 "a depth bound derives from an ordered span, not NaN..=1");
    DecimalInputDecl gain;
    gain.label = "Gain";
    // Decimal ends are ordered too: 2.0 and −1.5 give min −1.5.
    EXPECT_EQ(with_range(gain, 2.0f, -1.5f).min, -1.5f);
}

// Mono audio is one f32 stream lane and stereo a two-lane f32 vector stream. Notes are an event
// tuple of i32, i64, f32 and f32.
TEST(DataTypes, MapToTheirValueTypes) {
    using tindra::AtomType;
    using tindra::PrimitiveType;
    using tindra::TypeTree;
    EXPECT_EQ(document_type_to_value_type(DataType::MonoAudio),
              (tindra::ValueType{TypeTree::leaf(AtomType::primitive(PrimitiveType::F32)),
                                 tindra::Timing::Stream}));
    EXPECT_EQ(document_type_to_value_type(DataType::StereoAudio),
              (tindra::ValueType{TypeTree::leaf(AtomType::vector(PrimitiveType::F32, 2)),
                                 tindra::Timing::Stream}));
    EXPECT_EQ(document_type_to_value_type(DataType::Notes),
              (tindra::ValueType{
                  TypeTree::tuple({TypeTree::leaf(AtomType::primitive(PrimitiveType::I32)),
                                   TypeTree::leaf(AtomType::primitive(PrimitiveType::I64)),
                                   TypeTree::leaf(AtomType::primitive(PrimitiveType::F32)),
                                   TypeTree::leaf(AtomType::primitive(PrimitiveType::F32))}),
                  tindra::Timing::Event}));
}

}  // namespace
}  // namespace kalvo::document
