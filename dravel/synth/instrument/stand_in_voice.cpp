#include "dravel/synth/instrument/stand_in_voice.hpp"

#include <cmath>

namespace dravel {

StandInPoly new_stand_in_poly(float rate, std::uint64_t max_block_len) {
    return StandInPoly(StandInVoice(rate, stand_in_envelope), stand_in_voice_count, max_block_len);
}

std::uint64_t poly_note_on(StandInPoly& poly, std::int32_t id, float pitch, float velocity) {
    const std::uint64_t index = poly.note_on(id);
    StandInVoice& v = poly.voice(index);
    v.phase = 0.0f;
    // Pitch 69 at 48000 Hz gives 440 / 48000 ≈ 0.00917 cycles per sample. Each 12 semitones up
    // doubles that.
    v.increment = 440.0f * std::exp2((pitch - 69.0f) / 12.0f) / v.sample_rate;
    v.gain = clamp_unit(velocity) * 0.25f;
    return index;
}

}  // namespace dravel
