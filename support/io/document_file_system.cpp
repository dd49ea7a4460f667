/*
 * Provides the default session, which forwards each open to the file system it borrows and keeps
 * nothing between lookups, and builds the shared refusal for paths that could leave the project
 * root.
 */
#include "support/io/document_file_system.hpp"

#include <fmt/format.h>

namespace support {
namespace {

// Every lookup straight through to the file system.
class DirectSession final : public DocumentFileSystem {
public:
    explicit DirectSession(DocumentFileSystem& files) : files_(files) {}

    std::expected<std::unique_ptr<FileStream>, IoError> open_file(std::string_view name) override {
        return files_.open_file(name);
    }

private:
    // This is a reference, so the session must not outlive the file system that created it.
    DocumentFileSystem& files_;
};

}  // namespace

std::unique_ptr<DocumentFileSystem> DocumentFileSystem::open_session() {
    return std::make_unique<DirectSession>(*this);
}

IoError path_escapes_root(std::string_view path) {
    return IoError{IoErrorKind::InvalidInput, fmt::format("path escapes root: {}", path)};
}

}  // namespace support
