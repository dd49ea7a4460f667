// The graph of a mixer device: what the mixer build appends for one device step, over the
// channel's signal and the device's parameters in engine units, and the conversion of a
// parameter held in display units into engine units. Also four node helpers the build shares.
//
// Every variable a device binds is a stream: the device's output of the channel's audio type (or
// the fixed type of its kind), every converted parameter a one-lane F32 stream. Stateful
// operator applications carry the step's state key; every other node carries 0. A let always
// precedes the reads of its variable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/document/clip/mixer/device/device.hpp"
#include "src/document/data_type.hpp"
#include "src/document/keys.hpp"
#include "tindra/hir/builder.hpp"

namespace kalvo::document {

// One parameter of a device as the mixer build hands it over: its key and its value in engine
// units (a one-lane F32 stream).
struct DeviceParamEntry {
    DeviceParamId key;
    tindra::ExprId value;
};

// What a device gives: its main output (a variable read) and any extra outputs the mixer build
// meters, by short key (only the compressor's "gain_reduction").
struct DeviceOutput {
    tindra::ExprId main_output;
    std::vector<std::pair<DeviceParamId, tindra::ExprId>> extra_outputs;
};

// Appends the device's graph over `input` of type `data_type`. `params` holds one entry per key
// of the kind's `device_param_ids`; `position` (a one-lane F64 stream) is given exactly for
// Chorus, Flanger and Tremolo. Stops on a key missing from `params` ("device compiled against
// undeclared param `{}`"), on notes reaching an audio device ("{Kind} input must be audio
// (validated before compilation)") and on a position-reading device without a position ("the
// chorus reads the position" and its twins).
DeviceOutput compile_device(const Device& device, tindra::FunctionBuilder& builder,
                            tindra::ExprId input, DataType data_type,
                            std::span<const DeviceParamEntry> params,
                            std::optional<tindra::ExprId> position, std::uint64_t state_key);

// The members, one per kind.
DeviceOutput compile_gain_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                 DataType data_type, std::span<const DeviceParamEntry> params);
DeviceOutput compile_compressor_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                       DataType data_type, std::span<const DeviceParamEntry> params,
                                       std::uint64_t state_key);
DeviceOutput compile_filter_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                   DataType data_type, std::span<const DeviceParamEntry> params,
                                   std::uint64_t state_key);
DeviceOutput compile_distortion_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                       DataType data_type, std::span<const DeviceParamEntry> params,
                                       std::uint64_t state_key);
DeviceOutput compile_bitcrusher_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                       DataType data_type, std::span<const DeviceParamEntry> params,
                                       std::uint64_t state_key);
DeviceOutput compile_chorus_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                   DataType data_type, std::span<const DeviceParamEntry> params,
                                   std::optional<tindra::ExprId> position, std::uint64_t state_key);
DeviceOutput compile_flanger_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                    DataType data_type, std::span<const DeviceParamEntry> params,
                                    std::optional<tindra::ExprId> position,
                                    std::uint64_t state_key);
DeviceOutput compile_delay_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                  DataType data_type, std::span<const DeviceParamEntry> params,
                                  std::uint64_t state_key);
DeviceOutput compile_tremolo_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                    DataType data_type, std::span<const DeviceParamEntry> params,
                                    std::optional<tindra::ExprId> position,
                                    std::uint64_t state_key);
DeviceOutput compile_pan_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                DataType data_type, std::span<const DeviceParamEntry> params);
DeviceOutput compile_to_stereo_device(tindra::FunctionBuilder& builder, tindra::ExprId input);
DeviceOutput compile_subtractive_device(tindra::FunctionBuilder& builder, tindra::ExprId input,
                                        std::span<const DeviceParamEntry> params,
                                        std::uint64_t state_key);

// The value of the first entry keyed `key` (length and bytes); stops with "device compiled
// against undeclared param `{}`" when there is none.
tindra::ExprId find_param(std::span<const DeviceParamEntry> params, const DeviceParamId& key);

// `value`, in display units, converted to engine units: clamped to the declared range (a choice
// rounded first and clamped to its indices), then scaled as the declaration says, under names
// made from "{kind}_{label lower-cased}_operand". None, with nothing appended, for a key the
// kind does not declare and for every key of ToStereo.
std::optional<tindra::ExprId> compile_device_param(const Device& device, const DeviceParamId& key,
                                                   tindra::ExprId value,
                                                   tindra::FunctionBuilder& builder);

// Node helpers over one-lane F32 streams; each binds its result to `name` and returns the read.
// 2^x.
tindra::ExprId bind_exp2(tindra::FunctionBuilder& builder, tindra::ExprId x, std::string_view name);
// 440 × 2^((x − 69) / 12), through "{name}_pitch_offset", "{name}_octaves" and "{name}_ratio".
tindra::ExprId bind_pitch_to_hz(tindra::FunctionBuilder& builder, tindra::ExprId x,
                                std::string_view name);
// x × factor.
tindra::ExprId bind_mul_const(tindra::FunctionBuilder& builder, tindra::ExprId x, float factor,
                              std::string_view name);
// x rounded to a whole number, halves away from zero.
tindra::ExprId bind_round(tindra::FunctionBuilder& builder, tindra::ExprId x,
                          std::string_view name);

}  // namespace kalvo::document
