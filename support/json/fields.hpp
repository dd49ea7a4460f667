// Field readers: one type per kind of field value, each reading its value from either input
// (`read(In)`), and those that can key a map also from a key text (`from_key`).
//
//   Text, Bool                       a JSON string; true or false
//   U8 … U64, I8 … I64               integer literals within the type's range
//   NonZeroU32, NonZeroU64           the same, without 0
//   F32, F64                         any JSON number, rounded to the nearest value
//   Id, IdOf<T>                      UUID text, into a 16-byte id (or a type wrapping one)
//   InlineKey<N>, InlineKeyOf<T>     a text of at most N bytes (after escapes)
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

// Nothing when the value at `in` is of `kind`; the invalid-type error against `expectation`
// otherwise.
template <ValueInput In>
[[gnu::always_inline]] inline std::expected<void, ReadError> expect_kind(
    In in, JsonKind kind, std::string_view expectation) {
    auto found = in.kind();
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found != kind) return invalid_type_at(in, expectation);
    return {};
}

// Enters the array at `in`, or fails as `expect_kind` does.
template <ValueInput In>
[[gnu::always_inline]] inline auto begin_array_field(In in, std::string_view expectation)
    -> decltype(in.begin_array()) {
    if (auto ok = expect_kind(in, JsonKind::Array, expectation); !ok)
        return std::unexpected(std::move(ok.error()));
    return in.begin_array();
}

// Enters the object at `in`, or fails as `expect_kind` does.
template <ValueInput In>
[[gnu::always_inline]] inline auto begin_object_field(In in, std::string_view expectation)
    -> decltype(in.begin_object()) {
    if (auto ok = expect_kind(in, JsonKind::Object, expectation); !ok)
        return std::unexpected(std::move(ok.error()));
    return in.begin_object();
}

struct Text {
    using Value = std::string;
    static constexpr std::string_view expectation = "a string";

    template <ValueInput In>
    static std::expected<std::string, ReadError> read(In in) {
        if (auto ok = expect_kind(in, JsonKind::String, expectation); !ok)
            return std::unexpected(std::move(ok.error()));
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
        if (auto ok = expect_kind(in, JsonKind::Bool, expectation); !ok)
            return std::unexpected(std::move(ok.error()));
        return in.read_bool();
    }
};

// The number at `in`, or the invalid-type error against `expectation` for any other value.
template <ValueInput In>
[[gnu::always_inline]] inline std::expected<Number, ReadError> read_number_field(
    In in, std::string_view expectation) {
    if (auto ok = expect_kind(in, JsonKind::Number, expectation); !ok)
        return std::unexpected(std::move(ok.error()));
    return in.read_number();
}

