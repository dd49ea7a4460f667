// `AudioOperator` (operator 61, processor 58, the audio clip processor): plays one range of one
// audio asset, from contents held in memory or streamed. What is here is its compile-time face
// and the first step of its processor: the fields the audio core fills, the `ContentsRequest` it
// plays (read by the compiler and the contents loader), its ports, the one bound resource and the
// state signature. Its state and run are not part of this library yet: `operator_new_state` and
// `operator_process` stop with `interim_text`.
//
// Ports: input 0 the body distance (mono F32 stream); outputs 0 `tail_dist` (F32 stream),
// 1 `active` (Bool uniform), 2 `output` (F32 stream, two lanes for a stereo asset), 3 `position`
// (two-lane F32 uniform). Any other input stops with "AudioOperator has no inputs", any other
// output with "Invalid output index: {}".
#pragma once

#include "src/ops/engine.hpp"
#include "support/uuid.hpp"
#include "tindra/std/contents_request.hpp"

namespace kalvo::ops {

enum class LoadMode : std::uint8_t { InMemory = 0, Streamed = 1 };

// Frames at the asset's own rate, head_start ≤ body_start ≤ tail_start ≤ tail_end.
struct AudioRange {
    std::uint64_t head_start = 0;
    std::uint64_t body_start = 0;
    std::uint64_t tail_start = 0;
    std::uint64_t tail_end = 0;
};

// What the audio core puts into the operator, in its order.
struct AudioOperatorFields {
    LoadMode load_mode = LoadMode::InMemory;
    std::uint32_t prefetch_ms = 0;  // streamed: how far the lane reads ahead
    // Streamed: the frames loaded ahead, from the head start up to the body start.
    std::uint64_t prime_start = 0;
    std::uint64_t prime_body = 0;
    support::Uuid asset;
    std::uint64_t asset_frames = 0;
    AudioRange range;
    std::uint32_t asset_rate = 0;  // hertz
    bool stereo = false;           // two channels, else one
};

tindra::Operator audio_clip_operator(const AudioOperatorFields& fields);

// The request an operator of these fields plays: `Whole` held in memory, `Prime` {start, body,
// prefetch} streamed.
tindra::ContentsRequest audio_contents_request(const AudioOperatorFields& fields);

class AudioClipState;

// The audio clip processor as far as it is built: the bound contents, the mode, the channel count
// and the largest block, which its state signature hashes.
class AudioClipKernel final : public KernelOf<ProcessorIndex::AudioClip> {
public:
    AudioClipKernel(tindra::BoundContents contents, LoadMode mode, std::uint64_t channels,
                    std::uint64_t max_block_len)
        : contents_(contents), mode_(mode), channels_(channels), max_block_len_(max_block_len) {}

    // The mode as an 8-byte word, and for a streamed clip the channel count and the largest
    // block (8 bytes each).
    std::optional<StateSignature> state_signature() const override;
    std::unique_ptr<OperatorState> new_state() const override;
    RunResult process(const IoView& io, OperatorState* state, RunContext& context) const override;

    tindra::BoundContents contents() const { return contents_; }
    LoadMode mode() const { return mode_; }
    std::uint64_t channels() const { return channels_; }

private:
    tindra::BoundContents contents_;
    LoadMode mode_;
    std::uint64_t channels_;
    std::uint64_t max_block_len_;
};

}  // namespace kalvo::ops
