// Mixer devices: the twelve kinds, their settings and the keys of their parameters.
//
// A `Device` holds one field per parameter of its kind, in the order of that kind's key list. A
// numeric parameter is an f32 in the parameter's display unit (dB, ms, Hz, percent, semitones,
// bits or Q), except the pan, held as a fraction from −1 (left) to +1 (right) although declared
// in percent; a choice parameter is held as its enumeration.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "src/document/keys.hpp"
#include "support/debug.hpp"
#include "support/display.hpp"

namespace kalvo::document {

enum class DeviceKind : std::uint8_t {
    Gain,
    Compressor,
    Filter,
    Distortion,
    Bitcrusher,
    Chorus,
    Flanger,
    Delay,
    Tremolo,
    Pan,
    ToStereo,
    Subtractive,
};
inline constexpr std::size_t device_kind_count = 12;

// The kind's name: "Gain", "Compressor", …, "ToStereo", "Subtractive" (both texts).
std::string display_text(DeviceKind kind);
void debug_fmt(support::DebugFormatter& f, DeviceKind kind);

enum class FilterMode : std::uint8_t { LowPass, HighPass, BandPass, Notch };
enum class DistortionType : std::uint8_t { Soft, Gentle, Hard, Asymmetric, SineFold, TriangleFold };
enum class OscKind : std::uint8_t { Sine, Saw, Square, Triangle, Noise };

// The parameter keys of a kind, in the order the mixer build and the document checks visit them.
std::span<const DeviceParamId> device_param_ids(DeviceKind kind);

struct GainDevice {
    float gain = 0.0f;
    bool operator==(const GainDevice&) const = default;
};
struct CompressorDevice {
    float threshold = 0.0f;
    float compression = 0.0f;
    float knee = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float makeup = 0.0f;
    bool operator==(const CompressorDevice&) const = default;
};
struct FilterDevice {
    FilterMode mode = FilterMode::LowPass;
    float cutoff = 0.0f;
    float resonance = 0.0f;
    bool operator==(const FilterDevice&) const = default;
};
struct DistortionDevice {
    DistortionType type = DistortionType::Soft;
    float drive = 0.0f;
    float bias = 0.0f;
    float output = 0.0f;
    float mix = 0.0f;
    bool operator==(const DistortionDevice&) const = default;
};
struct BitcrusherDevice {
    float bits = 0.0f;
    float rate = 0.0f;
    float mix = 0.0f;
    bool operator==(const BitcrusherDevice&) const = default;
};
struct ChorusDevice {
    float delay = 0.0f;
    float depth = 0.0f;
    float rate = 0.0f;
    float mix = 0.0f;
    bool operator==(const ChorusDevice&) const = default;
};
struct FlangerDevice {
    float delay = 0.0f;
    float depth = 0.0f;
    float rate = 0.0f;
    float feedback = 0.0f;
    float mix = 0.0f;
    bool operator==(const FlangerDevice&) const = default;
};
struct DelayDevice {
    float delay = 0.0f;
    float feedback = 0.0f;
    float mix = 0.0f;
    bool operator==(const DelayDevice&) const = default;
};
struct TremoloDevice {
    float depth = 0.0f;
    float rate = 0.0f;
    bool operator==(const TremoloDevice&) const = default;
};
struct PanDevice {
    float pan = 0.0f;  // −1 left to +1 right
    bool operator==(const PanDevice&) const = default;
};
struct ToStereoDevice {
    bool operator==(const ToStereoDevice&) const = default;
};
struct SubtractiveDevice {
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
    float gain = 0.0f;
    OscKind osc_kind = OscKind::Sine;
    float pulse_width = 0.0f;
    FilterMode filter_mode = FilterMode::LowPass;
    float cutoff = 0.0f;
    float resonance = 0.0f;
    float filter_env_amount = 0.0f;
    float filter_attack = 0.0f;
    float filter_decay = 0.0f;
    float filter_sustain = 0.0f;
    float filter_release = 0.0f;
    bool operator==(const SubtractiveDevice&) const = default;
};

// A device's settings; the alternative's index is its `DeviceKind`.
struct Device {
    std::variant<GainDevice, CompressorDevice, FilterDevice, DistortionDevice, BitcrusherDevice,
                 ChorusDevice, FlangerDevice, DelayDevice, TremoloDevice, PanDevice, ToStereoDevice,
                 SubtractiveDevice>
        settings;

    DeviceKind kind() const { return static_cast<DeviceKind>(settings.index()); }
    bool operator==(const Device&) const = default;
};

}  // namespace kalvo::document

SUPPORT_FORMAT_AS_DISPLAY(kalvo::document::DeviceKind);
