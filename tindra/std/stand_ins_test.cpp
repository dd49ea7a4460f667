/*
 * Tests Delay and AudioOperator through the standard dispatch. It covers their ports, their fatal
 * stops, fold and contents requests, the state signatures their processors report for a given
 * block size and rate, and one processed block of each. The helpers build the shared pieces: a
 * contents request by asset id, either whole or primed; a processor built with bound contents; a
 * SipHash-1-3 of a list of words to compare with shape hashes; and an F32 Stream port.
 */
#include "tindra/std/testing/stand_ins.hpp"

#include <gtest/gtest.h>

#include "support/hash.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;

ContentsRequest request(std::uint64_t asset, bool streamed) {
    // The request is for the whole asset unless streamed, in which case it asks for Prime{0, 10,
    // 20}.
    ContentsRequest r{support::Uuid::from_u64s(0, asset), contents_part::Whole{}};
    if (streamed) r.part = contents_part::Prime{0, 10, 20};
    return r;
}

Processor bound(const Operator& op, BoundContents contents, std::uint64_t max_block = 512,
                float rate = 48000.0f) {
    // `contents` is passed by address and lives only until this returns, so the processor is built
    // within the call.
    return operator_into_processor(op, ProcessorBuildContext{max_block, rate, &contents});
}

std::uint64_t hash_of(std::initializer_list<std::uint64_t> words) {
    std::vector<std::uint64_t> bytes(words);
    // The length is in bytes, so one word hashes 8 bytes.
    return support::siphash13(support::SipKey{}, bytes.data(), bytes.size() * 8);
}

PortType f32_stream(std::uint16_t lanes) {
    return PortType::atom(atom_type_of(PrimitiveType::F32, lanes), Timing::Stream);
}

TEST(StandIns, DelayPortsFoldAndSignature) {
    const Operator mono = delay_operator(false);
    // The stereo Delay is read through a clone, which also checks that cloning keeps its ports.
    const Operator stereo = operator_clone(delay_operator(true));
    EXPECT_EQ(mono.index(), OperatorIndex::Delay);
    EXPECT_EQ(operator_input_count(mono), 4u);
    EXPECT_EQ(operator_output_count(mono), 1u);
    EXPECT_EQ(operator_input_port(stereo, 0).port, f32_stream(2));
    EXPECT_EQ(operator_input_port(stereo, 3), (InputPortType{f32_stream(1), std::nullopt, std::nullopt}));
    EXPECT_EQ(operator_output_port(stereo, 0), f32_stream(2));
    EXPECT_EQ(operator_output_port(mono, 0), f32_stream(1));
    EXPECT_FATAL(operator_input_port(mono, 4), "Delay has no input at index 4");
    EXPECT_FATAL(operator_output_port(mono, 1), "Delay has no output at index 1");
    // Delay never folds and requests no contents.
    EXPECT_EQ(operator_try_fold(mono, {}), std::nullopt);
    EXPECT_EQ(operator_contents_request(mono), nullptr);

    // The line holds ceil(48000 × 2000 × 0.001) = ceil(96000.0078) = 96001 frames at 48 kHz.
    const auto signature = [&](float rate) {
        return operator_state_signature(
            operator_into_processor(mono, ProcessorBuildContext{512, rate}));
    };
    ASSERT_TRUE(signature(48000.0f).has_value());
    // The shape hash is the line's frame count hashed as a single word.
    EXPECT_EQ(signature(48000.0f)->shape_hash, hash_of({96001}));
    EXPECT_EQ(signature(48000.0f), signature(48000.0f));
    // A different rate gives a different line length, so the signatures differ.
    EXPECT_NE(signature(48000.0f), signature(44100.0f));
    // A zero rate gives a line of zero frames.
    EXPECT_EQ(signature(0.0f)->shape_hash, hash_of({0}));
}