// The integer of type T that `number` holds: a double is an invalid type, an integer out of
// range (or 0 when `nonzero`) an invalid value.
template <std::integral T>
[[gnu::always_inline]] inline std::expected<T, ReadError> integer_from_number(
    const Number& number, std::string_view expectation, bool nonzero = false) {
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
    if constexpr (std::same_as<T, std::uint8_t>)
        return "an unsigned 8-bit integer";
    else if constexpr (std::same_as<T, std::uint16_t>)
        return "an unsigned 16-bit integer";
    else if constexpr (std::same_as<T, std::uint32_t>)
        return "an unsigned 32-bit integer";
    else if constexpr (std::same_as<T, std::uint64_t>)
        return "an unsigned 64-bit integer";
    else if constexpr (std::same_as<T, std::int8_t>)
        return "a signed 8-bit integer";
    else if constexpr (std::same_as<T, std::int16_t>)
        return "a signed 16-bit integer";
    else if constexpr (std::same_as<T, std::int32_t>)
        return "a signed 32-bit integer";
    else
        return "a signed 64-bit integer";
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

// An id: `support::Uuid`, or a type that wraps one as its only member (`T{uuid}`).
template <typename T>
struct IdOf {
    using Value = T;
    static constexpr std::string_view expectation = "a formatted UUID string";

    template <ValueInput In>
    static std::expected<T, ReadError> read(In in) {
        if (auto ok = expect_kind(in, JsonKind::String, expectation); !ok)
            return std::unexpected(std::move(ok.error()));
        auto text = in.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        auto id = from_key(*text);
        if (!id) return std::unexpected(in.fail(std::move(id.error())));
        return id;
    }
    static std::expected<T, ReadError> from_key(std::string_view key) {
        auto id = parse_uuid(key);
        if (!id) return std::unexpected(ReadError::uuid(std::move(id.error())));
        if constexpr (std::same_as<T, Uuid>)
            return *id;
        else
            return T{*id};
    }
};

using Id = IdOf<Uuid>;

// A text of a fixed capacity: `support::InlineString<N>`, or a type with the same
// `from_text` (its capacity counted in UTF-8 bytes after escapes).
template <typename T>
struct InlineKeyOf {
    using Value = T;

    template <ValueInput In>
    static std::expected<Value, ReadError> read(In in) {
        if (auto ok = expect_kind(in, JsonKind::String, Text::expectation); !ok)
            return std::unexpected(std::move(ok.error()));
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

template <std::size_t N>
using InlineKey = InlineKeyOf<InlineString<N>>;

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

namespace detail {
// A reader of unsigned integers, any value of its type allowed: its stream lists take the
// reader's plain integers directly.
template <typename F>
concept plain_unsigned_reader =
    std::unsigned_integral<typename F::Value> && std::same_as<F, Integer<typename F::Value>>;
}  // namespace detail

template <FieldReader F>
struct List {
    using Value = std::vector<typename F::Value>;
    static constexpr std::string_view expectation = "a sequence";
    static constexpr std::size_t initial_room = 4;

    template <ValueInput In>
    static std::expected<Value, ReadError> read(In in) {
        auto array = begin_array_field(in, expectation);
        if (!array) return std::unexpected(std::move(array.error()));
        Value values;
        // A tree array tells its length; a stream array makes room for a few at its first element.
        if constexpr (!In::is_stream) values.reserve(array->length());
        for (;;) {
            if constexpr (In::is_stream && detail::plain_unsigned_reader<F>) {
                // Plain unsigned elements are read here in one tight loop; any other element,
                // and the end, by the general reads.
                using T = typename F::Value;
                std::uint64_t value = 0;
                if (in.reader().take_plain_unsigned_element(std::numeric_limits<T>::max(), value)) {
                    if (values.empty()) values.reserve(initial_room);
                    values.push_back(static_cast<T>(value));
                    continue;
                }
            }
            auto more = array->next();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) return values;
            auto value = F::read(array->element());
            if (!value) return std::unexpected(std::move(value.error()));
            if (In::is_stream && values.empty()) values.reserve(initial_room);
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
        auto object = begin_object_field(in, expectation);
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

// One [key, value] array of exactly two elements ("a tuple of size 2").
template <FieldReader K, FieldReader V>
struct Pair {
    using Value = std::pair<typename K::Value, typename V::Value>;
    static constexpr std::string_view expectation = "a tuple of size 2";

    template <ValueInput In>
    static std::expected<Value, ReadError> read(In in) {
        auto array = begin_array_field(in, expectation);
        if (!array) return std::unexpected(std::move(array.error()));
        auto key = element<K>(in, *array, 0);
        if (!key) return std::unexpected(std::move(key.error()));
        auto value = element<V>(in, *array, 1);
        if (!value) return std::unexpected(std::move(value.error()));
        if (auto end = end_fixed_array(*array); !end)
            return std::unexpected(std::move(end.error()));
        return Value(std::move(*key), std::move(*value));
    }

private:
    template <FieldReader F, ValueInput In, typename Array>
    static std::expected<typename F::Value, ReadError> element(In in, Array& array,
                                                               std::uint64_t position) {
        auto more = array.next();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more)
            return std::unexpected(in.fail(ReadError::invalid_length(position, expectation)));
        return F::read(array.element());
    }
};

// A map stored as a list of pairs, in file order.
template <FieldReader K, FieldReader V>
using PairList = List<Pair<K, V>>;

// Any value, kept as a value tree: on the stream path read under the nesting budget.
struct Tree {
    using Value = JsonValue;

    static std::expected<JsonValue, ReadError> read(StreamInput in) {
        return read_value(in.reader());
    }
    static std::expected<JsonValue, ReadError> read(TreeInput in) { return in.value(); }
};

}  // namespace support::json
