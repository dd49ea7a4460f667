// The JSON value tree: null, on/off, numbers (keeping their class, so "14" differs from
// "14.0"), texts, arrays and objects. An object holds each key once, the value of its last
// occurrence, and keeps its members ordered by the unsigned bytes of their keys.
//
// A tree lives in one store of contiguous blocks: every array's elements side by side, every
// object's members side by side, every text (keys too) in place, so that reading a file into a
// tree takes a few large allocations and freeing it gives them back at once. The value at the
// top (the one `parse_json` returns, or one built by a constructor) owns its store; the values
// inside it are 16-byte nodes that point into it. Copying any value copies its whole content
// into a store of its own; moving one moves the store.
//
// Trees are built by the pull reader under its nesting budget, so no tree is deeper than 127
// levels, which bounds the recursion of copying and comparing one, and under a bound of the
// bytes they take, so that no input makes one larger than `max_tree_bytes` (16 bytes an element,
// 32 a member, and the bytes of the texts: a small file can describe a large tree).
#pragma once

#include <bit>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "support/io/byte_source.hpp"
#include "support/json/error.hpp"
#include "support/json/number.hpp"
#include "support/json/reader.hpp"

namespace support::json {

class JsonValue;
struct JsonMember;
namespace detail {
class TreeBuilder;
class TreeStore;
class TreeStoreHead;

// What a value holds besides its kind and size.
union Payload {
    bool on;
    std::uint64_t bits;  // a number's integer or double bits
    const char* text;
    const JsonValue* elements;
    const JsonMember* members;
    TreeStoreHead* store;  // an owner's store, which holds the payload of its content
};

// The part of a store the values read inline: the payload of its top value's content.
class TreeStoreHead {
public:
    Payload root{.bits = 0};
};
}  // namespace detail
using JsonArray = std::span<const JsonValue>;
using JsonObject = std::span<const JsonMember>;

class JsonValue {
public:
    JsonValue() = default;  // null
    explicit JsonValue(bool value) : kind_(JsonKind::Bool) { payload_.on = value; }
    explicit JsonValue(Number value);
    // Each copies its content into the value's own store.
    explicit JsonValue(std::string_view text);
    explicit JsonValue(JsonArray elements);
    // Members in any order; a key given twice keeps its later value.
    static JsonValue object(JsonObject members);

    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue() {
        if (owner_) release();
    }

    JsonKind kind() const { return kind_; }
    bool is_null() const { return kind() == JsonKind::Null; }

    // Each requires its kind.
    bool as_bool() const { return payload_.on; }
    Number as_number() const {
        switch (class_) {
            case Number::Class::Signed:
                return Number::from_signed(static_cast<std::int64_t>(payload_.bits));
            case Number::Class::Float: return Number::from_float(std::bit_cast<double>(payload_.bits));
            default: return Number::from_unsigned(payload_.bits);
        }
    }
    // Valid while the value that owns the tree lives.
    std::string_view as_string() const { return {content().text, size_}; }
    JsonArray as_array() const { return {content().elements, size_}; }
    inline JsonObject as_object() const;

    // The member `key` of an object, or nullptr (also for other kinds).
    const JsonValue* find(std::string_view key) const;

    bool operator==(const JsonValue& other) const;

private:
    friend class detail::TreeBuilder;
    friend class detail::TreeStore;

    using Payload = detail::Payload;

    // The payload of the content: this value's own, or for an owner the one its store holds.
    Payload content() const;
    // Gives the store back; requires `owner_`.
    void release();

    Payload payload_{.bits = 0};
    std::uint32_t size_ = 0;  // bytes of a text, elements of an array, members of an object
    JsonKind kind_ = JsonKind::Null;
    Number::Class class_ = Number::Class::Unsigned;
    bool owner_ = false;
};

struct JsonMember {
    std::string_view key;  // valid while the value that owns the tree lives
    JsonValue value;
    bool operator==(const JsonMember& other) const = default;
};

inline JsonObject JsonValue::as_object() const { return {content().members, size_}; }

inline JsonValue::Payload JsonValue::content() const { return owner_ ? payload_.store->root : payload_; }

// The found-value text of an invalid-type error: "null", "integer `5`", "sequence", "map"...
std::string found_text(const JsonValue& value);

// The most bytes a value tree read from an input may take: its elements, members and texts,
// counted as the tree holds them.
inline constexpr std::uint64_t max_tree_bytes = std::uint64_t{256} << 20;

// Reads the value at the reader's position into a tree, under the reader's nesting budget. A
// tree that would take more than `bound` bytes fails with `ReadError::too_large`, where the
// reading stopped.
std::expected<JsonValue, ReadError> read_value(JsonReader& reader,
                                               std::uint64_t bound = max_tree_bytes);

// Reads a whole input as one value into a tree: exactly one value, only white space after it,
// to the end of the source.
std::expected<JsonValue, ReadError> parse_json(ByteSource& source);
std::expected<JsonValue, ReadError> parse_json(std::string_view text);

}  // namespace support::json
