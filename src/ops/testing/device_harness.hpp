// Runs one engine processor (a mixer device or the synthesiser) block after block as an operator
// stage of a voice does: its state made once, the runner's voice values (the sample period of the
// build's rate) in the run context, fresh outputs of the operator's own output types each block.
//
//   StageRun filter(filter_operator(false));
//   const std::vector<float> out = filter.run({mono({1, 0, 0}), constant(1000), constant(0.7f),
//                                              constant(0)}, 3);
//
// Inputs are `DenseData` (a one-lane uniform block constant, or frames of a stream), or any
// `DataRef` for notes and hand-made views.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "src/ops/host.hpp"
#include "tindra/std/operator.hpp"
#include "tindra/std/processor.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace kalvo::ops::testing {

using tindra::testing::DenseData;

inline constexpr float nan = std::numeric_limits<float>::quiet_NaN();
inline constexpr float inf = std::numeric_limits<float>::infinity();

// A state no engine processor makes, for the checks that refuse a state of another type.
class ForeignState final : public tindra::OperatorStateOf<ForeignState> {
public:
    void reset() override {}
};

// One input value over shared storage, so that lists of inputs copy freely.
class Input {
public:
    Input(DenseData data) : data_(std::make_shared<const DenseData>(std::move(data))) {}

    tindra::DataRef in() const { return data_->in(); }
    const DenseData& data() const { return *data_; }

private:
    std::shared_ptr<const DenseData> data_;
};

// A one-lane uniform: one value for the block.
Input constant(float value);
Input constant64(double value);
// A one-lane stream, one value per frame.
Input per_frame(const std::vector<float>& values);
Input per_frame64(const std::vector<double>& values);
// An interleaved stream of `channels` channels (frames × channels values).
Input audio(const std::vector<float>& values, std::uint16_t channels = 1);
// `frames` frames of one value in each of `channels` channels.
Input audio_of(float value, std::uint64_t frames, std::uint16_t channels = 1);

class StageRun {
public:
    explicit StageRun(const tindra::Operator& op, float rate = 48000.0f,
                      std::uint64_t max_block_len = 4096);

    // One block of `frames` frames: output 0's values (frames × channels, interleaved).
    std::vector<float> run(const std::vector<tindra::DataRef>& inputs, std::uint64_t frames);
    std::vector<float> run(const std::vector<Input>& inputs, std::uint64_t frames);
    // The values of output `index` of the last block.
    std::vector<float> output(std::uint64_t index) const;

    tindra::OperatorState& state() { return *state_; }
    template <typename State>
    State& state_as() {
        State* state = tindra::state_as<State>(state_.get());
        if (state == nullptr) ADD_FAILURE() << "the stage's state is of another type";
        return *state;
    }
    const tindra::Processor& processor() const { return processor_; }
    // Prepares the outputs of a block of `frames` frames (every run does this first).
    std::vector<tindra::DataMut> fresh_outputs(std::uint64_t frames);
    tindra::testing::KernelRunner& runner() { return runner_; }
    // Runs `inputs` into the outputs of `fresh_outputs`, without a test failure on a stop.
    std::expected<void, tindra::RunError> run_into(const std::vector<tindra::DataRef>& inputs,
                                                   const std::vector<tindra::DataMut>& outputs,
                                                   std::uint64_t frames);

private:
    std::vector<tindra::AtomPortType> output_types_;
    tindra::Processor processor_;
    std::unique_ptr<tindra::OperatorState> state_;
    tindra::VoiceValues values_;
    tindra::testing::KernelRunner runner_;
    std::vector<DenseData> outputs_;
};

// One mixer device with ordinary parameter values, and its three stops.
struct DeviceCase {
    const char* name;
    tindra::Operator (*make)(bool stereo);
    std::vector<float> params;  // the F32 inputs after the audio
    bool position;              // an F64 position input follows them
    const char* missing;
    const char* foreign;
    const char* not_stream;
};

// The eight devices in operator order.
const std::vector<DeviceCase>& device_cases();

// A stereo test signal of `frames` frames.
Input test_signal(std::uint64_t frames);

// The inputs of `device` over `frames` frames: the test signal, its parameters as block
// constants or per frame, and the positions 1000, 1001, ….
std::vector<Input> device_inputs(const DeviceCase& device, std::uint64_t frames,
                                 bool frame_by_frame);

// The inputs as read views.
std::vector<tindra::DataRef> views_of(const std::vector<Input>& inputs);

}  // namespace kalvo::ops::testing
