// The stored instances of a clip (the clips it places, with values for their inputs and their
// context) and the stored value maps of clips and instances.
//
//   InstanceV1   formats 1 to 7    "clip", "input_values" (StoredValueV1)
//   InstanceV8   formats 8 to 10   "clip", "input_values" (StoredValueV8)
//   InstanceV11  formats 11 to 14  "clip", "input_values", "context_values"
//
// Every field is required; a record is an object or a positional array of exactly its fields.
// The maps are read from objects and keep the later value of a repeated key: on the stream the
// one later in the file, on the value tree the one whose key text sorts later (so of two
// spellings of one id, the lower-case one).
#pragma once

#include <expected>
#include <map>

#include "src/document/ids.hpp"
#include "src/document/keys.hpp"
#include "src/document/storage/stored_value.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

using InputValuesV1 = std::map<ClipInputId, StoredValueV1>;
using InputValuesV8 = std::map<ClipInputId, StoredValueV8>;
using CoreInputValuesV1 = std::map<CoreInputId, StoredValueV1>;
using CoreInputValuesV8 = std::map<CoreInputId, StoredValueV8>;

// Maps keyed by input ids (UUID text) and by core input ids (texts of at most 47 bytes).
using InputValuesV1Field =
    support::json::Map<support::json::IdOf<ClipInputId>, StoredValueV1Variants>;
using InputValuesV8Field =
    support::json::Map<support::json::IdOf<ClipInputId>, StoredValueV8Variants>;
using CoreInputValuesV1Field =
    support::json::Map<support::json::InlineKeyOf<CoreInputId>, StoredValueV1Variants>;
using CoreInputValuesV8Field =
    support::json::Map<support::json::InlineKeyOf<CoreInputId>, StoredValueV8Variants>;

struct InstanceV1 {
    ClipId clip;  // the clip it places
    InputValuesV1 input_values;
    bool operator==(const InstanceV1&) const = default;
};

struct InstanceV8 {
    ClipId clip;
    InputValuesV8 input_values;
    bool operator==(const InstanceV8&) const = default;
};

struct InstanceV11 {
    ClipId clip;
    InputValuesV8 input_values;
    ContextValuesV11 context_values;  // at most the tempo
    bool operator==(const InstanceV11&) const = default;
};

struct InstanceV1Fields : support::json::Record<InstanceV1Fields, InstanceV1> {
    static constexpr std::string_view name = "InstanceV1";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ClipId>>("clip", &InstanceV1::clip),
        support::json::required<InputValuesV1Field>("input_values", &InstanceV1::input_values),
    };
};

// A "context_values" key is unknown here and skipped.
struct InstanceV8Fields : support::json::Record<InstanceV8Fields, InstanceV8> {
    static constexpr std::string_view name = "InstanceV8";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ClipId>>("clip", &InstanceV8::clip),
        support::json::required<InputValuesV8Field>("input_values", &InstanceV8::input_values),
    };
};

struct InstanceV11Fields : support::json::Record<InstanceV11Fields, InstanceV11> {
    static constexpr std::string_view name = "InstanceV11";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ClipId>>("clip", &InstanceV11::clip),
        support::json::required<InputValuesV8Field>("input_values", &InstanceV11::input_values),
        support::json::required<ContextValuesV11Field>("context_values",
                                                       &InstanceV11::context_values),
    };
};

using InstancesV1 = std::map<InstanceId, InstanceV1>;
using InstancesV8 = std::map<InstanceId, InstanceV8>;
using InstancesV11 = std::map<InstanceId, InstanceV11>;

// A clip's whole "instances" value: an object (else "a map") keyed by instance id.
std::expected<InstancesV1, support::json::ReadError> read_instance_v1(
    support::json::JsonReader& reader);
std::expected<InstancesV8, support::json::ReadError> read_instance_v8(
    support::json::JsonReader& reader);
std::expected<InstancesV11, support::json::ReadError> read_instance_v11(
    support::json::JsonReader& reader);
// Format 1, from the value tree.
std::expected<InstancesV1, support::json::ReadError> instance_v1_from_value(
    const support::json::JsonValue& value);

// The value of a map member whose key, with its colon, has just been read: a stored value, a
// one-key object. The same functions as `read_stored_value_v1` and `read_stored_value_v8`.
inline constexpr auto& read_value_v1 = read_stored_value_v1;
inline constexpr auto& read_value_v8 = read_stored_value_v8;

// One context key written as a value: "tempo" or {"tempo": null}.
std::expected<ContextKeyV11, support::json::ReadError> context_id(
    support::json::JsonReader& reader);

// The value maps of the stream, each an object (else "a map"): a clip's "core_input_values"
// and an instance's "input_values" and "context_values" (keyed by the text "tempo" alone).
std::expected<CoreInputValuesV1, support::json::ReadError> read_core_input_values_v1(
    support::json::JsonReader& reader);
std::expected<CoreInputValuesV8, support::json::ReadError> read_core_input_values_v8(
    support::json::JsonReader& reader);
std::expected<InputValuesV1, support::json::ReadError> read_input_values_v1(
    support::json::JsonReader& reader);
std::expected<InputValuesV8, support::json::ReadError> read_input_values_v8(
    support::json::JsonReader& reader);
std::expected<ContextValuesV11, support::json::ReadError> read_context_values_v11(
    support::json::JsonReader& reader);

}  // namespace kalvo::document
