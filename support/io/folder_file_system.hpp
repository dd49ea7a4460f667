// A project folder on disk, opened so that no project path can lead out of it.
//
// A path is refused with `InvalidInput` and "path escapes root: {}" (the path as given) when it
// is empty, starts with '/', holds ':' (a drive prefix), '\' or a NUL byte anywhere, or has an
// empty, "." or ".." component. Files are opened beneath the folder's own descriptor with
// openat2 and RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, so a symbolic link may lead elsewhere
// inside the folder but not out of it. Where the kernel has no openat2, the components are
// walked one by one with O_NOFOLLOW, so no symbolic link is followed at all.
//
// A path that is not found exactly (ENOENT or ENOTDIR) is looked up once more component by
// component: where a component does not exist as written, a directory entry that equals it
// ignoring ASCII case takes its place when it is the only such entry; none or several leave the
// path not found. Projects made where file names ignore case open the same way.
//
// Only regular files open: a directory fails with the system's "Is a directory" text, any other
// kind of file (a FIFO, a socket, a device) with "not a regular file", both of kind `Other`,
// and opening never waits for a FIFO's writer. EINTR is `Interrupted`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/io/document_file_system.hpp"

namespace support {

enum class FolderResolution : std::uint8_t {
    Beneath,        // openat2 where the kernel has it, the component walk elsewhere
    ComponentWalk,  // always the component walk (for tests of that path)
};

class FolderFileSystem final : public DocumentFileSystem {
public:
    // Opens the folder `path` (a relative path counts from the working directory). When the
    // folder cannot be opened, every `open_file` fails with that error.
    explicit FolderFileSystem(std::string_view path,
                              FolderResolution resolution = FolderResolution::Beneath);
    ~FolderFileSystem() override;
    FolderFileSystem(const FolderFileSystem&) = delete;
    FolderFileSystem& operator=(const FolderFileSystem&) = delete;

    std::expected<std::unique_ptr<FileStream>, IoError> open_file(std::string_view name) override;

private:
    int root_ = -1;
    std::optional<IoError> root_error_;
    FolderResolution resolution_;
};

}  // namespace support
