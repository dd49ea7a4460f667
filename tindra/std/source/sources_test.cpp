// The sources: `RandomBool` from the run's generator, and `HashFloatUniform` from seeds and keys,
// in the kernel and the fold, with a tiny arena, over its ports and its stops.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/chacha.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using PT = PrimitiveType;

// The runner's generator starts from KernelRunner::random_seed(), so a twin built from the same
// seed replays the draws the kernel should have made.
TEST(RandomBool, EachElementIsTheTopBitOfOneDraw) {
    constexpr std::uint64_t frames = 256;
    DenseData out = DenseData::output(stream_port(PT::Bool), frames);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(op::RandomBool{}), {}, {out.out()}, frames));
    support::ChaCha12Rng twin(KernelRunner::random_seed());
    std::vector<std::uint8_t> expected;
    // This is one draw per frame, keeping the top bit just as the kernel does.
    for (std::uint64_t i = 0; i < frames; ++i) expected.push_back(twin.next_u32() >> 31);
    EXPECT_EQ(out.values<bool>(), expected);
    // 256 draws and no more: both generators go on with the same word.
    EXPECT_EQ(runner.context().random->next_u32(), twin.next_u32());
}

// A zero-frame block must not advance the generator, so the runner's next word still equals the
// twin's first.
TEST(RandomBool, AnEmptyBlockDrawsNothing) {
    DenseData out = DenseData::output(stream_port(PT::Bool), 4);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(op::RandomBool{}), {}, {out.out()}, 0));
    support::ChaCha12Rng twin(KernelRunner::random_seed());
    EXPECT_EQ(runner.context().random->next_u32(), twin.next_u32());
}

TEST(RandomBool, PortsAndStops) {
    const Operator random = op::RandomBool{};
    EXPECT_EQ(operator_output_port(random, 0),
              PortType::atom(AtomType::primitive(PT::Bool), Timing::Stream));
    EXPECT_FATAL(operator_input_port(random, 0), "RandomBool has no input at index 0");
    EXPECT_FATAL(operator_output_port(random, 1), "RandomBool has no output at index 1");

    const Processor processor = processor_of(random);
    DenseData numbers = DenseData::output(stream_port(PT::F32), 2);
    const EventData events(PT::Bool, 2);
    DenseData flags = DenseData::output(stream_port(PT::Bool), 2);
    KernelRunner runner;
    // An F32 output stops on its element type before any draw.
    EXPECT_FATAL(runner.run(processor, {}, {numbers.out()}, 2), "expected bool, got f32");
    // An event output has no flat run to fill and stops here.
    EXPECT_FATAL(runner.run(processor, {}, {events.out()}, 2),
                 "typecheck-unreachable: Event has no flat mutable slice view");
    // Clearing the context's generator leads to the kernel's own stop once the output type passes.
    runner.context().random = nullptr;
    EXPECT_FATAL(runner.run(processor, {}, {flags.out()}, 2),
                 "RandomBool draws from the run's random generator, and this run has none");
}

// The expected values are worked by hand from the top 24 bits q of each hash word h (q = h >> 40,
// the word's first six hex digits): q·2⁻²⁴ in [0, 1), q·2⁻²³ − 1 in [−1, 1), and 2 − q·2⁻²² from
// 2 down to −2, each exact in f32. fin is SplitMix64's finaliser.
Operator hash_op(std::uint64_t seed, float min, float max, std::uint64_t inputs) {
    // The fields are given in the order seed, min, max, input count.
    return op::HashFloatUniform{{seed, min, max, inputs}};
}

// Runs one block and returns output 0 as floats.
std::vector<float> hash_block(const Operator& op, std::span<const DataRef> inputs,
                              std::uint64_t frames) {
    return run_operator(op, inputs, frames).values<float>();
}

// SplitMix64's finaliser maps 0 to 0, so with no inputs q = 0 and every element is −3.25 + 0
// exactly.
TEST(HashFloatUniform, SeedZeroWithoutInputsIsExactlyMin) {
    const Operator op = hash_op(0, -3.25f, 9.0f, 0);
    EXPECT_EQ(hash_block(op, {}, 3), std::vector<float>({-3.25f, -3.25f, -3.25f}));
    // With input_count 0 an empty input list folds, since there is no input to check.
    const FoldResult fold = operator_try_fold(op, {});
    ASSERT_TRUE(fold.has_value());
    EXPECT_TRUE(same_bits(fold->front(), f32s({-3.25f})));
}

