/*
 * Reads the "clips" map of a format-1 document.json from its parsed value tree. Each key is a clip
 * id and each value one ClipV1 record. The record's scalar fields are read in place, while its
 * core, core input values, instances, patch, mixer and connections go to the format-1 tree readers
 * of those parts.
 */
#include "src/document/storage/clip_v1.hpp"

#include <tuple>

#include "src/document/storage/stream_field.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

using CoreInputValuesField =
    json::Map<json::InlineKeyOf<CoreInputId>, TreeField<StoredValueV1, &value_v1_from_value>>;

// The order of these fields fixes the positional form: an array of all nine values in this order,
// name first. Core input values are keyed by InlineKeyOf<CoreInputId>, whose keys the tests show
// limited to 47 bytes.
struct ClipV1Fields : json::Record<ClipV1Fields, ClipV1> {
    static constexpr std::string_view name = "ClipV1";
    static constexpr auto fields = std::tuple{
        json::optional<json::Text>("name", &ClipV1::name),
        json::required<json::U8>("color", &ClipV1::color),
        json::required<json::Bool>("public", &ClipV1::is_public),
        json::required<TreeChoiceField<AnyClipCoreV1, &clip_core_v1_from_value>>("core",
                                                                                 &ClipV1::core),
        json::required<CoreInputValuesField>("core_input_values", &ClipV1::core_input_values),
        json::required<TreeField<InstancesV1, &instance_v1_from_value>>("instances",
                                                                        &ClipV1::instances),
        json::required<TreeField<PatchV1, &patch_v1_from_value>>("patch", &ClipV1::patch),
        json::required<TreeField<MixerV1, &mixer_v1_from_value>>("mixer", &ClipV1::mixer),
        json::required<TreeField<ConnectionsV1, &connections_v1_from_value>>("connections",
                                                                             &ClipV1::connections),
    };
};

}  // namespace

std::expected<ClipsV1, json::ReadError> clip_v1_from_value(const json::JsonValue& value) {
    return json::Map<json::IdOf<ClipId>, ClipV1Fields>::read(json::TreeInput(value));
}

}  // namespace kalvo::document
