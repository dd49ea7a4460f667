/*
 * Reads device and inode pairs, with stat for a path and with fstat for each descriptor listed
 * under /proc/self/fd, so a test can ask whether the process still holds any of given files.
 */
#include "support/testing/file_identity.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace support::testing {

FileIdentity file_identity(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return {status.st_dev, status.st_ino};
}

std::vector<FileIdentity> held_file_identities() {
    std::vector<FileIdentity> identities;
    DIR* const listing = ::opendir("/proc/self/fd");
    if (listing == nullptr) {
        ADD_FAILURE() << "/proc/self/fd cannot be listed";
        return identities;
    }
    // The listing's own descriptor appears in /proc/self/fd too; it is skipped so that it is never
    // reported as held.
    const int own = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const int fd = std::stoi(std::string(name));
        struct stat status {};
        // A descriptor whose fstat fails is left out rather than failing the test.
        if (fd != own && ::fstat(fd, &status) == 0)
            identities.push_back({status.st_dev, status.st_ino});
    }
    ::closedir(listing);
    return identities;
}

bool holds_any_of(std::span<const FileIdentity> files) {
    const std::vector<FileIdentity> held = held_file_identities();
    return std::ranges::any_of(held, [&](const FileIdentity& identity) {
        return std::ranges::find(files, identity) != files.end();
    });
}

}  // namespace support::testing
