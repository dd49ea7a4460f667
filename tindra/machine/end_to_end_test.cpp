// One program that uses every kind of stage, run block after block in chunks: its outputs, its
// emitted events and dropped counts, the state it carries between chunks and blocks, and no
// heap allocation in any successful block.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/allocation_counter.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/machine/testing/frame_run.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace tindra {
namespace {

using testing::bools;
using testing::f32s;
using testing::HostValue;
using testing::i32s;
using testing::input;
using testing::literal;
using testing::operands;
using testing::reg;
using testing::ScriptedKind;
using testing::TestPipeline;
using testing::TestProgram;
using P = PrimitiveType;

// Chunks of at most 4 frames, room for one emitted event per chunk.
//
// The callee writes 5, 6, 7, 8 into its stream output from a stateful operator and reports code
// 4 from another. The root, per chunk:
//   0  Load     memory 0 (initially -1) into r0: the last frame value of the previous chunk
//   1  Process  writes 1, 2, 3, 4 into r1
//   2  Call     the callee over the whole chunk with r1, its output into r2
//   3  ReduceLast  r2 → r3, the last frame value
//   4  Cast     r3 to I32 → r4
//   5  EmitEvent   code 7 with payload r4
//   6  Branch   on input 1: to 7 when true, else to 8
//   7  ResetState  the callee's slot
//   8  Store    r3 into memory 0
//   9  Splat    r3 over two lanes → r5
//   10 ToStream r5 → r6
//   11 ReduceFirst r6 → r7
//   12 ReduceAt r2 at frame 1 → r8
//   13 FindFirst   8 in r2 → r9 (3 in a chunk of 4 frames, else the frame count)
//   14 Switch   on r9: 3 to 15, otherwise 17
//   15 Copy     1 → r10;   16 Jump to 18;   17 Copy 0 → r10
//   18 Return   r2, r4, r0, r10, r7, r8
struct EndToEnd {
    std::shared_ptr<testing::ScriptLog> log = std::make_shared<testing::ScriptLog>();
    PipelineIndex root;
    testing::TestVoice voice;

    EndToEnd() : voice(build(), root) {}

    Program build() {
        TestProgram builder;
        builder.max_block_size(4).event_buffers_per_chunk(1);
        const PortType mono = testing::stream(P::F32);
        const PipelineIndex callee = builder.add(
            TestPipeline()
                .input(mono)
                .output(mono)
                .registers(1)
                .processor_slots(1)
                .stage(testing::process(
                    testing::scripted_processor({.name = "callee",
                                                 .kind = ScriptedKind::WriteOutputs,
                                                 .stateful = true,
                                                 .outputs = testing::vec_list(f32s({5, 6, 7, 8}))},
                                                log),
                    operands(input(0)), {0}, {mono}, 0))
                .stage(testing::process(testing::scripted_processor(
                                            {.kind = ScriptedKind::EmitFrameEvent, .code = 4}, log),
                                        {}, {}, {}))
                .stage(testing::ret(operands(reg(0))))
                .build());
        std::vector<stage::SwitchArm> arms;
        arms.push_back({ScalarValue::of(std::int32_t{3}), 15});
        root = builder.add(
            TestPipeline()
                .input(mono)
                .input(testing::uniform(P::Bool))
                .output(mono)
                .output(testing::uniform(P::I32))
                .output(testing::uniform(P::F32))
                .output(testing::uniform(P::I32))
                .output(testing::uniform(P::F32, 2))
                .output(testing::uniform(P::F32))
                .registers(11)
                .memory(f32s({-1}))
                .call_slot(callee)
                .stage(testing::load(0, 0))
                .stage(testing::process(
                    testing::scripted_processor({.kind = ScriptedKind::WriteOutputs,
                                                 .outputs = testing::vec_list(f32s({1, 2, 3, 4}))},
                                                log),
                    operands(input(0)), {1}, {mono}))
                .stage(testing::call(callee, 0, operands(reg(1)), {2}, {mono}))
                .stage(testing::reduce_last(reg(2), literal(f32s({0})), 3))
                .stage(testing::cast(reg(3), 4, AtomType::primitive(P::I32)))
                .stage(testing::emit_event(literal(i32s({7})), reg(4)))
                .stage(testing::branch(input(1), 7, 8))
                .stage(testing::reset_state(0))
                .stage(testing::store(reg(3), 0))
                .stage(testing::splat(reg(3), 5, 2))
                .stage(testing::to_stream(reg(5), 6))
                .stage(testing::reduce_first(reg(6), literal(f32s({0, 0})), 7))
                .stage(testing::reduce_at(reg(2), literal(i32s({1})), literal(f32s({0})), 8))
                .stage(testing::find_first(reg(2), literal(f32s({8})), 9))
                .stage(testing::switch_on(reg(9), std::move(arms), 17))
                .stage(testing::copy(literal(i32s({1})), 10))
                .stage(testing::jump(18))
                .stage(testing::copy(literal(i32s({0})), 10))
                .stage(testing::ret(operands(reg(2), reg(4), reg(0), reg(10), reg(7), reg(8))))
                .build());
        return builder.build();
    }
};

// The host's side of a block of up to 16 frames.
struct HostIo {
    HostValue samples_in = HostValue::zero_stream(P::F32, 1, 16);
    HostValue reset = HostValue::uniform(bools({true}));
    HostValue keep = HostValue::uniform(bools({false}));
    HostValue samples = HostValue::zero_stream(P::F32, 1, 16);
    HostValue last = HostValue::uniform(i32s({0}));
    HostValue carried = HostValue::uniform(f32s({0}));
    HostValue full_chunk = HostValue::uniform(i32s({0}));
    HostValue pair = HostValue::uniform(f32s({0, 0}));
    HostValue second = HostValue::uniform(f32s({0}));

