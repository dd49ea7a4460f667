// The parameters of the device kinds: the declaration of each key, the value a device holds for
// it, that value in engine units, and modulation depths scaled into engine units.
//
// Engine units: v × scale + offset for a linear parameter, log2(v) × scale + offset for a
// logarithmic one, a choice's index as a float. Percentages (and the compressor's compression)
// become fractions; the cutoffs become note numbers on which 69 is 440 Hz.
//
// Keys match by length and bytes, case-sensitively; a key of another kind matches nothing. No
// lookup allocates: labels, units and choice lists are constant texts, and declarations are
// built afresh on every call.
#pragma once

#include <optional>

#include "src/document/clip/mixer/device/device.hpp"
#include "src/document/clip/mixer/device/param_spec.hpp"
#include "src/document/keys.hpp"
#include "src/document/value.hpp"

namespace kalvo::document {

// The declaration of `key` for the device's kind; none for a key the kind lacks (every key of
// ToStereo). Gain and Pan are answered in place, the subtractive "release" by
// `release_param_spec`, every other kind by its member below.
std::optional<ParamSpec> device_param_spec(const Device& device, const DeviceParamId& key);

std::optional<ParamSpec> compressor_param_spec(const DeviceParamId& key);
std::optional<ParamSpec> filter_param_spec(const DeviceParamId& key);
std::optional<ParamSpec> distortion_param_spec(const DeviceParamId& key);
std::optional<ParamSpec> bitcrusher_param_spec(const DeviceParamId& key);
std::optional<ParamSpec> chorus_param_spec(const DeviceParamId& key);
std::optional<ParamSpec> flanger_param_spec(const DeviceParamId& key);
std::optional<ParamSpec> delay_param_spec(const DeviceParamId& key);
std::optional<ParamSpec> tremolo_param_spec(const DeviceParamId& key);
std::optional<ParamSpec> subtractive_param_spec(const DeviceParamId& key);

// The value the device holds for `key`: Decimal of a numeric setting, Integer of a choice's
// index; the pan as Decimal(clamp(pan, −1, 1) × 100), its percent. None for a key the kind lacks.
// Nothing else is clamped.
std::optional<DocumentValue> device_param_value(const Device& device, const DeviceParamId& key);

std::optional<DocumentValue> compressor_param_value(const CompressorDevice& device,
                                                    const DeviceParamId& key);
std::optional<DocumentValue> distortion_param_value(const DistortionDevice& device,
                                                    const DeviceParamId& key);
std::optional<DocumentValue> delay_param_value(const DelayDevice& device, const DeviceParamId& key);
std::optional<DocumentValue> flanger_param_value(const FlangerDevice& device,
                                                 const DeviceParamId& key);
std::optional<DocumentValue> subtractive_param_value(const SubtractiveDevice& device,
                                                     const DeviceParamId& key);

// The value in engine units, clamped to its declaration first; the pan is its stored fraction,
// unclamped. None for a key the kind lacks.
std::optional<float> resolve_device_param_value(const Device& device, const DeviceParamId& key);
std::optional<float> resolve_gain_param_value(const GainDevice& device, const DeviceParamId& key);

// `depth` × the declaration's scale (× 1 for a choice); none for a key the kind lacks.
std::optional<float> scale_param_depth(const Device& device, const DeviceParamId& key, float depth);

// Writes one setting of the synthesiser, clamped to its declaration, and returns the value it
// held before; none, and nothing written, for a key it lacks or a value of the wrong kind (an
// Integer only for "osc_kind" and "filter_mode", a Decimal for every other key).
std::optional<DocumentValue> set_subtractive_param(SubtractiveDevice& settings,
                                                   const DeviceParamId& key, DocumentValue value);

}  // namespace kalvo::document
