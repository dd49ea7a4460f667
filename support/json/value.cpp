#include "support/json/value.hpp"

#include <algorithm>

#include "support/io/buffered_reader.hpp"

namespace support::json {
namespace {

// Orders members by key bytes, keeping of equal keys the one that came last. The members are
// settled where they stand: most objects come ordered already, and small ones are sorted by
// insertion, without the buffer a merge sort takes.
void settle_members(JsonObject& members) {
    const std::size_t count = members.size();
    std::size_t i = 1;
    while (i < count && members[i - 1].key < members[i].key) ++i;
    if (i >= count) return;
    constexpr std::size_t insertion_limit = 16;
    if (count <= insertion_limit) {
        for (; i < count; ++i) {
            if (!(members[i].key < members[i - 1].key)) continue;
            JsonMember moving = std::move(members[i]);
            std::size_t j = i;
            for (; j > 0 && moving.key < members[j - 1].key; --j)
                members[j] = std::move(members[j - 1]);
            members[j] = std::move(moving);
        }
    } else {
        std::stable_sort(members.begin(), members.end(),
                         [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
    }
    std::size_t kept = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (kept != 0 && members[kept - 1].key == members[k].key) {
            members[kept - 1] = std::move(members[k]);
        } else {
            if (kept != k) members[kept] = std::move(members[k]);
            ++kept;
        }
    }
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
}

struct Frame {
    bool object = false;
    JsonArray elements;
    JsonObject members;
    std::string key;  // of the member being read
};

// The bytes a tree takes as it is built, against its bound.
class TreeBytes {
public:
    explicit TreeBytes(std::uint64_t bound) : bound_(bound) {}

    // Counts `bytes` more; false when they would pass the bound.
    bool take(std::uint64_t bytes) {
        if (bytes > bound_ - used_) return false;
        used_ += bytes;
        return true;
    }

    // Makes room for one more item in `items`, doubling its room when it is full and counting
    // what that adds; false when the bound does not allow it.
    template <typename T>
    bool room_for_one(std::vector<T>& items) {
        if (items.size() < items.capacity()) return true;
        const std::size_t grown = items.capacity() == 0 ? 4 : 2 * items.capacity();
        if (!take((grown - items.capacity()) * sizeof(T))) return false;
        items.reserve(grown);
        return true;
    }

private:
    std::uint64_t bound_;
    std::uint64_t used_ = 0;
};

}  // namespace

JsonValue JsonValue::object(JsonObject members) {
    settle_members(members);
    JsonValue value;
    value.value_ = std::move(members);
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

std::expected<JsonValue, ReadError> read_value(JsonReader& reader, std::uint64_t bound) {
    TreeBytes bytes(bound);
    const auto too_large = [&] {
        return std::unexpected(reader.fail(ReadError::too_large(bound)));
    };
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
                if (!bytes.take(s->size())) return too_large();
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
                    if (!bytes.take((*key)->size())) return too_large();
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
                if (!bytes.room_for_one(top.members)) return too_large();
                top.members.emplace_back(std::move(top.key), std::move(value));
                auto key = reader.next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (*key) {
                    if (!bytes.take((*key)->size())) return too_large();
                    top.key = **key;
                    break;
                }
                value = JsonValue::object(std::move(top.members));
            } else {
                if (!bytes.room_for_one(top.elements)) return too_large();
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
