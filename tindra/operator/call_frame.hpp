// Call identity: `CallSite`, the `Call` stage that started an activation, and `CallFrame`, one
// active pipeline activation of a run. The run's call path is a list of call frames, root first,
// one per active frame; emitted events copy its call sites and a failed run reports it as the
// call stack of each `PipelineFailed` layer (a `CallStack`).
//
// Segments are absolute within the block: the root frame of a chunk s..e covers s..e, and a
// callee started with offset o and length n from a frame whose segment starts at b covers
// b + o .. b + o + n.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "support/debug.hpp"
#include "tindra/operator/frame_range.hpp"
#include "tindra/operator/pipeline_index.hpp"

namespace tindra {

struct CallSite {
    PipelineIndex pipeline;   // the calling pipeline
    std::uint64_t stage = 0;  // the index of its `Call` stage

    friend constexpr bool operator==(const CallSite&, const CallSite&) = default;
};

struct CallFrame {
    PipelineIndex pipeline;             // the pipeline the frame runs
    std::optional<CallSite> call_site;  // none for the root frame
    FrameRange segment;                 // the frames it covers, in frames of the block

    friend constexpr bool operator==(const CallFrame&, const CallFrame&) = default;
};

// The root frame of a run of `pipeline` over the chunk `chunk` of the block.
inline CallFrame root_call_frame(PipelineIndex pipeline, FrameRange chunk) {
    return {pipeline, std::nullopt, chunk};
}

// The frame of `callee`, started by the `Call` stage `stage` of `caller` over the `length` frames
// from `offset` of the caller's segment. The range must lie inside the caller's frames (the Call
// stage tests it first); otherwise the arithmetic stops with a range assertion.
CallFrame callee_call_frame(const CallFrame& caller, std::uint64_t stage, PipelineIndex callee,
                            std::uint64_t offset, std::uint64_t length);

// The call stack of one failed layer: the first frames of a call path, root first. The layers
// of one failure share one immutable copy of the path, each holding its own length, so a failure
// d frames deep copies d frames once rather than once per layer. Copies share too.
class CallStack {
public:
    CallStack() = default;
    // The whole of `frames`.
    explicit CallStack(std::vector<CallFrame> frames);

    // The first `length` frames (at most all) of `frames`, which this does not own: the stack is
    // valid only while `frames` lives unchanged. The layers a failure store keeps (see
    // failure_store.hpp) point into their record so; making one never allocates.
    static CallStack borrowed(const std::vector<CallFrame>& frames, std::size_t length);

    // The first `length` frames (at most all of them), sharing this stack's copy.
    CallStack prefix(std::size_t length) const;

    std::span<const CallFrame> frames() const {
        return path_ == nullptr ? std::span<const CallFrame>()
                                : std::span<const CallFrame>(path_->data(), length_);
    }
    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }
    const CallFrame& operator[](std::size_t index) const { return frames()[index]; }
    const CallFrame* begin() const { return frames().data(); }
    const CallFrame* end() const { return frames().data() + length_; }

    // Equal frames, whatever copy holds them.
    friend bool operator==(const CallStack& a, const CallStack& b);

private:
    std::shared_ptr<const std::vector<CallFrame>> path_;
    std::size_t length_ = 0;
};

// CallSite { pipeline: PipelineIndex(0), stage: 3 }
void debug_fmt(support::DebugFormatter& f, const CallSite& site);
// CallFrame { pipeline: PipelineIndex(0), call_site: None, segment: 0..64 }
void debug_fmt(support::DebugFormatter& f, const CallFrame& frame);
// As a list of its frames: [CallFrame { … }, …].
void debug_fmt(support::DebugFormatter& f, const CallStack& stack);

}  // namespace tindra