TEST(HashFloatUniform, ScalarsStandForEveryFrameAndStreamsGiveEachItsOwn) {
    const std::uint64_t seed = 0x1234;
    const Operator op = hash_op(seed, 0.0f, 1.0f, 2);
    // The one-element uniform key is mixed into every frame, while the three-element stream gives
    // each frame its own key.
    const DenseData key = DenseData::uniform(i64s({-1}));
    const DenseData frames = DenseData::stream(i64s({10, 11, 12}), 1);
    const DataRef inputs[] = {key.in(), frames.in()};
    // h0 = fin(fin(0x1234) ^ (−1 as a word)) = 0xadd56057888f4592; fin(h0 ^ 10), fin(h0 ^ 11)
    // and fin(h0 ^ 12) are 0x1207bc00306e5e6b, 0x27e9ef2fdef849a3 and 0xb2ceced83ffe2264, so the
    // values are 0x1207bc·2⁻²⁴, 0x27e9ef·2⁻²⁴ and 0xb2cece·2⁻²⁴.
    const std::vector<float> expected = {0x1.207bcp-4f, 0x1.3f4f78p-3f, 0x1.659d9cp-1f};
    EXPECT_TRUE(same_bits(hash_block(op, inputs, 3), expected));
    // Folding the two keys of frame k reproduces that frame's kernel value bit for bit.
    for (std::int64_t k = 0; k < 3; ++k) {
        const FoldResult fold = operator_try_fold(op, vec_list(i64s({-1}), i64s({10 + k})));
        ASSERT_TRUE(fold.has_value());
        EXPECT_TRUE(same_bits(fold->front(), f32s({expected[k]})));
    }
    // With two scalar keys every word goes through the same mixes, so all three values match.
    const std::vector<float> scalars = hash_block(op, std::vector<DataRef>{key.in(), key.in()}, 3);
    EXPECT_EQ(scalars[0], scalars[1]);
    EXPECT_EQ(scalars[1], scalars[2]);
}

TEST(HashFloatUniform, AShortInputMixesOnlyTheWordsItCovers) {
    const Operator op = hash_op(5, -1.0f, 1.0f, 1);
    // Two elements are not a scalar, so only min(4, 2) = 2 words are mixed.
    const DenseData pair = DenseData::uniform(i64s({7, 8}));
    const DataRef inputs[] = {pair.in()};
    // fin(5) = 0xb6bf613dbebb45dc stands for the frames past the input: 0xb6bf61·2⁻²³ − 1; the
    // first two mix in 7 and 8: fin(fin(5) ^ 7) = 0xea4145bfd26d337a and fin(fin(5) ^ 8) =
    // 0x7a646a4a3339668a give 0xea4145·2⁻²³ − 1 and 0x7a646a·2⁻²³ − 1.
    const float untouched = 0x1.b5fb08p-2f;
    EXPECT_TRUE(same_bits(hash_block(op, inputs, 4),
                          {0x1.a90514p-1f, -0x1.66e58p-5f, untouched, untouched}));
}

// With min 2 and max −2 the scale is −4, so q = 0 gives 2. The value −2 is never reached, because
// q is at most 2^24 − 1.
TEST(HashFloatUniform, AReversedRange) {
    const Operator op = hash_op(99, 2.0f, -2.0f, 1);
    const DenseData key = DenseData::stream(i64s({1, 2, 3, 4}), 1);
    const DataRef inputs[] = {key.in()};
    // fin(fin(99) ^ k) for k = 1 to 4: 0x036073c7788658c8, 0x897c7390cf546574,
    // 0x43ff215c4e2c1a5a, 0xe5cffd8b434cbbba; each value is 2 − q·2⁻²².
    const std::vector<float> values = hash_block(op, inputs, 4);
    EXPECT_TRUE(
        same_bits(values, {0x1.f27e34p+0f, -0x1.2f8e6p-3f, 0x1.e006f8p-1f, -0x1.973ff4p+0f}));
    // This is the reversed half-open range: 2 is included and −2 is excluded.
    for (const float value : values) EXPECT_TRUE(value <= 2.0f && value > -2.0f);
}

