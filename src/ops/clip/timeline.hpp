// `TimelineClock` (operator 59, processor 60): the clock of a timeline clip. From the clip's body
// distance, its head duration and the tempo it keeps a beat position, and tells each placed
// instance how many frames remain until its own body starts.
//
// Ports: inputs 0 body distance, 1 head duration (frames), 2 tempo (beats per minute), mono F32
// streams with constants accepted; outputs 0 `clock_tail` (F32 stream, frames to the body's
// end), 1 `before_body_end` (Bool uniform), 2 `beat_position` (two-lane F32 uniform: beat, beats
// per second), then 3 + k the body distance of instance k (F32 stream), for m instance outputs.
// The table of start beats is shared, never copied. State signature: the empty hash.
#pragma once

#include <memory>
#include <vector>

#include "src/ops/engine.hpp"

namespace kalvo::ops {

// The start beats of a timeline's placed instances, in the timeline's order, counted from the
// body start.
using TimelineStarts = std::vector<double>;

tindra::Operator timeline_clock_operator(std::shared_ptr<const TimelineStarts> starts,
                                         std::uint64_t instance_outputs, double body_beats);

class TimelineClockState final : public tindra::OperatorStateOf<TimelineClockState> {
public:
    void reset() override { *this = TimelineClockState(); }

    bool has_beat = false;
    double last_beat = 0;  // of the last frame that counted for the playhead
    bool has_distance = false;
    float last_distance = 0;  // the body distance at the last frame of the previous block
    double beat = 0;          // of the next playing frame
    float beats_per_second = 0;
    bool started = false;
};

// What the processor keeps.
struct TimelineClockFields {
    std::shared_ptr<const TimelineStarts> starts;
    std::uint64_t instance_outputs = 0;
    double body_beats = 0;
    double rate = 0;  // the engine rate, widened
};

// One block. The three per-frame scratch arrays (beats, beats per frame, playing flags) come from
// the run's arena; one it cannot supply gives `ArenaExhausted`. An empty block writes outputs 1
// and 2 only. Stops with "TimelineClock must have state", "Could not downcast TimelineClock
// state", "three clock outputs" and "a playhead output is uniform".
RunResult timeline_clock_process(const TimelineClockFields& fields, const IoView& io,
                                 OperatorState* state, support::BumpArena& arena);

}  // namespace kalvo::ops
