/*
 * Reads a clip file of formats 6 and 7 into `ClipV6`. `ClipV6Fields` maps each member to its key
 * and gives nested records their V5 and V6 stream readers. `read_clip_v6` reads one record through
 * a buffered JSON reader and then requires the stream to end.
 */
#include "src/document/storage/clip_v6.hpp"

#include <tuple>

#include "src/document/storage/stream_field.hpp"
#include "support/io/buffered_reader.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

struct ClipV6Fields : json::Record<ClipV6Fields, ClipV6> {
    static constexpr std::string_view name = "ClipV6";
    // The entry order fixes both the nine array positions and the order in which missing fields
    // are reported, color first. The test checks this order.
    static constexpr auto fields = std::tuple{
        json::optional<json::Text>("name", &ClipV6::name),
        json::required<json::U8>("color", &ClipV6::color),
        json::required<json::Bool>("public", &ClipV6::is_public),
        json::required<StreamField<AnyClipCoreV5, &read_any_clip_core_v5>>("core", &ClipV6::core),
        json::required<StreamField<CoreInputValuesV1, &read_core_input_values_v1>>(
            "core_input_values", &ClipV6::core_input_values),
        json::required<StreamField<InstancesV1, &read_instance_v1>>("instances",
                                                                    &ClipV6::instances),
        json::required<StreamField<PatchV5, &read_patch_v5>>("patch", &ClipV6::patch),
        json::required<StreamField<MixerV6, &read_mixer_v6>>("mixer", &ClipV6::mixer),
        json::required<StreamField<ConnectionsV5, &read_connections_v5>>("connections",
                                                                         &ClipV6::connections),
    };
};

}  // namespace

std::expected<ClipV6, json::ReadError> read_clip_v6(support::ByteSource& source) {
    support::BufferedReader input(source);
    json::JsonReader reader(input);
    auto clip = ClipV6Fields::read(json::StreamInput(reader));
    // On a record error, return it before checking for trailing content.
    if (!clip) return clip;
    // Anything but white space after the record fails here.
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return clip;
}

}  // namespace kalvo::document
