/*
 * Checks `FailureStore` against `heap_nest`, which builds the same layers of `PipelineFailed` on
 * the heap. Recording and dropping must not allocate, and must give the same Debug and chain
 * texts. The tests also cover the rest of the store's contract: a record returns to the store when
 * its error is dropped, and a full store or a shallow depth counts the failure as cut short. An
 * error holding a record keeps the store alive.
 */
#include "tindra/operator/failure_store.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "tindra/operator/call_frame.hpp"
#include "tindra/operator/run_error.hpp"

namespace tindra {
namespace {

const std::vector<CallFrame> three_frames = {
    root_call_frame(PipelineIndex{0}, {0, 64}),
    {PipelineIndex{1}, CallSite{PipelineIndex{0}, 3}, {16, 24}},
    {PipelineIndex{2}, CallSite{PipelineIndex{1}, 0}, {18, 20}},
};

RunError failing_error() { return RunError::InvalidSegmentRange{3, 6, 2}; }

// The nest as the heap builds it: a layer per frame, the innermost over the whole path.
RunError heap_nest(std::vector<CallFrame> path, RunError error) {
    // Wraps from the full length down to 1, so the innermost layer covers the whole path and the
    // outermost the root alone: for 3 frames, over 3, then 2, then 1.
    for (std::size_t length = path.size(); length > 0; --length) {
        error = RunError::PipelineFailed(
            std::vector<CallFrame>(path.begin(), path.begin() + length), std::move(error));
    }
    return error;
}

// Both Debug forms and the chain text.
std::vector<std::string> texts(const RunError& error) {
    return {support::debug_text(error), support::debug_text(error, true),
            run_error_chain_text(error)};
}

TEST(FailureStore, BuildsTheHeapsNestWithoutAllocatingAndGetsTheRecordBackWhenDropped) {
    const auto store = new_failure_store(2, 3);
    const RunError expected = heap_nest(three_frames, failing_error());
    // Each pass drops its error before the next, so only one of the two records is ever in use.
    for (const std::size_t frames : {std::size_t{1}, std::size_t{3}}) {
        const std::span<const CallFrame> path(three_frames.data(), frames);
        std::optional<RunError> kept;
        {
            support::testing::AllocationScope recording;
            kept.emplace(store->record(failing_error(), path));
            EXPECT_TRUE(recording.none());
        }
        EXPECT_EQ(texts(*kept), texts(heap_nest({path.begin(), path.end()}, failing_error())));
        EXPECT_EQ(store->records_in_use(), 1u);
        support::testing::AllocationScope dropping;
        kept.reset();
        EXPECT_TRUE(dropping.none());
        EXPECT_EQ(store->records_in_use(), 0u);
    }
    EXPECT_EQ(texts(store->record(failing_error(), three_frames)), texts(expected));
    EXPECT_EQ(store->cut_short(), 0u);
}

TEST(FailureStore, AFullStoreReportsTheFailingErrorAloneAndCountsIt) {
    const auto store = new_failure_store(1, 3);
    RunError first = store->record(failing_error(), three_frames);
    RunError second = RunError::MissingInput{0};
    {
        support::testing::AllocationScope recording;
        // The store's single record is still held by `first`, so only the failing error comes back
        // and one cut-short failure is counted.
        second = store->record(RunError::MissingInput{7}, three_frames);
        EXPECT_TRUE(recording.none());
    }
    EXPECT_EQ(support::debug_text(second), "MissingInput(7)");
    EXPECT_EQ(store->cut_short(), 1u);
    // The first failure is untouched, and its record serves again once it is dropped.
    EXPECT_EQ(texts(first), texts(heap_nest(three_frames, failing_error())));
    // Assigning drops the nest, which gives its record back; the next `record` finds it free and
    // `cut_short` stays 1.
    first = RunError::MissingInput{0};
    EXPECT_EQ(texts(store->record(failing_error(), three_frames)),
              texts(heap_nest(three_frames, failing_error())));
    EXPECT_EQ(store->cut_short(), 1u);
}

TEST(FailureStore, APathDeeperThanTheStoreKeepsItsOutermostLayers) {
    // With depth 2, the path keeps frames 0 and 1; the layer over both wraps the failing error,
    // and frame 2 is lost and counted.
    const auto store = new_failure_store(1, 2);
    const RunError error = store->record(failing_error(), three_frames);
    EXPECT_EQ(texts(error), texts(heap_nest({three_frames[0], three_frames[1]}, failing_error())));
    EXPECT_EQ(store->cut_short(), 1u);
}

TEST(FailureStore, AnErrorOutlivesItsStoreAndAHeapLayerOverItGivesItBack) {
    auto store = new_failure_store(1, 3);
    const std::weak_ptr<FailureStore> watched = store;
    // The heap layer over an empty path wraps the store's error; the record's own store reference
    // keeps the store alive after `store.reset()`, until dropping `wrapped` releases it.
    std::optional<RunError> wrapped = RunError::PipelineFailed(
        std::vector<CallFrame>{}, store->record(failing_error(), three_frames));
    store.reset();
    EXPECT_FALSE(watched.expired());
    EXPECT_EQ(run_error_chain_text(*wrapped->source()),
              run_error_chain_text(heap_nest(three_frames, failing_error())));
    wrapped.reset();
    EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace tindra
