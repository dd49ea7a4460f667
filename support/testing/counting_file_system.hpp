// A document file system for tests that watches another one: it records every name asked for,
// how many of its streams are open at once, and the size of every read request. For tests on
// one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/io/document_file_system.hpp"

namespace support::testing {

class CountingFileSystem final : public DocumentFileSystem {
public:
    explicit CountingFileSystem(DocumentFileSystem& inner) : inner_(inner) {}

    std::expected<std::unique_ptr<FileStream>, IoError> open_file(std::string_view name) override;

    // Every name asked for, in order, opened or not.
    const std::vector<std::string>& opened() const { return opened_; }
    // The most streams that were open at the same time, and how many are open now.
    std::size_t most_open() const { return most_open_; }
    std::size_t open_now() const { return open_now_; }
    // The buffer size of every read of every stream, in order.
    const std::vector<std::size_t>& requests() const { return requests_; }

private:
    class Stream;

    DocumentFileSystem& inner_;
    std::vector<std::string> opened_;
    std::size_t open_now_ = 0;
    std::size_t most_open_ = 0;
    std::vector<std::size_t> requests_;
};

}  // namespace support::testing
