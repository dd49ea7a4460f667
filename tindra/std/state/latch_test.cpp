// `Latch`: scripts of blocks over one state (value, initial, frames, resets), the state's
// signature, its stops, its ports and its fold.
#include "tindra/std/state/latch.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hash.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_limits.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using PT = PrimitiveType;
using testing::nan;

// One step of a script, run over the script's shared state.
struct Block {
    // When set, the state is reset before this block runs.
    bool reset_first;
    std::uint64_t frames;
    ElementVec value;  // a Stream of `frames` frames with `stream_input`, else a Uniform
    ElementVec initial;
    // Compared bit for bit with the output backing, so −0.0 and +0.0 count as different.
    ElementVec expected;
    // The has_value the state must show after this block.
    bool has_value;
};

struct Script {
    const char* name;
    LatchFields fields;
    std::vector<Block> blocks;
};

// The reset flag comes last and defaults to false, so most blocks leave it out.
Block block(std::uint64_t frames, ElementVec value, ElementVec initial, ElementVec expected,
            bool has_value, bool reset_first = false) {
    return {reset_first,         frames,   std::move(value), std::move(initial),
            std::move(expected), has_value};
}

// Runs the blocks of `script` in order over one state.
void run_script(const Script& script) {
    SCOPED_TRACE(script.name);
    const Operator op = op::Latch{script.fields};
    const Processor processor = processor_of(op);
    // One state for all blocks, so later blocks see what earlier blocks latched.
    const std::unique_ptr<OperatorState> state = operator_new_state(processor);
    const LatchState* latch = state_as<LatchState>(state.get());
    ASSERT_NE(latch, nullptr);
    // Absent lanes fall back to 1, matching the fold and the signature.
    const std::uint16_t lanes = script.fields.lanes.value_or(1);
    KernelRunner runner;
    for (std::size_t b = 0; b < script.blocks.size(); ++b) {
        SCOPED_TRACE(b);
        const Block& blk = script.blocks[b];
        if (blk.reset_first) state->reset();
        // The value is packed as a Stream of lanes channels only when stream_input is set;
        // otherwise it is one Uniform.
        const DenseData value = script.fields.stream_input
                                    ? DenseData::stream(element_vec_clone(blk.value), lanes)
                                    : DenseData::uniform(element_vec_clone(blk.value));
        // The initial is always built but is passed as input 1 only for a Stream latch.
        const DenseData initial = DenseData::uniform(element_vec_clone(blk.initial));
        // The output has blk.frames frames; a Uniform output still holds its lanes when frames is
        // 0, as the empty-block expectations show.
        DenseData out = DenseData::output(operator_output_port(op, 0).as_atom(), blk.frames);
        std::vector<DataRef> inputs = {value.in()};
        if (script.fields.stream_input) inputs.push_back(initial.in());
        const DataMut outputs[] = {out.out()};
        ASSERT_TRUE(runner.run(processor, inputs, outputs, blk.frames, state.get()));
        EXPECT_TRUE(same_bits(out.backing(), blk.expected));
        EXPECT_EQ(latch->has_value, blk.has_value);
    }
}

