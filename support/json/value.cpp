#include "support/json/value.hpp"

#include <algorithm>
#include <iterator>
#include <span>

#include "support/io/buffered_reader.hpp"

namespace support::json {
namespace {

// Whether the members are ordered by their keys' unsigned bytes, each key once.
bool is_settled(std::span<const JsonMember> members) {
    for (std::size_t i = 1; i < members.size(); ++i) {
        if (!(members[i - 1].key < members[i].key)) return false;
    }
    return true;
}

// The members in the order of their keys' unsigned bytes, of equal keys the one that came last,
// moved out of `members`. Most objects come ordered already and are taken as they stand; the
// others are ordered through their indices, so that each member moves once. `order` is scratch.
JsonObject settled_members(std::span<JsonMember> members, std::vector<std::uint32_t>& order) {
    if (is_settled(members))
        return JsonObject(std::make_move_iterator(members.begin()),
                          std::make_move_iterator(members.end()));
    const std::size_t count = members.size();
    order.resize(count);
    for (std::size_t k = 0; k < count; ++k) order[k] = static_cast<std::uint32_t>(k);
    // Keys, then places: equal keys keep the order they came in.
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = members[a].key.compare(members[b].key);
        return c < 0 || (c == 0 && a < b);
    });
    JsonObject settled;
    settled.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const bool replaced = k + 1 < count && members[order[k + 1]].key == members[order[k]].key;
        if (!replaced) settled.push_back(std::move(members[order[k]]));
    }
    return settled;
}

// The bytes a tree takes as it is built, against its bound. An array or object is counted as a
// vector grown one item at a time would hold it: its room doubles when it is full, from four.
class TreeBytes {
public:
    explicit TreeBytes(std::uint64_t bound) : bound_(bound) {}

    // Counts `bytes` more; false when they would pass the bound.
    bool take(std::uint64_t bytes) {
        if (bytes > bound_ - used_) return false;
        used_ += bytes;
        return true;
    }

    // Counts the room for one more item of `item_bytes` in a container of `size` items whose
    // room so far is `room`; false when the bound does not allow it.
    bool room_for_one(std::size_t size, std::size_t& room, std::size_t item_bytes) {
        if (size < room) return true;
        const std::size_t grown = room == 0 ? 4 : 2 * room;
        if (!take((grown - room) * item_bytes)) return false;
        room = grown;
        return true;
    }

private:
    std::uint64_t bound_;
    std::uint64_t used_ = 0;
};

// An array or object being read: its items so far are the ones of the builder's stack of
// elements or of members from `first` on.
struct OpenContainer {
    bool object = false;
    std::size_t first = 0;
    std::size_t room = 0;  // as `TreeBytes` counts it
};

}  // namespace

