#include "src/document/storage/storage_error.hpp"

#include "support/debug.hpp"

namespace kalvo::document {

StorageError storage_error_for_open(std::string_view file, support::IoError error) {
    return StorageError{StorageError::Open{std::string(file), std::move(error)}};
}

StorageError storage_error_for_parse(std::string_view file, support::json::ReadError error) {
    return StorageError{StorageError::Parse{std::string(file), std::move(error)}};
}

void debug_fmt(support::DebugFormatter& f, const StorageError& error) {
    if (const auto* open = std::get_if<StorageError::Open>(&error.value)) {
        f.record("Open").field("file", open->file).field("error", open->error).finish();
        return;
    }
    const auto& parse = std::get<StorageError::Parse>(error.value);
    f.record("Parse").field("file", parse.file).field("error", parse.error).finish();
}

}  // namespace kalvo::document
