/*
 * Stream entry points for the format-14 mixer records. Each wraps the reader in a StreamInput and
 * hands it to the matching Fields or Variants reader declared in the header, so the value is read
 * token by token off the stream rather than from a parsed tree.
 */
#include "src/document/storage/mixer_records.hpp"

namespace kalvo::document {

namespace json = support::json;

std::expected<MixerV14, json::ReadError> read_mixer_v14(json::JsonReader& reader) {
    return MixerV14Fields::read(json::StreamInput(reader));
}

std::expected<std::vector<ChannelV14>, json::ReadError> read_channel_v14(json::JsonReader& reader) {
    return json::List<ChannelV14Fields>::read(json::StreamInput(reader));
}

std::expected<std::vector<StepV14>, json::ReadError> read_step_v14(json::JsonReader& reader) {
    return json::List<StepV14Fields>::read(json::StreamInput(reader));
}

std::expected<StepKindV14, json::ReadError> read_step_kind_v14(json::JsonReader& reader) {
    return StepKindV14Variants::read(json::StreamInput(reader));
}

std::expected<ChannelInputTypeV8, json::ReadError> read_channel_input_type_v8(
    json::JsonReader& reader) {
    return ChannelInputTypeV8Variants::read(json::StreamInput(reader));
}

// Reads a ChannelLayoutV8 through ChannelLayoutV8Variants, the same reader that
// ChannelInputTypeV8Variants uses for an audio input's content.
std::expected<ChannelLayoutV8, json::ReadError> channel_layout_id(json::JsonReader& reader) {
    return ChannelLayoutV8Variants::read(json::StreamInput(reader));
}

}  // namespace kalvo::document