TEST(Latch, Scripts) {
    const std::optional<std::uint16_t> absent;
    std::vector<Script> scripts;
    {
        std::vector<Block> b;
        // Latches 3.5; the next block's 7.0 is ignored until the reset in the third block lets 7.0
        // latch.
        b.push_back(block(4, f32s({3.5f}), f32s({}), f32s({3.5f}), true));
        b.push_back(block(4, f32s({7.0f}), f32s({}), f32s({3.5f}), true));
        b.push_back(block(4, f32s({7.0f}), f32s({}), f32s({7.0f}), true, true));
        scripts.push_back(
            {"a Uniform value, then a reset", {absent, false, PT::F32}, std::move(b)});
    }
    {
        std::vector<Block> b;
        // An empty first block shows initial 9 without latching. Two frames of {4, 5} then latch
        // frame 0, 4, which the one-frame block keeps. After a reset, empty blocks show each
        // block's own initial, 8 and then 2, and stay unlatched.
        b.push_back(block(0, f32s({}), f32s({9}), f32s({9}), false));
        b.push_back(block(2, f32s({4, 5}), f32s({9}), f32s({4}), true));
        b.push_back(block(1, f32s({6}), f32s({9}), f32s({4}), true));
        b.push_back(block(0, f32s({}), f32s({8}), f32s({8}), false, true));
        b.push_back(block(0, f32s({}), f32s({2}), f32s({2}), false));
        scripts.push_back(
            {"a Stream value after an empty block", {absent, true, PT::F32}, std::move(b)});
    }
    {
        std::vector<Block> b;
        // Only frame 0 is sampled, so {2, 3, 4} latches 2.
        b.push_back(block(3, f32s({2, 3, 4}), f32s({0}), f32s({2}), true));
        scripts.push_back(
            {"frame 0 of the first block with frames", {absent, true, PT::F32}, std::move(b)});
    }
    {
        std::vector<Block> b;
        // A Uniform value has no frames to wait for, so it latches even with zero frames.
        b.push_back(block(0, f32s({6}), f32s({}), f32s({6}), true));
        scripts.push_back(
            {"a Uniform value latches in an empty block", {absent, false, PT::F32}, std::move(b)});
    }
    {
        // The fold of this latch is [−0.0] (see Folds); the kernel shows the initial +0.0 in an
        // empty first block and −0.0 only once it latches.
        std::vector<Block> b;
        b.push_back(block(0, f32s({}), f32s({0.0f}), f32s({0.0f}), false));
        b.push_back(block(1, f32s({-0.0f}), f32s({0.0f}), f32s({-0.0f}), true));
        scripts.push_back({"−0.0 against an initial +0.0", {absent, true, PT::F32}, std::move(b)});
    }
    {
        std::vector<Block> b;
        // Both initial lanes are shown; the interleaved frames {1, 10, 2, 20} latch frame 0, {1,
        // 10}.
        b.push_back(block(0, f32s({}), f32s({7, 8}), f32s({7, 8}), false));
        b.push_back(block(2, f32s({1, 10, 2, 20}), f32s({7, 8}), f32s({1, 10}), true));
        scripts.push_back(
            {"two lanes of a Stream", {std::uint16_t{2}, true, PT::F32}, std::move(b)});
    }
    {
        std::vector<Block> b;
        // Uniform Bool lanes are copied pairwise; the second block's swapped lanes are ignored
        // once latched.
        b.push_back(block(1, bools({true, false}), bools({}), bools({true, false}), true));
        b.push_back(block(1, bools({false, true}), bools({}), bools({true, false}), true));
        scripts.push_back(
            {"two lanes of a Uniform Bool", {std::uint16_t{2}, false, PT::Bool}, std::move(b)});
    }
    {
        std::vector<Block> b;
        // The most negative I64 must come through bit for bit.
        b.push_back(block(1, i64s({std::numeric_limits<std::int64_t>::min()}), i64s({0}),
                          i64s({std::numeric_limits<std::int64_t>::min()}), true));
        scripts.push_back({"an I64 Stream", {std::uint16_t{1}, true, PT::I64}, std::move(b)});
    }
    for (const Script& script : scripts) run_script(script);
}

// Once latched, the value port is neither type-checked nor read.
TEST(Latch, ALatchedValueIsWrittenWithoutReadingTheInputs) {
    const Operator op = op::Latch{{std::nullopt, false, PT::F32}};
    const Processor processor = processor_of(op);
    const std::unique_ptr<OperatorState> state = operator_new_state(processor);
    const DenseData value = DenseData::uniform(f32s({1.25f}));
    DenseData out = DenseData::output(uniform_port(PT::F32), 1);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor, {value.in()}, {out.out()}, 1, state.get()));
    // An input of another type is not looked at any more.
    const DenseData other = DenseData::uniform(i32s({5}));
    DenseData again = DenseData::output(uniform_port(PT::F32), 1);
    // The I32 input would stop with a type mismatch if it were still checked.
    ASSERT_TRUE(runner.run(processor, {other.in()}, {again.out()}, 1, state.get()));
    EXPECT_TRUE(same_bits(again.values<float>(), {1.25f}));
}

TEST(Latch, NewStateAndReset) {
    const Processor processor = processor_of(op::Latch{{std::uint16_t{3}, true, PT::I32}});
    const std::unique_ptr<OperatorState> state = operator_new_state(processor);
    EXPECT_EQ(state->type_id(), latch_state_type_id());
    LatchState& latch = *state_as<LatchState>(state.get());
    // A fresh state holds lanes zeroed elements and is unlatched.
    EXPECT_TRUE(same_bits(latch.held, i32s({0, 0, 0})));
    EXPECT_FALSE(latch.has_value);
    // Marks one lane so the check after the reset can show held keeps its contents.
    latch.held.values_mut<std::int32_t>()[1] = 4;
    latch.has_value = true;
    latch_state_reset(latch);
    EXPECT_FALSE(latch.has_value);
    // Reset clears only has_value; held is unchanged.
    EXPECT_TRUE(same_bits(latch.held, i32s({0, 4, 0})));
}

