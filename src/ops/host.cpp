/*
 * Carries out the render side of a voice's hold on one stream lane. `claim_stream_lane` keeps or
 * replaces the hold's claim and queues one request. `queue_pending_request` retries a request that
 * a full ring turned away, and the two release calls end the hold. All of them share one
 * `LaneHold`, whose claim must pass `hold_valid` on the run's lanes before any lane is indexed.
 */
#include "src/ops/host.hpp"

#include "tindra/operator/processor.hpp"

namespace kalvo::ops {

std::span<dravel::StreamLane> voice_lanes(const tindra::RunContext& context) {
    const tindra::VoiceValues* values = context.voice_values;
    // Two cases give the empty span: no voice values, or voice values without stream lanes.
    if (values == nullptr || !values->stream_lanes) return {};
    return *values->stream_lanes;
}

bool hold_valid(const LaneHold& hold, std::span<const dravel::StreamLane> lanes) {
    return hold.claim && dravel::lane_claim_valid(*hold.claim, lanes);
}

void claim_stream_lane(LaneHold& hold, tindra::RunContext& context,
                       const dravel::AudioBuffer* head_buffer, const support::Uuid& asset,
                       std::uint64_t start, std::shared_ptr<const dravel::AudioBuffer> head) {
    // Each call drops any earlier pending request and records the head, even when no lane is found
    // below.
    hold.pending = PendingRequest::NoRequest;
    hold.claimed_head = head_buffer;
    const std::span<dravel::StreamLane> lanes = voice_lanes(context);
    if (!hold_valid(hold, lanes)) {
        // A new lane first, and only then the old one given back, so that the scan cannot take
        // the same lane again.
        const tindra::VoiceValues* values = context.voice_values;
        std::optional<dravel::LaneClaim> fresh;
        if (values != nullptr && values->lane_states) {
            fresh = dravel::claim_free_lane(values->lane_states, values->slot);
        }
        if (hold.claim) dravel::release_claim_in_table(*hold.claim);
        hold.claim = std::move(fresh);
        if (!hold.claim) {
            tindra::emit_frame_event(context, no_free_lane_event);
            return;
        }
    }
    // The claim, whether kept or fresh, is checked against these lanes before
    // `lanes[hold.claim->lane]` is read.
    if (!hold_valid(hold, lanes)) return;
    // Read before `head` is moved into the request; it decides between `WithHead` and
    // `WithoutHead` if the ring turns out to be full.
    const bool with_head = head != nullptr;
    const dravel::QueuedRequest queued =
        dravel::queue_lane_request(lanes[hold.claim->lane], asset, start, std::move(head));
    if (queued.full) {
        hold.pending_start = start;
        hold.pending = with_head ? PendingRequest::WithHead : PendingRequest::WithoutHead;
    }
}

void queue_pending_request(LaneHold& hold, std::span<dravel::StreamLane> lanes,
                           const support::Uuid& asset,
                           const std::shared_ptr<const dravel::AudioBuffer>& head) {
    if (hold.pending == PendingRequest::NoRequest || !hold_valid(hold, lanes)) return;
    std::shared_ptr<const dravel::AudioBuffer> given =
        hold.pending == PendingRequest::WithHead ? head : nullptr;
    const dravel::QueuedRequest queued = dravel::queue_lane_request(
        lanes[hold.claim->lane], asset, hold.pending_start, std::move(given));
    // Only an accepted request clears the mark; while the ring is full the request stays pending
    // for a later call.
    if (!queued.full) hold.pending = PendingRequest::NoRequest;
}

void release_hold_in_table(LaneHold& hold) {
    if (hold.claim) dravel::release_claim_in_table(*hold.claim);
    hold.claim.reset();
    hold.pending = PendingRequest::NoRequest;
}

void release_hold(LaneHold& hold, std::span<dravel::StreamLane> lanes) {
    if (!hold.claim) return;
    // The hold is emptied before the lane is released, so it ends empty whatever `release_lane`
    // reports.
    dravel::LaneClaim claim = std::move(*hold.claim);
    hold.claim.reset();
    hold.pending = PendingRequest::NoRequest;
    (void)dravel::release_lane(lanes, std::move(claim));
}

}  // namespace kalvo::ops
