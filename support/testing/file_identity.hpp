// Files told apart by device and inode: what a test compares every stream it opened with, to
// show that none reaches a file it must not.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <vector>

namespace support::testing {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (its links followed); a test failure when it has none.
FileIdentity file_identity(const std::filesystem::path& path);

// The identities of every descriptor the process holds.
std::vector<FileIdentity> held_file_identities();

// Whether a descriptor of the process refers to one of `files`.
bool holds_any_of(std::span<const FileIdentity> files);

}  // namespace support::testing
