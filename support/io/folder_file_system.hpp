// A project folder on disk, opened so that no project path can lead out of it.
//
// A path is refused with `InvalidInput` and "path escapes root: {}" (the path as given) when it
// is empty, starts with '/', holds ':', '\' or a NUL byte anywhere, or has an empty, "." or ".."
// component. Files are opened beneath the folder's own descriptor with openat2 and
// RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, so a symbolic link may lead elsewhere inside the
// folder but not out of it. Where the kernel has no openat2 or refuses it with EPERM (sandboxes
// that deny system calls they do not know answer so), the components are walked one by one with
// O_NOFOLLOW, so no symbolic link is followed at all (a link on the way fails with ELOOP, of kind
// `Other`); the first answer decides for the file system's lifetime.
//
// A path that is not found exactly (ENOENT or ENOTDIR) is looked up once more component by
// component: where a component does not exist as written, a directory entry that equals it
// ignoring ASCII case takes its place when it is the only such entry; none or several leave the
// path not found. Projects made where file names ignore case open the same way. A directory on
// the way that cannot be opened or read for another reason than not being there (a link that
// leads out, no permission, an I/O error) fails the lookup with that error. A session
// (`open_session`) lists each directory at most once and answers its later lookups from that
// listing; `open_file` on the file system itself lists afresh each time.
//
// Only regular files open: a directory fails with the system's "Is a directory" text, any other
// kind of file (a FIFO, a socket, a device) with "not a regular file", both of kind `Other`,
// and opening never waits for a FIFO's writer. EINTR is `Interrupted`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/io/document_file_system.hpp"

struct open_how;

namespace support {

enum class FolderResolution : std::uint8_t {
    Beneath,        // openat2 where the kernel has it, the component walk elsewhere
    ComponentWalk,  // always the component walk (for tests of that path)
};

// What a session's letter-case fallback has listed (folder_file_system.cpp).
struct FolderListings;

// The openat2 system call: a descriptor, or -1 with errno set. Tests stand in calls that fail.
using Openat2Call = long (*)(int directory, const char* path, open_how* how, std::size_t size);

class FolderFileSystem final : public DocumentFileSystem {
public:
    // Opens the folder `path` (a relative path counts from the working directory). When the
    // folder cannot be opened, every `open_file` fails with that error. `openat2` is the call
    // made for openat2 (the system's when null).
    explicit FolderFileSystem(std::string_view path,
                              FolderResolution resolution = FolderResolution::Beneath,
                              Openat2Call openat2 = nullptr);
    ~FolderFileSystem() override;
    FolderFileSystem(const FolderFileSystem&) = delete;
    FolderFileSystem& operator=(const FolderFileSystem&) = delete;

    std::expected<std::unique_ptr<FileStream>, IoError> open_file(std::string_view name) override;
    std::unique_ptr<DocumentFileSystem> open_session() override;

private:
    friend class FolderSession;

    std::expected<std::unique_ptr<FileStream>, IoError> open_with(std::string_view name,
                                                                  FolderListings& listings);

    int root_ = -1;
    std::optional<IoError> root_error_;
    FolderResolution resolution_;
    Openat2Call openat2_;
    std::atomic<int> openat2_works_{-1};  // 1 yes, 0 no, -1 not known yet
};

}  // namespace support
