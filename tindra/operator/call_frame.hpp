// Call identity: `CallSite`, the `Call` stage that started an activation, and `CallFrame`, one
// active pipeline activation of a run. The run's call path is a list of call frames, root first,
// one per active frame; emitted events copy its call sites and a failed run reports it as the
// call stack of each `PipelineFailed` layer.
//
// Segments are absolute within the block: the root frame of a chunk s..e covers s..e, and a
// callee started with offset o and length n from a frame whose segment starts at b covers
// b + o .. b + o + n.
#pragma once

#include <cstdint>
#include <optional>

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

// CallSite { pipeline: PipelineIndex(0), stage: 3 }
void debug_fmt(support::DebugFormatter& f, const CallSite& site);
// CallFrame { pipeline: PipelineIndex(0), call_site: None, segment: 0..64 }
void debug_fmt(support::DebugFormatter& f, const CallFrame& frame);

}  // namespace tindra
