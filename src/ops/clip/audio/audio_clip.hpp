// The audio clip processor's state and run: every block it turns the clip's body distance into
// audio (silence until the head is due, then the asset's frames from the head start through the
// tail end), the distance to the tail start, the `active` flag and a playhead {position in asset
// frames, asset rate while playing}.
//
// A streamed clip plays its head buffer from memory and the rest from a stream lane: on its
// first block it claims a lane and queues one request (the lane serves the head first, then the
// frames the worker streams), every block reads the frames it plays into its cursor and
// re-checks its claim, and when it has played to its end it releases the lane. Streaming
// problems are never errors: missing frames play as silence and frame events tell the runner
// (host.hpp): too slow (once per episode, from the first block whose frames are not all there,
// the lane's first frames included), failed (once per claim), no free lane (once per claim
// attempt).
//
// Render thread: nothing allocates, frees, locks or waits. The cursor's scratch is made with the
// state, and a state survives a program swap only into a processor of equal signature (the
// same mode and, when streamed, channel count and largest block), which rechecks the claim
// against its own head buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dravel/core/audio/audio_slice.hpp"
#include "src/ops/clip/audio/audio_operator.hpp"
#include "src/ops/clip/clip_ports.hpp"
#include "src/ops/host.hpp"

namespace kalvo::ops {

// The frames read from the lane and not yet played: `buffered` frames from engine frame
// `start_frame` on, in a planar scratch of `channels` × `capacity` samples.
struct StreamCursor {
    std::vector<float> scratch;  // channel c's frames from c × capacity
    std::uint64_t channels = 0;
    std::uint64_t capacity = 0;    // frames per channel
    std::uint64_t read_limit = 0;  // the most frames held at once
    std::uint64_t start_frame = 0;
    std::uint64_t buffered = 0;
    bool ended = false;   // the lane reported the end of the asset
    bool failed = false;  // the lane reported a failure

    // Nothing buffered from `frame` on, the end and the failure forgotten.
    void restart(std::uint64_t frame);
    // Scratch frames [begin, end) of every channel.
    dravel::AudioSlice frames(std::uint64_t begin, std::uint64_t end);
    // The first `count` buffered frames let go of; the rest move to the front.
    void drop_front(std::uint64_t count);
};

class AudioClipState final : public tindra::OperatorStateOf<AudioClipState> {
public:
    AudioClipState() = default;
    AudioClipState(const AudioClipState&) = delete;
    AudioClipState& operator=(const AudioClipState&) = delete;
    // A held claim is freed in the table only, as `reset` does.
    ~AudioClipState() override;

    // Back to the head start: the cursor empty, the flags clear, a held claim freed in the table
    // only (the lane's sequence number, stop word and head stay as they are). Allocates nothing.
    void reset() override;

    std::optional<StreamCursor> cursor;  // streamed mode only
    std::uint64_t position = 0;          // the engine frame of the next frame to play
    std::uint64_t start_position = 0;    // the head start, where `reset` returns
    LaneHold lane;
    std::array<float, 2> last_playhead{0.0f, 0.0f};
    bool claim_attempted = false;
    bool underrun_reported = false;
    bool failure_reported = false;
    bool alive = true;  // the last block's `active`
};

// A state at the head start with nothing played; a streamed clip's cursor holds
// channels × `max_block_len` zeroed samples.
std::unique_ptr<AudioClipState> new_audio_clip_state(const AudioClipProcessor& processor);

// One block's ports as the render sees them, each cut to its window.
struct AudioClipBlock {
    std::uint64_t frames = 0;
    BodyDistance distance;
    tindra::ChannelMut<float> tail;  // output 0
    tindra::DataMut audio;           // output 2: one F32 stream channel per audio channel
    std::span<float, 2> playhead;    // output 3
};

// The processor's run: the state checked ("Could not downcast state for
// ClipCoreProcessor::run()"), the ports checked and cut to their windows, the block rendered and
// its alive flag written to output 1. Never a `RunError`.
RunResult audio_clip_processor_run(const AudioClipProcessor& processor, const IoView& io,
                                   OperatorState* state, RunContext& context);

// The body of the run; returns the block's alive flag.
bool audio_clip_render(const AudioClipProcessor& processor, const AudioClipBlock& block,
                       AudioClipState& state, RunContext& context);

}  // namespace kalvo::ops
