// `AudioOperator` (operator 61, processor 58, the audio clip processor): plays one range of one
// audio asset, from contents held in memory or streamed. Here: the fields the audio core fills,
// the `ContentsRequest` it plays (read by the compiler and the contents loader), its ports, and
// its processor, made with the clip's range moved to the engine rate (clip/audio/engine_range.hpp)
// and the contents the compile bound to its request. Its state and run are in
// clip/audio/audio_clip.hpp.
//
// Ports: input 0 the body distance (mono F32 stream); outputs 0 `tail_dist` (F32 stream),
// 1 `active` (Bool uniform), 2 `output` (F32 stream, two lanes for a stereo asset), 3 `position`
// (two-lane F32 uniform). Any other input stops with "AudioOperator has no inputs", any other
// output with "Invalid output index: {}".
#pragma once

#include <memory>

#include "dravel/core/audio/audio_buffer.hpp"
#include "src/ops/clip/audio/engine_range.hpp"
#include "src/ops/engine.hpp"
#include "support/uuid.hpp"
#include "tindra/std/contents_request.hpp"

namespace kalvo::ops {

enum class LoadMode : std::uint8_t { InMemory = 0, Streamed = 1 };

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

// Where the processor's audio comes from.
enum class ContentsKind : std::uint8_t {
    InMemory = 0,  // the whole asset from its frame 0
    Streamed = 1,  // the head buffer, the asset from the head start on, then a stream lane
    Missing = 2,   // nothing was loaded: the clip plays silence
};

// The audio clip processor: what its run reads.
struct AudioClipProcessor {
    LoadMode mode = LoadMode::InMemory;
    std::uint64_t channels = 1;  // 1 or 2
    ContentsKind kind = ContentsKind::Missing;
    // Planar samples at the engine rate: the whole asset, or the head buffer; null when missing.
    std::shared_ptr<const dravel::AudioBuffer> contents;
    support::Uuid asset;  // what a streamed clip's lane requests
    AudioRange range;     // in engine frames
    double rate_ratio = 0;  // asset rate / engine rate
    std::uint64_t max_block_len = 0;
    float asset_rate = 0;
};

// The processor of an operator of `fields`. The build context binds exactly the one resource
// ("the compile binds exactly the one declared resource"), whose audio the processor shares;
// the engine runs at a whole number of hertz ("the engine runs at a whole number of hertz"). An
// asset rate of 0, which the build never lets through, makes a silent clip with an empty range.
AudioClipProcessor audio_operator_into_processor(const AudioOperatorFields& fields,
                                                 const ProcessorBuildContext& context);

// The type of `AudioClipState` and the SipHash-1-3 of the mode as an 8-byte word and, for a
// streamed clip, the channel count and the largest block (8 bytes each).
StateSignature audio_clip_state_signature(const AudioClipProcessor& processor);

class AudioClipKernel final : public KernelOf<ProcessorIndex::AudioClip> {
public:
    explicit AudioClipKernel(AudioClipProcessor processor) : processor_(std::move(processor)) {}

    std::optional<StateSignature> state_signature() const override;
    std::unique_ptr<OperatorState> new_state() const override;
    RunResult process(const IoView& io, OperatorState* state, RunContext& context) const override;

    const AudioClipProcessor& processor() const { return processor_; }

private:
    AudioClipProcessor processor_;
};

}  // namespace kalvo::ops
