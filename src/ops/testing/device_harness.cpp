#include "src/ops/testing/device_harness.hpp"

#include "tindra/std/dispatch.hpp"

namespace kalvo::ops::testing {

using tindra::ElementVec;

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

Input audio(const std::vector<float>& values, std::uint16_t channels) {
    return DenseData::stream(ElementVec::from_values<float>(std::span<const float>(values)),
                             channels);
}

Input audio_of(float value, std::uint64_t frames, std::uint16_t channels) {
    return audio(std::vector<float>(frames * channels, value), channels);
}

std::vector<tindra::DataRef> views_of(const std::vector<Input>& inputs) {
    std::vector<tindra::DataRef> views;
    views.reserve(inputs.size());
    for (const Input& input : inputs) views.push_back(input.in());
    return views;
}

StageRun::StageRun(const tindra::Operator& op, float rate, std::uint64_t max_block_len)
    : processor_(tindra::operator_into_processor(
          op, tindra::ProcessorBuildContext{max_block_len, rate, nullptr})),
      state_(tindra::operator_new_state(processor_)) {
    for (std::uint64_t i = 0; i < tindra::operator_output_count(op); ++i) {
        output_types_.push_back(tindra::operator_output_port(op, i).as_atom());
    }
    values_.sample_period = 1.0f / rate;
    runner_.context().voice_values = &values_;
    runner_.context().sample_rate = rate;
}

std::vector<tindra::DataMut> StageRun::fresh_outputs(std::uint64_t frames) {
    outputs_.clear();
    std::vector<tindra::DataMut> views;
    for (const tindra::AtomPortType& type : output_types_) {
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
    EXPECT_TRUE(run_into(inputs, outputs, frames).has_value());
    return output(0);
}

std::vector<float> StageRun::run(const std::vector<Input>& inputs, std::uint64_t frames) {
    return run(views_of(inputs), frames);
}

std::vector<float> StageRun::output(std::uint64_t index) const {
    return outputs_.at(index).values<float>();
}

}  // namespace kalvo::ops::testing
