// A field reader over a reader function of the stream path, for records read only from the
// stream (the clip files and index files of formats 2 to 14).
#pragma once

#include <expected>

#include "support/json/input.hpp"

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

}  // namespace kalvo::document
