// Records and externally tagged enumerations, declared once and read on both paths.
//
// A record spec names the record and lists its fields in declaration order:
//
//   struct MixerFields : json::Record<MixerFields, Mixer> {
//       static constexpr std::string_view name = "MixerV14";
//       static constexpr auto fields = std::tuple{
//           json::required<json::List<ChannelFields>>("channels", &Mixer::channels),
//           json::optional<json::Text>("label", &Mixer::label),
//           json::defaulted<json::Bool>("muted", &Mixer::muted, false),
//       };
//       // optional: static std::expected<void, ReadError> check(const Mixer&);
//       // optional: static constexpr bool variant = true;  (a variant record "Enum::Name")
//   };
//
// The spec is itself a field reader, so records nest (`json::List<MixerFields>`). A record is
// read from an object (keys matched byte for byte after escapes; unknown keys skipped; a known
// key given twice fails at its second occurrence; then missing fields are settled in declared
// order) or from a positional array (trailing defaulted fields may be left out; a further
// element fails). Its own check runs last.
//
// An enumeration spec lists its variants with their shapes and reads their content:
//
//   struct ValueVariants : json::Enum<ValueVariants, Value> {
//       static constexpr std::string_view name = "Value";
//       static constexpr std::array variants = {json::wrapper("bool"), json::unit("none")};
//       static Value unit(std::size_t index);                          // unit variants
//       template <json::ValueInput In>
//       static std::expected<Value, ReadError> content(std::size_t index, In in);  // others
//   };
//
// A unit variant is its id alone or {"id": null}; a wrapper variant or a variant record is
// {"id": content}. An unknown id fails before any content is read.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "support/fatal.hpp"
#include "support/json/fields.hpp"

namespace support::json {

enum class Presence : std::uint8_t { Required, Optional, Defaulted };

struct NoDefault {};

template <FieldReader F, typename R, typename M, typename D = NoDefault>
struct FieldSpec {
    using Reader = F;
    std::string_view key;
    M R::*member;
    Presence presence;
    D default_value{};
};

// A field that must be given.
template <FieldReader F, typename R, typename M>
constexpr FieldSpec<F, R, M> required(std::string_view key, M R::*member) {
    return {key, member, Presence::Required};
}

// A field that may be absent or null; in the positional form it must stand (as null).
template <FieldReader F, typename R, typename M>
constexpr FieldSpec<Optional<F>, R, std::optional<M>> optional(std::string_view key,
                                                               std::optional<M> R::*member) {
    return {key, member, Presence::Optional};
}

// A field that takes a default when absent: its value-initialised value, or `value`.
template <FieldReader F, typename R, typename M>
constexpr FieldSpec<F, R, M> defaulted(std::string_view key, M R::*member) {
    return {key, member, Presence::Defaulted};
}
template <FieldReader F, typename R, typename M, typename D>
constexpr FieldSpec<F, R, M, D> defaulted(std::string_view key, M R::*member, D value) {
    return {key, member, Presence::Defaulted, value};
}

namespace detail {

template <typename Spec>
std::string record_expectation() {
    if constexpr (requires { Spec::variant; }) {
        if (Spec::variant) return fmt::format("struct variant {}", Spec::name);
    }
    return fmt::format("struct {}", Spec::name);
}

template <typename Spec>
std::string record_length_expectation() {
    constexpr std::size_t count = std::tuple_size_v<decltype(Spec::fields)>;
    return fmt::format("{} with {} {}", record_expectation<Spec>(), count,
                       count == 1 ? "element" : "elements");
}

template <typename Spec, std::size_t... I>
constexpr auto record_keys(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(Spec::fields).key...};
}

template <typename Field, typename T>
void apply_default(const Field& field, T& record) {
    if constexpr (std::same_as<std::remove_cvref_t<decltype(field.default_value)>, NoDefault>)
        record.*field.member = std::remove_cvref_t<decltype(record.*field.member)>();
    else
        record.*field.member = field.default_value;
}

template <typename Field, typename T, ValueInput In>
std::expected<void, ReadError> read_one_field(const Field& field, In in, T& record) {
    auto value = Field::Reader::read(in);
    if (!value) return std::unexpected(std::move(value.error()));
    record.*field.member = std::move(*value);
    return {};
}

}  // namespace detail

