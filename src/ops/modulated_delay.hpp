// The runs of `Chorus` (operator and processor 47) and `Flanger` (48): a delay line per channel
// whose read position a sine LFO sweeps, the LFO's phase following the clip's position input so
// that the sweep is tied to the place in the clip. The right channel's LFO runs a quarter cycle
// ahead. Also `LfoPhase`, which `Tremolo` uses too.
//
// Chorus inputs after the audio: delay (ms), depth (ms), rate (Hz), mix (a fraction), position
// (F64, frames); it has no feedback. Flanger inputs: delay (ms), depth (ms), rate (Hz), feedback
// (a fraction), mix, position. Both processors keep the engine rate.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "dravel/core/delay.hpp"
#include "src/ops/devices.hpp"

namespace kalvo::ops {

// The phase of an LFO that follows a position: each frame moves it by inc × (the position's
// change), so a jump of the position moves it by the same time and a standing position holds it.
struct LfoPhase {
    std::uint64_t synced = 0;  // 0 before the first frame, then 1
    double last_position = 0;  // the position of the previous frame
    double phase = 0;          // cycles, in [0, 1)

    // The phase at `position` for `inc` cycles per frame: inc · (P − last) + phase once synced,
    // inc · P before, reduced by its floor.
    double step(double position, double inc) {
        const double p = synced != 0 ? inc * (position - last_position) + phase : inc * position;
        phase = p - std::floor(p);
        synced = 1;
        last_position = position;
        return phase;
    }
};

// 2π as the LFOs use it.
inline constexpr double lfo_two_pi = 6.283185307179586;

// Why a modulated delay channel cannot be made; its name is its printed form.
enum class ModulatedDelayError : std::uint8_t {
    NotFinite,
    InvalidCapacity,
    MaxDelayTooLarge,
    NegativeDepth,
    BelowMinimumDelay,
    CapacityExceeded,
};
std::string_view modulated_delay_error_name(ModulatedDelayError error);

struct ModulatedDelayChannel {
    LfoPhase lfo;
    dravel::DelayLine line;
    float max_delay = 0;      // frames: what sized the line
    double phase_offset = 0;  // 0 left, 0.25 right
    float rate = 0;           // the engine rate
};

// A channel whose line holds ceil(max_delay) + 2 samples, zeroed: a finite `max_delay` below 2
// gives `InvalidCapacity`, −∞ `NotFinite`, NaN, +∞ or a ceiling of 2^61 − 2 or more
// `MaxDelayTooLarge`.
std::expected<ModulatedDelayChannel, ModulatedDelayError> new_modulated_delay_channel(
    float max_delay, double phase_offset, float rate);

// The longest delays, in frames, at `rate`: the chorus's max(35 × rate × 0.001, 1) + 12 × rate ×
// 0.001 (2,256.0 at 48 kHz), the flanger's 20 × rate × 0.001 + 10 × rate × 0.001 (1,440.0001).
float chorus_max_delay(float rate);
float flanger_max_delay(float rate);

// The two channels of a chorus or flanger; the two states share this layout and one reset but
// not their type.
class ModulatedDelayChannels {
public:
    explicit ModulatedDelayChannels(std::array<ModulatedDelayChannel, 2> channels)
        : channels(std::move(channels)) {}

    std::array<ModulatedDelayChannel, 2> channels;  // left, right; mono uses the left one
};

class ChorusState final : public tindra::OperatorStateOf<ChorusState>,
                          public ModulatedDelayChannels {
public:
    using ModulatedDelayChannels::ModulatedDelayChannels;
    void reset() override;
};

class FlangerState final : public tindra::OperatorStateOf<FlangerState>,
                           public ModulatedDelayChannels {
public:
    using ModulatedDelayChannels::ModulatedDelayChannels;
    void reset() override;
};

// Both channels at `rate`; a failed channel stops with "Failed to construct chorus channel: "
// (or "… flanger channel: ") and the error's name.
std::unique_ptr<ChorusState> new_chorus_state(float rate);
std::unique_ptr<FlangerState> new_flanger_state(float rate);

// Both lines silenced; each LFO unsynced at phase 0 (its last position, offset, rate and the
// longest delay stay).
void reset_modulated_delay_state(ModulatedDelayChannels& state);

// One block at `rate` (the frame of device_frame.hpp), channel by channel.
RunResult chorus_process(float rate, const IoView& io, OperatorState* state);
RunResult flanger_process(float rate, const IoView& io, OperatorState* state);

}  // namespace kalvo::ops
