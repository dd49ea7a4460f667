// Field readers: one type per kind of field value, each reading its value from either input
// (`read(In)`), and those that can key a map also from a key text (`from_key`).
//
//   Text, Bool                       a JSON string; true or false
//   U8 … U64, I8 … I64               integer literals within the type's range
//   NonZeroU32, NonZeroU64           the same, without 0
//   F32, F64                         any JSON number, rounded to the nearest value
//   Id                               UUID text, into a 16-byte id
//   InlineKey<N>                     a text of at most N bytes (after escapes)
//   Optional<F>                      null, or a value of F
//   List<F>                          an array of values of F, in order
//   Map<K, V>                        an object keyed by K's key texts; a later key wins
//   PairList<K, V>                   an array of [key, value] arrays, in order
//   Tree                             any value, kept as a value tree
//
// The expectations of errors name the field's type: "a string", "an unsigned 32-bit
// integer", "a sequence" and so on.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/inline_string.hpp"
#include "support/json/input.hpp"
#include "support/uuid.hpp"
#include "support/uuid_parse.hpp"

namespace support::json {

// A field reader: its value type and a reader from either input.
template <typename F>
concept FieldReader = requires(StreamInput s, TreeInput t) {
    typename F::Value;
    { F::read(s) } -> std::same_as<std::expected<typename F::Value, ReadError>>;
    { F::read(t) } -> std::same_as<std::expected<typename F::Value, ReadError>>;
};

// A field reader whose values can also be read from an object's key text.
template <typename F>
concept KeyReader = FieldReader<F> && requires(std::string_view key) {
    { F::from_key(key) } -> std::same_as<std::expected<typename F::Value, ReadError>>;
};

struct Text {
    using Value = std::string;
    static constexpr std::string_view expectation = "a string";

    template <ValueInput In>
    static std::expected<std::string, ReadError> read(In in) {
        auto kind = in.kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != JsonKind::String) return invalid_type_at(in, expectation);
        auto text = in.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        return std::string(*text);
    }
    static std::expected<std::string, ReadError> from_key(std::string_view key) {
        return std::string(key);
    }
};

struct Bool {
    using Value = bool;
    static constexpr std::string_view expectation = "a boolean";

    template <ValueInput In>
    static std::expected<bool, ReadError> read(In in) {
        auto kind = in.kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != JsonKind::Bool) return invalid_type_at(in, expectation);
        return in.read_bool();
    }
};

// The number at `in`, or the invalid-type error against `expectation` for any other value.
template <ValueInput In>
std::expected<Number, ReadError> read_number_field(In in, std::string_view expectation) {
    auto kind = in.kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind != JsonKind::Number) return invalid_type_at(in, expectation);
    return in.read_number();
}

// The integer of type T that `number` holds: a double is an invalid type, an integer out of
// range (or 0 when `nonzero`) an invalid value.
template <std::integral T>
std::expected<T, ReadError> integer_from_number(const Number& number, std::string_view expectation,
                                               bool nonzero = false) {
    switch (number.number_class()) {
        case Number::Class::Float:
            return std::unexpected(ReadError::invalid_type(found_number(number), expectation));
        case Number::Class::Unsigned: {
            const std::uint64_t value = number.as_unsigned();
            if (value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()) &&
                !(nonzero && value == 0))
                return static_cast<T>(value);
            break;
        }
        case Number::Class::Signed: {
            const std::int64_t value = number.as_signed();
            if constexpr (std::is_signed_v<T>) {
                if (value >= static_cast<std::int64_t>(std::numeric_limits<T>::min()))
                    return static_cast<T>(value);
            }
            break;
        }
    }
    return std::unexpected(ReadError::invalid_value(found_number(number), expectation));
}

namespace detail {
template <typename T>
consteval std::string_view integer_expectation() {
    if constexpr (std::same_as<T, std::uint8_t>) return "an unsigned 8-bit integer";
    else if constexpr (std::same_as<T, std::uint16_t>) return "an unsigned 16-bit integer";
    else if constexpr (std::same_as<T, std::uint32_t>) return "an unsigned 32-bit integer";
    else if constexpr (std::same_as<T, std::uint64_t>) return "an unsigned 64-bit integer";
    else if constexpr (std::same_as<T, std::int8_t>) return "a signed 8-bit integer";
    else if constexpr (std::same_as<T, std::int16_t>) return "a signed 16-bit integer";
    else if constexpr (std::same_as<T, std::int32_t>) return "a signed 32-bit integer";
    else return "a signed 64-bit integer";
}
}  // namespace detail

