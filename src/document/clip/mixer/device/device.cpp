#include "src/document/clip/mixer/device/device.hpp"

#include <array>

namespace kalvo::document {
namespace {

constexpr std::array<std::string_view, DEVICE_KIND_COUNT> KIND_NAMES = {
    "Gain",    "Compressor", "Filter",  "Distortion", "Bitcrusher", "Chorus",
    "Flanger", "Delay",      "Tremolo", "Pan",        "ToStereo",   "Subtractive",
};

using K = DeviceParamId;
constexpr K GAIN_KEYS[] = {K::literal("gain")};
constexpr K COMPRESSOR_KEYS[] = {K::literal("threshold"), K::literal("compression"),
                                 K::literal("knee"),      K::literal("attack"),
                                 K::literal("release"),   K::literal("makeup")};
constexpr K FILTER_KEYS[] = {K::literal("mode"), K::literal("cutoff"), K::literal("resonance")};
constexpr K DISTORTION_KEYS[] = {K::literal("type"), K::literal("drive"), K::literal("bias"),
                                 K::literal("output"), K::literal("mix")};
constexpr K BITCRUSHER_KEYS[] = {K::literal("bits"), K::literal("rate"), K::literal("mix")};
constexpr K CHORUS_KEYS[] = {K::literal("delay"), K::literal("depth"), K::literal("rate"),
                             K::literal("mix")};
constexpr K FLANGER_KEYS[] = {K::literal("delay"), K::literal("depth"), K::literal("rate"),
                              K::literal("feedback"), K::literal("mix")};
constexpr K DELAY_KEYS[] = {K::literal("delay"), K::literal("feedback"), K::literal("mix")};
constexpr K TREMOLO_KEYS[] = {K::literal("depth"), K::literal("rate")};
constexpr K PAN_KEYS[] = {K::literal("pan")};
constexpr K SUBTRACTIVE_KEYS[] = {
    K::literal("attack"),
    K::literal("decay"),
    K::literal("sustain"),
    K::literal("release"),
    K::literal("gain"),
    K::literal("osc_kind"),
    K::literal("pulse_width"),
    K::literal("filter_mode"),
    K::literal("cutoff"),
    K::literal("resonance"),
    K::literal("filter_env_amount"),
    K::literal("filter_attack"),
    K::literal("filter_decay"),
    K::literal("filter_sustain"),
    K::literal("filter_release"),
};

}  // namespace

std::string display_text(DeviceKind kind) {
    return std::string(KIND_NAMES[static_cast<std::size_t>(kind)]);
}

void debug_fmt(support::DebugFormatter& f, DeviceKind kind) {
    f.write(KIND_NAMES[static_cast<std::size_t>(kind)]);
}

std::span<const DeviceParamId> device_param_keys(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Gain: return GAIN_KEYS;
        case DeviceKind::Compressor: return COMPRESSOR_KEYS;
        case DeviceKind::Filter: return FILTER_KEYS;
        case DeviceKind::Distortion: return DISTORTION_KEYS;
        case DeviceKind::Bitcrusher: return BITCRUSHER_KEYS;
        case DeviceKind::Chorus: return CHORUS_KEYS;
        case DeviceKind::Flanger: return FLANGER_KEYS;
        case DeviceKind::Delay: return DELAY_KEYS;
        case DeviceKind::Tremolo: return TREMOLO_KEYS;
        case DeviceKind::Pan: return PAN_KEYS;
        case DeviceKind::ToStereo: return {};
        case DeviceKind::Subtractive: return SUBTRACTIVE_KEYS;
    }
    return {};
}

}  // namespace kalvo::document
