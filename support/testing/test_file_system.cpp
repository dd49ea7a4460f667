#include "support/testing/test_file_system.hpp"

#include "support/testing/byte_sources.hpp"

namespace support::testing {

void TestFileSystem::add_file(std::string_view name, std::string_view bytes) {
    files_[std::string(name)].bytes = bytes_of(bytes);
}

void TestFileSystem::add_file(std::string_view name, std::vector<std::uint8_t> bytes) {
    files_[std::string(name)].bytes = std::move(bytes);
}

void TestFileSystem::set_unseekable(std::string_view name) {
    files_[std::string(name)].unseekable = true;
}

void TestFileSystem::fail_open(std::string_view name, IoError error) {
    files_[std::string(name)].open_error = std::move(error);
}

void TestFileSystem::fail_read(std::string_view name, std::size_t limit, IoError error) {
    files_[std::string(name)].read_error = std::pair(limit, std::move(error));
}

std::expected<std::unique_ptr<FileStream>, IoError> TestFileSystem::open_file(
    std::string_view name) {
    opened_.emplace_back(name);
    const auto it = files_.find(name);
    if (it == files_.end())
        return std::unexpected(IoError{IoErrorKind::NotFound, fmt::format("no file {}", name)});
    const File& file = it->second;
    if (file.open_error) return std::unexpected(*file.open_error);
    if (file.read_error) {
        const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()),
                                    file.bytes.size());
        return std::make_unique<FailingSource>(text, file.read_error->first,
                                               file.read_error->second);
    }
    return std::make_unique<ScriptedFileStream>(file.bytes,
                                              ScriptedFileStream::Options{!file.unseekable, {}});
}

}  // namespace support::testing