template <std::integral T>
struct Integer {
    using Value = T;
    static constexpr std::string_view expectation = detail::integer_expectation<T>();

    template <ValueInput In>
    static std::expected<T, ReadError> read(In in) {
        auto number = read_number_field(in, expectation);
        if (!number) return std::unexpected(std::move(number.error()));
        auto value = integer_from_number<T>(*number, expectation);
        if (!value) return std::unexpected(in.fail(std::move(value.error())));
        return value;
    }
};

template <std::unsigned_integral T>
struct NonZero {
    using Value = T;
    static constexpr std::string_view expectation = std::same_as<T, std::uint32_t>
                                                        ? "a nonzero unsigned 32-bit integer"
                                                        : "a nonzero unsigned 64-bit integer";

    template <ValueInput In>
    static std::expected<T, ReadError> read(In in) {
        auto number = read_number_field(in, expectation);
        if (!number) return std::unexpected(std::move(number.error()));
        auto value = integer_from_number<T>(*number, expectation, true);
        if (!value) return std::unexpected(in.fail(std::move(value.error())));
        return value;
    }
};

using U8 = Integer<std::uint8_t>;
using U16 = Integer<std::uint16_t>;
using U32 = Integer<std::uint32_t>;
using U64 = Integer<std::uint64_t>;
using I8 = Integer<std::int8_t>;
using I16 = Integer<std::int16_t>;
using I32 = Integer<std::int32_t>;
using I64 = Integer<std::int64_t>;
using NonZeroU32 = NonZero<std::uint32_t>;
using NonZeroU64 = NonZero<std::uint64_t>;

struct F32 {
    using Value = float;
    static constexpr std::string_view expectation = "a single-precision number";

    template <ValueInput In>
    static std::expected<float, ReadError> read(In in) {
        auto number = read_number_field(in, expectation);
        if (!number) return std::unexpected(std::move(number.error()));
        return number->to_float();
    }
};

struct F64 {
    using Value = double;
    static constexpr std::string_view expectation = "a double-precision number";

    template <ValueInput In>
    static std::expected<double, ReadError> read(In in) {
        auto number = read_number_field(in, expectation);
        if (!number) return std::unexpected(std::move(number.error()));
        return number->to_double();
    }
};

struct Id {
    using Value = Uuid;
    static constexpr std::string_view expectation = "a formatted UUID string";

    template <ValueInput In>
    static std::expected<Uuid, ReadError> read(In in) {
        auto kind = in.kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != JsonKind::String) return invalid_type_at(in, expectation);
        auto text = in.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        auto id = from_key(*text);
        if (!id) return std::unexpected(in.fail(std::move(id.error())));
        return id;
    }
    static std::expected<Uuid, ReadError> from_key(std::string_view key) {
        auto id = parse_uuid(key);
        if (!id) return std::unexpected(ReadError::uuid(std::move(id.error())));
        return *id;
    }
};

template <std::size_t N>
struct InlineKey {
    using Value = InlineString<N>;

    template <ValueInput In>
    static std::expected<Value, ReadError> read(In in) {
        auto kind = in.kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != JsonKind::String) return invalid_type_at(in, Text::expectation);
        auto text = in.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        auto key = from_key(*text);
        if (!key) return std::unexpected(in.fail(std::move(key.error())));
        return key;
    }
    static std::expected<Value, ReadError> from_key(std::string_view key) {
        auto value = Value::from_text(key);
        if (!value) return std::unexpected(ReadError::capacity(value.error().capacity));
        return *value;
    }
};

template <FieldReader F>
struct Optional {
    using Value = std::optional<typename F::Value>;

    template <ValueInput In>
    static std::expected<Value, ReadError> read(In in) {
        auto kind = in.kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind == JsonKind::Null) {
            if (auto done = in.read_null(); !done) return std::unexpected(std::move(done.error()));
            return Value();
        }
        auto value = F::read(in);
        if (!value) return std::unexpected(std::move(value.error()));
        return Value(std::move(*value));
    }
};

