// The compile-time face of the eight mixer-device operators (`Filter` 45, `Compressor` 46,
// `Chorus` 47, `Flanger` 48, `Delay` 49, `Tremolo` 55, `Distortion` 56, `Bitcrusher` 57): their
// ports, what their processors keep and their state signatures; their states and runs live in
// one file each (filter, compressor, delay, modulated_delay for Chorus and Flanger, tremolo,
// distortion, bitcrusher) over the frame of device_frame.hpp, and `DeviceKernel` routes to them.
//
// Each carries the stereo flag, which makes its audio input and output two-lane F32 streams
// instead of mono ones. Inputs after the audio are one-lane F32 streams (the position of Chorus,
// Flanger and Tremolo an F64 stream); `Compressor` has a second output, its gain reduction (a
// mono F32 stream).
#pragma once

#include <optional>

#include "src/ops/engine.hpp"

namespace kalvo::ops {

tindra::Operator filter_operator(bool stereo);
tindra::Operator compressor_operator(bool stereo);
tindra::Operator chorus_operator(bool stereo);
tindra::Operator flanger_operator(bool stereo);
tindra::Operator delay_operator(bool stereo);
tindra::Operator tremolo_operator(bool stereo);
tindra::Operator distortion_operator(bool stereo);
tindra::Operator bitcrusher_operator(bool stereo);

// The states of the devices, one type each (Chorus and Flanger share a layout, not a type).
class FilterState;
class CompressorState;
class ChorusState;
class FlangerState;
class DelayState;
class TremoloState;
class DistortionState;
class BitcrusherState;

// What a device processor keeps: the engine rate (`Compressor`, `Chorus`, `Flanger`, `Delay`,
// `Tremolo`), 10 / rate in f64 (`Distortion`, the DC blocker's normalised cutoff) or the rate
// widened (`Bitcrusher`); `Filter` keeps nothing and reads the sample period at run time.
struct DevicePayload {
    std::optional<float> rate;
    std::optional<double> wide;
};

class DeviceKernel final : public tindra::ProcessorKernel {
public:
    DeviceKernel(ProcessorIndex index, DevicePayload payload, StateSignature signature)
        : index_(index), payload_(payload), signature_(signature) {}

    ProcessorIndex index() const override { return index_; }
    std::optional<StateSignature> state_signature() const override { return signature_; }
    std::unique_ptr<OperatorState> new_state() const override;
    RunResult process(const IoView& io, OperatorState* state, RunContext& context) const override;

    const DevicePayload& payload() const { return payload_; }

private:
    ProcessorIndex index_;
    DevicePayload payload_;
    StateSignature signature_;
};

// The sample period that the runner hands the voice (`tindra::VoiceValues`), which is 1 / the
// engine rate in f32; a run without the voice's values (a machine run outside the runner) takes
// that from the run's engine rate.
float sample_period(const RunContext& context);

// The frames of the delay's line that shape its state: ceil(rate × 2000 × 0.001), both products
// in f32, saturated to u64 (negative or NaN 0). 96,001 at 48 kHz.
std::uint64_t delay_shape_frames(float rate);

}  // namespace kalvo::ops
