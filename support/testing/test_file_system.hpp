// A document file system for tests: named files held in memory, with scripted failures. It
// records every name asked for, so tests can count opens. For tests on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/io/document_file_system.hpp"

namespace support::testing {

class TestFileSystem final : public DocumentFileSystem {
public:
    // How the stream of a file hands out its bytes.
    enum class Delivery : std::uint8_t {
        Whole,        // as much as asked for
        OneByte,      // one byte per read
        Interrupted,  // every other read interrupted, the others a few bytes
    };

    // Adds (or replaces) the file `name` holding `bytes`.
    void add_file(std::string_view name, std::string_view bytes);
    // Opening `name` fails with `error` (whether or not the file exists).
    void fail_open(std::string_view name, IoError error);
    // Adds (or replaces) the file `name` holding `bytes`, given as raw bytes.
    void add_file(std::string_view name, std::vector<std::uint8_t> bytes);
    // The file `name` says it is not seekable and refuses seeks.
    void set_unseekable(std::string_view name);
    // Reading `name` fails with `error` once `limit` bytes have been served.
    void fail_read(std::string_view name, std::size_t limit,
                   IoError error = {IoErrorKind::Other, "scripted read failure"});

    // The stream of `name` delivers its bytes as `delivery` says (whole by default).
    void deliver(std::string_view name, Delivery delivery);
    // Every other read of `name`'s stream (the first included) is interrupted; unlike the
    // `Interrupted` delivery the stream still seeks.
    void interrupt_reads(std::string_view name);
    // Every seek of `name`'s stream fails with `error`.
    void fail_seek(std::string_view name,
                   IoError error = {IoErrorKind::Other, "scripted seek failure"});

    // Every name asked for, in order, found or not.
    const std::vector<std::string>& opened() const { return opened_; }

    std::expected<std::unique_ptr<FileStream>, IoError> open_file(std::string_view name) override;

private:
    struct File {
        std::vector<std::uint8_t> bytes;
        bool unseekable = false;
        std::optional<IoError> open_error;
        std::optional<std::pair<std::size_t, IoError>> read_error;
        Delivery delivery = Delivery::Whole;
        bool interrupt_reads = false;
        std::optional<IoError> seek_error;
    };

    std::map<std::string, File, std::less<>> files_;
    std::vector<std::string> opened_;
};

}  // namespace support::testing