template <typename Spec, typename T>
struct Record {
    using Value = T;

    template <ValueInput In>
    static std::expected<T, ReadError> read(In in);

    static constexpr std::size_t field_count() { return std::tuple_size_v<decltype(Spec::fields)>; }

    // The position of the field `key` names in declared order, or `field_count()` for a key
    // the record does not declare (one to skip).
    static constexpr std::size_t field_id(std::string_view key) {
        constexpr auto all = keys();
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == key) return i;
        }
        return all.size();
    }

private:
    static constexpr auto keys() {
        return detail::record_keys<Spec>(std::make_index_sequence<field_count()>());
    }

    // Reads the field `index` from `in` into `record`.
    template <ValueInput In>
    static std::expected<void, ReadError> read_field(std::size_t index, In in, T& record) {
        return read_field(index, in, record, std::make_index_sequence<field_count()>());
    }
    template <ValueInput In, std::size_t... I>
    static std::expected<void, ReadError> read_field(std::size_t index, In in, T& record,
                                                     std::index_sequence<I...>) {
        std::expected<void, ReadError> result;
        (void)((index == I &&
                (result = detail::read_one_field(std::get<I>(Spec::fields), in, record), true)) ||
               ...);
        return result;
    }

    // Settles the fields from `first` on that were not given, and tells the first one that
    // must have been: a required field, or in the positional form an optional one too.
    static std::optional<std::size_t> settle(std::uint64_t given, std::size_t first,
                                             bool positional, T& record) {
        return settle(given, first, positional, record, std::make_index_sequence<field_count()>());
    }
    template <std::size_t... I>
    static std::optional<std::size_t> settle(std::uint64_t given, std::size_t first,
                                             bool positional, T& record,
                                             std::index_sequence<I...>) {
        std::optional<std::size_t> missing;
        // Stops at the first field that must have been given.
        (void)((I >= first && !((given >> I) & 1) && settle_one<I>(positional, record, missing)) ||
               ...);
        return missing;
    }
    template <std::size_t I>
    static bool settle_one(bool positional, T& record, std::optional<std::size_t>& missing) {
        const auto& field = std::get<I>(Spec::fields);
        if (field.presence == Presence::Defaulted) {
            detail::apply_default(field, record);
            return false;
        }
        // Optional fields of the object form are already empty.
        if (field.presence == Presence::Optional && !positional) return false;
        missing = I;
        return true;
    }

    template <ValueInput In>
    static std::expected<void, ReadError> check(In in, const T& record) {
        if constexpr (requires { Spec::check(record); }) {
            auto checked = Spec::check(record);
            if (!checked) return std::unexpected(in.fail(std::move(checked.error())));
        }
        return {};
    }

    template <ValueInput In>
    static std::expected<T, ReadError> read_object(In in);
    template <ValueInput In>
    static std::expected<T, ReadError> read_array(In in);
};

template <typename Spec, typename T>
template <ValueInput In>
std::expected<T, ReadError> Record<Spec, T>::read(In in) {
    static_assert(field_count() <= 64, "a record has at most 64 fields");
    auto kind = in.kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == JsonKind::Object) return read_object(in);
    if (*kind == JsonKind::Array) return read_array(in);
    return invalid_type_at(in, detail::record_expectation<Spec>());
}

template <typename Spec, typename T>
template <ValueInput In>
std::expected<T, ReadError> Record<Spec, T>::read_object(In in) {
    auto object = in.begin_object();
    if (!object) return std::unexpected(std::move(object.error()));
    T record{};
    std::uint64_t given = 0;
    for (;;) {
        auto key = object->next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        const std::size_t index = field_id(**key);
        if (index == field_count()) {
            if (auto skipped = object->skip_value(); !skipped)
                return std::unexpected(std::move(skipped.error()));
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (given & bit) return std::unexpected(in.fail(ReadError::duplicate_field(**key)));
        given |= bit;
        if (auto read = read_field(index, object->value(), record); !read)
            return std::unexpected(std::move(read.error()));
    }
    if (const auto missing = settle(given, 0, false, record)) {
        return std::unexpected(in.fail(ReadError::missing_field(keys()[*missing])));
    }
    if (auto checked = check(in, record); !checked)
        return std::unexpected(std::move(checked.error()));
    return record;
}

template <typename Spec, typename T>
template <ValueInput In>
std::expected<T, ReadError> Record<Spec, T>::read_array(In in) {
    auto array = in.begin_array();
    if (!array) return std::unexpected(std::move(array.error()));
    T record{};
    for (std::size_t i = 0; i < field_count(); ++i) {
        auto more = array->next();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            // The array ended early: trailing defaulted fields take their defaults.
            if (const auto missing = settle(0, i, true, record)) {
                return std::unexpected(in.fail(ReadError::invalid_length(
                    *missing, detail::record_length_expectation<Spec>())));
            }
            if (auto checked = check(in, record); !checked)
                return std::unexpected(std::move(checked.error()));
            return record;
        }
        if (auto read = read_field(i, array->element(), record); !read)
            return std::unexpected(std::move(read.error()));
    }
    if (auto end = end_fixed_array(*array); !end) return std::unexpected(std::move(end.error()));
    if (auto checked = check(in, record); !checked)
        return std::unexpected(std::move(checked.error()));
    return record;
}

