// The layout of an Ogg file, read from its page headers alone: its links (the logical streams
// chained one after another) with what their Vorbis headers declare, and the granule positions
// of its last pages.
//
// FFmpeg's Ogg demuxer reports the last link's length as the whole file's, after a seek it
// cannot place a packet of the stream's final page, and it cuts the end of a stream whose audio
// lies on one page by the wrong count; the reader uses this layout to refuse what it cannot read
// exactly, to keep its seeks out of that final page and to end a one-page stream at its granule
// position itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "support/io/byte_source.hpp"

namespace dravel {

// What a Vorbis identification header declares.
struct VorbisFormat {
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;
    bool operator==(const VorbisFormat&) const = default;
};

struct OggLink {
    std::uint64_t offset = 0;  // of the link's first page
    std::uint32_t serial = 0;
    std::optional<VorbisFormat> vorbis;  // absent when the link is not Vorbis
};

struct OggLayout {
    // One per beginning-of-stream page, in file order. Pages that begin streams side by side at
    // the start of the file are one group; every later one starts a further link of a chain.
    std::vector<OggLink> links;
    bool chained = false;
    // The granule position of the last page of the first Vorbis stream, and of the last page
    // before it that ends a packet (none when there is no such page).
    std::optional<std::uint64_t> last_granule;
    std::optional<std::uint64_t> before_last_granule;
    // The first audio packet of the first Vorbis stream ends on the stream's final page (the one
    // that ends it), so all of its audio lies on that page.
    bool audio_on_final_page = false;
};

// Walks every page header of `source` from byte 0 to its end. None when the bytes are not one
// clean run of Ogg pages (damaged, cut off, or not Ogg at all). The position is left anywhere.
std::expected<std::optional<OggLayout>, support::IoError> read_ogg_layout(
    support::FileStream& source);

// "44100 Hz stereo", "22050 Hz mono", "48000 Hz 6 channels".
std::string vorbis_format_text(const VorbisFormat& format);

}  // namespace dravel
