// I/O errors of byte sources and file systems: a kind that callers act on, and a message for
// people.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/display.hpp"

namespace support {

class DebugFormatter;

enum class IoErrorKind : std::uint8_t {
    NotFound,       // the file does not exist
    Interrupted,    // the call was interrupted before it did anything; trying again may succeed
    InvalidInput,   // the request itself was wrong (a bad name, a bad descriptor)
    UnexpectedEof,  // the data ended before a whole unit of it could be read
    Other,
};

struct IoError {
    IoErrorKind kind = IoErrorKind::Other;
    std::string message;

    bool operator==(const IoError&) const = default;
};

// The error for a failed system call's `errno`: ENOENT and ENOTDIR (a file standing where a
// folder of the path should be) are not found, EINTR interrupted, EINVAL, EBADF and
// ENAMETOOLONG invalid input, everything else other; the message is the system's text for the
// code.
IoError io_error_from_errno(int code);

std::string_view io_error_kind_name(IoErrorKind kind);

// "not found: no such file" and so on.
std::string display_text(const IoError& error);
void debug_fmt(DebugFormatter& f, IoErrorKind kind);
void debug_fmt(DebugFormatter& f, const IoError& error);

}  // namespace support

SUPPORT_FORMAT_AS_DISPLAY(support::IoError);
