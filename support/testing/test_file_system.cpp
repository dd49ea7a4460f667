/*
 * Serves in-memory files to tests, each with optional scripted behaviour: a failed open, a failing
 * read source, one-byte or interrupted delivery, no seeking, a failed seek, or interrupted reads.
 * Each setter updates the single entry for its name, creating it on first use, and open_file
 * records the name and then builds one kind of stream from that entry's settings.
 */
#include "support/testing/test_file_system.hpp"

#include "support/testing/byte_sources.hpp"

namespace support::testing {
namespace {

// A stream over a source that hands its bytes out in its own way; it does not seek.
class DeliveringStream final : public FileStream {
public:
    // Reads go straight to the source; seek and length both fail with InvalidInput, in line with
    // seekable returning false.
    explicit DeliveringStream(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        return source_->read(buffer);
    }
    bool seekable() const override { return false; }
    std::expected<std::uint64_t, IoError> seek(SeekFrom, std::int64_t) override {
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "the stream does not seek"});
    }
    std::expected<std::uint64_t, IoError> length() override {
        return std::unexpected(IoError{IoErrorKind::InvalidInput, "the stream does not seek"});
    }

private:
    std::unique_ptr<ByteSource> source_;
};

// A stream whose every other read (the first included) is interrupted; seeks go through.
class InterruptingStream final : public FileStream {
public:
    explicit InterruptingStream(std::unique_ptr<FileStream> inner) : inner_(std::move(inner)) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
        // The flag flips before each read, so reads 1, 3 and 5 fail with Interrupted and reads 2
        // and 4 reach the inner stream; an interrupted read consumes no bytes.
        interrupt_next_ = !interrupt_next_;
        if (interrupt_next_)
            return std::unexpected(IoError{IoErrorKind::Interrupted, "scripted interruption"});
        return inner_->read(buffer);
    }
    bool seekable() const override { return inner_->seekable(); }
    std::expected<std::uint64_t, IoError> seek(SeekFrom from, std::int64_t offset) override {
        return inner_->seek(from, offset);
    }
    std::expected<std::uint64_t, IoError> length() override { return inner_->length(); }

private:
    std::unique_ptr<FileStream> inner_;
    // Starting false makes the first flip set it, so the very first read is the interrupted one.
    bool interrupt_next_ = false;
};

}  // namespace

void TestFileSystem::add_file(std::string_view name, std::string_view bytes) {
    // operator[] creates a missing entry, so other settings may be given before or after the
    // bytes, and adding the same name again replaces only the bytes.
    files_[std::string(name)].bytes = bytes_of(bytes);
}

void TestFileSystem::add_file(std::string_view name, std::vector<std::uint8_t> bytes) {
    files_[std::string(name)].bytes = std::move(bytes);
}

// Naming a file that was never added creates it with no bytes, so it then opens as an empty file
// instead of failing with NotFound; the same holds for every setter.
void TestFileSystem::set_unseekable(std::string_view name) {
    files_[std::string(name)].unseekable = true;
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

void TestFileSystem::interrupt_reads(std::string_view name) {
    files_[std::string(name)].interrupt_reads = true;
}

void TestFileSystem::fail_seek(std::string_view name, IoError error) {
    files_[std::string(name)].seek_error = std::move(error);
}

std::expected<std::unique_ptr<FileStream>, IoError> TestFileSystem::open_file(
    std::string_view name) {
    // The name is recorded before the lookup, so names that fail to open are listed too.
    opened_.emplace_back(name);
    const auto it = files_.find(name);
    if (it == files_.end())
        return std::unexpected(IoError{IoErrorKind::NotFound, fmt::format("no file {}", name)});
    const File& file = it->second;
    // An open error wins over every other setting, then a read error, then the delivery kind; only
    // whole delivery honours unseekable, seek errors and interrupted reads.
    if (file.open_error) return std::unexpected(*file.open_error);
    const std::string_view text(reinterpret_cast<const char*>(file.bytes.data()),
                                file.bytes.size());
    if (file.read_error)
        return std::make_unique<FailingSource>(text, file.read_error->first,
                                               file.read_error->second);
    switch (file.delivery) {
        case Delivery::OneByte:
            return std::make_unique<DeliveringStream>(std::make_unique<OneByteSource>(text));
        case Delivery::Interrupted:
            return std::make_unique<DeliveringStream>(std::make_unique<InterruptingSource>(text));
        case Delivery::Whole: break;
    }
    auto stream = std::make_unique<ScriptedFileStream>(
        file.bytes, ScriptedFileStream::Options{!file.unseekable, file.seek_error});
    // Interruption wraps the scripted stream, so seekable, seek and length still reach the file's
    // own settings.
    if (file.interrupt_reads) return std::make_unique<InterruptingStream>(std::move(stream));
    return stream;
}

}  // namespace support::testing
