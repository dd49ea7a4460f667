/*
 * Renders a MediaError as text in two ways: display_text gives a readable sentence, and debug_fmt
 * writes the kind's name with its payload. DeclaredChannels::channel_count reduces each declared
 * channel form to a single count.
 */
#include "dravel/io/format/media.hpp"

#include <bit>
#include <limits>

#include "support/debug.hpp"

namespace dravel {

std::string display_text(const MediaError& error) {
    switch (error.kind) {
        case MediaError::Kind::Decode: return "malformed data: " + error.message;
        case MediaError::Kind::Io:
            // An Io error with an empty message falls back to the name of its I/O kind.
            return error.message.empty() ? std::string(support::io_error_kind_name(error.io_kind))
                                         : error.message;
        case MediaError::Kind::Unseekable: return "the stream is not seekable";
        case MediaError::Kind::OutOfRange: return "the seek target is out of range";
        case MediaError::Kind::Unsupported:
        case MediaError::Kind::Other: return error.message;
    }
    // Reached only when kind holds a value outside the listed enumerators.
    return error.message;
}

void debug_fmt(support::DebugFormatter& f, const MediaError& error) {
    switch (error.kind) {
        case MediaError::Kind::Decode: f.tuple("Decode").field(error.message).finish(); return;
        case MediaError::Kind::Io:
            // Rebuilds an IoError from io_kind and message so the payload prints in IoError's own
            // debug form.
            f.tuple("Io").field(support::IoError{error.io_kind, error.message}).finish();
            return;
        case MediaError::Kind::Unseekable: f.write("Unseekable"); return;
        case MediaError::Kind::OutOfRange: f.write("OutOfRange"); return;
        case MediaError::Kind::Unsupported:
            f.tuple("Unsupported").field(error.message).finish();
            return;
        case MediaError::Kind::Other: f.tuple("Other").field(error.message).finish(); return;
    }
}

std::uint64_t DeclaredChannels::channel_count() const {
    switch (form) {
        // Each set bit is one speaker position, so mask 0b1011 gives 3 channels.
        case Form::Positions: return static_cast<std::uint64_t>(std::popcount(positions));
        case Form::Count: return count;
        case Form::Ambisonic: {
            // Widened before adding, so order 0xFFFFFFFF gives 2^32 rather than wrapping to 0.
            // Order 1 gives 2 × 2 = 4 channels.
            const std::uint64_t side = static_cast<std::uint64_t>(order) + 1;
            std::uint64_t squared = 0;
            // Only order 0xFFFFFFFF overflows, since (2^32)² is 2^64; it saturates to the u64
            // maximum.
            if (__builtin_mul_overflow(side, side, &squared))
                return std::numeric_limits<std::uint64_t>::max();
            return squared;
        }
        case Form::Labels: return labels.size();
    }
    return 0;
}

}  // namespace dravel