// ---- Enumerations ----

// The field reader of `T{value}` for a value that `F` reads: an alternative around its one
// field, or the content of a variant of `T`.
template <typename T, FieldReader F>
struct Wrap {
    using Value = T;
    template <ValueInput In>
    static std::expected<T, ReadError> read(In in) {
        auto value = F::read(in);
        if (!value) return std::unexpected(std::move(value.error()));
        return T{std::move(*value)};
    }
};

enum class VariantShape : std::uint8_t { Unit, Wrapper, Record };

struct VariantSpec {
    std::string_view id;
    VariantShape shape;
};

constexpr VariantSpec unit(std::string_view id) { return {id, VariantShape::Unit}; }
constexpr VariantSpec wrapper(std::string_view id) { return {id, VariantShape::Wrapper}; }
constexpr VariantSpec record_variant(std::string_view id) { return {id, VariantShape::Record}; }

template <typename Spec, typename T>
struct Enum {
    using Value = T;

    // The index of the variant `id` names, or the unknown-variant error listing every id.
    static std::expected<std::size_t, ReadError> variant_index(std::string_view id) {
        for (std::size_t i = 0; i < Spec::variants.size(); ++i) {
            if (Spec::variants[i].id == id) return i;
        }
        return std::unexpected(ReadError::unknown_variant(id, variant_list()));
    }

    // "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
    static std::string variant_list() {
        std::array<std::string_view, Spec::variants.size()> ids{};
        for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = Spec::variants[i].id;
        return variant_list_text(ids);
    }

    template <ValueInput In>
    static std::expected<T, ReadError> read(In in);

    // A key text naming a unit variant (a map keyed by the enumeration).
    static std::expected<T, ReadError> from_key(std::string_view key) {
        auto index = variant_index(key);
        if (!index) return std::unexpected(std::move(index.error()));
        if (Spec::variants[*index].shape != VariantShape::Unit)
            return std::unexpected(data_variant_alone(*index));
        return unit_value(*index);
    }

    // Tree path, the choice already split into its id and its content (none for an id given
    // as a bare string): the id is matched first, then the content read as `read` would.
    static std::expected<T, ReadError> from_parts(std::string_view id, const JsonValue* content) {
        if (content == nullptr) return from_key(id);
        auto index = variant_index(id);
        if (!index) return std::unexpected(std::move(index.error()));
        return read_content(*index, TreeInput(*content));
    }

    // Stream path, just inside the enumeration's opening brace: reads the variant key and its
    // colon and tells the variant. An empty object is a syntax error.
    static std::expected<std::size_t, ReadError> read_variant_key(JsonReader& reader) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return reader.fail_syntax(SyntaxCode::ExpectedVariantKey);
        auto index = variant_index(**key);
        if (!index) return std::unexpected(reader.fail(std::move(index.error())));
        return index;
    }

    // Reads the content of the variant `index` (null for a unit variant). On the tree path a
    // variant record's content must be an object.
    template <ValueInput In>
    static std::expected<T, ReadError> read_content(std::size_t index, In in) {
        constexpr bool has_data = [] {
            for (const VariantSpec& v : Spec::variants)
                if (v.shape != VariantShape::Unit) return true;
            return false;
        }();
        constexpr bool has_content_reader = requires(std::size_t i, In x) { Spec::content(i, x); };
        static_assert(!has_data || has_content_reader, "data variants need `content(index, in)`");
        const VariantShape shape = Spec::variants[index].shape;
        if (shape == VariantShape::Unit) {
            auto kind = in.kind();
            if (!kind) return std::unexpected(std::move(kind.error()));
            if (*kind != JsonKind::Null) return invalid_type_at(in, "unit variant");
            if (auto done = in.read_null(); !done) return std::unexpected(std::move(done.error()));
            return unit_value(index);
        } else {
            if constexpr (has_content_reader) {
                if constexpr (!In::is_stream) {
                    if (shape == VariantShape::Record && in.value().kind() != JsonKind::Object)
                        return invalid_type_at(in, "struct variant");
                }
                return Spec::content(index, in);
            }
        }
        fatal("the enumeration {} has no reader for its variant {}", Spec::name,
              Spec::variants[index].id);
    }