TEST(Latch, Signatures) {
    // The element code as 8 bytes and the lanes as 2, little-endian, under zero keys.
    auto hashed = [](std::uint8_t code, std::uint16_t lanes) {
        // The code is placed in the low byte and the lanes in low-byte-then-high-byte order, so
        // this reproduces a little-endian layout.
        const std::uint8_t bytes[10] = {
            code, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(lanes & 0xff), std::uint8_t(lanes >> 8)};
        return support::siphash13(support::SipKey{}, bytes, sizeof bytes);
    };
    auto signature = [](std::optional<std::uint16_t> lanes, PT type) {
        return *operator_state_signature(processor_of(op::Latch{{lanes, false, type}}));
    };
    const StateSignature f32_one = signature(std::uint16_t{1}, PT::F32);
    EXPECT_EQ(f32_one, signature(std::uint16_t{1}, PT::F32));
    // Absent lanes hash the same as one lane.
    EXPECT_EQ(f32_one, signature(std::nullopt, PT::F32));
    EXPECT_NE(f32_one, signature(std::uint16_t{1}, PT::F64));
    EXPECT_NE(f32_one, signature(std::uint16_t{2}, PT::F32));
    EXPECT_EQ(f32_one.type_id, latch_state_type_id());
    EXPECT_EQ(f32_one.shape_hash, hashed(4, 1));
    EXPECT_EQ(signature(std::uint16_t{1}, PT::F64).shape_hash, hashed(5, 1));
    EXPECT_EQ(signature(std::uint16_t{2}, PT::F32).shape_hash, hashed(4, 2));
    // 300 needs both bytes: 0x2C, then 0x01, which checks the order of the lanes bytes.
    EXPECT_EQ(signature(std::uint16_t{300}, PT::Bool).shape_hash, hashed(1, 300));
    // A stream input does not change the layout.
    EXPECT_EQ(*operator_state_signature(processor_of(op::Latch{{std::nullopt, true, PT::F32}})),
              f32_one);
}

// A state of another type.
class LatchOtherState final : public OperatorStateOf<LatchOtherState> {
public:
    void reset() override {}
};

TEST(Latch, EveryStopWithItsText) {
    const Processor uniform = processor_of(op::Latch{{std::nullopt, false, PT::F32}});
    const Processor stream = processor_of(op::Latch{{std::nullopt, true, PT::F32}});
    const DenseData f32_one = DenseData::uniform(f32s({1}));
    const DenseData i32_one = DenseData::uniform(i32s({1}));
    const DenseData no_frames = DenseData::stream(f32s({}), 1);
    DenseData f32_out = DenseData::output(uniform_port(PT::F32), 1);
    DenseData i32_out = DenseData::output(uniform_port(PT::I32), 1);
    const EventData events(PT::F32, 2);
    auto stop = [](const Processor& processor, std::vector<DataRef> inputs,
                   std::vector<DataMut> outputs, std::uint64_t frames, OperatorState* state) {
        return kernel_stop(processor, inputs, outputs, frames, state);
    };
    auto fresh = [&](const Processor& processor) { return operator_new_state(processor); };
    using Text = std::optional<std::string>;

    // Each stop is checked with its exact text.
    EXPECT_EQ(stop(uniform, {f32_one.in()}, {f32_out.out()}, 1, nullptr),
              Text("Latch requires state"));
    LatchOtherState other;
    EXPECT_EQ(stop(uniform, {f32_one.in()}, {f32_out.out()}, 1, &other),
              Text("Latch state must be LatchState"));
    // Built directly, bypassing latch_new_state's Unit check, to reach the unreachable branch in
    // latch_process.
    LatchState units(ElementVec::unit(1));
    EXPECT_EQ(stop(uniform, {f32_one.in()}, {f32_out.out()}, 1, &units),
              Text("internal error: entered unreachable code: Latch rejects Unit at construction"));
    EXPECT_FATAL(operator_new_state(processor_of(op::Latch{{std::nullopt, false, PT::Unit}})),
                 "Latch cannot have a Unit element type");

    EXPECT_EQ(stop(uniform, {i32_one.in()}, {f32_out.out()}, 1, fresh(uniform).get()),
              Text("expected f32, got i32"));
    EXPECT_EQ(stop(uniform, {events.in()}, {f32_out.out()}, 1, fresh(uniform).get()),
              Text("typecheck-unreachable: channels are a Uniform/Stream concept"));
    // The held F32 cannot be written into an I32 output.
    EXPECT_EQ(stop(uniform, {f32_one.in()}, {i32_out.out()}, 1, fresh(uniform).get()),
              Text("expected f32, got i32"));
    // A Uniform latch given a Stream with no frames takes the Stream branch of take and finds no
    // frame 0.
    EXPECT_EQ(stop(uniform, {no_frames.in()}, {f32_out.out()}, 0, fresh(uniform).get()),
              Text("a non-empty input holds frame 0"));
    // The initial, in an empty block of a Stream latch.
    EXPECT_EQ(stop(stream, {no_frames.in(), i32_one.in()}, {f32_out.out()}, 0, fresh(stream).get()),
              Text("expected f32, got i32"));
    EXPECT_EQ(stop(stream, {no_frames.in(), events.in()}, {f32_out.out()}, 0, fresh(stream).get()),
              Text("typecheck-unreachable: channels are a Uniform/Stream concept"));
    // A zero-frame Stream as the initial has channels with no first element.
    EXPECT_EQ(
        stop(stream, {no_frames.in(), no_frames.in()}, {f32_out.out()}, 0, fresh(stream).get()),
        Text("a uniform initial holds one frame per channel"));
    // With the initial port missing, io_input(io, 1) fails its bounds check.
    EXPECT_EQ(stop(stream, {no_frames.in()}, {f32_out.out()}, 0, fresh(stream).get()),
              Text("index out of bounds: the len is 1 but the index is 1"));

    EXPECT_FATAL(operator_input_port(op::Latch{{std::nullopt, false, PT::F32}}, 1),
                 "Latch has no input at index 1");
    EXPECT_FATAL(operator_input_port(op::Latch{{std::nullopt, true, PT::F32}}, 2),
                 "Latch has no input at index 2");
    EXPECT_FATAL(operator_output_port(op::Latch{{std::nullopt, true, PT::F32}}, 1),
                 "Latch has no output at index 1");
}

