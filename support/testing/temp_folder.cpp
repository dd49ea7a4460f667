/*
 * Makes a uniquely named folder under the system temporary folder with mkdtemp, writes files and
 * folders inside it, and removes everything on destruction; failing to create the folder or write
 * a file stops with fatal.
 */
#include "support/testing/temp_folder.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fatal.hpp"

namespace support::testing {

TempFolder::TempFolder() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern string itself becomes the
    // folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvo-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fatal("cannot make a temporary folder");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // Removal errors are ignored, so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::write(std::string_view relative, std::string_view bytes) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) fatal("cannot write {}", file.string());
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // fclose is checked as well, since buffered bytes may only fail to reach the file when
    // flushed.
    if (std::fclose(out) != 0 || !written) fatal("cannot write {}", file.string());
}

void TempFolder::make_folder(std::string_view relative) const {
    std::filesystem::create_directories(path_ / relative);
}

}  // namespace support::testing
