/*
 * Supplies each device kind's name and its list of parameter keys. Both lookups go by the
 * DeviceKind value. So kind_names must follow the enumerator order, and each key array must follow
 * the field order of its device struct.
 */
#include "src/document/clip/mixer/device/device.hpp"

#include <array>

namespace kalvo::document {
namespace {

// Indexed by the enumerator's value, from Gain at 0 to Subtractive at 11. The array therefore
// holds exactly device_kind_count entries.
constexpr std::array<std::string_view, device_kind_count> kind_names = {
    "Gain",    "Compressor", "Filter",  "Distortion", "Bitcrusher", "Chorus",
    "Flanger", "Delay",      "Tremolo", "Pan",        "ToStereo",   "Subtractive",
};

using K = DeviceParamId;
// These are namespace-scope constexpr arrays, so the spans handed out by device_param_ids stay
// valid for the program's whole run.
constexpr K gain_keys[] = {K::literal("gain")};
constexpr K compressor_keys[] = {K::literal("threshold"), K::literal("compression"),
                                 K::literal("knee"),      K::literal("attack"),
                                 K::literal("release"),   K::literal("makeup")};
constexpr K filter_keys[] = {K::literal("mode"), K::literal("cutoff"), K::literal("resonance")};
constexpr K distortion_keys[] = {K::literal("type"), K::literal("drive"), K::literal("bias"),
                                 K::literal("output"), K::literal("mix")};
constexpr K bitcrusher_keys[] = {K::literal("bits"), K::literal("rate"), K::literal("mix")};
constexpr K chorus_keys[] = {K::literal("delay"), K::literal("depth"), K::literal("rate"),
                             K::literal("mix")};
constexpr K flanger_keys[] = {K::literal("delay"), K::literal("depth"), K::literal("rate"),
                              K::literal("feedback"), K::literal("mix")};
constexpr K delay_keys[] = {K::literal("delay"), K::literal("feedback"), K::literal("mix")};
constexpr K tremolo_keys[] = {K::literal("depth"), K::literal("rate")};
constexpr K pan_keys[] = {K::literal("pan")};
constexpr K subtractive_keys[] = {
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

// display_text and debug_fmt share one table, so both give the same name, e.g. "ToStereo" for
// DeviceKind::ToStereo.
std::string display_text(DeviceKind kind) {
    return std::string(kind_names[static_cast<std::size_t>(kind)]);
}

void debug_fmt(support::DebugFormatter& f, DeviceKind kind) {
    f.write(kind_names[static_cast<std::size_t>(kind)]);
}

std::span<const DeviceParamId> device_param_ids(DeviceKind kind) {
    switch (kind) {
        case DeviceKind::Gain: return gain_keys;
        case DeviceKind::Compressor: return compressor_keys;
        case DeviceKind::Filter: return filter_keys;
        case DeviceKind::Distortion: return distortion_keys;
        case DeviceKind::Bitcrusher: return bitcrusher_keys;
        case DeviceKind::Chorus: return chorus_keys;
        case DeviceKind::Flanger: return flanger_keys;
        case DeviceKind::Delay: return delay_keys;
        case DeviceKind::Tremolo: return tremolo_keys;
        case DeviceKind::Pan: return pan_keys;
        // ToStereo has no parameters, so its key list is the empty span.
        case DeviceKind::ToStereo: return {};
        case DeviceKind::Subtractive: return subtractive_keys;
    }
    // Only a value outside the twelve enumerators reaches this, and it also gets no keys.
    return {};
}

}  // namespace kalvo::document
