/*
 * Exposes the channel-source readers: a whole "outputs" list from a stream, and a single source
 * from a variant id and content split from a value tree.
 */
#include "src/document/storage/channel_source_records.hpp"

namespace kalvo::document {

namespace json = support::json;

std::expected<ChannelSourceListV1, json::ReadError> read_channel_source_v1(
    json::JsonReader& reader) {
    return ChannelSourceListV1Field::read(json::StreamInput(reader));
}

std::expected<ChannelSourceV1, json::ReadError> channel_source_v1_from_value(
    std::string_view id, const json::JsonValue* content) {
    return ChannelSourceV1Variants::from_parts(id, content);
}

}  // namespace kalvo::document
