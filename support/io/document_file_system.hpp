// The project's files as the document readers see them.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "support/io/byte_source.hpp"

namespace support {

// A project's file system: a folder, a set of files in memory or the host's callbacks. It is
// shared (held by `std::shared_ptr`): the document keeps it, the readers borrow it while a
// document opens, and the asset loaders and the stream worker keep it to open assets later.
// `open_file` may be called from several threads at once; every implementation allows that.
class DocumentFileSystem {
public:
    virtual ~DocumentFileSystem() = default;

    // Opens the file of the project-relative `name` ('/'-separated). A file that does not exist
    // fails with `IoErrorKind::NotFound`. Releasing the stream closes the file.
    virtual std::expected<std::unique_ptr<FileStream>, IoError> open_file(
        std::string_view name) = 0;

    // A view of this file system for one open of a project, which borrows it and is dropped
    // with the open. Its lookups may keep what they learn for the lookups after them (the
    // folder's letter-case fallback lists each directory at most once), so it sees the files as
    // they were when it first looked. It is used from one thread. By default every lookup goes
    // straight to this file system.
    virtual std::unique_ptr<DocumentFileSystem> open_session();
};

// The refusal of a project path that could name something outside the project, or that no
// project writes: kind `InvalidInput` and "path escapes root: {}", the path as given.
IoError path_escapes_root(std::string_view path);

// A ':' names a drive or a stream of a file on some systems and is never part of a project's own
// file names, so every file system refuses a path that holds one, wherever it stands, with
// `path_escapes_root`.
inline bool holds_colon(std::string_view path) { return path.find(':') != std::string_view::npos; }

}  // namespace support
