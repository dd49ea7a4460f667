// Generated modules built plain and optimised and run side by side on the machine, block after
// block: seeded random modules (see testing/random_modules.hpp) and the benchmark's clip modules.
// With both permissions off the outputs must be bit for bit equal and the events equal, over
// inputs that include NaNs of both signs and with a payload, ±0.0, ±inf and the extremes. With
// both permissions on, over finite inputs and finite literals, they must be equal once the sign
// of a zero is ignored. Programs are compiled for blocks of at most 4 frames and run with blocks
// of 3, 4 and 7 frames. A failure names the seed and prints both modules.
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/data_type/testing/element_limits.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/lower/testing/clip_modules.hpp"
#include "tindra/lower/testing/random_modules.hpp"

namespace tindra {
namespace {

using namespace testing;
using enum PrimitiveType;
using testing::i32_max;
using testing::i32_min;
using testing::inf;
using testing::nan;

constexpr std::uint64_t differential_max_block = 4;
constexpr std::uint64_t differential_block_sizes[] = {3, 4, 7};

constexpr float big = std::numeric_limits<float>::max();
constexpr float tiny = std::numeric_limits<float>::denorm_min();

// The values inputs are drawn from: with the permissions off everything the kernels must keep
// exactly, with them on only finite values of moderate size.
// The NaNs: the positive default one, the negative one x86 gives for an invalid operation, and
// one with a payload.
const std::vector<float> special_f32s{nan,  -0.0f, 0.0f, inf,   -inf,
                                      big,  -big,  tiny, -2.5f, 1.0f,
                                      std::bit_cast<float>(0xffc00000u),
                                      std::bit_cast<float>(0x7fc12345u)};
const std::vector<float> finite_f32s{-0.0f, 0.0f, 1.0f, -2.5f, 0.125f, 1000.0f, -7.0f, 3.0f};
const std::vector<std::int32_t> special_i32s{i32_min, -1, 0, 1, 2, 3, i32_max};
const std::vector<std::int32_t> finite_i32s{-7, 0, 1, 2, 3};

// The host's values for one block: each Uniform input is the next value of its list (cycling),
// and a Stream input takes consecutive values, one per frame.
class InputDraw {
public:
    InputDraw(const std::vector<float>& f32s, const std::vector<std::int32_t>& i32s)
        : f32s_(f32s), i32s_(i32s) {}

    HostValue f32() { return HostValue::uniform(ElementVec::from_values({next_f32()})); }
    HostValue i32() {
        return HostValue::uniform(ElementVec::from_values({i32s_[i32_++ % i32s_.size()]}));
    }
    HostValue i64(std::int64_t value) { return HostValue::uniform(ElementVec::from_values({value})); }
    HostValue f32_stream(std::uint64_t frames) {
        std::vector<float> samples;
        for (std::uint64_t f = 0; f < frames; ++f) samples.push_back(next_f32());
        return HostValue::stream(ElementVec::from_values(std::span<const float>(samples)), 1);
    }

private:
    float next_f32() { return f32s_[f32_++ % f32s_.size()]; }

    const std::vector<float>& f32s_;
    const std::vector<std::int32_t>& i32s_;
    std::uint64_t f32_ = 0;
    std::uint64_t i32_ = 0;
};

struct Permissions {
    const char* name;
    BuildOptions build;
    bool finite;
    ValueText compare;
};
const Permissions both_off{"both permissions off", {.optimize = true}, false, ValueText::Exact};
const Permissions both_on{"both permissions on",
                          {.optimize = true, .allow_nan_unsafe = true, .allow_signed_zero_unsafe = true},
                          true,
                          ValueText::ZeroSignIgnored};

// Runs `module`'s function `entry` plain and optimised for rounds of blocks of every size, with
// inputs from `inputs` (given a draw and the block's frames); stops at the first difference.
// Lowering type-checks every function, so a generator's slip shows there.
template <typename Inputs>
void run_differential(HirModule module, FunctionId entry, const Permissions& permissions,
                      const std::vector<OutputSpec>& outputs, Inputs inputs) {
    LowerResult<MirModule> lowered = lower_module(std::move(module));
    ASSERT_TRUE(lowered.has_value()) << support::debug_text(lowered.error());
    DifferentialVoices voices(*lowered, entry, {differential_max_block, 48000.0f},
                              permissions.build);
    ASSERT_EQ(voices.error(), "") << voices.dumps();
    InputDraw draw(permissions.finite ? finite_f32s : special_f32s,
                   permissions.finite ? finite_i32s : special_i32s);
    for (int round = 0; round < 4; ++round) {
        for (const std::uint64_t frames : differential_block_sizes) {
            const std::vector<HostValue> values = inputs(draw, frames);
            const auto [plain, optimised] = voices.run(values, outputs, frames, permissions.compare);
            ASSERT_EQ(plain.error, "") << voices.dumps();
            ASSERT_EQ(optimised.error, "") << voices.dumps();
            ASSERT_EQ(optimised.outputs, plain.outputs)
                << "outputs differ in round " << round << " over " << frames << " frames\n"
                << voices.dumps();
            ASSERT_EQ(optimised.events, plain.events)
                << "events differ in round " << round << " over " << frames << " frames\n"
                << voices.dumps();
        }
    }
}

TEST(OptimizeDifferential, RandomModulesGiveThePlainOutputsAndEvents) {
    const std::vector<OutputSpec> outputs{{F32, 1, true}, {F32}, {I32}};
    const auto inputs = [](InputDraw& draw, std::uint64_t frames) {
        std::vector<HostValue> values;
        values.push_back(draw.f32());
        values.push_back(draw.f32());
        values.push_back(draw.i32());
        values.push_back(draw.f32_stream(frames));
        return values;
    };
    for (const Permissions& permissions : {both_off, both_on}) {
        for (std::uint64_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(::testing::Message() << permissions.name << ", seed " << seed);
            // Function 1 is the random module's entry.
            run_differential(random_module(seed, {.finite = permissions.finite}), FunctionId{1},
                             permissions, outputs, inputs);
        }
    }
}

TEST(OptimizeDifferential, ClipModulesGiveThePlainOutputsAndEvents) {
    const std::vector<OutputSpec> outputs{{F32, 1, true}, {I32}};
    const auto inputs = [](InputDraw& draw, std::uint64_t) {
        std::vector<HostValue> values;
        values.push_back(draw.f32());  // body_dist
        values.push_back(draw.i64(11));
        values.push_back(draw.i64(12));
        values.push_back(draw.f32());  // tempo
        values.push_back(draw.f32());  // gain
        values.push_back(draw.i32());  // mode
        return values;
    };
    for (const Permissions& permissions : {both_off, both_on}) {
        for (const std::uint64_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << permissions.name << ", seed " << seed);
            // Function 2 calls the other two.
            run_differential(clip_module(3, seed), FunctionId{2}, permissions, outputs, inputs);
        }
    }
}

}  // namespace
}  // namespace tindra
