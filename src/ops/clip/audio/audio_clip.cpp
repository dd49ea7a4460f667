#include "src/ops/clip/audio/audio_clip.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "tindra/operator/processor.hpp"
#include "tindra/std/loops.hpp"

namespace kalvo::ops {
namespace {

// Where a streamed block's frames come from.
enum class FrameSource : std::uint8_t { Head, Cursor };

// The cursor a claim reads into; a streamed state always has one.
StreamCursor& claim_cursor(AudioClipState& state) {
    if (!state.cursor) [[unlikely]]
        support::fatal_message("internal error: entered unreachable code: claim without cursor");
    return *state.cursor;
}

// Takes a read's end and failure; once set they stay set.
void note_read(StreamCursor& cursor, const dravel::LaneRead& read) {
    cursor.ended = cursor.ended || read.ended;
    cursor.failed = cursor.failed || read.failed;
}

// Brings the cursor to the block's frames [position, position + frames): played frames let go,
// frames whose time has passed read and thrown away, then the block's frames read as far as
// the lane has them.
void fill_cursor(StreamCursor& cursor, dravel::StreamLane& lane, std::uint64_t position,
                 std::uint64_t frames) {
    if (cursor.start_frame < position) {
        cursor.drop_front(std::min(position - cursor.start_frame, cursor.buffered));
    }
    while (cursor.start_frame < position && !cursor.ended && !cursor.failed) {
        const std::uint64_t late =
            std::min({position - cursor.start_frame, cursor.read_limit, cursor.capacity});
        const dravel::LaneRead read = dravel::read_from_lane(lane, cursor.frames(0, late));
        cursor.buffered = 0;
        cursor.start_frame += read.frames;
        note_read(cursor, read);
        if (read.frames == 0) break;
    }
    // The cursor never starts past the position, so the block's last frame is at most `need`
    // frames from its start.
    const std::uint64_t need = position + frames - cursor.start_frame;
    while (cursor.buffered < need && !cursor.ended && !cursor.failed) {
        const std::uint64_t room =
            cursor.read_limit > cursor.buffered ? cursor.read_limit - cursor.buffered : 0;
        const std::uint64_t wanted = std::min(need - cursor.buffered, room);
        if (wanted == 0) break;
        const std::uint64_t end = std::min(cursor.buffered + wanted, cursor.capacity);
        const dravel::LaneRead read =
            dravel::read_from_lane(lane, cursor.frames(cursor.buffered, end));
        cursor.buffered += read.frames;
        note_read(cursor, read);
        if (read.frames == 0) break;
    }
}

// A block whose frames are not all there in time: the missing ones play as silence, and the
// first such block of an episode says so. A covered block ends the episode.
void note_coverage(AudioClipState& state, RunContext& context, bool covered) {
    if (covered) {
        state.underrun_reported = false;
    } else if (!state.underrun_reported) {
        state.underrun_reported = true;
        tindra::emit_frame_event(context, stream_too_slow_event);
    }
}

// The streaming steps of a block that plays `frames` frames from `position`: the first claim,
// the stale-claim check, the pending request, then the cursor and its frame events. Returns
// where the block's frames come from.
FrameSource stream_block(const AudioClipProcessor& processor, AudioClipState& state,
                         RunContext& context, std::uint64_t position, std::uint64_t frames) {
    const std::span<dravel::StreamLane> lanes = voice_lanes(context);
    const dravel::AudioBuffer* head_buffer = processor.contents.get();
    if (!state.claim_attempted) {
        state.claim_attempted = true;
        if (position == processor.range.head_start) {
            claim_stream_lane(state.lane, context, head_buffer, processor.asset, position,
                              processor.contents);
        } else {
            // A late start: the head buffer's frames before the position are no use to the lane.
            claim_cursor(state).restart(position);
            claim_stream_lane(state.lane, context, head_buffer, processor.asset, position, nullptr);
        }
    }
    if (state.lane.claim &&
        !(hold_valid(state.lane, lanes) && state.lane.claimed_head == head_buffer)) {
        // Another voice took the lane, or a program swap brought another head buffer: start
        // over from here, without a head.
        claim_cursor(state).restart(position);
        state.underrun_reported = false;
        state.failure_reported = false;
        claim_stream_lane(state.lane, context, head_buffer, processor.asset, position, nullptr);
    }
    queue_pending_request(state.lane, lanes, processor.asset, processor.contents);
    // Without a lane the clip plays its head buffer, then silence, as the claim reported.
    if (!state.lane.claim) return FrameSource::Head;
    if (state.lane.pending != PendingRequest::NoRequest) {
        // The request waits for room in the lane's ring: what the head buffer does not hold is
        // late.
        const std::uint64_t held_end = processor.range.head_start + head_buffer->frames();
        note_coverage(state, context, frames == 0 || position + frames <= held_end);
        return FrameSource::Head;
    }

    if (!state.cursor) [[unlikely]]
        support::fatal_message("streamed source pre-allocates its cursor");
    StreamCursor& cursor = *state.cursor;
    if (hold_valid(state.lane, lanes)) {
        fill_cursor(cursor, lanes[state.lane.claim->lane], position, frames);
    }
    // A block the cursor does not cover plays its missing frames as silence, also while the lane
    // has delivered nothing yet (a clip that holds no head in memory, or one that claimed again
    // without its head).
    const bool covered = cursor.start_frame == position && cursor.buffered >= frames;
    if (!covered && cursor.failed) {
        if (!state.failure_reported) {
            state.failure_reported = true;
            tindra::emit_frame_event(context, stream_failed_event);
        }
    } else if (covered || !cursor.ended) {
        note_coverage(state, context, covered);
    }
    return FrameSource::Cursor;
}

// Output frames [at, at + frames) of `out` take the source's frames from `first` on, after
// `lead` frames that come before the source; what the source does not hold stays as it is.
void copy_played(const tindra::ChannelMut<float>& out, std::uint64_t at, std::uint64_t frames,
                 std::span<const float> source, std::uint64_t lead, std::uint64_t first) {
    if (lead >= frames || first >= source.size()) return;
    at += lead;
    const std::uint64_t count = std::min(frames - lead, source.size() - first);
    support::check_index(at + count - 1, out.frame_count);
    if (out.stride == 1) {
        std::copy_n(source.data() + first, count, out.data + at);
        return;
    }
    for (std::uint64_t k = 0; k < count; ++k) out[at + k] = source[first + k];
}

// Planar frames at the engine rate: `frames` frames of `channels` channels, `stride` samples
// apart, whose frame 0 is engine frame `start`.
struct PlanarFrames {
    std::span<const float> samples;
    std::uint64_t channels = 0;
    std::uint64_t stride = 0;
    std::uint64_t frames = 0;
    std::uint64_t start = 0;

