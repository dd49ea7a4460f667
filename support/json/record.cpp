/*
 * Reads a record's fields from either a stream or a tree input, as an object keyed by field name
 * or as an array giving the fields in declared order. The caller supplies a RecordLayout (keys,
 * presences, a variant flag) and a callback that reads field i into the opaque `values` storage.
 * The result is a mask whose bit i is set when field i was given, so a layout holds at most 64
 * fields. read_fields picks the form from the input's kind, and both public overloads share that
 * one template. split_tree_choice separates a tree value, written as a bare string or a one-key
 * map, into a name and an optional payload.
 */
#include "support/json/record.hpp"

#include <fmt/format.h>

namespace support::json::detail {

namespace {

// Yields "struct variant Name" or "struct Name" for type and length errors.
std::string record_expectation(const RecordLayout& layout) {
    return fmt::format("{} {}", layout.variant ? "struct variant" : "struct", layout.name);
}

// For example, three keys give "struct Name with 3 elements".
std::string record_length_expectation(const RecordLayout& layout) {
    const std::size_t count = layout.keys.size();
    return fmt::format("{} with {} {}", record_expectation(layout), count,
                       count == 1 ? "element" : "elements");
}

std::uint64_t first_fields(std::size_t count) {
    // Mask of the first `count` bits, e.g. 3 gives 0b111. Count 64 is handled apart because
    // shifting a 64-bit value by 64 is undefined.
    return count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
}

// The first field from `first` on that was not given and must have been: a required field, or
// in the positional form an optional one too (its place may not be left out).
std::optional<std::size_t> first_missing(const RecordLayout& layout, std::uint64_t given,
                                         std::size_t first, bool positional) {
    for (std::size_t i = first; i < layout.presences.size(); ++i) {
        if ((given >> i) & 1) continue;
        const Presence presence = layout.presences[i];
        if (presence == Presence::Defaulted) continue;
        if (presence == Presence::Optional && !positional) continue;
        return i;
    }
    return std::nullopt;
}

// Keys are short: compared byte by byte, without a call.
bool same_key(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

// The index of the field `key` names, or the count of fields.
std::size_t find_field(const RecordLayout& layout, std::string_view key) {
    const std::size_t count = layout.keys.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (same_key(layout.keys[i], key)) return i;
    }
    return count;
}

// As `find_field`. Keys mostly come in declared order, so the field after the one read last
// (`next`) is tried first, inline.
[[gnu::always_inline]] inline std::size_t field_index(const RecordLayout& layout,
                                                      std::string_view key, std::size_t next) {
    if (next < layout.keys.size() && same_key(layout.keys[next], key)) return next;
    return find_field(layout, key);
}

template <ValueInput In>
std::expected<std::uint64_t, ReadError> read_object(In in, const RecordLayout& layout,
                                                    ReadFieldFn<In> read_field, void* values) {
    // Reads key and value pairs until next_key yields no key. A value under an unknown key is
    // skipped, and a key seen twice is refused before its field would be read a second time.
    // Absent required fields are reported only after the whole object, the first in field order.
    auto object = in.begin_object();
    if (!object) return std::unexpected(std::move(object.error()));
    std::uint64_t given = 0;
    std::size_t next = 0;
    for (;;) {
        auto key = object->next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        const std::size_t index = field_index(layout, **key, next);
        if (index == layout.keys.size()) {
            if (auto skipped = object->skip_value(); !skipped)
                return std::unexpected(std::move(skipped.error()));
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << index;
        if (given & bit) return std::unexpected(in.fail(ReadError::duplicate_field(**key)));
        given |= bit;
        // With fields a then b given in that order, `next` is 1 after a, so b matches on its first
        // comparison.
        next = index + 1;
        if (auto read = read_field(index, object->value(), values); !read)
            return std::unexpected(std::move(read.error()));
    }
    if (const auto missing = first_missing(layout, given, 0, false))
        return std::unexpected(in.fail(ReadError::missing_field(layout.keys[*missing])));
    return given;
}

template <ValueInput In>
std::expected<std::uint64_t, ReadError> read_array(In in, const RecordLayout& layout,
                                                   ReadFieldFn<In> read_field, void* values) {
    // Reads one element per field, in order. If the array ends after i elements, the fields from i
    // on may be absent only if all are Defaulted. For example, with presences Required, Required,
    // Defaulted and two elements, nothing is missing and the result is first_fields(2) = 0b11.
    auto array = in.begin_array();
    if (!array) return std::unexpected(std::move(array.error()));
    const std::size_t count = layout.keys.size();
    for (std::size_t i = 0; i < count; ++i) {
        auto more = array->next();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) {
            // The array ended early: only trailing defaulted fields may be left out.
            if (const auto missing = first_missing(layout, 0, i, true)) {
                return std::unexpected(in.fail(
                    ReadError::invalid_length(*missing, record_length_expectation(layout))));
            }
            return first_fields(i);
        }
        if (auto read = read_field(i, array->element(), values); !read)
            return std::unexpected(std::move(read.error()));
    }
    // The array's end is checked only after an element was read for every field.
    if (auto end = end_fixed_array(*array); !end) return std::unexpected(std::move(end.error()));
    return first_fields(count);
}

template <ValueInput In>
std::expected<std::uint64_t, ReadError> read_fields(In in, const RecordLayout& layout,
                                                    ReadFieldFn<In> read_field, void* values) {
    auto kind = in.kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == JsonKind::Object) return read_object(in, layout, read_field, values);
    if (*kind == JsonKind::Array) return read_array(in, layout, read_field, values);
    // Any kind other than object or array is a type error naming the expected record.
    return invalid_type_at(in, record_expectation(layout));
}

}  // namespace

std::expected<std::uint64_t, ReadError> read_record_fields(StreamInput in,
                                                           const RecordLayout& layout,
                                                           ReadFieldFn<StreamInput> read_field,
                                                           void* values) {
    // Both overloads instantiate the same template, which sits in an unnamed namespace, so these
    // two are its only uses outside this file.
    return read_fields(in, layout, read_field, values);
}

std::expected<std::uint64_t, ReadError> read_record_fields(TreeInput in, const RecordLayout& layout,
                                                           ReadFieldFn<TreeInput> read_field,
                                                           void* values) {
    return read_fields(in, layout, read_field, values);
}

}  // namespace support::json::detail

namespace support::json {

std::expected<std::pair<std::string_view, const JsonValue*>, ReadError> split_tree_choice(
    TreeInput in) {
    // A bare string gives the name with a null payload. An object must have exactly one member,
    // whose key and value are returned, and an empty or larger map is refused with invalid_value.
    const JsonValue& value = in.value();
    if (value.kind() == JsonKind::String)
        return std::pair<std::string_view, const JsonValue*>(value.as_string(), nullptr);
    if (value.kind() != JsonKind::Object) return invalid_type_at(in, "string or map");
    const JsonObject members = value.as_object();
    if (members.size() != 1)
        return std::unexpected(ReadError::invalid_value(found_map(), "map with a single key"));
    return std::pair<std::string_view, const JsonValue*>(members.front().key,
                                                         &members.front().value);
}

}  // namespace support::json
