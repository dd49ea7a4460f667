// The stored input paths: the targets of the connections records in each of their forms.
//
//   formats 11 to 14  InputPathV11  with DeviceParamPathV5   (adds instance_context)
//   formats 5 to 10   InputPathV5   with DeviceParamPathV5
//   formats 2 to 4    InputPathV2   with DeviceParamPathV2   (parameters by index)
//   format 1          InputPathV1   with DeviceParamPathV1   (steps by index too; tree only)
//
// Every variant carries content, so a path is an object with one key; a bare id fails as a
// unit variant. Keys of core inputs hold at most 47 bytes, of device and modulator parameters
// 31. Nothing here checks that the named parts exist.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <tuple>
#include <variant>

#include "src/document/paths.hpp"
#include "src/document/storage/stored_value.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

// Formats 2 to 4: the parameter by its index among the device's parameters.
struct DeviceParamPathV2 {
    ChannelId channel;
    StepId step;
    std::uint64_t param_index = 0;
    bool operator==(const DeviceParamPathV2&) const = default;
};

// Format 1: the step by its index in the channel as well.
struct DeviceParamPathV1 {
    ChannelId channel;
    std::uint64_t step_index = 0;
    std::uint64_t param_index = 0;
    bool operator==(const DeviceParamPathV1&) const = default;
};

namespace input_path {
// A modulator parameter by its index among the modulator's parameters (formats 1 to 4).
struct ModulatorParamIndex {
    ModulatorId modulator;
    std::uint64_t param_index = 0;
};
}  // namespace input_path

struct InputPathV2 {
    using CoreInput = input_path::CoreInput;
    using InstanceInput = input_path::InstanceInput;
    using DeviceParam = input_path::DeviceParamOf<DeviceParamPathV2>;
    using ModulatorParam = input_path::ModulatorParamIndex;
    std::variant<CoreInput, InstanceInput, DeviceParam, ModulatorParam> value;
};

struct InputPathV1 {
    using CoreInput = input_path::CoreInput;
    using InstanceInput = input_path::InstanceInput;
    using DeviceParam = input_path::DeviceParamOf<DeviceParamPathV1>;
    using ModulatorParam = input_path::ModulatorParamIndex;
    std::variant<CoreInput, InstanceInput, DeviceParam, ModulatorParam> value;
};

// Debug texts in the forms of the newer paths, with the indices as numbers:
// DeviceParam(DeviceParamPathV2 { channel: …, step: …, param_index: 3 }),
// ModulatorParam { modulator: …, param_index: 0 }.
void debug_fmt(support::DebugFormatter& f, const DeviceParamPathV2& path);
void debug_fmt(support::DebugFormatter& f, const DeviceParamPathV1& path);
void debug_fmt(support::DebugFormatter& f, const InputPathV2& path);
void debug_fmt(support::DebugFormatter& f, const InputPathV1& path);

// ---- Readers ----

namespace stored_path {

// The context key of an `instance_context` path ("tempo"), as the model's key.
struct ContextKeyField {
    using Value = ContextKey;
    template <support::json::ValueInput In>
    static std::expected<ContextKey, support::json::ReadError> read(In in) {
        auto key = ContextKeyV11Variants::read(in);
        if (!key) return std::unexpected(std::move(key.error()));
        return ContextKey::Tempo;
    }
};

// The names of one path record's variant records: "InputPathV11::InstanceInput" and so on.
template <typename Names>
struct InstanceInputFields
    : support::json::Record<InstanceInputFields<Names>, input_path::InstanceInput> {
    static constexpr std::string_view name = Names::instance_input;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<InstanceId>>(
            "instance", &input_path::InstanceInput::instance),
        support::json::required<support::json::IdOf<ClipInputId>>(
            "input", &input_path::InstanceInput::input),
    };
};

struct InstanceContextFields
    : support::json::Record<InstanceContextFields, input_path::InstanceContext> {
    static constexpr std::string_view name = "InputPathV11::InstanceContext";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<InstanceId>>(
            "instance", &input_path::InstanceContext::instance),
        support::json::required<ContextKeyField>("context", &input_path::InstanceContext::context),
    };
};

template <typename Names>
struct ModulatorParamFields
    : support::json::Record<ModulatorParamFields<Names>, input_path::ModulatorParam> {
    static constexpr std::string_view name = Names::modulator_param;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ModulatorId>>(
            "modulator", &input_path::ModulatorParam::modulator),
        support::json::required<support::json::InlineKeyOf<ModulatorParamId>>(
            "param", &input_path::ModulatorParam::param),
    };
};

template <typename Names>
struct ModulatorParamIndexFields
    : support::json::Record<ModulatorParamIndexFields<Names>, input_path::ModulatorParamIndex> {
    static constexpr std::string_view name = Names::modulator_param;
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ModulatorId>>(
            "modulator", &input_path::ModulatorParamIndex::modulator),
        support::json::required<support::json::U64>("param_index",
                                                    &input_path::ModulatorParamIndex::param_index),
    };
};

struct NamesV11 {
    static constexpr std::string_view instance_input = "InputPathV11::InstanceInput";
    static constexpr std::string_view modulator_param = "InputPathV11::ModulatorParam";
};
struct NamesV5 {
    static constexpr std::string_view instance_input = "InputPathV5::InstanceInput";
    static constexpr std::string_view modulator_param = "InputPathV5::ModulatorParam";
};
struct NamesV2 {
    static constexpr std::string_view instance_input = "InputPathV2::InstanceInput";
    static constexpr std::string_view modulator_param = "InputPathV2::ModulatorParam";
};
struct NamesV1 {
    static constexpr std::string_view instance_input = "InputPathV1::InstanceInput";
    static constexpr std::string_view modulator_param = "InputPathV1::ModulatorParam";
};

