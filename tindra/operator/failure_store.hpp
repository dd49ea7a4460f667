// Failures kept off the heap: a store, made off the render thread, of records that each hold one
// failed run's call path and its nest of `PipelineFailed` layers, so that a run failing on the
// render thread builds its error without allocating, freeing or locking.
//
// `record` takes a free record, copies the path into it and builds the nest there, exactly the
// layers `run_pipeline` wraps without a store; the error it returns is the outermost layer, which
// holds the record (`NestedError`) and gives it back when dropped, on whatever thread that is.
// A record is never handed out again while an error holds it, so that a failure not yet read
// stays whole however soon its voice's slot plays again; a record in use keeps its store alive,
// so that an error may outlive the program it failed in.
//
// Nothing is lost when the store runs short: without a free record the failure is the failing
// frame's own error alone, and a path deeper than the store's depth keeps its outermost layers
// (the innermost of them wrapping the failing error); both are counted in `cut_short`.
//
// Handing over: taking a record is an acquiring exchange of its in-use flag, giving it back a
// releasing store after the record is cleared, so the next writer sees the last reader's work
// done. The error itself travels to the reader through the rings, which order the record's
// contents before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tindra/operator/call_frame.hpp"
#include "tindra/operator/run_error.hpp"

namespace tindra {

class FailureStore : public std::enable_shared_from_this<FailureStore> {
public:
    // `records` records for call paths of up to `depth` frames (each at least 1). Made through
    // `new_failure_store`: a record in use shares the store's ownership.
    FailureStore(std::uint64_t records, std::uint64_t depth);
    ~FailureStore();
    FailureStore(const FailureStore&) = delete;
    FailureStore& operator=(const FailureStore&) = delete;

    // The nest of `error`, which the frame at the end of `path` (root first) failed with: one
    // `PipelineFailed` per frame of the path, the outermost over [path[0]], each next one over
    // one frame more, the innermost wrapping `error`. Never allocates.
    RunError record(RunError error, std::span<const CallFrame> path);

    std::uint64_t depth() const { return depth_; }
    std::uint64_t record_count() const;
    // Records an error holds now.
    std::uint64_t records_in_use() const;
    // Failures reported without all their layers.
    std::uint64_t cut_short() const { return cut_short_.load(std::memory_order_relaxed); }

private:
    FailureRecord* take_free_record();

    std::vector<FailureRecord> records_;
    std::uint64_t depth_ = 1;
    std::atomic<std::uint64_t> cut_short_{0};
};

std::shared_ptr<FailureStore> new_failure_store(std::uint64_t records, std::uint64_t depth);

// For `NestedError`: the layer a record's outermost layer points at, and giving a record back to
// its store (after which it may be freed).
const RunError& failure_record_nest(const FailureRecord& record);
void release_failure_record(FailureRecord& record);

}  // namespace tindra
