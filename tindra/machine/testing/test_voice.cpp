/*
 * Test fixtures on the host side of the machine. `HostValue` owns an `ElementVec` and hands out
 * read (`in`) or write (`out`) views, either uniform or as an interleaved stream. `TestVoice`
 * keeps a program, its voice state and an arena across blocks, and resets the arena before each
 * block so that only `state` carries over. `unwrap_failure` peels nested `PipelineFailed` errors
 * into their call stacks and the innermost error.
 */
#include "tindra/machine/testing/test_voice.hpp"

#include "support/debug.hpp"
#include "support/fatal.hpp"

namespace tindra::testing {

HostValue HostValue::stream(ElementVec values, std::uint16_t channels) {
    // A stream must hold whole frames. Six values with 2 channels make 3 frames, while five values
    // with 2 channels, or any count with 0 channels, are fatal.
    if (channels == 0 || values.length() % channels != 0) {
        support::fatal("a host stream holds whole frames");
    }
    return HostValue(std::move(values), channels, true);
}

HostValue HostValue::uniform(ElementVec values) {
    // For a uniform value the channel count is simply the number of values.
    const std::uint64_t channels = values.length();
    return HostValue(std::move(values), static_cast<std::uint16_t>(channels), false);
}

HostValue HostValue::zero_stream(PrimitiveType type, std::uint16_t channels, std::uint64_t frames) {
    // The count is channels × frames. Two channels over 4 frames give 8 zeros, which always divide
    // evenly for `stream`.
    return stream(element_vec_zeroed(AtomType::primitive(type), channels * frames), channels);
}

DataRef HostValue::in() const {
    const ElementSlice all = ElementSlice::of(values_);
    if (!stream_) return all;
    // The frame count is length ÷ channels, and `stream` guarantees it has no remainder.
    return StreamRef{all, StreamShape::interleaved(channels_, values_.length() / channels_)};
}

DataMut HostValue::out() {
    const ElementSliceMut all = ElementSliceMut::of(values_);
    if (!stream_) return all;
    return StreamMut{all, StreamShape::interleaved(channels_, values_.length() / channels_)};
}

TestVoice::TestVoice(Program program_, PipelineIndex entry_, std::uint64_t arena_bytes)
    : program(std::move(program_)),
      entry(entry_),
      state(new_voice_state(program, entry)),
      arena(arena_bytes) {}

std::expected<RunContext, RunError> TestVoice::run(std::span<const DataRef> inputs,
                                                   std::span<const DataMut> outputs,
                                                   std::uint64_t frames) {
    // Resetting first discards the previous block's allocations. Only `state` links consecutive
    // blocks.
    arena.reset();
    return run_block(program, entry, inputs, outputs, frames, state, arena, nullptr, failures);
}

std::string FailureNest::reported_text() const {
    return reported == nullptr ? "none" : support::debug_text(*reported);
}

std::vector<std::uint64_t> FailureNest::depths() const {
    std::vector<std::uint64_t> depths;
    for (const std::vector<CallFrame>& stack : call_stacks) depths.push_back(stack.size());
    return depths;
}

// Follows the chain inward. Each `PipelineFailed` layer contributes its call stack, then its inner
// error becomes the next layer. The loop stops at the first error of any other kind, which may be
// `error` itself. `reported` points into `error`, so the nest is usable only while `error` lives.
FailureNest unwrap_failure(const RunError& error) {
    FailureNest nest;
    const RunError* layer = &error;
    while (const auto* failed = layer->get_if<RunError::PipelineFailed>()) {
        nest.call_stacks.emplace_back(failed->call_stack.begin(), failed->call_stack.end());
        layer = failed->error.get();
    }
    nest.reported = layer;
    return nest;
}

}  // namespace tindra::testing
