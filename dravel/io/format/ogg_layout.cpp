#include "dravel/io/format/ogg_layout.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include <fmt/format.h>

namespace dravel {
namespace {

// A page: "OggS", version 0, flags, granule (8 bytes), serial, sequence, CRC, segment count,
// then one length byte per segment and the body.
constexpr std::size_t page_header_bytes = 27;
constexpr std::uint8_t begins_stream = 0x02;
constexpr std::uint8_t ends_stream = 0x04;
// A Vorbis stream opens with three header packets; its audio begins on the page after the one
// that ends the third.
constexpr std::uint64_t vorbis_header_packets = 3;
constexpr std::uint64_t no_granule = ~std::uint64_t{0};
// A Vorbis identification header: packet type 1, "vorbis", version 0, the channel count (one
// byte) and the sample rate (four bytes, little-endian).
constexpr std::size_t vorbis_id_bytes = 16;

std::uint64_t little_endian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

std::optional<VorbisFormat> vorbis_format_of(std::span<const std::uint8_t> packet) {
    if (packet.size() < vorbis_id_bytes || std::memcmp(packet.data(), "\x01vorbis", 7) != 0 ||
        little_endian(packet.data() + 7, 4) != 0)
        return std::nullopt;
    return VorbisFormat{static_cast<std::uint32_t>(little_endian(packet.data() + 12, 4)),
                        packet[11]};
}

// Fills `buffer` from `offset` as far as the stream goes; the count of bytes read.
std::expected<std::size_t, support::IoError> read_at(support::FileStream& source,
                                                     std::uint64_t offset,
                                                     std::span<std::uint8_t> buffer) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(support::IoError{support::IoErrorKind::InvalidInput, "offset"});
    if (auto sought = source.seek(support::SeekFrom::Start, static_cast<std::int64_t>(offset));
        !sought)
        return std::unexpected(sought.error());
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        auto read = source.read(buffer.subspan(filled));
        if (!read) {
            if (read.error().kind == support::IoErrorKind::Interrupted) continue;
            return std::unexpected(read.error());
        }
        if (*read == 0) break;
        filled += *read;
    }
    return filled;
}

}  // namespace

std::expected<std::optional<OggLayout>, support::IoError> read_ogg_layout(
    support::FileStream& source) {
    const auto length = source.length();
    if (!length) return std::unexpected(length.error());
    OggLayout layout;
    std::optional<std::uint32_t> vorbis_serial;
    bool data_seen = false;  // a page that begins no stream has been passed
    // Of the Vorbis stream's pages so far: the last one's granule, and that of the last page
    // before it that ends a packet.
    std::optional<std::uint64_t> last;
    std::optional<std::uint64_t> before_last;
    std::optional<std::uint64_t> latest_bearing;
    std::uint64_t packets_ended = 0;  // by the Vorbis stream's pages so far
    std::uint8_t buffer[page_header_bytes + 255 + vorbis_id_bytes];
    std::uint64_t offset = 0;
    while (offset < *length) {
        const auto got = read_at(source, offset, buffer);
        if (!got) return std::unexpected(got.error());
        if (*got < page_header_bytes || std::memcmp(buffer, "OggS", 4) != 0 || buffer[4] != 0)
            return std::nullopt;
        const std::size_t segments = buffer[26];
        const std::size_t header = page_header_bytes + segments;
        if (*got < header) return std::nullopt;
        std::uint64_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) body += buffer[page_header_bytes + i];
        const std::uint64_t end = offset + header + body;
        if (end > *length) return std::nullopt;

        const std::uint8_t flags = buffer[5];
        const std::uint64_t granule = little_endian(buffer + 6, 8);
        const auto serial = static_cast<std::uint32_t>(little_endian(buffer + 14, 4));
        if ((flags & begins_stream) != 0) {
            const std::size_t packet = std::min<std::uint64_t>(*got - header, body);
            OggLink link{offset, serial,
                         vorbis_format_of(std::span<const std::uint8_t>(buffer + header, packet))};
            if (data_seen) layout.chained = true;
            if (!vorbis_serial && link.vorbis) vorbis_serial = serial;
            layout.links.push_back(link);
        } else {
            data_seen = true;
        }
        if (!layout.chained && vorbis_serial && serial == *vorbis_serial) {
            before_last = latest_bearing;
            last = granule == no_granule ? std::nullopt : std::optional(granule);
            if (last) latest_bearing = last;
            // Until an audio packet has ended: whether this page, the one it may end on, ends
            // the stream.
            if (packets_ended == vorbis_header_packets)
                layout.audio_on_final_page = (flags & ends_stream) != 0;
            // A lacing value below 255 ends a packet.
            for (std::size_t i = 0; i < segments; ++i)
                if (buffer[page_header_bytes + i] < 255) ++packets_ended;
        }
        offset = end;
    }
    layout.last_granule = last;
    layout.before_last_granule = before_last;
    return layout;
}

std::string vorbis_format_text(const VorbisFormat& format) {
    if (format.channels == 1) return fmt::format("{} Hz mono", format.sample_rate);
    if (format.channels == 2) return fmt::format("{} Hz stereo", format.sample_rate);
    return fmt::format("{} Hz {} channels", format.sample_rate, format.channels);
}

}  // namespace dravel