TEST(StandIns, DelayCopiesItsAudioInput) {
    const Processor processor = processor_of(delay_operator(true));
    DenseData audio = DenseData::stream(ElementVec::from_values<float>({1, 2, 3, 4}), 2);
    DenseData parameter = DenseData::stream(ElementVec::from_values<float>({0, 0}), 1);
    DenseData out = DenseData::output(stream_port(PrimitiveType::F32, 2), 2);
    std::unique_ptr<OperatorState> state = operator_new_state(processor);
    KernelRunner runner;
    // The block gets the stereo audio first and then three one-lane parameters, with state from
    // operator_new_state.
    ASSERT_TRUE(runner.run(processor, {audio.in(), parameter.in(), parameter.in(), parameter.in()},
                           {out.out()}, 2, state.get()));
    // The parameters are zero, and the two stereo frames come out exactly as they went in.
    EXPECT_EQ(out.values<float>(), (std::vector<float>{1, 2, 3, 4}));
    // Running without state stops, however many inputs are given.
    EXPECT_FATAL(runner.run(processor, {audio.in()}, {out.out()}, 2), "Delay processor must have state");
}

TEST(StandIns, AudioOperatorPortsContentsAndSignature) {
    const Operator memory = audio_operator(request(3, false), true);
    EXPECT_EQ(memory.index(), OperatorIndex::AudioOperator);
    EXPECT_EQ(operator_input_count(memory), 1u);
    EXPECT_EQ(operator_output_count(memory), 4u);
    EXPECT_EQ(operator_input_port(memory, 0).port, f32_stream(1));
    EXPECT_EQ(operator_output_port(memory, 2), f32_stream(2));
    EXPECT_EQ(operator_output_port(memory, 3),
              PortType::atom(AtomType::vector(PrimitiveType::F32, 2), Timing::Uniform));
    // AudioOperator reports its stops in its own words, not with the shared "has no input at
    // index" text.
    EXPECT_FATAL(operator_input_port(memory, 1), "AudioOperator has no inputs");
    EXPECT_FATAL(operator_output_port(memory, 4), "Invalid output index: 4");
    ASSERT_NE(operator_contents_request(operator_clone(memory)), nullptr);
    EXPECT_EQ(*operator_contents_request(memory), request(3, false));
    // Building without bound contents stops, since the build needs the one declared resource.
    EXPECT_FATAL(operator_into_processor(memory, ProcessorBuildContext{512, 48000.0f}),
                 "the compile binds exactly the one declared resource");

    const auto signature = [](const Processor& processor) {
        return *operator_state_signature(processor);
    };
    const Operator mono_memory = audio_operator(request(4, false), false);
    const Operator streamed = audio_operator(request(3, true), true);
    // An asset held in memory has the shape hash of the single word 0.
    EXPECT_EQ(signature(bound(memory, 1)).shape_hash, hash_of({0}));
    // In-memory signatures match across handles, lane choice and block sizes, so none of these
    // enters the signature.
    EXPECT_EQ(signature(bound(memory, 1)), signature(bound(mono_memory, 2, 64)));
    // A streamed asset's shape takes in the block size 512, so a block size of 256 changes its
    // signature.
    EXPECT_EQ(signature(bound(streamed, 1)).shape_hash, hash_of({1, 2, 512}));
    EXPECT_NE(signature(bound(streamed, 1)), signature(bound(streamed, 1, 256)));
}

TEST(StandIns, AudioOperatorPlaysItsBoundHandle) {
    // The bound handle 42 plays back as the value 42 in every frame.
    const Processor processor = bound(audio_operator(request(3, false), false), 42);
    DenseData distance = DenseData::stream(ElementVec::from_values<float>({0, 0, 0}), 1);
    DenseData tail = DenseData::output(stream_port(PrimitiveType::F32), 3);
    DenseData active = DenseData::output(uniform_port(PrimitiveType::Bool), 3);
    DenseData audio = DenseData::output(stream_port(PrimitiveType::F32), 3);
    DenseData position = DenseData::output(uniform_port(PrimitiveType::F32, 2), 3);
    std::unique_ptr<OperatorState> state = operator_new_state(processor);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor, {distance.in()},
                           {tail.out(), active.out(), audio.out(), position.out()}, 3,
                           state.get()));
    EXPECT_EQ(audio.values<float>(), (std::vector<float>{42, 42, 42}));
    EXPECT_EQ(tail.values<float>(), (std::vector<float>{0, 0, 0}));
    // The uniform Bool output holds one element, and the uniform two-lane position holds two.
    EXPECT_EQ(active.values<bool>(), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(position.values<float>(), (std::vector<float>{0, 0}));
}

}  // namespace
}  // namespace tindra
