/*
 * Builds the eight mixer-device operators from a table of DeviceSpec records and sends each one to
 * its processor. DeviceOperator takes its ports from the spec: audio first, then each listed
 * parameter as an f32 or f64 stream. It never folds, and at build time it calls device_processor
 * with the engine rate. device_processor packs the rate or a derived double into a DevicePayload
 * and builds a state signature. DeviceKernel then switches on its processor index, once to create
 * the matching state and once to run the matching process function.
 */
#include "src/ops/devices.hpp"

#include <array>

#include "src/ops/bitcrusher.hpp"
#include "src/ops/compressor.hpp"
#include "src/ops/delay.hpp"
#include "src/ops/distortion.hpp"
#include "src/ops/filter.hpp"
#include "src/ops/host.hpp"
#include "src/ops/modulated_delay.hpp"
#include "src/ops/tremolo.hpp"
#include "tindra/std/signature.hpp"

namespace kalvo::ops {
namespace {

// Sets the element type of a parameter port: F64 gives an f64 stream, F32 an f32 stream.
enum class Param : std::uint8_t { F32, F64 };

// One device's face: its name in messages, the inputs after the audio, its output count.
struct DeviceSpec {
    OperatorIndex index;
    std::string_view name;
    std::span<const Param> params;
    // Counts output 0, the audio. Only the Compressor has a second output, which is an f32 stream.
    std::uint64_t outputs;
};

using P = Param;
constexpr std::array filter_params{P::F32, P::F32, P::F32};  // cutoff, Q, mode
// threshold, compression, attack, release, knee, makeup
constexpr std::array compressor_params{P::F32, P::F32, P::F32, P::F32, P::F32, P::F32};
// delay, depth, rate, mix, position
constexpr std::array chorus_params{P::F32, P::F32, P::F32, P::F32, P::F64};
// delay, depth, rate, feedback, mix, position
constexpr std::array flanger_params{P::F32, P::F32, P::F32, P::F32, P::F32, P::F64};
constexpr std::array delay_params{P::F32, P::F32, P::F32};    // delay, feedback, mix
constexpr std::array tremolo_params{P::F32, P::F32, P::F64};  // depth, rate, position
// drive, bias, output, mix, type
constexpr std::array distortion_params{P::F32, P::F32, P::F32, P::F32, P::F32};
constexpr std::array bitcrusher_params{P::F32, P::F32, P::F32};  // bits, rate, mix

// These specs are constexpr objects with static storage, so the pointer each DeviceOperator keeps,
// and copies on clone, stays valid.
constexpr DeviceSpec filter_spec{OperatorIndex::Filter, "Filter", filter_params, 1};
constexpr DeviceSpec compressor_spec{OperatorIndex::Compressor, "Compressor", compressor_params, 2};
constexpr DeviceSpec chorus_spec{OperatorIndex::Chorus, "Chorus", chorus_params, 1};
constexpr DeviceSpec flanger_spec{OperatorIndex::Flanger, "Flanger", flanger_params, 1};
constexpr DeviceSpec delay_spec{OperatorIndex::Delay, "Delay", delay_params, 1};
constexpr DeviceSpec tremolo_spec{OperatorIndex::Tremolo, "Tremolo", tremolo_params, 1};
constexpr DeviceSpec distortion_spec{OperatorIndex::Distortion, "Distortion", distortion_params, 1};
constexpr DeviceSpec bitcrusher_spec{OperatorIndex::Bitcrusher, "Bitcrusher", bitcrusher_params, 1};

// Hashes the rate's exact f32 bits, so the state signatures of rate-sized states follow the
// precise float rate.
std::uint64_t rate_hash(float rate) { return ShapeHash().f32_bits(rate).finish(); }

// The processor of a device for an engine rate.
Processor device_processor(OperatorIndex index, float rate) {
    const auto make = [&](ProcessorIndex processor, DevicePayload payload,
                          StateSignature signature) {
        return Processor(std::make_unique<const DeviceKernel>(processor, payload, signature));
    };
    switch (index) {
        case OperatorIndex::Filter:
            return make(ProcessorIndex::Filter, {}, signature_of<FilterState>());
        case OperatorIndex::Compressor:
            // Compressor, Chorus and Flanger put the rate hash in their signatures. Filter,
            // Tremolo, Distortion and Bitcrusher put in none, even though Tremolo's payload
            // carries the rate.
            return make(ProcessorIndex::Compressor, {rate, {}},
                        signature_of<CompressorState>(rate_hash(rate)));
        case OperatorIndex::Chorus:
            return make(ProcessorIndex::Chorus, {rate, {}},
                        signature_of<ChorusState>(rate_hash(rate)));
        case OperatorIndex::Flanger:
            return make(ProcessorIndex::Flanger, {rate, {}},
                        signature_of<FlangerState>(rate_hash(rate)));
        case OperatorIndex::Delay:
            // The Delay signature hashes the line's frame count instead of the rate, so two rates
            // that round to the same count give equal signatures.
            return make(
                ProcessorIndex::Delay, {rate, {}},
                signature_of<DelayState>(ShapeHash().u64(delay_shape_frames(rate)).finish()));
        case OperatorIndex::Tremolo:
            return make(ProcessorIndex::Tremolo, {rate, {}}, signature_of<TremoloState>());
        case OperatorIndex::Distortion:
            // Distortion's wide payload is 10 / rate, for example about 0.000208 at 48000, and
            // Bitcrusher's is the rate as a double. Both leave the rate slot empty.
            return make(ProcessorIndex::Distortion, {{}, 10.0 / static_cast<double>(rate)},
                        signature_of<DistortionState>());
        case OperatorIndex::Bitcrusher:
            return make(ProcessorIndex::Bitcrusher, {{}, static_cast<double>(rate)},
                        signature_of<BitcrusherState>());
        default: break;
    }
    // Any index without a device arm stops, naming the operator.
    support::fatal("{} is not a device operator", tindra::operator_name(index));
}

class DeviceOperator final : public tindra::EngineOperator {
public:
    DeviceOperator(const DeviceSpec& spec, bool stereo) : spec_(&spec), stereo_(stereo) {}