using CoreInputField =
    support::json::Wrap<input_path::CoreInput, support::json::InlineKeyOf<CoreInputId>>;
template <typename Fields>
using DeviceParamField =
    support::json::Wrap<input_path::DeviceParamOf<typename Fields::Value>, Fields>;

// The four ids of formats 1 to 10, shared by `InputPathV5`, `InputPathV2` and `InputPathV1`.
inline constexpr std::array four_variants{
    support::json::wrapper("core_input"), support::json::record_variant("instance_input"),
    support::json::wrapper("device_param"), support::json::record_variant("modulator_param")};

}  // namespace stored_path

struct DeviceParamPathV5Fields : support::json::Record<DeviceParamPathV5Fields, DeviceParamPathV5> {
    static constexpr std::string_view name = "DeviceParamPathV5";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ChannelId>>("channel",
                                                                &DeviceParamPathV5::channel),
        support::json::required<support::json::IdOf<StepId>>("step", &DeviceParamPathV5::step),
        support::json::required<support::json::InlineKeyOf<DeviceParamId>>(
            "param", &DeviceParamPathV5::param),
    };
};

struct DeviceParamPathV2Fields : support::json::Record<DeviceParamPathV2Fields, DeviceParamPathV2> {
    static constexpr std::string_view name = "DeviceParamPathV2";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ChannelId>>("channel",
                                                                &DeviceParamPathV2::channel),
        support::json::required<support::json::IdOf<StepId>>("step", &DeviceParamPathV2::step),
        support::json::required<support::json::U64>("param_index", &DeviceParamPathV2::param_index),
    };
};

struct DeviceParamPathV1Fields : support::json::Record<DeviceParamPathV1Fields, DeviceParamPathV1> {
    static constexpr std::string_view name = "DeviceParamPathV1";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ChannelId>>("channel",
                                                                &DeviceParamPathV1::channel),
        support::json::required<support::json::U64>("step_index", &DeviceParamPathV1::step_index),
        support::json::required<support::json::U64>("param_index", &DeviceParamPathV1::param_index),
    };
};

struct InputPathV11Variants
    : support::json::Enum<InputPathV11Variants, InputPathV11>,
      support::json::VariantReaders<InputPathV11, stored_path::CoreInputField,
                                    stored_path::InstanceInputFields<stored_path::NamesV11>,
                                    stored_path::InstanceContextFields,
                                    stored_path::DeviceParamField<DeviceParamPathV5Fields>,
                                    stored_path::ModulatorParamFields<stored_path::NamesV11>> {
    static constexpr std::string_view name = "InputPathV11";
    static constexpr std::array variants{
        support::json::wrapper("core_input"), support::json::record_variant("instance_input"),
        support::json::record_variant("instance_context"), support::json::wrapper("device_param"),
        support::json::record_variant("modulator_param")};
};

struct InputPathV5Variants
    : support::json::Enum<InputPathV5Variants, InputPathV5>,
      support::json::VariantReaders<InputPathV5, stored_path::CoreInputField,
                                    stored_path::InstanceInputFields<stored_path::NamesV5>,
                                    stored_path::DeviceParamField<DeviceParamPathV5Fields>,
                                    stored_path::ModulatorParamFields<stored_path::NamesV5>> {
    static constexpr std::string_view name = "InputPathV5";
    static constexpr auto variants = stored_path::four_variants;
};

struct InputPathV2Variants
    : support::json::Enum<InputPathV2Variants, InputPathV2>,
      support::json::VariantReaders<InputPathV2, stored_path::CoreInputField,
                                    stored_path::InstanceInputFields<stored_path::NamesV2>,
                                    stored_path::DeviceParamField<DeviceParamPathV2Fields>,
                                    stored_path::ModulatorParamIndexFields<stored_path::NamesV2>> {
    static constexpr std::string_view name = "InputPathV2";
    static constexpr auto variants = stored_path::four_variants;
};

struct InputPathV1Variants
    : support::json::Enum<InputPathV1Variants, InputPathV1>,
      support::json::VariantReaders<InputPathV1, stored_path::CoreInputField,
                                    stored_path::InstanceInputFields<stored_path::NamesV1>,
                                    stored_path::DeviceParamField<DeviceParamPathV1Fields>,
                                    stored_path::ModulatorParamIndexFields<stored_path::NamesV1>> {
    static constexpr std::string_view name = "InputPathV1";
    static constexpr auto variants = stored_path::four_variants;
};

// Each reads one path from a clip file's stream, positioned before it.
std::expected<InputPathV11, support::json::ReadError> read_input_path_v11(
    support::json::JsonReader& reader);
std::expected<InputPathV5, support::json::ReadError> read_input_path_v5(
    support::json::JsonReader& reader);
std::expected<InputPathV2, support::json::ReadError> read_input_path_v2(
    support::json::JsonReader& reader);
std::expected<DeviceParamPathV5, support::json::ReadError> read_device_param_path_v5(
    support::json::JsonReader& reader);

// The tag of an id: 0 to 4 of `InputPathV11`, 0 to 3 of the four-variant paths; otherwise the
// unknown-variant error listing the ids.
std::expected<std::size_t, support::json::ReadError> input_path_v11_variant_id(std::string_view id);
std::expected<std::size_t, support::json::ReadError> input_path_v5_variant_id(std::string_view id);

// A format-1 path from its variant id and its content (none when the path was a bare string),
// as split from the value tree of "document.json".
std::expected<InputPathV1, support::json::ReadError> input_path_v1_from_value(
    std::string_view id, const support::json::JsonValue* content);

}  // namespace kalvo::document
