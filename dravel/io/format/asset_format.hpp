// How an asset file's audio format is described and how it can differ from its declaration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "support/debug.hpp"
#include "support/display.hpp"

namespace dravel {

// An asset's channel layout.
enum class ChannelCount : std::uint8_t { Mono, Stereo };

// Mono or Stereo.
void debug_fmt(support::DebugFormatter& f, ChannelCount count);

// How an asset file differs from what its registry entry declares.
struct AssetFormatMismatch {
    struct SampleRate {
        std::uint32_t declared = 0;
        std::optional<std::uint32_t> found;  // none when the file states no rate
        bool operator==(const SampleRate&) const = default;
    };
    struct Channels {
        ChannelCount declared = ChannelCount::Mono;
        std::uint64_t found = 0;
        bool operator==(const Channels&) const = default;
    };
    struct Length {
        std::uint64_t declared = 0;  // frames
        std::uint64_t found = 0;
        bool operator==(const Length&) const = default;
    };
    std::variant<SampleRate, Channels, Length> value;
    bool operator==(const AssetFormatMismatch&) const = default;
};

// SampleRate { declared: 44100, found: Some(48000) }, Channels { declared: Mono, found: 2 },
// Length { declared: 1000, found: 990 }.
void debug_fmt(support::DebugFormatter& f, const AssetFormatMismatch& mismatch);
// "it is 48000 Hz, not 44100 Hz", "it is stereo, not mono", "it is 990 frames long, not 1000":
// what was found first, then what was declared.
std::string display_text(const AssetFormatMismatch& mismatch);

}  // namespace dravel

SUPPORT_FORMAT_AS_DISPLAY(dravel::AssetFormatMismatch);
