/*
 * Builds the activity-detector operator and runs its processor. The operator turns threshold, hold
 * seconds and channel count into fields, converting the hold to frames once the engine rate is
 * known. The kernel hands those fields to the state factory, the signature and the per-block
 * process. Each block feeds every channel's RMS to that channel's detector and writes one Bool
 * that is true when any detector is active. The state's scratch is sized to the largest block, so
 * a strided or short channel is gathered there without allocating during a run.
 */
#include "src/ops/activity_detector.hpp"

#include <algorithm>

#include "tindra/std/loops.hpp"
#include "tindra/std/signature.hpp"

namespace kalvo::ops {
namespace {

constexpr std::string_view detector_name = "ActivityDetector";

class ActivityDetectorKernel final : public KernelOf<ProcessorIndex::ActivityDetector> {
public:
    explicit ActivityDetectorKernel(ActivityDetectorFields fields) : fields_(fields) {}

    std::optional<StateSignature> state_signature() const override {
        return activity_detector_state_signature(fields_);
    }
    std::unique_ptr<OperatorState> new_state() const override {
        return new_activity_detector_state(fields_);
    }
    RunResult process(const IoView& io, OperatorState* state, RunContext&) const override {
        return activity_detector_process(io, state);
    }

    const ActivityDetectorFields& fields() const { return fields_; }

private:
    ActivityDetectorFields fields_;
};

class ActivityDetectorOperator final : public EngineOperatorOf<ActivityDetectorOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::ActivityDetector;

    ActivityDetectorOperator(float threshold_db, float hold_seconds, std::uint16_t channels)
        : threshold_db_(threshold_db), hold_seconds_(hold_seconds), channels_(channels) {}

    std::uint64_t input_count() const override { return 1; }
    std::uint64_t output_count() const override { return 1; }
    InputPortType input_port(std::uint64_t index) const override {
        // Only index 0 exists; any other index stops with the detector's name.
        if (index != 0) tindra::fail_no_input(detector_name, index);
        return plain_input(f32_stream(channels_));
    }
    PortType output_port(std::uint64_t index) const override {
        if (index != 0) tindra::fail_no_output(detector_name, index);
        return bool_uniform();
    }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        return kernel_processor<ActivityDetectorKernel>(
            ActivityDetectorFields{activity_hold_frames(context.engine_rate, hold_seconds_),
                                   context.max_block_len, threshold_db_, channels_});
    }

private:
    float threshold_db_;
    float hold_seconds_;
    std::uint16_t channels_;
};

// Channel `c` of the block into the detector.
void measure_channel(dravel::ActivityDetectorChannel& detector,
                     const tindra::ChannelRef<float>& channel, std::uint64_t n,
                     std::span<float> scratch) {
    // A contiguous channel of exactly the block's frames is measured in place; with n at most 1
    // the stride does not matter, and n of 0 updates nothing.
    if (channel.frame_count == n && (channel.stride == 1 || n <= 1)) {
        if (n > 0) detector.update(dravel::block_rms({channel.data, n}), n);
        return;
    }
    // A strided channel is gathered, one value standing for the block is repeated.
    const std::uint64_t u = std::min<std::uint64_t>(n, scratch.size());
    // A channel of at least `u` frames and more than one is copied frame by frame; otherwise its
    // first value, or 0 when it is empty, is repeated, so a one-frame 0.2 over 64 frames feeds 64
    // values of 0.2.
    if (channel.frame_count >= u && channel.frame_count > 1) {
        for (std::uint64_t f = 0; f < u; ++f) scratch[f] = channel[f];
    } else {
        const float first = channel.frame_count > 0 ? channel[0] : 0.0f;
        std::fill_n(scratch.begin(), u, first);
    }
    // The detector is told the count actually measured, `u`, which is below n when the block is
    // longer than the scratch.
    if (u > 0) detector.update(dravel::block_rms(scratch.first(u)), u);
}

}  // namespace

tindra::Operator activity_detector_operator(float threshold_db, float hold_seconds,
                                            std::uint16_t channels) {
    return engine_operator<ActivityDetectorOperator>(threshold_db, hold_seconds, channels);
}

std::uint64_t activity_hold_frames(float rate, float hold_seconds) {
    // Example: rate 48000 and 0.5 s give 24000 frames; a hold of 0 seconds gives 0, which the next
    // line raises to 1.
    const std::uint64_t frames = saturating_u64(std::ceil(rate * hold_seconds));
    return frames == 0 ? 1 : frames;
}

std::unique_ptr<OperatorState> new_activity_detector_state(const ActivityDetectorFields& fields) {
    auto state = std::make_unique<ActivityDetectorState>();
    state->detectors.reserve(fields.channels);
    for (std::uint16_t c = 0; c < fields.channels; ++c) {
        state->detectors.emplace_back(fields.threshold_db, fields.hold);
    }
    // The scratch is sized once here, so measuring a block reuses it.
    state->scratch.assign(fields.max_block_len, 0.0f);
    return state;
}

StateSignature activity_detector_state_signature(const ActivityDetectorFields& fields) {
    // Any change in the threshold's bits, the hold, the largest block or the channel count changes
    // the signature.
    return signature_of<ActivityDetectorState>(ShapeHash()
                                                   .f32_bits(fields.threshold_db)
                                                   .u64(fields.hold)
                                                   .u64(fields.max_block_len)
                                                   .u16(fields.channels)
                                                   .finish());
}

RunResult activity_detector_process(const IoView& io, OperatorState* state) {
    ActivityDetectorState& s =
        checked_state<ActivityDetectorState>(state, "ActivityDetector processor must have state",
                                             "Could not downcast activity detector state");
    const tindra::DataRef input =
        tindra::io_input(io, 0).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
    const tindra::TypedDataRef<float> samples = input.typed<float>();
    const std::uint64_t n = io.inputs.frames.length();
    bool active = false;
    // The loop runs over the state's detectors, one per configured channel.
    for (std::uint64_t c = 0; c < s.detectors.size(); ++c) {
        dravel::ActivityDetectorChannel& detector = s.detectors[c];
        measure_channel(detector, samples.channel(c), n, s.scratch);
        // The `||` comes after `measure_channel`, so every detector is still updated once one is
        // already active.
        active = active || detector.is_active();
    }
    // The Bool output is written as byte 1 or 0.
    bool_output(io, 0) = active ? 1 : 0;
    return {};
}

}  // namespace kalvo::ops
