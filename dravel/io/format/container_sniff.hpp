// Telling an audio file's container from its first bytes, before any demuxer sees it.
//
// The reader accepts a fixed set of containers (`Container`); each is known by its magic bytes,
// so no demuxer is ever asked whether it recognises a file. A few formats that the reader
// refuses are named from their own magic, so that the refusal can say what the file is.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace dravel {

enum class Container : std::uint8_t { Wav, Aiff, Flac, Ogg, Matroska };

// "WAV", "AIFF", "FLAC", "Ogg", "Matroska/WebM".
std::string_view container_name(Container container);

struct SniffedContainer {
    std::optional<Container> container;  // an accepted container
    std::string_view refused;            // else the name of a refused format, empty if unknown
};

// How many leading bytes `sniff_container` looks at.
inline constexpr std::size_t sniff_bytes = 64;

// The container whose magic `head` (the file's first bytes after any ID3v2 tag) begins with.
SniffedContainer sniff_container(std::span<const std::uint8_t> head);

// The length of the ID3v2 tag that `head` begins with (its header, body and footer), or 0 when
// it begins with none. Needs the tag's first 10 bytes.
std::uint64_t id3v2_tag_length(std::span<const std::uint8_t> head);

}  // namespace dravel
