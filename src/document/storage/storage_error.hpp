// The error of reading, upgrading or assembling a stored project.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "support/io/io_error.hpp"
#include "support/json/error.hpp"

namespace support {
class DebugFormatter;
}

namespace kalvo::document {

struct StorageError {
    // Tag 0: a project file cannot be opened.
    struct Open {
        std::string file;  // project-relative
        support::IoError error;
        bool operator==(const Open&) const = default;
    };
    // Tag 1: a file's JSON or a record in it is malformed, a read failed after opening, or
    // text follows the value.
    struct Parse {
        std::string file;
        support::json::ReadError error;
        bool operator==(const Parse&) const = default;
    };

    std::variant<Open, Parse> value;

    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
    bool operator==(const StorageError&) const = default;
};

// `Open` with a copy of the file name.
StorageError storage_error_for_open(std::string_view file, support::IoError error);
// `Parse` with a copy of the file name.
StorageError storage_error_for_parse(std::string_view file, support::json::ReadError error);

// Open { file: "document.json", error: IoError { … } }, Parse { file: …, error: ReadError { … } }.
void debug_fmt(support::DebugFormatter& f, const StorageError& error);

}  // namespace kalvo::document
