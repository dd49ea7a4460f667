// The JSON value tree: null, on/off, numbers (keeping their class, so "14" differs from
// "14.0"), texts, arrays and objects. An object holds each key once, the value of its last
// occurrence, and keeps its members ordered by the unsigned bytes of their keys.
//
// Trees are built by the pull reader under its nesting budget, so no tree is deeper than 127
// levels, which bounds the recursion of copying and destroying one, and under a bound of the
// bytes they take, so that no input makes one larger than `max_tree_bytes` (about 40 bytes an
// element: a small file can describe a large tree).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/io/byte_source.hpp"
#include "support/json/error.hpp"
#include "support/json/number.hpp"
#include "support/json/reader.hpp"

namespace support::json {

class JsonValue;
struct JsonMember;
namespace detail {
class TreeBuilder;
}
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<JsonMember>;

class JsonValue {
public:
    JsonValue() = default;  // null
    // Defined below, once `JsonMember` is complete: building the variant needs every
    // alternative's type whole.
    explicit JsonValue(bool value);
    explicit JsonValue(Number value);
    explicit JsonValue(std::string text);
    explicit JsonValue(JsonArray elements);
    // Members in any order; a key given twice keeps its later value.
    static JsonValue object(JsonObject members);

    JsonKind kind() const { return static_cast<JsonKind>(value_.index()); }
    bool is_null() const { return kind() == JsonKind::Null; }

    // Each requires its kind.
    bool as_bool() const { return std::get<bool>(value_); }
    const Number& as_number() const { return std::get<Number>(value_); }
    const std::string& as_string() const { return std::get<std::string>(value_); }
    const JsonArray& as_array() const { return std::get<JsonArray>(value_); }
    const JsonObject& as_object() const { return std::get<JsonObject>(value_); }

    // The member `key` of an object, or nullptr (also for other kinds).
    const JsonValue* find(std::string_view key) const;

    bool operator==(const JsonValue& other) const;

private:
    friend class detail::TreeBuilder;
    // Members ordered by key, each key once.
    struct Settled {};
    JsonValue(Settled, JsonObject members);

    std::variant<std::monostate, bool, Number, std::string, JsonArray, JsonObject> value_;
};

struct JsonMember {
    std::string key;
    JsonValue value;
    bool operator==(const JsonMember& other) const = default;
};

inline JsonValue::JsonValue(bool value) : value_(value) {}
inline JsonValue::JsonValue(Number value) : value_(value) {}
inline JsonValue::JsonValue(std::string text) : value_(std::move(text)) {}
inline JsonValue::JsonValue(JsonArray elements) : value_(std::move(elements)) {}
inline JsonValue::JsonValue(Settled, JsonObject members) : value_(std::move(members)) {}

// The found-value text of an invalid-type error: "null", "integer `5`", "sequence", "map"...
std::string found_text(const JsonValue& value);

// The most bytes a value tree read from an input may take: its values, members and texts,
// counted as the tree holds them (the room its arrays and objects reserve included).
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
