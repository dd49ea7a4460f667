// A folder of its own under the system's temporary folder for tests and benchmarks, removed
// with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace support::testing {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the folder.
    std::filesystem::path file(std::string_view name) const { return path_ / name; }

    // Writes the file `relative` (its folders made as needed) holding `bytes`.
    void write(std::string_view relative, std::string_view bytes) const;
    // Makes the folder `relative` and the folders above it.
    void make_folder(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

}  // namespace support::testing
