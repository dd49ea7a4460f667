// A format reader converted to the engine rate: engine-rate frames from any seek target on.
//
// The stream keeps the exact input position of its next output frame (an integer frame and a
// fraction over the conversion's phases) and a window of the source frames that the filter
// needs. Output frame n is the dot product of the table row of its phase with the window's
// frames around its input position; frames outside the source (before frame 0 in particular)
// count as 0. An identity conversion copies the reader's frames unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/core/resample/rational.hpp"
#include "dravel/io/format/reader.hpp"
#include "dravel/io/stream/resample_window.hpp"
#include "support/display.hpp"

namespace support {
class DebugFormatter;
}

namespace dravel {

// The reader's declared rate is not the one the conversion converts from.
struct RateMismatch {
    std::optional<std::uint32_t> found;
    std::uint32_t expected;
    bool operator==(const RateMismatch&) const = default;
};

// "the source runs at Some(44100) Hz, but the kernel converts from 48000 Hz" (or None).
std::string display_text(const RateMismatch& mismatch);
void debug_fmt(support::DebugFormatter& f, const RateMismatch& mismatch);

// Why a stream could not be made: the rates differ, or its window cannot be allocated for the
// source's channel count.
struct ResampleStreamError {
    std::optional<RateMismatch> rate;
    std::optional<AudioBufferError> window;
    bool operator==(const ResampleStreamError&) const = default;
};

std::string display_text(const ResampleStreamError& error);

class ResampleStream {
public:
    ResampleStream(ResampleStream&&) noexcept = default;
    ResampleStream& operator=(ResampleStream&&) noexcept = default;

    const FormatReader& reader() const { return reader_; }
    const RateConversion& conversion() const { return *conversion_; }
    const ResampleWindow& window() const { return window_; }
    // The source's declared channel count.
    std::uint64_t channels() const { return reader_.declared_channel_count(); }
    // The next output frame.
    std::uint64_t out_position() const { return out_position_; }
    // The most output frames computed per window fill.
    std::uint64_t block() const { return block_; }
    bool positioned() const { return positioned_; }

private:
    ResampleStream(FormatReader reader, std::shared_ptr<const RateConversion> conversion,
                   ResampleWindow window, std::uint64_t block)
        : reader_(std::move(reader)),
          window_(std::move(window)),
          conversion_(std::move(conversion)),
          block_(block) {}

    friend std::expected<ResampleStream, ResampleStreamError> new_resample_stream(
        FormatReader, std::shared_ptr<const RateConversion>);
    friend std::expected<void, FormatReadError> rational_resampler_seek(ResampleStream&,
                                                                        std::uint64_t);
    friend std::expected<std::uint64_t, FormatReadError> resample_stream_read(ResampleStream&,
                                                                              AudioBuffer&,
                                                                              std::uint64_t,
                                                                              std::uint64_t);

    std::expected<std::uint64_t, FormatReadError> read_kaiser(AudioBuffer& out,
                                                              std::uint64_t offset,
                                                              std::uint64_t count);

    FormatReader reader_;
    ResampleWindow window_;
    std::shared_ptr<const RateConversion> conversion_;
    std::uint64_t out_position_ = 0;
    std::int64_t in_position_ = 0;
    std::uint64_t in_frac_ = 0;
    std::uint64_t block_ = 1;
    bool positioned_ = true;
};

// A stream at output frame 0 with an empty window. The reader must declare the conversion's
// source rate.
std::expected<ResampleStream, ResampleStreamError> new_resample_stream(
    FormatReader reader, std::shared_ptr<const RateConversion> conversion);

// After success the next read returns output frame `target`; a source that ends before it
// gives `PastEnd` with its end in output frames, and the stream stays positioned there. Any
// other error leaves the stream unpositioned until the next successful seek.
std::expected<void, FormatReadError> rational_resampler_seek(ResampleStream& stream,
                                                             std::uint64_t target);

// Produces up to `count` frames into frames offset..offset + count of every channel of `out`
// (which has the stream's channel count); fewer only at the end of the source or when an error
// cut the read short (the error then recurs on the next call).
std::expected<std::uint64_t, FormatReadError> resample_stream_read(ResampleStream& stream,
                                                                   AudioBuffer& out,
                                                                   std::uint64_t offset,
                                                                   std::uint64_t count);

}  // namespace dravel

SUPPORT_FORMAT_AS_DISPLAY(dravel::RateMismatch);
SUPPORT_FORMAT_AS_DISPLAY(dravel::ResampleStreamError);
