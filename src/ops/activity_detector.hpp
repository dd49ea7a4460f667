// `ActivityDetector` (operator and processor 53): whether an audio signal is active, one
// `dravel::ActivityDetectorChannel` per channel, reported once per block as a Bool.
//
// Operator: threshold (dB), hold time (seconds), channel count. Ports: input 0 an F32 stream,
// mono for one channel and a vector of `channels` lanes otherwise; output 0 a Bool uniform. The
// processor keeps the hold in frames (ceil(rate × seconds) in f32, saturated, at least 1), the
// largest block, the threshold and the channel count; all four shape the state.
#pragma once

#include <vector>

#include "dravel/analysis/threshold/activity_detector.hpp"
#include "src/ops/engine.hpp"

namespace kalvo::ops {

tindra::Operator activity_detector_operator(float threshold_db, float hold_seconds,
                                            std::uint16_t channels);

// The hold of a detector in frames: ceil(rate × seconds), multiplied and rounded up in f32,
// saturated to u64 (negative or NaN 0), then raised to 1 when it is 0.
std::uint64_t activity_hold_frames(float rate, float hold_seconds);

struct ActivityDetectorFields {
    std::uint64_t hold = 1;  // frames
    std::uint64_t max_block_len = 0;
    float threshold_db = 0;
    std::uint16_t channels = 0;
};

class ActivityDetectorState final : public tindra::OperatorStateOf<ActivityDetectorState> {
public:
    // Every detector restarts its hold.
    void reset() override {
        for (dravel::ActivityDetectorChannel& detector : detectors) detector.reset();
    }

    std::vector<dravel::ActivityDetectorChannel> detectors;  // one per channel
    std::vector<float> scratch;                              // `max_block_len` samples
};

// One detector per channel and a zeroed scratch for the largest block.
std::unique_ptr<OperatorState> new_activity_detector_state(const ActivityDetectorFields& fields);

// The state type's identity and the hash of the threshold's bits, the hold, the largest block
// and the channel count.
StateSignature activity_detector_state_signature(const ActivityDetectorFields& fields);

// One block: each detector takes the RMS of its channel (a contiguous channel of exactly the
// block's frames in place, any other through the scratch); output 0 is true when any detector is
// active afterwards. Stops with "ActivityDetector processor must have state" or "Could not
// downcast activity detector state".
RunResult activity_detector_process(const IoView& io, OperatorState* state);

}  // namespace kalvo::ops