    OperatorIndex index() const override { return spec_->index; }
    std::unique_ptr<tindra::EngineOperator> clone() const override {
        return std::make_unique<DeviceOperator>(*this);
    }
    // The parameter count plus the audio input: Filter has 4 inputs, and Flanger has 7.
    std::uint64_t input_count() const override { return spec_->params.size() + 1; }
    std::uint64_t output_count() const override { return spec_->outputs; }
    InputPortType input_port(std::uint64_t index) const override {
        if (index >= input_count()) tindra::fail_no_input(spec_->name, index);
        // The audio port is mono or stereo according to stereo_. The parameter ports have the same
        // type either way.
        if (index == 0) return plain_input(audio_port(stereo_));
        return plain_input(spec_->params[index - 1] == Param::F64 ? f64_stream() : f32_stream());
    }
    PortType output_port(std::uint64_t index) const override {
        if (index >= spec_->outputs) tindra::fail_no_output(spec_->name, index);
        return index == 0 ? audio_port(stereo_) : f32_stream();
    }
    // Devices never fold, so their inputs are dropped.
    FoldResult try_fold(std::vector<ElementVec>) const override { return std::nullopt; }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        return device_processor(spec_->index, context.engine_rate);
    }

private:
    const DeviceSpec* spec_;
    bool stereo_;
};

}  // namespace

std::unique_ptr<OperatorState> DeviceKernel::new_state() const {
    switch (index_) {
        case ProcessorIndex::Filter: return std::make_unique<FilterState>();
        // Only the arms for processors whose payload device_processor fills with a rate read
        // payload_.rate. Filter, Distortion and Bitcrusher never touch it.
        case ProcessorIndex::Compressor: return new_compressor_state(*payload_.rate);
        case ProcessorIndex::Chorus: return new_chorus_state(*payload_.rate);
        case ProcessorIndex::Flanger: return new_flanger_state(*payload_.rate);
        case ProcessorIndex::Delay: return new_delay_line_state(*payload_.rate);
        case ProcessorIndex::Tremolo: return std::make_unique<TremoloState>();
        case ProcessorIndex::Distortion: return std::make_unique<DistortionState>();
        case ProcessorIndex::Bitcrusher: return std::make_unique<BitcrusherState>();
        default: break;
    }
    support::fatal("{} is not a device processor", tindra::processor_name(index_));
}

RunResult DeviceKernel::process(const IoView& io, OperatorState* state,
                                RunContext& context) const {
    switch (index_) {
        // Filter alone takes its timing from the run context through sample_period instead of from
        // the payload.
        case ProcessorIndex::Filter: return filter_process(io, state, sample_period(context));
        case ProcessorIndex::Compressor: return compressor_process(*payload_.rate, io, state);
        case ProcessorIndex::Chorus: return chorus_process(*payload_.rate, io, state);
        case ProcessorIndex::Flanger: return flanger_process(*payload_.rate, io, state);
        case ProcessorIndex::Delay: return delay_process(*payload_.rate, io, state);
        case ProcessorIndex::Tremolo: return tremolo_process(*payload_.rate, io, state);
        // Distortion and Bitcrusher read the wide payload that device_processor derived from the
        // rate.
        case ProcessorIndex::Distortion: return distortion_process(*payload_.wide, io, state);
        case ProcessorIndex::Bitcrusher: return bitcrusher_process(*payload_.wide, io, state);
        default: break;
    }
    support::fatal("{} is not a device processor", tindra::processor_name(index_));
}

float sample_period(const RunContext& context) {
    // Without voice values, the period is 1 / sample_rate, for example about 2.08e-5 at 48000.
    // With voice values, the voice's own period is used.
    if (context.voice_values == nullptr) return 1.0f / context.sample_rate;
    return context.voice_values->sample_period;
}

std::uint64_t delay_shape_frames(float rate) {
    // Computed in f32 as rate × 2000 and then × 0.001 before rounding up. Any rounding error in
    // the f32 product that lands above a whole number adds a frame, and saturating_u64 handles the
    // conversion.
    const float product = rate * 2000.0f;
    return saturating_u64(std::ceil(product * 0.001f));
}

// Each factory hands the same static spec to both the mono and the stereo operator. Only the
// stereo flag differs.
tindra::Operator filter_operator(bool stereo) {
    return engine_operator<DeviceOperator>(filter_spec, stereo);
}
tindra::Operator compressor_operator(bool stereo) {
    return engine_operator<DeviceOperator>(compressor_spec, stereo);
}
tindra::Operator chorus_operator(bool stereo) {
    return engine_operator<DeviceOperator>(chorus_spec, stereo);
}
tindra::Operator flanger_operator(bool stereo) {
    return engine_operator<DeviceOperator>(flanger_spec, stereo);
}
tindra::Operator delay_operator(bool stereo) {
    return engine_operator<DeviceOperator>(delay_spec, stereo);
}
tindra::Operator tremolo_operator(bool stereo) {
    return engine_operator<DeviceOperator>(tremolo_spec, stereo);
}
tindra::Operator distortion_operator(bool stereo) {
    return engine_operator<DeviceOperator>(distortion_spec, stereo);
}
tindra::Operator bitcrusher_operator(bool stereo) {
    return engine_operator<DeviceOperator>(bitcrusher_spec, stereo);
}

}  // namespace kalvo::ops
