// The project's files as the document readers see them.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "support/io/byte_source.hpp"

namespace support {

// A project's file system: a folder, a set of files in memory or the host's callbacks. The
// readers borrow it while a document opens; the stream worker shares it to open streamed assets.
class DocumentFileSystem {
public:
    virtual ~DocumentFileSystem() = default;

    // Opens the file of the project-relative `name` ('/'-separated). A file that does not exist
    // fails with `IoErrorKind::NotFound`. Releasing the stream closes the file.
    virtual std::expected<std::unique_ptr<FileStream>, IoError> open_file(
        std::string_view name) = 0;
};

}  // namespace support
