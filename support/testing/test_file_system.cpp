#include "support/testing/test_file_system.hpp"

#include "support/testing/byte_sources.hpp"

namespace support::testing {
namespace {

// Owns its bytes and serves them like memory.
class OwnedMemorySource final : public ByteSource {
public:
    explicit OwnedMemorySource(std::string bytes)
        : bytes_(std::move(bytes)),
          source_(std::span(reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size())) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        return source_.read(buffer);
    }

private:
    std::string bytes_;
    MemorySource source_;
};

}  // namespace

void TestFileSystem::add_file(std::string_view name, std::string_view bytes) {
    files_[std::string(name)].bytes = std::string(bytes);
}

void TestFileSystem::fail_open(std::string_view name, IoError error) {
    files_[std::string(name)].open_error = std::move(error);
}

void TestFileSystem::fail_read(std::string_view name, std::size_t limit, IoError error) {
    files_[std::string(name)].read_error = std::pair(limit, std::move(error));
}

void TestFileSystem::deliver(std::string_view name, Delivery delivery) {
    files_[std::string(name)].delivery = delivery;
}

std::expected<std::unique_ptr<ByteSource>, IoError> TestFileSystem::open_file(
    std::string_view name) {
    opened_.emplace_back(name);
    const auto it = files_.find(name);
    if (it == files_.end())
        return std::unexpected(IoError{IoErrorKind::NotFound, fmt::format("no file {}", name)});
    const File& file = it->second;
    if (file.open_error) return std::unexpected(*file.open_error);
    if (file.read_error)
        return std::make_unique<FailingSource>(file.bytes, file.read_error->first,
                                               file.read_error->second);
    switch (file.delivery) {
        case Delivery::OneByte: return std::make_unique<OneByteSource>(file.bytes);
        case Delivery::Interrupted: return std::make_unique<InterruptingSource>(file.bytes);
        case Delivery::Whole: break;
    }
    return std::make_unique<OwnedMemorySource>(file.bytes);
}

}  // namespace support::testing
