/*
 * Wraps another file system so tests can see which names were opened, how many streams were open
 * at once, and the size of every read. Each opened stream is wrapped in a `Stream` that adjusts
 * its owner's open count on construction and destruction and logs read sizes before passing every
 * call through. Streams keep a reference to their owner, so the file system must outlive them.
 */
#include "support/testing/counting_file_system.hpp"

#include <algorithm>

namespace support::testing {

class CountingFileSystem::Stream final : public FileStream {
public:
    Stream(CountingFileSystem& owner, std::unique_ptr<FileStream> inner)
        : owner_(owner), inner_(std::move(inner)) {
        // Counts this stream as open and raises the high-water mark when it is exceeded: two
        // streams open together make it 2.
        owner_.most_open_ = std::max(owner_.most_open_, ++owner_.open_now_);
    }
    ~Stream() override { --owner_.open_now_; }

    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        // The size is logged in the owner's list before the inner read, so failed reads are logged
        // as well.
        owner_.requests_.push_back(buffer.size());
        return inner_->read(buffer);
    }
    bool seekable() const override { return inner_->seekable(); }
    std::expected<std::uint64_t, IoError> seek(SeekFrom from, std::int64_t offset) override {
        return inner_->seek(from, offset);
    }
    std::expected<std::uint64_t, IoError> length() override { return inner_->length(); }

private:
    CountingFileSystem& owner_;
    std::unique_ptr<FileStream> inner_;
};

std::expected<std::unique_ptr<FileStream>, IoError> CountingFileSystem::open_file(
    std::string_view name) {
    // The name is recorded before opening, so failed opens appear too; on failure no `Stream` is
    // made and the open counts stay as they were.
    opened_.emplace_back(name);
    auto stream = inner_.open_file(name);
    if (!stream) return std::unexpected(std::move(stream.error()));
    return std::make_unique<Stream>(*this, std::move(*stream));
}

}  // namespace support::testing
