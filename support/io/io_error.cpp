/*
 * Maps errno codes to IoError values, each made of a kind and the system's message, and renders
 * kinds and errors as text for display and for debug output.
 */
#include "support/io/io_error.hpp"

#include <cerrno>
#include <cstring>

#include "support/debug.hpp"

namespace support {

IoError io_error_from_errno(int code) {
    IoErrorKind kind = IoErrorKind::Other;
    switch (code) {
        case ENOENT:
        case ENOTDIR: kind = IoErrorKind::NotFound; break;
        case EINTR: kind = IoErrorKind::Interrupted; break;
        case EINVAL:
        case EBADF:
        case ENAMETOOLONG: kind = IoErrorKind::InvalidInput; break;
        // Every other code, including 0, keeps the kind Other.
        default: break;
    }
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // The text is copied into a string before returning, since it may point into `buffer`, which
    // ends with this call.
    return IoError{kind, std::string(text)};
}

std::string_view io_error_kind_name(IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound: return "not found";
        case IoErrorKind::Interrupted: return "interrupted";
        case IoErrorKind::InvalidInput: return "invalid input";
        case IoErrorKind::UnexpectedEof: return "unexpected end of file";
        case IoErrorKind::Other: return "other";
    }
    // Reached only for a value outside the enumerators, such as a cast integer; it keeps every
    // path returning.
    return "other";
}

std::string display_text(const IoError& error) {
    std::string text(io_error_kind_name(error.kind));
    // An empty message gives just the kind name, for example "other" rather than "other: ".
    if (!error.message.empty()) {
        text += ": ";
        text += error.message;
    }
    return text;
}

void debug_fmt(DebugFormatter& f, IoErrorKind kind) {
    switch (kind) {
        case IoErrorKind::NotFound: f.write("NotFound"); return;
        case IoErrorKind::Interrupted: f.write("Interrupted"); return;
        case IoErrorKind::InvalidInput: f.write("InvalidInput"); return;
        case IoErrorKind::UnexpectedEof: f.write("UnexpectedEof"); return;
        case IoErrorKind::Other: f.write("Other"); return;
    }
}

void debug_fmt(DebugFormatter& f, const IoError& error) {
    f.record("IoError").field("kind", error.kind).field("message", error.message).finish();
}

}  // namespace support
