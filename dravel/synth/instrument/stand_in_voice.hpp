// The runner's stand-in instrument: a `Poly` of simple voices started and stopped by the
// runner's note commands.
#pragma once

#include <cstdint>

#include "dravel/core/control.hpp"
#include "dravel/synth/instrument/adsr_envelope.hpp"
#include "dravel/synth/instrument/poly.hpp"

namespace dravel {

struct StandInVoice : PolyVoiceBase<std::int32_t> {
    float phase = 0.0f;
    float sample_rate;
    float increment = 0.0f;  // cycles per sample
    float gain = 0.0f;
    AdsrEnvelope envelope;

    StandInVoice(float rate, const EnvelopeSettings& settings)
        : sample_rate(rate), envelope(rate, settings) {}
};

using StandInPoly = Poly<StandInVoice>;

// The runner's stand-in instrument has 16 voices.
inline constexpr std::uint64_t stand_in_voice_count = 16;

// The runner's envelope for stand-in voices: attack 10 ms with ratio 1, decay 0.25 s to
// sustain 0.6 and release 0.3 s, both with ratio 0.001.
inline constexpr EnvelopeSettings stand_in_envelope{
    .attack = 0.01f,
    .attack_ratio = 1.0f,
    .decay = 0.25f,
    .decay_ratio = 0.001f,
    .release = 0.3f,
    .release_ratio = 0.001f,
    .sustain = 0.6f,
};

// The runner's stand-in instrument: 16 voices at `rate` with the stand-in envelope.
StandInPoly new_stand_in_poly(float rate, std::uint64_t max_block_len);

// Starts note `id` at `pitch` (a note number, 69 = 440 Hz) and `velocity` on a voice chosen by
// the note-on rule: phase 0, increment 440 × 2^((pitch − 69) / 12) / rate cycles per sample,
// gain clamp(velocity, 0, 1) × 0.25. Returns the voice's index.
std::uint64_t poly_note_on(StandInPoly& poly, std::int32_t id, float pitch, float velocity);

}  // namespace dravel
