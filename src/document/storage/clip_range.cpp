/*
 * Checks that the four range boundaries are in order for both stored forms, and provides the
 * stream readers and the key classifier for range objects.
 */
#include "src/document/storage/clip_range.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// Both forms share this check, and T's own comparison decides. Frames compare unsigned and ticks
// compare signed. For example, 0, 10, 20, 19 fails because tail_start <= tail_end does not hold.
template <typename T>
std::expected<void, json::ReadError> check_order(T head_start, T body_start, T tail_start,
                                                 T tail_end) {
    if (head_start <= body_start && body_start <= tail_start && tail_start <= tail_end) return {};
    return std::unexpected(json::ReadError::message(std::string(clip_range_order_message)));
}

}  // namespace

std::expected<void, json::ReadError> ClipRangeFields::check(const ClipRange& range) {
    return check_order(range.head_start, range.body_start, range.tail_start, range.tail_end);
}

std::expected<void, json::ReadError> ClipRangeBeatsFields::check(const ClipRangeBeats& range) {
    return check_order(range.head_start, range.body_start, range.tail_start, range.tail_end);
}

std::expected<ClipRange, json::ReadError> read_clip_range(json::JsonReader& reader) {
    return ClipRangeFields::read(json::StreamInput(reader));
}

std::expected<ClipRangeBeats, json::ReadError> read_clip_range_beats(json::JsonReader& reader) {
    return ClipRangeBeatsFields::read(json::StreamInput(reader));
}

std::expected<std::optional<ClipRangeField>, json::ReadError> clip_range_field_id(
    json::JsonReader& reader) {
    // An empty key means the closing brace has been read. That is how the caller learns the object
    // has ended.
    auto key = reader.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return std::nullopt;
    // A key the range does not declare takes the field count, which is `Other`.
    return static_cast<ClipRangeField>(ClipRangeFields::field_id(**key));
}

}  // namespace kalvo::document
