/*
 * Tests the state layout with stub kernels that only declare a signature: which owner a slot's
 * signature comes from, how keys, call-state keys and memories are summarised, which differences
 * make layouts unequal, and both fatal stops. The pipeline helper overwrites the slot keys after
 * building, so the slot count is chosen apart from the stages.
 */
#include "tindra/program/state_layout.hpp"

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/processor.hpp"
#include "tindra/std/testing/engine_double.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;

struct FirstState {};
struct SecondState {};

// A kernel that declares the given signature (or none) and never runs.
class SignatureKernel final : public ProcessorKernel {
public:
    // Keeps the signature to report; nullopt makes the kernel declare none.
    explicit SignatureKernel(std::optional<StateSignature> signature) : signature_(signature) {}
    ProcessorIndex index() const override { return ProcessorIndex::Filter; }
    std::optional<StateSignature> state_signature() const override { return signature_; }
    std::expected<void, RunError> process(const IoView&, OperatorState*,
                                          RunContext&) const override {
        return {};
    }

private:
    std::optional<StateSignature> signature_;
};

// A signature pairs a state type id with a hash; tests vary the hash to make signatures of one
// type differ.
StateSignature first(std::uint64_t hash = 1) { return {state_type_id<FirstState>(), hash}; }
StateSignature second(std::uint64_t hash = 1) { return {state_type_id<SecondState>(), hash}; }

// A stateful Process stage without inputs or outputs that owns `slot` and declares `signature`.
Stage owner(std::uint64_t slot, std::optional<StateSignature> signature) {
    return process(Processor(std::make_unique<SignatureKernel>(signature)), {}, {}, {}, slot);
}

// A pipeline of `keys.size()` processor slots owned by `stages`, with the call-state keys and
// memories given.
Pipeline pipeline_of(std::vector<std::uint64_t> keys, std::vector<Stage> stages,
                     std::vector<std::uint64_t> call_keys = {},
                     std::vector<ElementVec> memories = {}) {
    TestPipeline builder;
    for (Stage& stage : stages) builder.stage(std::move(stage));
    // Every call slot points at pipeline 0; only its key reaches the layout.
    for (std::uint64_t key : call_keys) builder.call_slot(PipelineIndex{0}, key);
    for (ElementVec& memory : memories) builder.memory(std::move(memory));
    Pipeline pipeline = builder.build();
    // Set after building, so the key list alone fixes the slot count, whatever slots the stages
    // name.
    pipeline.processor_state_slots = std::move(keys);
    return pipeline;
}

TEST(PipelineStateLayout, SummarisesSlotsCallKeysAndMemories) {
    // Stages are out of slot order: slot 1 is owned by second() and later by first(), the Add
    // stage owns no slot, and slot 0 takes first(5).
    const Pipeline pipeline = pipeline_of(
        {11, 12},
        stage_list(owner(1, second()), process(proc::Add{}, {}, {}, {}), owner(0, first(5)),
                   owner(1, first())),
        {0, 9}, move_list<ElementVec>(ElementVec::from_values<float>({0.0f, 1.0f}),
                                      ElementVec::unit(3)));
    const PipelineStateLayout layout = pipeline_state_layout(pipeline);
    // Slot 1's signature comes from the first stage that owns it.
    EXPECT_EQ(layout.processor_slots,
              (std::vector<ProcessorSlotLayout>{{11, first(5)}, {12, second()}}));
    EXPECT_EQ(layout.callee_slots, (std::vector<std::uint64_t>{0, 9}));
    // Float values give F32 with two elements; a Unit vector of 3 keeps type Unit and length 3.
    EXPECT_EQ(layout.memories,
              (std::vector<MemoryLayout>{{AtomType::primitive(PrimitiveType::F32), 2},
                                         {AtomType::primitive(PrimitiveType::Unit), 3}}));
}

TEST(PipelineStateLayout, EqualityFollowsOrderLengthAndEveryPart) {
    const auto layout = [](std::vector<std::uint64_t> keys, std::vector<Stage> stages,
                           std::vector<ElementVec> memories = {}) {
        return pipeline_state_layout(pipeline_of(std::move(keys), std::move(stages), {},
                                                 std::move(memories)));
    };
    const PipelineStateLayout base =
        layout({1, 2}, stage_list(owner(0, first()), owner(1, second())));
    // A default pipeline and one built with no stages both give empty layouts.
    EXPECT_EQ(pipeline_state_layout(Pipeline{}), pipeline_state_layout(pipeline_of({}, {})));
    // Stage order does not matter while each slot keeps the same signature.
    EXPECT_EQ(base, layout({1, 2}, stage_list(owner(1, second()), owner(0, first()))));
    // The same entries in another slot order.
    EXPECT_NE(base, layout({2, 1}, stage_list(owner(0, second()), owner(1, first()))));
    // A different key, a hash of 2 and a missing slot each break equality.
    EXPECT_NE(base, layout({1, 3}, stage_list(owner(0, first()), owner(1, second()))));
    EXPECT_NE(base, layout({1, 2}, stage_list(owner(0, first()), owner(1, second(2)))));
    EXPECT_NE(base, layout({1}, stage_list(owner(0, first()))));
    // A memory one element longer.
    EXPECT_NE(layout({}, {}, move_list<ElementVec>(ElementVec::from_values<float>({0.0f}))),
              layout({}, {}, move_list<ElementVec>(ElementVec::from_values<float>({0.0f, 0.0f}))));
}

TEST(PipelineStateLayout, SlotsWithoutASignedOwnerStop) {
    // Slot 1 has no owning stage, so the second pass stops.
    EXPECT_FATAL(pipeline_state_layout(pipeline_of({1, 2}, stage_list(owner(0, first())))),
                 "every processor state slot is claimed by a stage");
    // The only owner declares no signature, so the first pass stops there.
    EXPECT_FATAL(pipeline_state_layout(pipeline_of({1}, stage_list(owner(0, std::nullopt)))),
                 "a processor owning a state slot declares a state signature");
}

// The layout of a pipeline whose one stage applies `op` with a state slot of key 1.
PipelineStateLayout layout_of_operator(const Operator& op, float rate = 48000.0f) {
    // Builds the real processor with a build context of 512 and `rate`, so the layout carries the
    // signature its kernel declares.
    Processor processor = operator_into_processor(op, ProcessorBuildContext{512, rate});
    return pipeline_state_layout(pipeline_of({1}, stage_list(process(std::move(processor), {}, {}, {}, 0))));
}

TEST(PipelineStateLayout, OperatorStatesOfAnotherShapeChangeTheLayout) {
    const Operator latch_f32 = op::Latch{{std::nullopt, false, PrimitiveType::F32}};
    const Operator latch_f64 = op::Latch{{std::nullopt, false, PrimitiveType::F64}};
    // The same operator built twice gives equal layouts.
    EXPECT_EQ(layout_of_operator(latch_f32), layout_of_operator(latch_f32));
    // The latches differ only in element type, and that alone changes the signature.
    EXPECT_NE(layout_of_operator(latch_f32), layout_of_operator(latch_f64));
    // An engine member's state follows what its processor hashes: here the engine rate.
    EXPECT_EQ(layout_of_operator(delay_double()),
              layout_of_operator(operator_clone(delay_double())));
    // Only the rate differs between these builds, yet the layouts differ.
    EXPECT_NE(layout_of_operator(delay_double(), 48000.0f),
              layout_of_operator(delay_double(), 96000.0f));
}

}  // namespace
}  // namespace tindra
