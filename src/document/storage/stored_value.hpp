// Stored values: what a document stores for an input or a context value, and the context key.
//
// Formats 1 to 7 know two kinds (on/off and number), formats 8 to 14 three (on/off, whole
// number, decimal), the kinds of `DocumentValue` in the same order. A stored value is written
// as a one-key object, the kind's id mapped to the value: {"bool": true}, {"number": 0.5},
// {"integer": 3}, {"decimal": 120}. Values are read as written, not checked against the input
// they belong to.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <variant>

#include "support/json/record.hpp"

namespace support {
class DebugFormatter;
}

namespace kalvo::document {

// Formats 1 to 7: bool (tag 0), number (tag 1, nearest float).
struct StoredValueV1 {
    std::variant<bool, float> value;
    bool operator==(const StoredValueV1&) const = default;
};

// Formats 8 to 14: bool (tag 0), integer (tag 1, signed 32-bit), decimal (tag 2, nearest float).
struct StoredValueV8 {
    std::variant<bool, std::int32_t, float> value;
    bool operator==(const StoredValueV8&) const = default;
};

// The names the record readers use for the same types.
using ValueV1 = StoredValueV1;
using ValueV8 = StoredValueV8;

// The key of a context value (formats 11 to 14); its one id is "tempo".
enum class ContextKeyV11 : std::uint8_t { Tempo };

using ContextValuesV11 = std::map<ContextKeyV11, StoredValueV8>;

struct StoredValueV1Variants : support::json::Enum<StoredValueV1Variants, StoredValueV1> {
    static constexpr std::string_view name = "StoredValueV1";
    static constexpr std::array variants{support::json::wrapper("bool"),
                                         support::json::wrapper("number")};
    template <support::json::ValueInput In>
    static std::expected<StoredValueV1, support::json::ReadError> content(std::size_t index, In in);
};

struct StoredValueV8Variants : support::json::Enum<StoredValueV8Variants, StoredValueV8> {
    static constexpr std::string_view name = "StoredValueV8";
    static constexpr std::array variants{support::json::wrapper("bool"),
                                         support::json::wrapper("integer"),
                                         support::json::wrapper("decimal")};
    template <support::json::ValueInput In>
    static std::expected<StoredValueV8, support::json::ReadError> content(std::size_t index, In in);
};

struct ContextKeyV11Variants : support::json::Enum<ContextKeyV11Variants, ContextKeyV11> {
    static constexpr std::string_view name = "ContextKeyV11";
    static constexpr std::array variants{support::json::unit("tempo")};
    static ContextKeyV11 unit(std::size_t) { return ContextKeyV11::Tempo; }
};

// A context value map: an object keyed by "tempo" (checked before its value) with
// `StoredValueV8` values; the later of a repeated key wins.
using ContextValuesV11Field = support::json::Map<ContextKeyV11Variants, StoredValueV8Variants>;

// One stored value from a node of the value tree ("document.json").
std::expected<StoredValueV1, support::json::ReadError> stored_value_v1_from_value(
    const support::json::JsonValue& value);
std::expected<StoredValueV8, support::json::ReadError> stored_value_v8_from_value(
    const support::json::JsonValue& value);
inline std::expected<ValueV1, support::json::ReadError> value_v1_from_value(
    const support::json::JsonValue& value) {
    return stored_value_v1_from_value(value);
}
inline std::expected<ValueV8, support::json::ReadError> value_v8_from_value(
    const support::json::JsonValue& value) {
    return stored_value_v8_from_value(value);
}

// One stored value from the stream, positioned before it.
std::expected<StoredValueV1, support::json::ReadError> read_stored_value_v1(
    support::json::JsonReader& reader);
std::expected<StoredValueV8, support::json::ReadError> read_stored_value_v8(
    support::json::JsonReader& reader);

// The "context_values" of a `DocumentMetaV13`: a JSON object (else "a map") whose keys must
// be "tempo", with stored values of formats 8 to 14.
std::expected<ContextValuesV11, support::json::ReadError> context_values_from_value(
    const support::json::JsonValue& value);

// Bool(true), Number(0.5); Bool(true), Integer(3), Decimal(120.0); Tempo.
void debug_fmt(support::DebugFormatter& f, const StoredValueV1& value);
void debug_fmt(support::DebugFormatter& f, const StoredValueV8& value);
void debug_fmt(support::DebugFormatter& f, ContextKeyV11 key);

// ---- implementation ----

template <support::json::ValueInput In>
std::expected<StoredValueV1, support::json::ReadError> StoredValueV1Variants::content(
    std::size_t index, In in) {
    namespace json = support::json;
    if (index == 0) {
        auto b = json::Bool::read(in);
        if (!b) return std::unexpected(std::move(b.error()));
        return StoredValueV1{*b};
    }
    auto number = json::F32::read(in);
    if (!number) return std::unexpected(std::move(number.error()));
    return StoredValueV1{*number};
}

template <support::json::ValueInput In>
std::expected<StoredValueV8, support::json::ReadError> StoredValueV8Variants::content(
    std::size_t index, In in) {
    namespace json = support::json;
    switch (index) {
        case 0: {
            auto b = json::Bool::read(in);
            if (!b) return std::unexpected(std::move(b.error()));
            return StoredValueV8{*b};
        }
        case 1: {
            auto integer = json::I32::read(in);
            if (!integer) return std::unexpected(std::move(integer.error()));
            return StoredValueV8{*integer};
        }
        default: {
            auto decimal = json::F32::read(in);
            if (!decimal) return std::unexpected(std::move(decimal.error()));
            return StoredValueV8{*decimal};
        }
    }
}

}  // namespace kalvo::document
