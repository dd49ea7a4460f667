// `SubtractiveOperator` (operator 60, processor 61): the subtractive synthesiser of a mixer
// channel. The operator carries the polyphony; its processor adds the engine rate and the largest
// block, which with the polyphony fix its state, a `Poly` of subtractive voices
// (subtractive_voice.hpp).
//
// Ports: input 0 note events (structured: on I32 (1 on, anything else off), note id I64, pitch
// F32 note number, velocity F32); inputs 1–15 one-lane F32 values, uniform for one value per
// block or streams for one per frame: 1 attack, 2 decay, 3 sustain, 4 release (seconds; read at
// each note-on), 5 output gain (per frame), 6 waveform (once per block), 7 pulse width (per
// frame), 8 filter mode (once per block), 9 cutoff (Hz), 10 resonance, 11 filter envelope amount
// (semitones; all three per frame), 12–15 the filter envelope's attack, decay, sustain and
// release (at each note-on). Output 0 a contiguous mono F32 stream.
#pragma once

#include "src/ops/engine.hpp"
#include "src/ops/subtractive/subtractive_voice.hpp"

namespace kalvo::ops {

tindra::Operator subtractive_operator(std::uint64_t voices);

class SubtractiveState final : public tindra::OperatorStateOf<SubtractiveState> {
public:
    // `voices` idle voices at `rate`, the noise state of each its index, and a scratch of
    // `max_block_len` samples. Stops unless both counts are non-zero.
    SubtractiveState(float rate, std::uint64_t voices, std::uint64_t max_block_len);

    // Every voice idle at level 0 in both envelopes and free; phases, noise, filter states and
    // the note counter stay.
    void reset() override { poly.reset(); }

    SubtractivePoly poly;
};

// One block: the waveform and filter mode into every voice, then the note events in order, each
// after the voices have rendered up to its frame (control values read at min(offset, n − 1)),
// then the rest of the block, then the output times the gain input. Stops with "subtractive
// processor must have state", "could not downcast subtractive state", "subtractive event input
// is a structured event" or "subtractive mono output is contiguous".
RunResult subtractive_process(const IoView& io, OperatorState* state);

class SubtractiveKernel final : public KernelOf<ProcessorIndex::Subtractive> {
public:
    SubtractiveKernel(float rate, std::uint64_t max_block_len, std::uint64_t voices)
        : rate_(rate), max_block_len_(max_block_len), voices_(voices) {}

    // The rate's f32 bits, the largest block and the voices.
    std::optional<StateSignature> state_signature() const override;
    std::unique_ptr<OperatorState> new_state() const override;
    RunResult process(const IoView& io, OperatorState* state, RunContext& context) const override;

private:
    float rate_;
    std::uint64_t max_block_len_;
    std::uint64_t voices_;
};

}  // namespace kalvo::ops
