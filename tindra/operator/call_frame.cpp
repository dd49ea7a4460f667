/*
 * Formats frame ranges, call sites, frames and stacks for debugging, places a callee's segment
 * inside its caller's, and builds `CallStack` views. A `CallStack` pairs a shared pointer to one
 * frame vector with its own length. `prefix` and copies therefore share the vector, while
 * `borrowed` aliases a vector it does not own.
 */
#include "tindra/operator/call_frame.hpp"

#include <fmt/format.h>

#include "support/fatal.hpp"

namespace tindra {

void debug_fmt(support::DebugFormatter& f, FrameRange range) {
    f.write(fmt::format("{}..{}", range.start, range.end));
}

CallFrame callee_call_frame(const CallFrame& caller, std::uint64_t stage, PipelineIndex callee,
                            std::uint64_t offset, std::uint64_t length) {
    // Stops unless offset..offset+length lies inside the caller's segment, so the callee never
    // reaches past the caller's end.
    support::check_span(offset, length, caller.segment.length());
    // With a caller at 16..24, offset 2 and length 2, start is 18 and the callee covers 18..20.
    const std::uint64_t start = caller.segment.start + offset;
    return {callee, CallSite{caller.pipeline, stage}, {start, start + length}};
}

CallStack::CallStack(std::vector<CallFrame> frames)
    : path_(std::make_shared<const std::vector<CallFrame>>(std::move(frames))),
      length_(path_->size()) {}

CallStack CallStack::borrowed(const std::vector<CallFrame>& frames, std::size_t length) {
    CallStack stack;
    // An alias of no owner: it points at `frames` and counts no reference.
    stack.path_ = std::shared_ptr<const std::vector<CallFrame>>(std::shared_ptr<void>(), &frames);
    // Clamps to the vector's size so `frames()` never reads past it: length 5 over 3 frames keeps
    // 3.
    stack.length_ = std::min(length, frames.size());
    return stack;
}

CallStack CallStack::prefix(std::size_t length) const {
    CallStack shorter = *this;
    // Clamped to this stack's own length, so a prefix can only shorten it, never reach further
    // into the shared path.
    shorter.length_ = std::min(length, length_);
    return shorter;
}

bool operator==(const CallStack& a, const CallStack& b) {
    // Compares frame by frame, so a borrowed stack and an owned one with equal frames are equal,
    // and two empty stacks are equal.
    return std::ranges::equal(a.frames(), b.frames());
}

void debug_fmt(support::DebugFormatter& f, const CallStack& stack) {
    f.list().entries(stack.frames()).finish();
}

void debug_fmt(support::DebugFormatter& f, const CallSite& site) {
    f.record("CallSite").field("pipeline", site.pipeline).field("stage", site.stage).finish();
}

void debug_fmt(support::DebugFormatter& f, const CallFrame& frame) {
    f.record("CallFrame")
        .field("pipeline", frame.pipeline)
        .field("call_site", frame.call_site)
        .field("segment", frame.segment)
        .finish();
}

}  // namespace tindra
