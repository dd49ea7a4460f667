// Field readers over the reader functions of a record that is read elsewhere: the record that
// holds the field calls the function and instantiates nothing of the value's own reader.
//
//   StreamField<T, read>           the stream path only (the clip files and index files of
//                                  formats 2 to 14)
//   CallField<T, read, from_value> both paths
//   TreeField<T, from_value>       the tree path only (format 1's "document.json")
//   TreeChoiceField<T, from_parts> the tree path only: a choice split into its id and its
//                                  content (format 1's "document.json")
#pragma once

#include <expected>
#include <string_view>

#include "support/json/record.hpp"

namespace kalvo::document {

template <typename T,
          std::expected<T, support::json::ReadError> (*Read)(support::json::JsonReader&)>
struct StreamField {
    using Value = T;

    static std::expected<T, support::json::ReadError> read(support::json::StreamInput in) {
        return Read(in.reader());
    }
    // Declared for the field-reader shape only and defined nowhere: a record holding this field
    // cannot be read from a value tree (such a use fails to link).
    static std::expected<T, support::json::ReadError> read(support::json::TreeInput in);
};

template <typename T,
          std::expected<T, support::json::ReadError> (*Read)(support::json::JsonReader&),
          std::expected<T, support::json::ReadError> (*FromValue)(const support::json::JsonValue&)>
struct CallField {
    using Value = T;

    static std::expected<T, support::json::ReadError> read(support::json::StreamInput in) {
        return Read(in.reader());
    }
    static std::expected<T, support::json::ReadError> read(support::json::TreeInput in) {
        return FromValue(in.value());
    }
};

template <typename T,
          std::expected<T, support::json::ReadError> (*FromValue)(const support::json::JsonValue&)>
struct TreeField {
    using Value = T;

    static std::expected<T, support::json::ReadError> read(support::json::TreeInput in) {
        return FromValue(in.value());
    }
    // Declared for the field-reader shape only and defined nowhere (see above).
    static std::expected<T, support::json::ReadError> read(support::json::StreamInput in);
};

template <typename T, std::expected<T, support::json::ReadError> (*FromParts)(
                          std::string_view, const support::json::JsonValue*)>
struct TreeChoiceField {
    using Value = T;

    static std::expected<T, support::json::ReadError> read(support::json::TreeInput in) {
        auto parts = support::json::split_tree_choice(in);
        if (!parts) return std::unexpected(std::move(parts.error()));
        return FromParts(parts->first, parts->second);
    }
    // The stream reads a choice whole: declared for the field-reader shape only (see above).
    static std::expected<T, support::json::ReadError> read(support::json::StreamInput in);
};

}  // namespace kalvo::document
