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
// What a record costs to compile: the reading loop is compiled once per input (record.cpp);
// each record adds only its tables of names, keys and presences and the moves of its fields
// into its value. The fields themselves are read by one function per shape, the list of its
// field readers: every record of six f32 fields shares one, whatever its name and keys.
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
#include <span>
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

// What the reading loop that every record shares knows of one record: its name and, in declared
// order, its keys and how each of its fields may be left out.
struct RecordLayout {
    std::string_view name;
    bool variant = false;  // a variant record: "struct variant Enum::Name"
    std::span<const std::string_view> keys;
    std::span<const Presence> presences;
};

// Reads the field `index` from `in` into the field values at `values`.
template <typename In>
using ReadFieldFn = std::expected<void, ReadError> (*)(std::size_t index, In in, void* values);

// The loop that every record shares, compiled once per input (record.cpp): reads the object or
// the positional array at `in`, each field with `read_field`, then finds the first field that
// must have been given and was not. Returns one bit per field given; the caller settles the
// others (defaults) and runs the record's own check.
std::expected<std::uint64_t, ReadError> read_record_fields(StreamInput in,
                                                           const RecordLayout& layout,
                                                           ReadFieldFn<StreamInput> read_field,
                                                           void* values);
std::expected<std::uint64_t, ReadError> read_record_fields(TreeInput in, const RecordLayout& layout,
                                                           ReadFieldFn<TreeInput> read_field,
                                                           void* values);

template <FieldReader F, ValueInput In>
std::expected<void, ReadError> read_into(In in, typename F::Value& out) {
    auto value = F::read(in);
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
}

// The field values of every record whose fields are read by F... in declared order, and their
// reader: one instantiation per shape and input, shared by every record of that shape whatever
// its name, keys and members.
template <FieldReader... F>
struct Shape {
    using Values = std::tuple<typename F::Value...>;

    template <ValueInput In>
    static std::expected<void, ReadError> read_field(std::size_t index, In in, void* values) {
        return dispatch(index, in, *static_cast<Values*>(values), std::index_sequence_for<F...>());
    }

private:
    template <ValueInput In, std::size_t... I>
    static std::expected<void, ReadError> dispatch(std::size_t index, In in, Values& values,
                                                   std::index_sequence<I...>) {
        std::expected<void, ReadError> result;
        (void)((index == I && (result = read_into<F>(in, std::get<I>(values)), true)) || ...);
        return result;
    }
};

template <typename Fields>
struct ShapeOf;
template <typename... FieldSpecs>
struct ShapeOf<std::tuple<FieldSpecs...>> {
    using type = Shape<typename FieldSpecs::Reader...>;
};

template <typename Spec>
constexpr bool is_variant_record() {
    if constexpr (requires { Spec::variant; })
        return Spec::variant;
    else
        return false;
}

template <typename Spec, std::size_t... I>
constexpr auto record_keys(std::index_sequence<I...>) {
    return std::array<std::string_view, sizeof...(I)>{std::get<I>(Spec::fields).key...};
}
template <typename Spec, std::size_t... I>
constexpr auto record_presences(std::index_sequence<I...>) {
    return std::array<Presence, sizeof...(I)>{std::get<I>(Spec::fields).presence...};
}

template <typename Spec>
inline constexpr std::size_t record_field_count = std::tuple_size_v<decltype(Spec::fields)>;
template <typename Spec>
inline constexpr auto record_keys_v =
    record_keys<Spec>(std::make_index_sequence<record_field_count<Spec>>());
template <typename Spec>
inline constexpr auto record_presences_v =
    record_presences<Spec>(std::make_index_sequence<record_field_count<Spec>>());
template <typename Spec>
inline constexpr RecordLayout record_layout_v{Spec::name, is_variant_record<Spec>(),
                                              record_keys_v<Spec>, record_presences_v<Spec>};

template <typename Field, typename T>
void apply_default(const Field& field, T& record) {
    if constexpr (std::same_as<std::remove_cvref_t<decltype(field.default_value)>, NoDefault>)
        record.*field.member = std::remove_cvref_t<decltype(record.*field.member)>();
    else
        record.*field.member = field.default_value;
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
        constexpr auto all = detail::record_keys<Spec>(std::make_index_sequence<field_count()>());
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i] == key) return i;
        }
        return all.size();
    }

private:
    // Moves the fields given into `record` and settles the others: a defaulted field takes
    // its default, any other keeps the value of `T{}` (an optional field is empty).
    template <typename Values, std::size_t... I>
    static void settle(Values& values, std::uint64_t given, T& record, std::index_sequence<I...>) {
        (settle_one<I>(values, given, record), ...);
    }
    template <std::size_t I, typename Values>
    static void settle_one(Values& values, std::uint64_t given, T& record) {
        const auto& field = std::get<I>(Spec::fields);
        if ((given >> I) & 1)
            record.*field.member = std::move(std::get<I>(values));
        else if (field.presence == Presence::Defaulted)
            detail::apply_default(field, record);
    }
};

template <typename Spec, typename T>
template <ValueInput In>
std::expected<T, ReadError> Record<Spec, T>::read(In in) {
    static_assert(field_count() <= 64, "a record has at most 64 fields");
    using Shape = typename detail::ShapeOf<std::remove_cv_t<decltype(Spec::fields)>>::type;
    typename Shape::Values values{};
    auto given = detail::read_record_fields(in, detail::record_layout_v<Spec>,
                                            &Shape::template read_field<In>, &values);
    if (!given) return std::unexpected(std::move(given.error()));
    T record{};
    settle(values, *given, record, std::make_index_sequence<field_count()>());
    if constexpr (requires { Spec::check(record); }) {
        auto checked = Spec::check(record);
        if (!checked) return std::unexpected(in.fail(std::move(checked.error())));
    }
    return record;
}

// Tree path: a choice split into its id and its content, the content none for an id given as
// a bare string. A choice is a string or an object of exactly one key; an object of more or
// fewer keys is an invalid value ("map with a single key"), anything else an invalid type
// ("string or map").
std::expected<std::pair<std::string_view, const JsonValue*>, ReadError> split_tree_choice(
    TreeInput in);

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
        auto parts = split_tree_choice(in);
        if (!parts) return std::unexpected(std::move(parts.error()));
        return from_parts(parts->first, parts->second);
    }
}

// The `content` of an enumeration whose value `T` holds one alternative per variant, in declared
// order, as its member `value` (a `std::variant`): the content of variant I is read by the I-th
// reader and becomes alternative I. A unit variant holds its place with `NoContent<U>`, U its
// alternative (the enumeration's `unit` builds it).
//
//   struct ShapeVariants : json::Enum<ShapeVariants, Shape>,
//                          json::VariantReaders<Shape, CircleFields, SquareFields> { ... };
template <typename U>
struct NoContent {
    using Value = U;
    template <ValueInput In>
    static std::expected<U, ReadError> read(In) {
        fatal_message("a unit variant is read without its content reader");
    }
};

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
