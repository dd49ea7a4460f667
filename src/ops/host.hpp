// What the runner hands the engine's processors: `VoiceValues`, which
// `tindra::RunContext::voice_values` points to (the machine only passes it on), and the contents
// entry that the compile binds to an audio clip (`tindra::ContentsEntry`, which
// tindra/std/contents_request.hpp only names). The runner and the C interface's processor fill
// the voice values once per voice and block; tests fill them by hand.
//
// Also here: a voice's hold on one stream lane and `claim_stream_lane`, the render side of the
// lane protocol that the audio clip processor follows (dravel/io/stream/pool/lane.hpp has the
// table, request, read and release operations it is built on). Nothing here allocates, frees,
// locks or waits: lane heads that a lane hands back are never the last reference (the program
// or the runner's kept sources hold every head a lane can hold), so dropping them only lowers a
// count.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/io/stream/pool/lane.hpp"
#include "support/uuid.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/contents_request.hpp"

namespace tindra {

// One pending note command of a voice that the runner drives with note commands.
struct NoteRecord {
    std::uint32_t kind = 0;  // 0 note on, 1 note off
    std::uint32_t id = 0;
    float pitch = 0;
    float velocity = 0;
};
static_assert(sizeof(NoteRecord) == 16);

// The note override of such a voice: its pending records, which the notes clip processor takes
// out (it leaves `pending` empty), and whether any of the voice's notes is held.
struct NoteOverride {
    std::span<NoteRecord> pending;
    bool held = false;
};

struct VoiceValues {
    float sample_period = 0;  // seconds per frame, 1 / engine rate, computed once by the runner
    // The runner's stream lanes, when it has any, and the table of their owners.
    std::optional<std::span<dravel::StreamLane>> stream_lanes;
    std::shared_ptr<dravel::LaneStateTable> lane_states;
    std::uint32_t slot = 0;  // the voice's slot number
    // Present only for a voice driven by note commands; the record is the runner's, which the
    // notes clip processor changes in place.
    NoteOverride* note_override = nullptr;
};

// The contents loaded for one request of an audio clip: the whole asset at the engine rate for
// a clip held in memory, the start of the asset from the clip's head on for a streamed one.
struct ContentsEntry {
    std::shared_ptr<const dravel::AudioBuffer> audio;  // null when the load failed
};

}  // namespace tindra

namespace kalvo::ops {

// The audio of bound contents; null when there are none.
inline std::shared_ptr<const dravel::AudioBuffer> bound_audio(const tindra::BoundContents& bound) {
    return bound ? bound->audio : nullptr;
}

// The frame events of a streamed clip, which the runner turns into reports for the host.
inline constexpr std::uint32_t stream_too_slow_event = 2;  // audio missed its time: silence
inline constexpr std::uint32_t stream_failed_event = 3;    // the lane failed: silent from here
inline constexpr std::uint32_t no_free_lane_event = 4;     // only the head held in memory plays

// The runner's stream lanes for the run; empty when it has none (or the run has no voice
// values).
std::span<dravel::StreamLane> voice_lanes(const tindra::RunContext& context);

// The request a voice still has to queue on its lane, because the command ring was full.
enum class PendingRequest : std::uint8_t { NoRequest, WithoutHead, WithHead };

// A voice's hold on one stream lane.
struct LaneHold {
    std::optional<dravel::LaneClaim> claim;
    // The head buffer the claim was made for, compared by address only: a program swap that
    // brings another buffer makes the claim stale.
    const dravel::AudioBuffer* claimed_head = nullptr;
    PendingRequest pending = PendingRequest::NoRequest;
    std::uint64_t pending_start = 0;  // the pending request's start frame
};

// Whether the hold's claim still holds on `lanes` (its table word unchanged); false without one.
bool hold_valid(const LaneHold& hold, std::span<const dravel::StreamLane> lanes);

// Claims a lane for the run's voice and queues a request for `asset` from engine frame `start`,
// the lane serving `head` first. A claim the hold has that is still valid is kept; otherwise the
// table is scanned from lane 0 for a free lane and only then is the old claim freed in the table.
// With no lane to claim it emits `no_free_lane_event` and the clip plays only the head it holds.
// A full command ring leaves the request pending (`WithHead` when a head was given).
// `head_buffer` is the processor's head buffer, which the claim is made for.
void claim_stream_lane(LaneHold& hold, tindra::RunContext& context,
                       const dravel::AudioBuffer* head_buffer, const support::Uuid& asset,
                       std::uint64_t start, std::shared_ptr<const dravel::AudioBuffer> head);

// Queues the hold's pending request on its still-valid lane (`head` goes with a `WithHead`
// request); the request stays pending while the ring is full.
void queue_pending_request(LaneHold& hold, std::span<dravel::StreamLane> lanes,
                           const support::Uuid& asset,
                           const std::shared_ptr<const dravel::AudioBuffer>& head);

// Frees the hold's claim in the table only (owner 0, generation + 1; the lane's sequence number,
// stop word and head stay as they are) and forgets it and any pending request.
void release_hold_in_table(LaneHold& hold);

// The end of play: the claim is taken out of the hold, nothing stays pending, and the lane is
// released with a stop word (when the claim is still valid) and freed in the table.
void release_hold(LaneHold& hold, std::span<dravel::StreamLane> lanes);

}  // namespace kalvo::ops
