// The clip record of format 14, the record of one clip file "clips/<id>.json".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "src/document/storage/clip_core.hpp"
#include "src/document/storage/clip_inputs.hpp"
#include "src/document/storage/connection_records.hpp"
#include "src/document/storage/instance.hpp"
#include "src/document/storage/mixer_records.hpp"
#include "src/document/storage/stream_field.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

struct ClipV14 {
    std::optional<std::string> name;  // absent or null: no name
    std::string description;
    std::uint8_t color = 0;  // a palette index as stored, 0 to 255
    bool is_public = false;  // stored as "public"
    AnyClipCoreV12 core;
    CoreInputValuesV8 core_input_values;
    InstancesV11 instances;
    std::vector<InputV14> inputs;
    std::vector<ModulatorV8> modulators;
    MixerV14 mixer;
    ConnectionsV13 connections;
    bool operator==(const ClipV14&) const = default;
};

// Every field but "name" is required; a key given twice fails, "name" too (also when its first
// value was null); the positional form holds exactly the eleven values.
struct ClipV14Fields : support::json::Record<ClipV14Fields, ClipV14> {
    static constexpr std::string_view name = "ClipV14";
    static constexpr auto fields = std::tuple{
        support::json::optional<support::json::Text>("name", &ClipV14::name),
        support::json::required<support::json::Text>("description", &ClipV14::description),
        support::json::required<support::json::U8>("color", &ClipV14::color),
        support::json::required<support::json::Bool>("public", &ClipV14::is_public),
        support::json::required<StreamField<AnyClipCoreV12, &read_any_clip_core_v12>>(
            "core", &ClipV14::core),
        support::json::required<CoreInputValuesV8Field>("core_input_values",
                                                        &ClipV14::core_input_values),
        support::json::required<StreamField<InstancesV11, &read_instance_v11>>("instances",
                                                                               &ClipV14::instances),
        support::json::required<StreamField<std::vector<InputV14>, &read_inputs_v14>>(
            "inputs", &ClipV14::inputs),
        support::json::required<StreamField<std::vector<ModulatorV8>, &read_modulators_v8>>(
            "modulators", &ClipV14::modulators),
        support::json::required<StreamField<MixerV14, &read_mixer_v14>>("mixer", &ClipV14::mixer),
        support::json::required<StreamField<ConnectionsV13, &read_connections_v13>>(
            "connections", &ClipV14::connections),
    };
};

// Reads one clip file's stream: one `ClipV14` as an object or an array (any other value is an
// invalid type against "struct ClipV14"), and then nothing but white space to the end.
std::expected<ClipV14, support::json::ReadError> read_clip_v14(support::ByteSource& source);

}  // namespace kalvo::document
