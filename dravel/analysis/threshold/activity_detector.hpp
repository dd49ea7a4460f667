// A level detector that tells whether one channel is active: it compares the RMS level of each
// block with a threshold and stays active for a hold time after the level last reached it.
//
// A new or reset detector is active for its hold time before any signal arrives. Plain data,
// updated on the render thread.
#pragma once

#include <cstdint>
#include <span>

namespace dravel {

class ActivityDetectorChannel {
public:
    // threshold = 10^(threshold_db / 20) in f32; hold in frames, which must be > 0.
    ActivityDetectorChannel(float threshold_db, std::uint64_t hold);

    // Takes the RMS of a block of `frames` frames: below the threshold the remaining activity
    // counts down by the block (stopping at 0); at or above it, or NaN, the full hold returns.
    void update(float rms, std::uint64_t frames) {
        level_ = rms;
        if (rms < threshold_) {
            remaining_ = remaining_ < frames ? 0 : remaining_ - frames;
        } else {
            remaining_ = hold_;
        }
    }

    bool is_active() const { return remaining_ != 0; }

    // Restores the full hold; the level stays as it was.
    void reset() { remaining_ = hold_; }

    float threshold() const { return threshold_; }
    float level() const { return level_; }
    std::uint64_t hold() const { return hold_; }
    std::uint64_t remaining() const { return remaining_; }

private:
    float threshold_;
    float level_ = 0.0f;
    std::uint64_t hold_;
    std::uint64_t remaining_;
};

// sqrt((Σ x²) / n) in f32 over one channel's block, the squares summed in frame order. The
// block must not be empty (an empty one gives NaN).
float block_rms(std::span<const float> samples);

}  // namespace dravel
