// Byte sources for tests: each serves a copy of some bytes in its own awkward way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "support/io/byte_source.hpp"

namespace support::testing {

std::vector<std::uint8_t> bytes_of(std::string_view text);

// Hands out one byte per read.
class OneByteSource final : public ByteSource {
public:
    explicit OneByteSource(std::string_view bytes) : bytes_(bytes_of(bytes)) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

// Serves the first `limit` bytes (in reads as large as asked), then fails every read with
// `error`; a limit equal to the length fails the read that would report the end, and a larger
// one ends normally. It seeks like memory; reads past the limit fail wherever they start.
class FailingSource final : public FileStream {
public:
    FailingSource(std::string_view bytes, std::size_t limit,
                  IoError error = {IoErrorKind::Other, "scripted read failure"})
        : bytes_(bytes_of(bytes)), limit_(limit), error_(std::move(error)) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    bool seekable() const override { return true; }
    std::expected<std::uint64_t, IoError> seek(SeekFrom from, std::int64_t offset) override;
    std::expected<std::uint64_t, IoError> length() override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t limit_;
    IoError error_;
    std::size_t position_ = 0;
};

// A file held in memory that owns its bytes. Unless `seekable` it says so and refuses every seek
// and length query; with a `seek_error` every seek fails with it.
class ScriptedFileStream final : public FileStream {
public:
    struct Options {
        bool seekable = true;
        std::optional<IoError> seek_error;
    };
    explicit ScriptedFileStream(std::vector<std::uint8_t> bytes, Options options)
        : bytes_(std::move(bytes)), options_(std::move(options)) {}
    explicit ScriptedFileStream(std::vector<std::uint8_t> bytes)
        : ScriptedFileStream(std::move(bytes), Options{}) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    bool seekable() const override { return options_.seekable; }
    std::expected<std::uint64_t, IoError> seek(SeekFrom from, std::int64_t offset) override;
    std::expected<std::uint64_t, IoError> length() override;

    // How many seeks were asked for.
    std::size_t seeks() const { return seeks_; }

private:
    std::vector<std::uint8_t> bytes_;
    Options options_;
    std::size_t position_ = 0;
    std::size_t seeks_ = 0;
};

// Reports `Interrupted` on every other call (the first included) and otherwise serves up to
// `chunk` bytes.
class InterruptingSource final : public ByteSource {
public:
    explicit InterruptingSource(std::string_view bytes, std::size_t chunk = 3)
        : bytes_(bytes_of(bytes)), chunk_(chunk) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    std::size_t calls() const { return calls_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t chunk_;
    std::size_t position_ = 0;
    std::size_t calls_ = 0;
};

// Serves its bytes like memory and records the size of every request.
class RecordingSource final : public ByteSource {
public:
    explicit RecordingSource(std::string_view bytes) : bytes_(bytes_of(bytes)) {}
    std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override;
    const std::vector<std::size_t>& requests() const { return requests_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    std::vector<std::size_t> requests_;
};

}  // namespace support::testing