    static PlanarFrames of(const dravel::AudioBuffer& buffer, std::uint64_t start) {
        return {buffer.samples(), buffer.channels(), buffer.frames(), buffer.frames(), start};
    }
    static PlanarFrames of(const StreamCursor& cursor) {
        return {cursor.scratch, cursor.channels, cursor.capacity, cursor.buffered,
                cursor.start_frame};
    }
    std::span<const float> channel(std::uint64_t c) const {
        return samples.subspan(c * stride, frames);
    }
};

// The `frames` frames the block plays from engine frame `position` on, into output frames from
// `at`: each of the channels both have takes the source's frames that it holds.
void copy_source(const tindra::DataMut& audio, std::uint64_t channels, std::uint64_t at,
                 std::uint64_t frames, std::uint64_t position, const PlanarFrames& source) {
    const std::uint64_t lead = source.start > position ? source.start - position : 0;
    const std::uint64_t first = position > source.start ? position - source.start : 0;
    for (std::uint64_t c = 0; c < std::min(channels, source.channels); ++c) {
        copy_played(audio.channel_mut<float>(c), at, frames, source.channel(c), lead, first);
    }
}

// Frames [at, at + played) of the tail output: the frames to the tail start, `first` (as i64) for
// the first of them and one less for each after it; 0 on the tail start, negative in the tail.
// A block whose distances all fit in 32 bits converts them from there: an integer's value rounds
// to the same float from either width, and the narrow conversion runs four to an instruction.
void fill_tail_distances(const tindra::ChannelMut<float>& tail, std::uint64_t at,
                         std::uint64_t played, std::uint64_t first) {
    constexpr std::int64_t narrow_low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t narrow_high = std::numeric_limits<std::int32_t>::max();
    const auto wide = std::bit_cast<std::int64_t>(first);
    if (played > 0 && played < std::uint64_t{1} << 31 && tail.stride == 1 && wide <= narrow_high &&
        wide >= narrow_low + static_cast<std::int64_t>(played - 1)) {
        // A 32-bit count and a 32-bit distance, so that the loop converts four at a time.
        const auto narrow = static_cast<std::int32_t>(wide);
        const auto count = static_cast<std::int32_t>(played);
        float* __restrict out = tail.data + at;
        for (std::int32_t k = 0; k < count; ++k) out[k] = static_cast<float>(narrow - k);
        return;
    }
    for (std::uint64_t k = 0; k < played; ++k)
        tail[at + k] = static_cast<float>(std::bit_cast<std::int64_t>(first - k));
}

}  // namespace

void StreamCursor::restart(std::uint64_t frame) {
    start_frame = frame;
    buffered = 0;
    ended = false;
    failed = false;
}

dravel::AudioSlice StreamCursor::frames(std::uint64_t begin, std::uint64_t end) {
    return dravel::AudioSlice(scratch, channels, capacity, begin, end);
}

void StreamCursor::drop_front(std::uint64_t count) {
    if (count == 0) return;
    for (std::uint64_t c = 0; c < channels; ++c) {
        float* const base = scratch.data() + c * capacity;
        std::copy(base + count, base + buffered, base);
    }
    buffered -= count;
    start_frame += count;
}

AudioClipState::~AudioClipState() { release_hold_in_table(lane); }

void AudioClipState::reset() {
    position = start_position;
    if (cursor) cursor->restart(start_position);
    claim_attempted = false;
    underrun_reported = false;
    failure_reported = false;
    release_hold_in_table(lane);
    lane.claimed_head = nullptr;
    last_playhead = {0.0f, 0.0f};
    alive = true;
}

std::unique_ptr<AudioClipState> new_audio_clip_state(const AudioClipProcessor& processor) {
    auto state = std::make_unique<AudioClipState>();
    state->position = processor.range.head_start;
    state->start_position = processor.range.head_start;
    if (processor.mode == LoadMode::Streamed) {
        StreamCursor cursor;
        std::uint64_t samples = 0;
        if (__builtin_mul_overflow(processor.channels, processor.max_block_len, &samples)) {
            support::fatal("a cursor of {} channels of {} frames fits in memory",
                           processor.channels, processor.max_block_len);
        }
        cursor.scratch.assign(samples, 0.0f);
        cursor.channels = processor.channels;
        cursor.capacity = processor.max_block_len;
        cursor.read_limit = processor.max_block_len;
        cursor.start_frame = processor.range.head_start;
        state->cursor = std::move(cursor);
    }
    return state;
}

RunResult audio_clip_processor_run(const AudioClipProcessor& processor, const IoView& io,
                                   OperatorState* state, RunContext& context) {
    AudioClipState& own = checked_state<AudioClipState>(state, clip_state_text, clip_state_text);
    const BodyDistance distance = BodyDistance::input(io);
    support::check_index(3, io.outputs.ports.size());
    const tindra::ChannelMut<float> tail = output_channel<float>(io, 0);
    std::uint8_t& active = bool_output(io, 1);
    const std::uint64_t frames = io.outputs.frames.length();
    support::check_eq(io.inputs.frames.length(), frames,
                      "a block's input and output windows are of one length");
    if (io.inputs.ports.size() != 1) {
        support::fatal_message("Audio processor must have no core inputs");
    }
    if (io.outputs.ports.size() != 4) {
        support::fatal_message(
            "Audio processor must have exactly two core outputs (output + position)");
    }
    const tindra::DataMut audio =
        tindra::io_output(io, 2).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    const AudioClipBlock block{frames, distance, tail, audio, playhead_output(io, 3)};
    active = audio_clip_render(processor, block, own, context) ? 1 : 0;
    return {};
}

bool audio_clip_render(const AudioClipProcessor& processor, const AudioClipBlock& block,
                       AudioClipState& state, RunContext& context) {
    const std::uint64_t frames = block.frames;
    if (frames == 0) {
        block.playhead[0] = state.last_playhead[0];
        block.playhead[1] = state.last_playhead[1];
        return state.alive;
    }
    const std::uint64_t channels = tindra::data_mut_channel_count(block.audio);
    for (std::uint64_t c = 0; c < channels; ++c) {
        fill_frames(block.audio.channel_mut<float>(c), 0, frames, 0.0f);
    }
    const AudioRange& range = processor.range;

    // The first frame at which the head is due; a NaN distance never is.
    const float head_length = static_cast<float>(range.body_start - range.head_start);
    const std::optional<std::uint64_t> due =
        block.distance.first_due(frames, [&](std::uint64_t, float d) { return d <= head_length; });
    if (!due) {
        fill_frames(block.tail, 0, frames, f32_max);
        block.playhead[0] = static_cast<float>(processor.rate_ratio * 0.0);
        block.playhead[1] = 0.0f;
        return true;
    }

    const std::uint64_t start = *due;
    const std::uint64_t position = state.position;
    const std::uint64_t played =
        position >= range.tail_end ? 0 : std::min(frames - start, range.tail_end - position);
    state.position = position + played;

    fill_frames(block.tail, 0, start, f32_max);
    support::check_index(frames - 1, block.tail.frame_count);
    fill_tail_distances(block.tail, start, played, range.tail_start - position);
    fill_frames(block.tail, start + played, frames, 0.0f);

    switch (processor.kind) {
        case ContentsKind::InMemory:
            copy_source(block.audio, channels, start, played, position,
                        PlanarFrames::of(*processor.contents, 0));
            break;
        case ContentsKind::Missing: break;
        case ContentsKind::Streamed: {
            const FrameSource source = stream_block(processor, state, context, position, played);
            copy_source(block.audio, channels, start, played, position,
                        source == FrameSource::Cursor
                            ? PlanarFrames::of(*state.cursor)
                            : PlanarFrames::of(*processor.contents, range.head_start));
            break;
        }
    }

    // The playhead names the last frame played when the block's last frame was one.
    const bool ends_playing = start + played == frames && played > 0;
    const std::uint64_t shown = ends_playing ? state.position - 1 : state.position;
    const bool alive = shown < range.tail_end;
    if (!alive && state.lane.claim) release_hold(state.lane, voice_lanes(context));
    const std::array<float, 2> playhead{
        static_cast<float>(static_cast<double>(shown) * processor.rate_ratio),
        ends_playing ? processor.asset_rate : 0.0f};
    block.playhead[0] = playhead[0];
    block.playhead[1] = playhead[1];
    state.last_playhead = playhead;
    state.alive = alive;
    return alive;
}

}  // namespace kalvo::ops