// Four frames need 4 × 8 = 32 bytes, more than the 16 the runner is built with, so the run fails
// with that count.
TEST(HashFloatUniform, AnArenaThatCannotHoldTheWordsStopsTheVoice) {
    const Processor processor = processor_of(hash_op(1, 0, 1, 0));
    DenseData out = DenseData::output(stream_port(PT::F32), 4);
    KernelRunner runner(16);
    const std::expected<void, RunError> result = runner.run(processor, {}, {out.out()}, 4);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(display_text(result.error()),
              "out of memory: the run's arena cannot supply 32 bytes");
    // The failed run leaves every element at the sentinel.
    EXPECT_TRUE(same_bits(out.values<float>(), std::vector<float>(4, sentinel<float>())));
    // Two frames fit.
    DenseData two = DenseData::output(stream_port(PT::F32), 2);
    // Two frames need exactly 16 bytes and succeed on the same runner.
    EXPECT_TRUE(runner.run(processor, {}, {two.out()}, 2).has_value());
}

TEST(HashFloatUniform, Folds) {
    const Operator two = hash_op(3, 0, 1, 2);
    // The fold declines in three cases: one input where two are declared, a two-element key, and
    // an I32 key.
    EXPECT_FALSE(operator_try_fold(two, vec_list(i64s({1}))));
    EXPECT_FALSE(operator_try_fold(two, vec_list(i64s({1}), i64s({1, 2}))));
    EXPECT_FALSE(operator_try_fold(two, vec_list(i64s({1}), i32s({1}))));
    const FoldResult fold = operator_try_fold(two, vec_list(i64s({1}), i64s({2})));
    ASSERT_TRUE(fold.has_value());
    // fin(fin(fin(3) ^ 1) ^ 2) = 0x3c9f8ab392cb8872: 0x3c9f8a·2⁻²⁴.
    EXPECT_TRUE(same_bits(fold->front(), f32s({0x1.e4fc5p-3f})));
}

TEST(HashFloatUniform, PortsAndStops) {
    const Operator op = hash_op(0, 0, 1, 2);
    // Input 1 has the same port as every other input.
    EXPECT_EQ(operator_input_port(op, 1),
              (InputPortType{PortType::atom(AtomType::primitive(PT::I64), Timing::Stream),
                             std::nullopt, std::nullopt}));
    EXPECT_EQ(operator_output_port(op, 0),
              PortType::atom(AtomType::primitive(PT::F32), Timing::Stream));
    EXPECT_FATAL(operator_input_port(op, 2), "HashFloatUniform has no input at index 2");
    EXPECT_FATAL(operator_output_port(op, 1), "HashFloatUniform has no output at index 1");

    const Processor one = processor_of(hash_op(0, 0, 1, 1));
    const DenseData key = DenseData::uniform(i64s({1}));
    const DenseData number = DenseData::uniform(f32s({1}));
    EventData keys(PT::I64, 2);
    DenseData out = DenseData::output(stream_port(PT::F32), 1);
    DenseData ints = DenseData::output(stream_port(PT::I32), 1);
    const EventData events(PT::F32, 2);
    KernelRunner runner;
    // The output's element type is checked first, and an I32 output stops.
    EXPECT_FATAL(runner.run(one, {key.in()}, {ints.out()}, 1), "expected f32, got i32");
    EXPECT_FATAL(runner.run(one, {key.in()}, {events.out()}, 1),
                 "typecheck-unreachable: Event has no flat mutable slice view");
    // A key input of F32 stops on its element type.
    EXPECT_FATAL(runner.run(one, {number.in()}, {out.out()}, 1), "expected i64, got f32");
    // An event key has no piecewise view, so it stops.
    EXPECT_FATAL(runner.run(one, {keys.in()}, {out.out()}, 1),
                 "typecheck-unreachable: Piecewise is dense-only; Event has no piecewise view");
    // The loop runs to input_count, not to the number of inputs given, so with none given the
    // lookup of input 0 stops.
    EXPECT_FATAL(runner.run(one, {}, {out.out()}, 1),
                 "index out of bounds: the len is 0 but the index is 0");
}

}  // namespace
}  // namespace tindra
