/*
 * Tests declarations: clamping into a quantity, depth bounds stated or derived from the span, each
 * fatal check of `new_param_decl` with its exact message, and the synthesiser's release
 * declaration. It then checks `emit_param_value` twice over: by the variable names it binds, and
 * by compiling the emitted function and running it over sample inputs. The run's outputs are
 * compared exactly with the host model `expected_value`.
 */
#include "src/document/clip/mixer/device/param_spec.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/clip/mixer/device/device_params.hpp"
#include "src/document/data_type.hpp"
#include "src/document/testing/test_values.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/machine/testing/test_voice.hpp"

namespace kalvo::document {
namespace {

using testing::inf;
using testing::nan;

constexpr std::string_view three_options[] = {"a", "b", "c"};

Quantity choice(std::span<const std::string_view> options) {
    return Quantity{Quantity::Choice{options}};
}

// Builds a range with the default unit, scale 1 and offset 0, so only the span, log flag, starting
// depth and bound vary.
Quantity range(float min, float max, bool logarithmic = false, float starting_depth = 0.0f,
               std::optional<DepthBound> bound = std::nullopt) {
    Quantity::Range r;
    r.min = min;
    r.max = max;
    r.logarithmic = logarithmic;
    r.starting_depth = starting_depth;
    r.depth_bound = bound;
    return Quantity{r};
}

TEST(ParamDecl, ClampsToItsQuantity) {
    using V = DocumentValue;
    struct Case {
        const char* what;
        Quantity quantity;
        DocumentValue value;
        std::optional<DocumentValue> clamped;
    };
    // An empty choice list still clamps, giving index 0 for any integer, because `last` is floored
    // at 0.
    const Case cases[] = {
        {"a choice above", choice(three_options), V::integer(7), V::integer(2)},
        {"a choice below", choice(three_options), V::integer(-1), V::integer(0)},
        {"a choice takes no decimal", choice(three_options), V::decimal(1.0f), std::nullopt},
        {"a choice without options", choice({}), V::integer(5), V::integer(0)},
        {"a range above", range(0, 100), V::decimal(150.0f), V::decimal(100.0f)},
        {"a range takes no integer", range(0, 100), V::integer(50), std::nullopt},
        {"a range takes no bool", range(0, 100), V::boolean(true), std::nullopt},
        {"NaN lands on min", range(-5, 100), V::decimal(nan), V::decimal(-5.0f)},
        {"-inf lands on min", range(-5, 100), V::decimal(-inf), V::decimal(-5.0f)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clamp_to_quantity(c.quantity, c.value), c.clamped) << c.what;
    }
}

TEST(ParamDecl, DepthBoundsComeStatedOrFromTheSpan) {
    // The derived bound of a logarithmic range is its span in octaves: log2(20000) − log2(20).
    const float octaves = ::log2f(20000.0f) - ::log2f(20.0f);
    struct Case {
        const char* what;
        Quantity quantity;
        std::optional<DepthBound> bound;
    };
    // The linear span from -60 to 12 is 72 wide, giving a bound of ±72.
    const Case cases[] = {
        {"a choice has none", choice(three_options), std::nullopt},
        {"logarithmic 20 to 20000", range(20, 20000, true), DepthBound{-octaves, octaves}},
        {"linear -60 to 12", range(-60, 12), DepthBound{-72.0f, 72.0f}},
        {"a stated bound ignores the span", range(0, 1000, false, 0, DepthBound{-2.0f, 3.0f}),
         DepthBound{-2.0f, 3.0f}},
    };
    for (const Case& c : cases) {
        // The spec is built directly, without `new_param_decl`, so no check runs and the default
        // of Integer 0 matters to no case.
        EXPECT_EQ(quantity_depth_bound(ParamSpec{"p", c.quantity, DocumentValue::integer(0)}),
                  c.bound)
            << c.what;
    }
    // log2 of 1000, in f32.
    EXPECT_EQ(octaves, ::log2f(20000.0f) - ::log2f(20.0f));
}

TEST(ParamDecl, ChecksEachDeclaration) {
    const ParamSpec gain =
        new_param_decl("Gain", DocumentValue::decimal(0.0f), range(-60, 12, false, 6.0f));
    EXPECT_EQ(gain.label, "Gain");
    EXPECT_FALSE(gain.primary);
    // The stated bound, not the span, limits the starting depth.
    new_param_decl("Wide", DocumentValue::decimal(0.0f),
                   range(0, 1000, false, 2.5f, DepthBound{-3.0f, 3.0f}));
    new_param_decl("Pick", DocumentValue::integer(2), choice(three_options));

    EXPECT_FATAL(new_param_decl("Mix", DocumentValue::decimal(120.0f), range(0, 100)),
                 "param `Mix` declares the default Decimal(120.0), which it does not accept");
    // NaN clamps to `min`, 0, and NaN never compares equal anyway, so the default is refused.
    EXPECT_FATAL(new_param_decl("Mix", DocumentValue::decimal(nan), range(0, 100)),
                 "param `Mix` declares the default Decimal(NaN), which it does not accept");
    EXPECT_FATAL(new_param_decl("On", DocumentValue::boolean(true), range(0, 100)),
                 "param `On` declares the default Bool(true), which it does not accept");
    EXPECT_FATAL(new_param_decl("Pick", DocumentValue::integer(3), choice(three_options)),
                 "param `Pick` declares the default Integer(3), which it does not accept");
    // The default 100 passes the clamp first, so the failure comes from the logarithm check on a
    // `min` of 0.
    EXPECT_FATAL(new_param_decl("Cutoff", DocumentValue::decimal(100.0f), range(0, 20000, true)),
                 "param `Cutoff` takes the logarithm of its range 0..=20000, which must stay "
                 "above zero");
    // 80 lies outside the ±72 derived from the span -60 to 12.
    EXPECT_FATAL(new_param_decl("Gain", DocumentValue::decimal(0.0f), range(-60, 12, false, 80.0f)),
                 "`Gain` starts its modulation depth at 80, outside the bound -72..=72 it offers");
    EXPECT_FATAL(new_param_decl("Gain", DocumentValue::decimal(0.0f),
                                range(-60, 12, false, -0.5f, DepthBound{0.0f, 1.5f})),
                 "`Gain` starts its modulation depth at -0.5, outside the bound 0..=1.5 it offers");
    // min above max: the default clamps to max and survives, the span does not.
    EXPECT_FATAL(new_param_decl("Upside", DocumentValue::decimal(0.0f), range(100, 0)),
                 "a depth bound derives from an ordered span, not 100..=0");
}

TEST(ParamDecl, TheSynthesisersReleaseHasItsOwnDeclaration) {
    const ParamSpec release = release_param_spec();
    EXPECT_EQ(release.label, "Release");
    EXPECT_EQ(release.default_value, DocumentValue::decimal(300.0f));
    const auto& r = std::get<Quantity::Range>(release.quantity.value);
    EXPECT_EQ(r.unit, ParamUnit::Millisecond);
    EXPECT_EQ(r.min, 1.0f);
    EXPECT_EQ(r.max, 5000.0f);
    EXPECT_TRUE(r.logarithmic);
    EXPECT_EQ(r.starting_depth, 1.0f);
    EXPECT_EQ(r.depth_bound, std::nullopt);
    // No bound is stated, so `hi` is derived: log2(5000) − log2(1).
    EXPECT_EQ(quantity_depth_bound(release)->hi, ::log2f(5000.0f) - ::log2f(1.0f));
}

// The names of the function's variables, in order.
std::vector<std::string> variable_names(const tindra::HirFunction& function) {
    std::vector<std::string> names;
    for (const tindra::Variable& variable : function.variables)
        names.push_back(variable.name.value_or("?"));
    return names;
}

// The engine value as the emitted graph computes it, in f32 with the platform's logf.
float expected_value(const ParamConversion& conversion, ParamClampRange range, float x) {
    // Chosen to match the emitted clamp: each comparison is false for NaN, so NaN takes `min`,
    // then anything not below `max` takes `max`.
    float v = (x > range.min) ? x : range.min;  // NaN lands on min
    v = (v < range.max) ? v : range.max;
    float scale = conversion.scale;
    if (conversion.logarithmic) {
        // Uses logf and then 1.442695 in the same order as the emitted graph, so outputs can be
        // compared with exact equality.
        v = ::logf(v);
        scale = scale * 1.442695f;
    }
    if (conversion.offset == 0.0f && scale == 1.0f) return v;
    const float product = v * scale;
    if (conversion.offset == 0.0f) return product;
    return product + conversion.offset;
}

// Each case names a device key whose declaration picks one path of the emitter. Gain (scale 1,
// offset 0) gives the clamp alone, the distortion's mix adds a multiplication, and the
// compressor's attack adds a logarithm first. The filter's cutoff (logarithmic with an offset)
// gives all four variables.
TEST(EmitParamValue, ConvertsTheClampedValueAsTheDeclarationSays) {
    using tindra::testing::HostValue;
    struct Case {
        const char* what;
        Device device;
        const char* key;
        std::vector<std::string> names;  // after the input
        std::vector<float> inputs;
    };
    const Case cases[] = {
        {"linear: the clamped value itself",
         Device{GainDevice{}},
         "gain",
         {"p_clamped"},
         {-100.0f, -6.5f, 40.0f, nan}},
        {"percent: one multiplication under the name",
         Device{DistortionDevice{}},
         "mix",
         {"p_clamped", "p"},
         {-1.0f, 42.0f, 1000.0f, nan}},
        {"logarithmic: the logarithm scaled into octaves",
         Device{CompressorDevice{}},
         "attack",
         {"p_clamped", "p_ln", "p"},
         {0.0f, 10.0f, 500.0f, nan}},
        {"the cutoff: scaled, then offset",
         Device{FilterDevice{}},
         "cutoff",
         {"p_clamped", "p_ln", "p_scaled", "p"},
         {5.0f, 440.0f, 1e6f, nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The conversion and clamp range are taken from the real device declaration, so the test
        // follows any change to the tables.
        const ParamSpec spec = *device_param_spec(c.device, *DeviceParamId::from_text(c.key));
        const auto& r = std::get<Quantity::Range>(spec.quantity.value);
        const ParamConversion conversion{r.logarithmic, r.scale, r.offset};
        const ParamClampRange clamp_range{r.min, r.max};

        tindra::FunctionBuilder builder;
        const tindra::ValueType f32_stream = document_type_to_value_type(DataType::MonoAudio);
        const tindra::ExprId input = builder.add_input(f32_stream, "value");
        const tindra::ExprId result =
            emit_param_value(conversion, builder, input, clamp_range, "p");
        // The result reads the last variable bound.
        const auto* read = builder.exprs[result.value].get_if<tindra::expr::Var>();
        ASSERT_NE(read, nullptr);
        // The result must be a read of the last variable bound, whichever path was taken.
        EXPECT_EQ(read->var.value + 1, builder.variables.size());
        tindra::HirFunction function = std::move(builder).finish({f32_stream}, {result}, "param");
        // The input is the first variable, ahead of the names the emitter binds.
        std::vector<std::string> names = {"value"};
        names.insert(names.end(), c.names.begin(), c.names.end());
        EXPECT_EQ(variable_names(function), names);

        tindra::HirModule module;
        module.define_function(tindra::FunctionId{1}, std::move(function));
        auto compiled = tindra::testing::lower_and_compile(std::move(module), {8, 48000.0f});
        ASSERT_TRUE(compiled.has_value()) << compiled.error();
        const tindra::PipelineIndex entry = compiled->function_pipelines.at(tindra::FunctionId{1});
        tindra::testing::TestVoice voice(std::move(compiled->program), entry);
        // One frame per input value, in a one-lane stream.
        const std::uint64_t frames = c.inputs.size();
        const HostValue in = HostValue::stream(
            tindra::ElementVec::from_values<float>(std::span<const float>(c.inputs)), 1);
        HostValue out = HostValue::zero_stream(tindra::PrimitiveType::F32, 1, frames);
        const tindra::DataRef inputs[] = {in.in()};
        const tindra::DataMut outputs[] = {out.out()};
        ASSERT_TRUE(voice.run(inputs, outputs, frames).has_value());
        const std::vector<float> values = out.as<float>();
        for (std::size_t i = 0; i < frames; ++i) {
            // Exact equality holds because `expected_value` repeats the graph's operations in f32
            // and in the same order, including NaN landing on `min`.
            EXPECT_EQ(values[i], expected_value(conversion, clamp_range, c.inputs[i]))
                << "input " << c.inputs[i];
        }
    }
}

}  // namespace
}  // namespace kalvo::document