template <FieldReader F>
struct List {
    using Value = std::vector<typename F::Value>;
    static constexpr std::string_view expectation = "a sequence";

    template <ValueInput In>
    static std::expected<Value, ReadError> read(In in) {
        auto kind = in.kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != JsonKind::Array) return invalid_type_at(in, expectation);
        auto array = in.begin_array();
        if (!array) return std::unexpected(std::move(array.error()));
        Value values;
        for (;;) {
            auto more = array->next();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return values;
            auto value = F::read(array->element());
            if (!value) return std::unexpected(std::move(value.error()));
            values.push_back(std::move(*value));
        }
    }
};

template <KeyReader K, FieldReader V>
struct Map {
    using Value = std::map<typename K::Value, typename V::Value>;
    static constexpr std::string_view expectation = "a map";

    template <ValueInput In>
    static std::expected<Value, ReadError> read(In in) {
        auto kind = in.kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != JsonKind::Object) return invalid_type_at(in, expectation);
        auto object = in.begin_object();
        if (!object) return std::unexpected(std::move(object.error()));
        Value values;
        for (;;) {
            auto key_text = object->next_key();
            if (!key_text) return std::unexpected(std::move(key_text.error()));
            if (!*key_text) return values;
            // The key is checked before its value is looked at.
            auto key = K::from_key(**key_text);
            if (!key) return std::unexpected(in.fail(std::move(key.error())));
            auto value = V::read(object->value());
            if (!value) return std::unexpected(std::move(value.error()));
            values.insert_or_assign(std::move(*key), std::move(*value));
        }
    }
};

// The end of a fixed-length array after its last declared element: on the stream path a
// further element is a syntax error where it stands; on the tree path an array of more
// elements fails with its whole length and "fewer elements in array".
template <typename Array>
std::expected<void, ReadError> end_fixed_array(Array& array) {
    auto more = array.next();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    if constexpr (std::same_as<Array, StreamArray>) {
        return std::unexpected(array.element().fail(ReadError::syntax(SyntaxCode::ExtraElement)));
    } else {
        return std::unexpected(
            ReadError::invalid_length(array.length(), "fewer elements in array"));
    }
}

template <FieldReader K, FieldReader V>
struct PairList {
    using Value = std::vector<std::pair<typename K::Value, typename V::Value>>;
    static constexpr std::string_view expectation = "a sequence";
    static constexpr std::string_view pair_expectation = "a tuple of size 2";

    template <ValueInput In>
    static std::expected<Value, ReadError> read(In in) {
        auto kind = in.kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != JsonKind::Array) return invalid_type_at(in, expectation);
        auto array = in.begin_array();
        if (!array) return std::unexpected(std::move(array.error()));
        Value pairs;
        for (;;) {
            auto more = array->next();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return pairs;
            auto pair = read_pair(array->element());
            if (!pair) return std::unexpected(std::move(pair.error()));
            pairs.push_back(std::move(*pair));
        }
    }

private:
    template <ValueInput In>
    static std::expected<typename Value::value_type, ReadError> read_pair(In in) {
        auto kind = in.kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind != JsonKind::Array) return invalid_type_at(in, pair_expectation);
        auto array = in.begin_array();
        if (!array) return std::unexpected(std::move(array.error()));
        const auto element = [&]<typename F>(std::uint64_t position)
            -> std::expected<typename F::Value, ReadError> {
            auto more = array->next();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more)
                return std::unexpected(
                    in.fail(ReadError::invalid_length(position, pair_expectation)));
            return F::read(array->element());
        };
        auto key = element.template operator()<K>(0);
        if (!key) return std::unexpected(std::move(key.error()));
        auto value = element.template operator()<V>(1);
        if (!value) return std::unexpected(std::move(value.error()));
        if (auto end = end_fixed_array(*array); !end) return std::unexpected(std::move(end.error()));
        return typename Value::value_type(std::move(*key), std::move(*value));
    }
};

// Any value, kept as a value tree: on the stream path read under the nesting budget.
struct Tree {
    using Value = JsonValue;

    static std::expected<JsonValue, ReadError> read(StreamInput in) {
        return read_value(in.reader());
    }
    static std::expected<JsonValue, ReadError> read(TreeInput in) { return in.value(); }
};

}  // namespace support::json
