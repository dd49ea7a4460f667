/*
 * Builds inputs for the engine's mixer devices and runs a processor block by block. The Input
 * helpers wrap DenseData in shared storage, and device_cases lists each device with typical
 * parameters and its three error texts. device_inputs builds the audio, parameter and position
 * inputs in port order. StageRun builds the processor and its state once, then for each block
 * calls fresh_outputs and runs into those outputs through its KernelRunner.
 */
#include "src/ops/testing/device_harness.hpp"

#include <cmath>

#include "src/ops/devices.hpp"
#include "tindra/std/dispatch.hpp"

namespace kalvo::ops::testing {

using tindra::ElementVec;

// A single value covers the whole block: the uniform's one lane is used for every frame.
Input constant(float value) { return DenseData::uniform(ElementVec::from_values<float>({value})); }

Input constant64(double value) {
    return DenseData::uniform(ElementVec::from_values<double>({value}));
}

Input per_frame(const std::vector<float>& values) {
    return DenseData::stream(ElementVec::from_values<float>(std::span<const float>(values)), 1);
}

Input per_frame64(const std::vector<double>& values) {
    return DenseData::stream(ElementVec::from_values<double>(std::span<const double>(values)), 1);
}

// values holds frames × channels samples interleaved, so its length must be a multiple of
// channels.
Input audio(const std::vector<float>& values, std::uint16_t channels) {
    return DenseData::stream(ElementVec::from_values<float>(std::span<const float>(values)),
                             channels);
}

Input audio_of(float value, std::uint64_t frames, std::uint16_t channels) {
    // For example, 3 frames in 2 channels gives a 6-value vector.
    return audio(std::vector<float>(frames * channels, value), channels);
}

// The static vector is built on the first call and shared by every call after it. The entries
// follow operator order, and the bool marks the devices that take a position input.
const std::vector<DeviceCase>& device_cases() {
    static const std::vector<DeviceCase> cases{
        {"Filter", filter_operator, {1000.0f, 0.7f, 0.0f}, false,
         "Filter processor must have state", "Could not downcast filter state",
         "Filter output must be stream-timed"},
        {"Compressor", compressor_operator, {-18.0f, 0.75f, 10.0f, 120.0f, 6.0f, 0.0f}, false,
         "Compressor processor must have state", "Could not downcast compressor state",
         "Compressor output must be stream-timed"},
        {"Chorus", chorus_operator, {10.0f, 3.0f, 1.5f, 0.5f}, true,
         "Chorus processor must have state", "Could not downcast chorus state",
         "Chorus output must be stream-timed"},
        {"Flanger", flanger_operator, {2.0f, 2.0f, 0.5f, 0.5f, 0.5f}, true,
         "Flanger processor must have state", "Could not downcast flanger state",
         "Flanger output must be stream-timed"},
        {"Delay", delay_operator, {1.0f, 0.5f, 0.5f}, false, "Delay processor must have state",
         "Could not downcast delay state", "Delay output must be stream-timed"},
        {"Tremolo", tremolo_operator, {0.5f, 5.0f}, true, "Tremolo processor must have state",
         "Could not downcast tremolo state", "Tremolo output must be stream-timed"},
        {"Distortion", distortion_operator, {2.0f, 0.1f, 1.0f, 1.0f, 0.0f}, false,
         "Distortion processor must have state", "Could not downcast distortion state",
         "Distortion output must be stream-timed"},
        {"Bitcrusher", bitcrusher_operator, {8.0f, 11025.0f, 1.0f}, false,
         "Bitcrusher processor must have state", "Could not downcast bitcrusher state",
         "Bitcrusher output must be stream-timed"},
    };
    return cases;
}

// Left is a sine and right is a cosine at different rates, so the two channels differ at nearly
// every frame. Their peaks of 0.8 and 0.6 stay below full scale.
Input test_signal(std::uint64_t frames) {
    std::vector<float> values;
    for (std::uint64_t i = 0; i < frames; ++i) {
        values.push_back(std::sin(0.05f * static_cast<float>(i)) * 0.8f);
        values.push_back(std::cos(0.031f * static_cast<float>(i)) * 0.6f);
    }
    // Values are pushed left then right for each frame, which is the interleaved layout audio
    // expects.
    return audio(values, 2);
}

std::vector<Input> device_inputs(const DeviceCase& device, std::uint64_t frames,
                                 bool frame_by_frame) {
    std::vector<Input> inputs;
    inputs.push_back(test_signal(frames));
    // One input per parameter, in the order of params, directly after the audio. This matches the
    // device's port order.
    for (float value : device.params) {
        inputs.push_back(frame_by_frame ? per_frame(std::vector<float>(frames, value))
                                        : constant(value));
    }
    if (device.position) {
        std::vector<double> positions;
        // Positions start at 1000 and rise by one per frame, giving position-following processors
        // a clip position away from zero.
        for (std::uint64_t i = 0; i < frames; ++i) positions.push_back(1000.0 + double(i));
        inputs.push_back(per_frame64(positions));
    }
    return inputs;
}

// Each view refers to storage owned by an Input, so inputs must outlive the returned views.
std::vector<tindra::DataRef> views_of(const std::vector<Input>& inputs) {
    std::vector<tindra::DataRef> views;
    views.reserve(inputs.size());
    for (const Input& input : inputs) views.push_back(input.in());
    return views;
}

// Members are initialised in declaration order, so processor_ already exists when state_ is made
// from it.
StageRun::StageRun(const tindra::Operator& op, float rate, std::uint64_t max_block_len)
    : processor_(tindra::operator_into_processor(
          op, tindra::ProcessorBuildContext{max_block_len, rate, nullptr})),
      state_(tindra::operator_new_state(processor_)) {
    for (std::uint64_t i = 0; i < tindra::operator_output_count(op); ++i) {
        output_types_.push_back(tindra::operator_output_port(op, i).as_atom());
    }
    // The runner's context gets these voice values and this rate. At 48000 Hz the sample period is
    // about 2.08e-5 s.
    values_.sample_period = 1.0f / rate;
    runner_.context().voice_values = &values_;
    runner_.context().sample_rate = rate;
}

// Clearing outputs_ destroys the previous block's outputs, which invalidates any views taken from
// them earlier.
std::vector<tindra::DataMut> StageRun::fresh_outputs(std::uint64_t frames) {
    outputs_.clear();
    std::vector<tindra::DataMut> views;
    for (const tindra::AtomPortType& type : output_types_) {
        // All outputs are created before any view is taken, because push_back may reallocate
        // outputs_ and leave earlier views dangling.
        outputs_.push_back(DenseData::output(type, frames));
    }
    for (DenseData& out : outputs_) views.push_back(out.out());
    return views;
}

std::expected<void, tindra::RunError> StageRun::run_into(
    const std::vector<tindra::DataRef>& inputs, const std::vector<tindra::DataMut>& outputs,
    std::uint64_t frames) {
    return runner_.run(processor_, inputs, outputs, frames, state_.get());
}

std::vector<float> StageRun::run(const std::vector<tindra::DataRef>& inputs,
                                 std::uint64_t frames) {
    const std::vector<tindra::DataMut> outputs = fresh_outputs(frames);
    // A failed run adds a non-fatal test failure, and output 0 is still returned.
    EXPECT_TRUE(run_into(inputs, outputs, frames).has_value());
    return output(0);
}

std::vector<float> StageRun::run(const std::vector<Input>& inputs, std::uint64_t frames) {
    return run(views_of(inputs), frames);
}

std::vector<float> StageRun::output(std::uint64_t index) const {
    // at throws std::out_of_range when index is past the operator's output count.
    return outputs_.at(index).values<float>();
}

}  // namespace kalvo::ops::testing
