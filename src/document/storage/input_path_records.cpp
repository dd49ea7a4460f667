/*
 * Formats the older indexed input paths for debug output and provides one reader per stored path
 * form. Each reader wraps the caller's JsonReader in a StreamInput and hands it to the matching
 * Variants or Fields record. The id lookups and the format-1 value-tree builder also forward to
 * those records, so the variant lists declared with them decide which ids are accepted and how
 * their tags are numbered.
 */
#include "src/document/storage/input_path_records.hpp"

#include "support/debug.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// Shared by InputPathV2 and InputPathV1, whose alternatives differ only in the DeviceParam path
// type. The final else branch therefore takes whichever DeviceParamOf the path holds.
template <typename Path>
void debug_indexed_path(support::DebugFormatter& f, const Path& path) {
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, input_path::CoreInput>) {
                f.tuple("CoreInput").field(p.id).finish();
            } else if constexpr (std::is_same_v<T, input_path::InstanceInput>) {
                f.record("InstanceInput")
                    .field("instance", p.instance)
                    .field("input", p.input)
                    .finish();
            } else if constexpr (std::is_same_v<T, input_path::ModulatorParamIndex>) {
                // ModulatorParamIndex prints under the name ModulatorParam, in the form of the
                // newer paths.
                f.record("ModulatorParam")
                    .field("modulator", p.modulator)
                    .field("param_index", p.param_index)
                    .finish();
            } else {
                f.tuple("DeviceParam").field(p.path).finish();
            }
        },
        path.value);
}

}  // namespace

// Field names follow the struct members, so V2 prints step where V1 prints step_index.
void debug_fmt(support::DebugFormatter& f, const DeviceParamPathV2& path) {
    f.record("DeviceParamPathV2")
        .field("channel", path.channel)
        .field("step", path.step)
        .field("param_index", path.param_index)
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const DeviceParamPathV1& path) {
    f.record("DeviceParamPathV1")
        .field("channel", path.channel)
        .field("step_index", path.step_index)
        .field("param_index", path.param_index)
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const InputPathV2& path) { debug_indexed_path(f, path); }
void debug_fmt(support::DebugFormatter& f, const InputPathV1& path) { debug_indexed_path(f, path); }

// The StreamInput is built on the spot and reads from the reader's current position.
std::expected<InputPathV11, json::ReadError> read_input_path_v11(json::JsonReader& reader) {
    return InputPathV11Variants::read(json::StreamInput(reader));
}

std::expected<InputPathV5, json::ReadError> read_input_path_v5(json::JsonReader& reader) {
    return InputPathV5Variants::read(json::StreamInput(reader));
}

std::expected<InputPathV2, json::ReadError> read_input_path_v2(json::JsonReader& reader) {
    return InputPathV2Variants::read(json::StreamInput(reader));
}

std::expected<DeviceParamPathV5, json::ReadError> read_device_param_path_v5(
    json::JsonReader& reader) {
    return DeviceParamPathV5Fields::read(json::StreamInput(reader));
}

// Maps an id to its position in the declared variants list. For V11, instance_context sits at 2,
// which moves device_param and modulator_param to 3 and 4, compared with 2 and 3 in the
// four-variant paths.
std::expected<std::size_t, json::ReadError> input_path_v11_variant_id(std::string_view id) {
    return InputPathV11Variants::variant_index(id);
}

std::expected<std::size_t, json::ReadError> input_path_v5_variant_id(std::string_view id) {
    return InputPathV5Variants::variant_index(id);
}

// The content pointer is passed to from_parts as given, so a null content reaches the record's own
// variant checks.
std::expected<InputPathV1, json::ReadError> input_path_v1_from_value(
    std::string_view id, const json::JsonValue* content) {
    return InputPathV1Variants::from_parts(id, content);
}

}  // namespace kalvo::document