private:
    static T unit_value(std::size_t index) {
        constexpr bool has_unit = [] {
            for (const VariantSpec& v : Spec::variants)
                if (v.shape == VariantShape::Unit) return true;
            return false;
        }();
        if constexpr (has_unit) {
            constexpr bool has_unit_reader = requires(std::size_t i) { Spec::unit(i); };
            static_assert(has_unit_reader, "unit variants need `unit(index)`");
            return Spec::unit(index);
        } else {
            fatal("the enumeration {} has no unit variant {}", Spec::name, index);
        }
    }

    static ReadError data_variant_alone(std::size_t index) {
        return ReadError::invalid_type(found_unit_variant(),
                                       Spec::variants[index].shape == VariantShape::Wrapper
                                           ? "newtype variant"
                                           : "struct variant");
    }
};

template <typename Spec, typename T>
template <ValueInput In>
std::expected<T, ReadError> Enum<Spec, T>::read(In in) {
    auto kind = in.kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == JsonKind::String) {
        auto id = in.read_string();
        if (!id) return std::unexpected(std::move(id.error()));
        auto value = from_key(*id);
        if (!value) return std::unexpected(in.fail(std::move(value.error())));
        return value;
    }
    if constexpr (In::is_stream) {
        JsonReader& reader = in.reader();
        if (*kind != JsonKind::Object) return reader.fail_syntax(SyntaxCode::ExpectedVariant);
        if (auto begun = reader.begin_object(); !begun)
            return std::unexpected(std::move(begun.error()));
        auto index = read_variant_key(reader);
        if (!index) return std::unexpected(std::move(index.error()));
        auto value = read_content(*index, in);
        if (!value) return value;
        if (auto end = reader.end_object(SyntaxCode::ExpectedVariantEnd); !end)
            return std::unexpected(std::move(end.error()));
        return value;
    } else {
        if (*kind != JsonKind::Object) return invalid_type_at(in, "string or map");
        const JsonObject& members = in.value().as_object();
        if (members.size() != 1)
            return std::unexpected(ReadError::invalid_value(found_map(), "map with a single key"));
        return from_parts(members.front().key, &members.front().value);
    }
}

// The `content` of an enumeration whose value `T` holds one alternative per variant, in declared
// order, as its member `value` (a `std::variant`): the content of variant I is read by the I-th
// reader and becomes alternative I. For enumerations of data variants only.
//
//   struct ShapeVariants : json::Enum<ShapeVariants, Shape>,
//                          json::VariantReaders<Shape, CircleFields, SquareFields> { ... };
template <typename T, FieldReader... Readers>
struct VariantReaders {
    template <ValueInput In>
    static std::expected<T, ReadError> content(std::size_t index, In in) {
        return content_at<0>(index, in);
    }

private:
    template <std::size_t I, ValueInput In>
    static std::expected<T, ReadError> content_at(std::size_t index, In in) {
        if (index == I) {
            using Reader = std::tuple_element_t<I, std::tuple<Readers...>>;
            auto content = Reader::read(in);
            if (!content) return std::unexpected(std::move(content.error()));
            return T{decltype(T::value)(std::in_place_index<I>, std::move(*content))};
        }
        if constexpr (I + 1 < sizeof...(Readers)) {
            return content_at<I + 1>(index, in);
        } else {
            fatal("an enumeration of {} variants has no variant {}", sizeof...(Readers), index);
        }
    }
};

}  // namespace support::json