TEST(Latch, Ports) {
    const Operator stream = op::Latch{{std::uint16_t{1}, true, PT::F64}};
    // An explicit lanes of 1 gives a Vector of one, not a Primitive.
    const AtomType vector = AtomType::vector(PT::F64, 1);
    EXPECT_EQ(operator_input_port(stream, 0),
              (InputPortType{PortType::atom(vector, Timing::Stream), std::nullopt, std::nullopt}));
    EXPECT_EQ(operator_input_port(stream, 1),
              (InputPortType{PortType::atom(vector, Timing::Uniform), std::nullopt, std::nullopt}));
    EXPECT_EQ(operator_output_port(stream, 0), PortType::atom(vector, Timing::Uniform));
    // Absent lanes give a Primitive atom.
    const Operator scalar = op::Latch{{std::nullopt, false, PT::Bool}};
    EXPECT_EQ(operator_input_port(scalar, 0).port,
              PortType::atom(AtomType::primitive(PT::Bool), Timing::Uniform));
}

TEST(Latch, Folds) {
    const std::optional<std::uint16_t> absent;
    const Operator stream = op::Latch{{absent, true, PT::F32}};
    const Operator uniform = op::Latch{{absent, false, PT::F32}};
    EXPECT_TRUE(folds_to(stream, vec_list(f32s({1}), f32s({1})), f32s({1})));
    // NaN never equals NaN, so the fold declines.
    EXPECT_TRUE(folds_to(stream, vec_list(f32s({nan}), f32s({nan})), std::nullopt));
    // −0.0 and +0.0 are equal by ==, and the value input, −0.0, is the result.
    EXPECT_TRUE(folds_to(stream, vec_list(f32s({-0.0f}), f32s({0.0f})), f32s({-0.0f})));
    EXPECT_TRUE(folds_to(stream, vec_list(f32s({1}), f32s({2})), std::nullopt));
    EXPECT_TRUE(folds_to(stream, vec_list(i32s({1}), f32s({1})), std::nullopt));
    EXPECT_TRUE(folds_to(stream, vec_list(f32s({1})), std::nullopt));
    // Bool vectors are compared by bytes.
    EXPECT_TRUE(folds_to(op::Latch{{std::uint16_t{2}, true, PT::Bool}},
                         vec_list(bools({true, false}), bools({true, false})),
                         bools({true, false})));
    // −1 and 1 differ in their bytes, so the fold declines.
    EXPECT_TRUE(folds_to(op::Latch{{absent, true, PT::I64}}, vec_list(i64s({-1}), i64s({1})),
                         std::nullopt));
    // A Uniform latch compares nothing, so NaN folds.
    EXPECT_TRUE(folds_to(uniform, vec_list(f32s({nan})), f32s({nan})));
    // Two inputs are too many for a Uniform latch.
    EXPECT_TRUE(folds_to(uniform, vec_list(f32s({1}), f32s({1})), std::nullopt));
    // Every input holds exactly `lanes` elements of `element_type`.
    EXPECT_TRUE(
        folds_to(op::Latch{{std::uint16_t{4}, false, PT::F32}}, vec_list(f32s({1})), std::nullopt));
    EXPECT_TRUE(folds_to(uniform, vec_list(i32s({1})), std::nullopt));
}

}  // namespace
}  // namespace tindra
