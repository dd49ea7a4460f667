#include "support/json/value.hpp"

#include <algorithm>

#include "support/io/buffered_reader.hpp"

namespace support::json {
namespace {

// Orders members by key bytes, keeping of equal keys the one that came last.
JsonObject settle_members(JsonObject members) {
    std::stable_sort(members.begin(), members.end(),
                     [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
    JsonObject settled;
    settled.reserve(members.size());
    for (JsonMember& member : members) {
        if (!settled.empty() && settled.back().key == member.key)
            settled.back() = std::move(member);
        else
            settled.push_back(std::move(member));
    }
    return settled;
}

struct Frame {
    bool object = false;
    JsonArray elements;
    JsonObject members;
    std::string key;  // of the member being read
};

}  // namespace

JsonValue JsonValue::object(JsonObject members) {
    JsonValue value;
    value.value_ = settle_members(std::move(members));
    return value;
}

const JsonValue* JsonValue::find(std::string_view key) const {
    if (kind() != JsonKind::Object) return nullptr;
    const JsonObject& members = as_object();
    const auto it = std::lower_bound(
        members.begin(), members.end(), key,
        [](const JsonMember& member, std::string_view k) { return member.key < k; });
    if (it == members.end() || it->key != key) return nullptr;
    return &it->value;
}

bool JsonValue::operator==(const JsonValue& other) const { return value_ == other.value_; }

std::string found_text(const JsonValue& value) {
    switch (value.kind()) {
        case JsonKind::Null: return found_null();
        case JsonKind::Bool: return found_bool(value.as_bool());
        case JsonKind::Number: return found_number(value.as_number());
        case JsonKind::String: return found_string(value.as_string());
        case JsonKind::Array: return found_sequence();
        case JsonKind::Object: return found_map();
    }
    return {};
}

std::expected<JsonValue, ReadError> read_value(JsonReader& reader) {
    std::vector<Frame> stack;
    for (;;) {
        // A value starts here: a scalar completes it, a container opens a frame.
        auto kind = reader.peek_kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        JsonValue value;
        bool complete = true;
        switch (*kind) {
            case JsonKind::Null: {
                if (auto done = reader.read_null(); !done)
                    return std::unexpected(std::move(done.error()));
                break;
            }
            case JsonKind::Bool: {
                auto b = reader.read_bool();
                if (!b) return std::unexpected(std::move(b.error()));
                value = JsonValue(*b);
                break;
            }
            case JsonKind::Number: {
                auto n = reader.read_number();
                if (!n) return std::unexpected(std::move(n.error()));
                value = JsonValue(*n);
                break;
            }
            case JsonKind::String: {
                auto s = reader.read_string();
                if (!s) return std::unexpected(std::move(s.error()));
                value = JsonValue(std::string(*s));
                break;
            }
            case JsonKind::Array: {
                if (auto begun = reader.begin_array(); !begun)
                    return std::unexpected(std::move(begun.error()));
                auto more = reader.next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (*more) {
                    stack.emplace_back();
                    complete = false;
                } else {
                    value = JsonValue(JsonArray{});
                }
                break;
            }
            case JsonKind::Object: {
                if (auto begun = reader.begin_object(); !begun)
                    return std::unexpected(std::move(begun.error()));
                auto key = reader.next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (*key) {
                    Frame& frame = stack.emplace_back();
                    frame.object = true;
                    frame.key = **key;
                    complete = false;
                } else {
                    value = JsonValue::object({});
                }
                break;
            }
        }
        if (!complete) continue;
        // Hand the value to the open containers, closing each that ends.
        for (;;) {
            if (stack.empty()) return value;
            Frame& top = stack.back();
            if (top.object) {
                top.members.push_back(JsonMember{std::move(top.key), std::move(value)});
                auto key = reader.next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (*key) {
                    top.key = **key;
                    break;
                }
                value = JsonValue::object(std::move(top.members));
            } else {
                top.elements.push_back(std::move(value));
                auto more = reader.next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (*more) break;
                value = JsonValue(std::move(top.elements));
            }
            stack.pop_back();
        }
    }
}

std::expected<JsonValue, ReadError> parse_json(ByteSource& source) {
    BufferedReader input(source);
    JsonReader reader(input);
    auto value = read_value(reader);
    if (!value) return value;
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return value;
}

std::expected<JsonValue, ReadError> parse_json(std::string_view text) {
    MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return parse_json(source);
}

}  // namespace support::json
