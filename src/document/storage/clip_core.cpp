/*
 * Reads the stored clip cores of each version from JSON, either from the token stream or, for
 * format 1, from an already parsed value tree. Every function hands its work to the version's
 * variant table. The full readers pass the whole value to `read`. The inner readers match the
 * variant key with `read_variant_key` and then read the content with `read_content`. The id
 * matchers wrap `variant_index`, whose result is also the alternative index of the read core.
 */
#include "src/document/storage/clip_core.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// The inner part of the one-key object: the variant key, its colon and the content.
template <typename Variants>
std::expected<typename Variants::Value, json::ReadError> read_core_inner(json::JsonReader& reader) {
    // Consumes the variant key and its colon; if the key is unknown or malformed, the error passes
    // up unchanged and the content is not read.
    auto index = Variants::read_variant_key(reader);
    if (!index) return std::unexpected(std::move(index.error()));
    // The matched index picks which alternative's field spec reads the content, so a "loop" key at
    // index 4 yields the loop alternative; the closing brace is left for the caller.
    return Variants::read_content(*index, json::StreamInput(reader));
}

}  // namespace

// Also serves V3, whose variant table is the same list of five ids.
std::expected<std::size_t, json::ReadError> clip_core_v1_variant_id(std::string_view id) {
    return AnyClipCoreV1Variants::variant_index(id);
}

std::expected<std::size_t, json::ReadError> clip_core_v5_variant_id(std::string_view id) {
    return AnyClipCoreV5Variants::variant_index(id);
}

std::expected<std::size_t, json::ReadError> clip_core_v10_variant_id(std::string_view id) {
    return AnyClipCoreV10Variants::variant_index(id);
}

std::expected<AnyClipCoreV5, json::ReadError> read_clip_core_v5(json::JsonReader& reader) {
    return read_core_inner<AnyClipCoreV5Variants>(reader);
}

std::expected<AnyClipCoreV8, json::ReadError> read_clip_core_v8(json::JsonReader& reader) {
    return read_core_inner<AnyClipCoreV8Variants>(reader);
}

std::expected<AnyClipCoreV10, json::ReadError> read_clip_core_v10(json::JsonReader& reader) {
    return read_core_inner<AnyClipCoreV10Variants>(reader);
}

std::expected<AnyClipCoreV12, json::ReadError> read_clip_core_v12(json::JsonReader& reader) {
    return read_core_inner<AnyClipCoreV12Variants>(reader);
}

// Unlike `read_clip_core_v5` to `read_clip_core_v12`, which are inner readers, this name reads the
// whole core value, braces included.
std::expected<AnyClipCoreV1, json::ReadError> read_clip_core_v1(json::JsonReader& reader) {
    return AnyClipCoreV1Variants::read(json::StreamInput(reader));
}

std::expected<AnyClipCoreV3, json::ReadError> read_clip_core_v3(json::JsonReader& reader) {
    return AnyClipCoreV3Variants::read(json::StreamInput(reader));
}

std::expected<AnyClipCoreV5, json::ReadError> read_any_clip_core_v5(json::JsonReader& reader) {
    return AnyClipCoreV5Variants::read(json::StreamInput(reader));
}

std::expected<AnyClipCoreV8, json::ReadError> read_any_clip_core_v8(json::JsonReader& reader) {
    return AnyClipCoreV8Variants::read(json::StreamInput(reader));
}

std::expected<AnyClipCoreV10, json::ReadError> read_any_clip_core_v10(json::JsonReader& reader) {
    return AnyClipCoreV10Variants::read(json::StreamInput(reader));
}

std::expected<AnyClipCoreV12, json::ReadError> read_any_clip_core_v12(json::JsonReader& reader) {
    return AnyClipCoreV12Variants::read(json::StreamInput(reader));
}

std::expected<AnyClipCoreV1, json::ReadError> clip_core_v1_from_value(
    std::string_view id, const json::JsonValue* content) {
    // Every variant carries content, so an id alone is refused once it is known.
    if (content == nullptr) return AnyClipCoreV1Variants::from_key(id);
    // Matching the id first means an unknown id fails with the unknown-variant error before the
    // content is looked at.
    auto index = clip_core_v1_variant_id(id);
    if (!index) return std::unexpected(std::move(index.error()));
    // `TreeInput` reads the content from the parsed value instead of the stream, so the same field
    // specs serve both paths.
    return AnyClipCoreV1Variants::read_content(*index, json::TreeInput(*content));
}

}  // namespace kalvo::document