    std::expected<RunContext, RunError> run(testing::TestVoice& voice, std::uint64_t frames,
                                            bool reset_callee) {
        const DataRef inputs[] = {samples_in.in(), reset_callee ? reset.in() : keep.in()};
        const DataMut outputs[] = {samples.out(),    last.out(), carried.out(),
                                   full_chunk.out(), pair.out(), second.out()};
        return voice.run(inputs, outputs, frames);
    }

    // The outputs other than the samples.
    std::string scalars() const {
        return fmt::format(
            "last {}, carried {}, full chunk {}, pair {}, second {}",
            support::debug_text(last.as<std::int32_t>()), support::debug_text(carried.as<float>()),
            support::debug_text(full_chunk.as<std::int32_t>()),
            support::debug_text(pair.as<float>()), support::debug_text(second.as<float>()));
    }
};

// "<code> <payload> in <segment> from <pipeline>" for every record.
std::vector<std::string> records(const RunContext& context) {
    std::vector<std::string> texts;
    for (const EmittedEvent& event : context.emitted_events.items()) {
        texts.push_back(fmt::format("{} {} in {}..{} from {}", event.code,
                                    event.payload ? testing::value_text(*event.payload) : "none",
                                    event.segment.start, event.segment.end, event.pipeline.value));
    }
    return texts;
}

TEST(EndToEnd, BlocksInChunksCarryTheirState) {
    EndToEnd program;
    HostIo io;

    // 10 frames: chunks of 4, 4 and 2.
    auto first = io.run(program.voice, 10, false);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(io.samples.as<float>(),
              (std::vector<float>{5, 6, 7, 8, 5, 6, 7, 8, 5, 6, 0, 0, 0, 0, 0, 0}));
    // The last chunk has 2 frames: 6 is its last value and 8 is not found in it.
    EXPECT_EQ(io.scalars(),
              "last [6], carried [8.0], full chunk [0], pair [6.0, 6.0], second [6.0]");
    // Room for 3 records: the callee's and the root's of chunk one, the callee's of chunk two.
    EXPECT_EQ(records(*first), (std::vector<std::string>{"4 none in 0..4 from 0",
                                                         "7 Uniform I32([8]) in 0..4 from 1",
                                                         "4 none in 4..8 from 0"}));
    EXPECT_EQ(first->emitted_events_dropped, 3u);
    EXPECT_EQ(program.log->resets, 0u);

    // The next block loads the value the last chunk of the previous one stored, and resets the
    // callee's state.
    auto second = io.run(program.voice, 4, true);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(io.scalars(),
              "last [8], carried [6.0], full chunk [1], pair [8.0, 8.0], second [6.0]");
    EXPECT_EQ(records(*second), std::vector<std::string>{"4 none in 0..4 from 0"});
    EXPECT_EQ(second->emitted_events_dropped, 1u);
    EXPECT_EQ(program.log->resets, 1u);

    auto third = io.run(program.voice, 6, false);
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(io.scalars(),
              "last [6], carried [8.0], full chunk [0], pair [6.0, 6.0], second [6.0]");
    EXPECT_EQ(program.log->resets, 1u);
    // One state for the voice, kept across blocks.
    EXPECT_EQ(program.log->lines, std::vector<std::string>{"create callee"});
    EXPECT_EQ(program.log->process_calls, 3u * (3 + 1 + 2));
}

TEST(EndToEnd, SuccessfulBlocksAllocateNothingOnTheHeap) {
    EndToEnd program;
    HostIo io;
    const std::uint64_t sizes[] = {10, 4, 16, 1, 7, 0, 13};
    for (int round = 0; round < 3; ++round) {
        for (const std::uint64_t frames : sizes) {
            support::testing::AllocationScope scope;
            const bool ran = io.run(program.voice, frames, frames % 2 == 0).has_value();
            const support::testing::AllocationCounts counts = scope.counts();
            ASSERT_TRUE(ran) << frames;
            EXPECT_EQ(counts.allocations, 0u) << frames;
            EXPECT_EQ(counts.frees, 0u) << frames;
        }
    }
}

}  // namespace
}  // namespace tindra