JsonValue JsonValue::object(JsonObject members) {
    if (is_settled(members)) return JsonValue(Settled{}, std::move(members));
    std::vector<std::uint32_t> order;
    return JsonValue(Settled{}, settled_members(members, order));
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

namespace detail {

// Builds a tree from the reader's values in one pass, without recursion. The items of every open
// container wait on one stack of elements and one of members (an object's member whose value is
// being read waits there with its key), so that each array or object is made once, whole, when
// it closes.
class TreeBuilder {
public:
    TreeBuilder(JsonReader& reader, std::uint64_t bound)
        : reader_(reader), bound_(bound), bytes_(bound) {}

    std::expected<JsonValue, ReadError> read();

private:
    std::unexpected<ReadError> too_large() const {
        return std::unexpected(reader_.fail(ReadError::too_large(bound_)));
    }
    // Reads the scalar of `kind` at the reader's position.
    std::expected<JsonValue, ReadError> read_scalar(JsonKind kind);
    // Opens a member whose key has just been read.
    bool open_member(std::string_view key);

    JsonReader& reader_;
    std::uint64_t bound_;
    TreeBytes bytes_;
    std::vector<OpenContainer> open_;
    std::vector<JsonValue> elements_;
    std::vector<JsonMember> members_;
    std::vector<std::uint32_t> order_;
};

std::expected<JsonValue, ReadError> TreeBuilder::read_scalar(JsonKind kind) {
    switch (kind) {
        case JsonKind::Null: {
            if (auto done = reader_.read_null(); !done)
                return std::unexpected(std::move(done.error()));
            return JsonValue();
        }
        case JsonKind::Bool: {
            auto b = reader_.read_bool();
            if (!b) return std::unexpected(std::move(b.error()));
            return JsonValue(*b);
        }
        case JsonKind::Number: {
            auto n = reader_.read_number();
            if (!n) return std::unexpected(std::move(n.error()));
            return JsonValue(*n);
        }
        default: {  // a string: arrays and objects open containers instead
            auto s = reader_.read_string();
            if (!s) return std::unexpected(std::move(s.error()));
            if (!bytes_.take(s->size())) return too_large();
            return JsonValue(std::string(*s));
        }
    }
}

bool TreeBuilder::open_member(std::string_view key) {
    if (!bytes_.take(key.size())) return false;
    members_.push_back(JsonMember{std::string(key), JsonValue()});
    return true;
}

std::expected<JsonValue, ReadError> TreeBuilder::read() {
    for (;;) {
        // A value starts here: a scalar completes it, a container opens.
        auto kind = reader_.peek_kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        JsonValue value;
        if (*kind == JsonKind::Array) {
            if (auto begun = reader_.begin_array(); !begun)
                return std::unexpected(std::move(begun.error()));
            auto more = reader_.next_element();
            if (!more) return std::unexpected(std::move(more.error()));
            if (*more) {
                open_.push_back(OpenContainer{false, elements_.size()});
                continue;
            }
            value = JsonValue(JsonArray{});
        } else if (*kind == JsonKind::Object) {
            if (auto begun = reader_.begin_object(); !begun)
                return std::unexpected(std::move(begun.error()));
            auto key = reader_.next_key();
            if (!key) return std::unexpected(std::move(key.error()));
            if (*key) {
                if (!open_member(**key)) return too_large();
                open_.push_back(OpenContainer{true, members_.size() - 1});
                continue;
            }
            value = JsonValue(JsonValue::Settled{}, JsonObject{});
        } else {
            auto scalar = read_scalar(*kind);
            if (!scalar) return scalar;
            value = std::move(*scalar);
        }
        // Hand the value to the open containers, closing each that ends.
        for (;;) {
            if (open_.empty()) return value;
            OpenContainer& top = open_.back();
            if (top.object) {
                const std::size_t size = members_.size() - 1 - top.first;
                if (!bytes_.room_for_one(size, top.room, sizeof(JsonMember))) return too_large();
                members_.back().value = std::move(value);
                auto key = reader_.next_key();
                if (!key) return std::unexpected(std::move(key.error()));
                if (*key) {
                    if (!open_member(**key)) return too_large();
                    break;
                }
                const auto first = members_.begin() + static_cast<std::ptrdiff_t>(top.first);
                value = JsonValue(JsonValue::Settled{},
                                  settled_members(std::span(first, members_.end()), order_));
                members_.erase(first, members_.end());
            } else {
                const std::size_t size = elements_.size() - top.first;
                if (!bytes_.room_for_one(size, top.room, sizeof(JsonValue))) return too_large();
                elements_.push_back(std::move(value));
                auto more = reader_.next_element();
                if (!more) return std::unexpected(std::move(more.error()));
                if (*more) break;
                const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(top.first);
                value = JsonValue(JsonArray(std::make_move_iterator(first),
                                            std::make_move_iterator(elements_.end())));
                elements_.erase(first, elements_.end());
            }
            open_.pop_back();
        }
    }
}

}  // namespace detail

std::expected<JsonValue, ReadError> read_value(JsonReader& reader, std::uint64_t bound) {
    return detail::TreeBuilder(reader, bound).read();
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
