#include "dravel/io/format/container_sniff.hpp"

#include <cstring>

namespace dravel {
namespace {

bool has(std::span<const std::uint8_t> head, std::size_t at, std::string_view magic) {
    return head.size() >= at + magic.size() &&
           std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

// An MPEG audio frame header: 11 sync bits, a version other than the reserved one and a layer.
bool mpeg_audio_sync(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == 0xFF && (head[1] & 0xE0) == 0xE0 &&
           (head[1] & 0x18) != 0x08 && (head[1] & 0x06) != 0;
}

// An ADTS header: 12 sync bits and layer 0.
bool adts_sync(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == 0xFF && (head[1] & 0xF6) == 0xF0;
}

struct Refused {
    std::size_t at;
    std::string_view magic;
    std::string_view name;
};

// Formats that are refused, named from their magic so the refusal can say what the file is.
constexpr Refused refused_formats[] = {
    {4, "ftyp", "MP4/M4A/MOV"},
    {0, "#EXTM3U", "HLS playlist"},
    {0, "[playlist]", "PLS playlist"},
    {0, "ffconcat", "concat script"},
    {0, "caff", "CAF"},
    {0, "wvpk", "WavPack"},
    {0, "MAC ", "Monkey's Audio"},
    {0, "riff", "Wave64"},
    {0, ".snd", "Sun AU"},
    {0, "DSD ", "DSF"},
    {0, "FRM8", "DSDIFF"},
    {0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11", "ASF/WMA"},
    {0, "\x0B\x77", "AC-3"},
    {0, "RIFF", "RIFF (not WAVE)"},
    {0, "FORM", "IFF (not AIFF)"},
};

}  // namespace

std::string_view container_name(Container container) {
    switch (container) {
        case Container::Wav: return "WAV";
        case Container::Aiff: return "AIFF";
        case Container::Flac: return "FLAC";
        case Container::Ogg: return "Ogg";
        case Container::Matroska: return "Matroska/WebM";
    }
    return "?";
}

SniffedContainer sniff_container(std::span<const std::uint8_t> head) {
    if ((has(head, 0, "RIFF") || has(head, 0, "RF64") || has(head, 0, "BW64")) &&
        has(head, 8, "WAVE"))
        return {Container::Wav, {}};
    if (has(head, 0, "FORM") && (has(head, 8, "AIFF") || has(head, 8, "AIFC")))
        return {Container::Aiff, {}};
    if (has(head, 0, "fLaC")) return {Container::Flac, {}};
    if (has(head, 0, "OggS")) return {Container::Ogg, {}};
    if (has(head, 0, "\x1A\x45\xDF\xA3")) return {Container::Matroska, {}};
    for (const Refused& format : refused_formats)
        if (has(head, format.at, format.magic)) return {std::nullopt, format.name};
    if (adts_sync(head)) return {std::nullopt, "AAC (ADTS)"};
    if (mpeg_audio_sync(head)) return {std::nullopt, "MP3"};
    return {};
}

std::uint64_t id3v2_tag_length(std::span<const std::uint8_t> head) {
    if (!has(head, 0, "ID3") || head.size() < 10) return 0;
    // The size is four 7-bit bytes; a set high bit means this is no tag header.
    std::uint64_t size = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        if ((head[i] & 0x80) != 0) return 0;
        size = size << 7 | head[i];
    }
    const bool footer = (head[5] & 0x10) != 0;
    return 10 + size + (footer ? 10 : 0);
}

}  // namespace dravel
