// Why the contents of one request could not be loaded: a closed set of failures, numbered by
// their code (the number that the load-failure records map to a kind).
//
// The three mismatches keep what the registry declared and what the file holds; their texts put
// the file's value first ("it is 44100 Hz, not 48000 Hz"), as `dravel::AssetFormatMismatch`
// writes them. The other failures carry the error they wrap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "dravel/io/format/asset_format.hpp"
#include "support/debug.hpp"
#include "support/display.hpp"
#include "support/io/io_error.hpp"

namespace kalvo::run {

enum class ContentsFailureCode : std::uint8_t {
    RateMismatch = 0,
    ChannelMismatch = 1,
    LengthMismatch = 2,
    Decode = 3,
    TooLong = 4,  // the audio at the engine rate is too long to hold in memory
    NoFileSystem = 5,
    Open = 6,
    Read = 7,
    ContentChanged = 8,
};

struct ContentsFailure {
    struct RateMismatch {
        std::uint32_t declared = 0;
        std::optional<std::uint32_t> actual;  // none when the file states no rate (or 0 Hz)
        bool operator==(const RateMismatch&) const = default;
    };
    struct ChannelMismatch {
        dravel::ChannelCount declared = dravel::ChannelCount::Mono;
        std::uint64_t actual = 0;
        bool operator==(const ChannelMismatch&) const = default;
    };
    struct LengthMismatch {
        std::uint64_t actual = 0;  // frames
        std::uint64_t declared = 0;
        bool operator==(const LengthMismatch&) const = default;
    };
    // An error of the format reader or of decoding, as its text.
    struct Decode {
        std::string message;
        bool operator==(const Decode&) const = default;
    };
    struct TooLong {
        bool operator==(const TooLong&) const = default;
    };
    struct NoFileSystem {
        bool operator==(const NoFileSystem&) const = default;
    };
    // The file system's error opening the file.
    struct Open {
        support::IoError error;
        bool operator==(const Open&) const = default;
    };
    // The stream's error reading the file for its digest, or rewinding it.
    struct Read {
        support::IoError error;
        bool operator==(const Read&) const = default;
    };
    // The file is not the one that was imported.
    struct ContentChanged {
        bool operator==(const ContentChanged&) const = default;
    };

    // In code order: the variant's index is the code.
    std::variant<RateMismatch, ChannelMismatch, LengthMismatch, Decode, TooLong, NoFileSystem,
                 Open, Read, ContentChanged>
        value;

    ContentsFailureCode code() const { return static_cast<ContentsFailureCode>(value.index()); }
    bool operator==(const ContentsFailure&) const = default;
};

// The mismatch of a failure of codes 0 to 2 as the asset format describes it.
dravel::AssetFormatMismatch format_mismatch_of(const ContentsFailure& failure);

// The mismatch texts ("it is stereo, not mono", "it has no sample rate, but 48000 Hz was
// declared", "it is 99 frames long, not 100"); the wrapped error's own text for Decode, Open and
// Read; a short phrase for the others ("is too long to hold in memory", "no file system", "the
// file changed since it was imported").
std::string display_text(const ContentsFailure& failure);
// RateMismatch { declared: 48000, actual: Some(44100) }, Open(IoError { … }), TooLong, ….
void debug_fmt(support::DebugFormatter& f, const ContentsFailure& failure);

}  // namespace kalvo::run

SUPPORT_FORMAT_AS_DISPLAY(kalvo::run::ContentsFailure);
