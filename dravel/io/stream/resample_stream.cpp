#include "dravel/io/stream/resample_stream.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/fatal.hpp"

namespace dravel {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr std::uint64_t max_block = 1024;
constexpr i128 i64_max = std::numeric_limits<std::int64_t>::max();

FormatReadError seek_target_overflows() {
    return FormatReadError::text("the seek target overflows isize");
}
FormatReadError position_overflows() {
    return FormatReadError::text("the resample position overflows isize");
}

// The input advance of one output frame, in units of 1 / phases.
u128 advance_of(const RateConversion& c) {
    return static_cast<u128>(static_cast<std::uint64_t>(c.step_int)) * c.phases + c.step_frac;
}

// ⌈frames × to_rate / from_rate⌉: source frames as output frames, or nothing past u64.
std::optional<std::uint64_t> output_frames_of(const RateConversion& c, std::uint64_t frames) {
    const u128 product = static_cast<u128>(frames) * c.to_rate;
    const u128 result = (product + c.from_rate - 1) / c.from_rate;
    if (result > std::numeric_limits<std::uint64_t>::max()) return std::nullopt;
    return static_cast<std::uint64_t>(result);
}

// Σ row[j] × x[j] over one contiguous run.
float dot(const float* row, const float* x, std::uint64_t n) {
    float sum = 0.0f;
    for (std::uint64_t j = 0; j < n; ++j) sum += row[j] * x[j];
    return sum;
}

}  // namespace

std::string display_text(const RateMismatch& mismatch) {
    return fmt::format("the source runs at {} Hz, but the kernel converts from {} Hz",
                       support::debug_text(mismatch.found), mismatch.expected);
}

void debug_fmt(support::DebugFormatter& f, const RateMismatch& mismatch) {
    f.record("RateMismatch")
        .field("found", mismatch.found)
        .field("expected", mismatch.expected)
        .finish();
}

std::string display_text(const ResampleStreamError& error) {
    if (error.rate) return display_text(*error.rate);
    if (error.window) return display_text(*error.window);
    return "the resample stream could not be made";
}

std::expected<ResampleStream, ResampleStreamError> new_resample_stream(
    FormatReader reader, std::shared_ptr<const RateConversion> conversion) {
    const RateConversion& c = *conversion;
    if (reader.sample_rate() != c.from_rate)
        return std::unexpected(
            ResampleStreamError{RateMismatch{reader.sample_rate(), c.from_rate}, {}});
    const std::uint64_t to = c.to_rate;
    const std::uint64_t from = c.from_rate;
    const std::uint64_t block =
        max_block * to < from ? 1 : std::min(max_block * to / from, max_block);
    std::uint64_t capacity = 0;
    if (!c.is_identity()) {
        // ⌈(block − 1) × advance / phases⌉ + taps: the frames one fill of `block` outputs spans.
        const u128 span = (static_cast<u128>(block - 1) * advance_of(c) + c.phases - 1) / c.phases;
        const u128 total = span + c.taps;
        if (total > std::numeric_limits<std::uint64_t>::max())
            support::fatal(
                "the window spans the kernel's taps and resample_window::SPAN more frames");
        capacity = static_cast<std::uint64_t>(total);
    }
    auto buffer = AudioBuffer::create(reader.declared_channel_count(), capacity);
    if (!buffer) return std::unexpected(ResampleStreamError{{}, buffer.error()});
    ResampleWindow window;
    window.buffer = std::move(*buffer);
    return ResampleStream(std::move(reader), std::move(conversion), std::move(window), block);
}

std::expected<void, FormatReadError> rational_resampler_seek(ResampleStream& stream,
                                                             std::uint64_t target) {
    const RateConversion& c = *stream.conversion_;
    if (c.is_identity()) {
        auto sought = seek_frame(stream.reader_, target);
        if (!sought) {
            if (sought.error().is_past_end()) {
                stream.positioned_ = true;
                stream.out_position_ = sought.error().past_end();
            } else {
                stream.positioned_ = false;
            }
            return sought;
        }
        stream.positioned_ = true;
        stream.out_position_ = target;
        return {};
    }

    if (const auto total = stream.reader_.total_frames()) {
        const auto d = output_frames_of(c, *total);
        if (d && *d < target) {
            auto sought = rational_resampler_seek(stream, *d);
            if (!sought) return sought;
            return std::unexpected(FormatReadError(PastEnd{*d}));
        }
    }
    const auto position = input_position_after(c, target);
    if (!position) return std::unexpected(seek_target_overflows());
    const std::int64_t centre = static_cast<std::int64_t>(c.half) - 1;
    const std::int64_t first = std::max<std::int64_t>(position->frame - centre, 0);

    auto sought = seek_frame(stream.reader_, static_cast<std::uint64_t>(first));
    if (!sought) {
        if (!sought.error().is_past_end()) {
            stream.positioned_ = false;
            return sought;
        }
        const std::uint64_t w = sought.error().past_end();
        const auto e = output_frames_of(c, w);
        const auto at_end = e ? input_position_after(c, *e) : std::nullopt;
        if (!at_end || w > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(seek_target_overflows());
        stream.window_.reset(static_cast<std::int64_t>(w));
        stream.window_.ended = true;
        stream.window_.end = w;
        stream.in_position_ = at_end->frame;
        stream.in_frac_ = at_end->frac;
        stream.out_position_ = *e;
        stream.positioned_ = true;
        return std::unexpected(FormatReadError(PastEnd{*e}));
    }
    stream.window_.reset(first);
    stream.in_position_ = position->frame;
    stream.in_frac_ = position->frac;
    stream.out_position_ = target;
    stream.positioned_ = true;

    if (!stream.reader_.total_frames()) {
        // Without a declared total only reading shows where the source ends.
        auto pushed = push_resample_window(stream.window_, stream.reader_, first, position->frame);
        if (!pushed) {
            stream.positioned_ = false;
            return pushed;
        }
        if (stream.window_.ended) {
            const auto e = output_frames_of(c, stream.window_.end);
            if (!e) return std::unexpected(seek_target_overflows());
            if (*e < target) {
                auto again = rational_resampler_seek(stream, *e);
                if (!again) return again;
                return std::unexpected(FormatReadError(PastEnd{*e}));
            }
        }
    }
    return {};
}

std::expected<std::uint64_t, FormatReadError> ResampleStream::read_kaiser(AudioBuffer& out,
                                                                          std::uint64_t offset,
                                                                          std::uint64_t count) {
    const RateConversion& c = *conversion_;
    const u128 advance = advance_of(c);
    const std::int64_t centre = static_cast<std::int64_t>(c.half) - 1;
    const std::uint64_t taps = c.taps;
    const std::uint64_t channels = out.channels();
    std::uint64_t produced = 0;
    while (produced < count) {
        std::uint64_t m = std::min(count - produced, block_);
        // The integer input position of the m-th frame from here, and the window it needs.
        const i128 last =
            static_cast<i128>(in_position_) +
            static_cast<i128>((static_cast<u128>(in_frac_) + static_cast<u128>(m - 1) * advance) /
                              c.phases);
        const i128 needed = last + static_cast<i128>(c.half);
        if (needed > i64_max)
            return produced > 0 ? produced
                                : std::expected<std::uint64_t, FormatReadError>(
                                      std::unexpected(position_overflows()));
        auto pushed = push_resample_window(window_, reader_, in_position_ - centre,
                                           static_cast<std::int64_t>(needed));
        if (!pushed) {
            if (produced > 0) return produced;
            return std::unexpected(pushed.error());
        }
        if (window_.ended) {
            // Only frames whose integer input position lies before the end.
            const i128 room = static_cast<i128>(window_.end) - in_position_;
            std::uint64_t before_end = 0;
            if (room > 0) {
                const u128 limit = static_cast<u128>(room) * c.phases - in_frac_;
                const u128 frames = (limit + advance - 1) / advance;
                before_end = frames > m ? m : static_cast<std::uint64_t>(frames);
            }
            m = std::min(m, before_end);
            if (m == 0) break;
        }
        // The batch's end position, checked before any frame is written.
        const u128 numerator = static_cast<u128>(in_frac_) + static_cast<u128>(m) * advance;
        const i128 next_position =
            static_cast<i128>(in_position_) + static_cast<i128>(numerator / c.phases);
        if (next_position > i64_max) {
            if (produced > 0) return produced;
            return std::unexpected(position_overflows());
        }

        const std::int64_t held = static_cast<std::int64_t>(window_.held);
        for (std::uint64_t ch = 0; ch < channels; ++ch) {
            const float* x = window_.buffer.channel(ch).data();
            float* y = out.channel(ch).data() + offset + produced;
            std::int64_t n_int = in_position_;
            std::uint64_t frac = in_frac_;
            for (std::uint64_t k = 0; k < m; ++k) {
                const float* row = c.table.data() + std::min(frac, c.phases - 1) * taps;
                // Window index of tap 0; taps outside [0, held) read 0.
                const std::int64_t base = n_int - centre - window_.start;
                if (base >= 0 && base + static_cast<std::int64_t>(taps) <= held) {
                    y[k] = dot(row, x + base, taps);
                } else {
                    const std::int64_t lo = std::max<std::int64_t>(0, -base);
                    const std::int64_t hi =
                        std::min<std::int64_t>(static_cast<std::int64_t>(taps), held - base);
                    y[k] = hi > lo
                               ? dot(row + lo, x + base + lo, static_cast<std::uint64_t>(hi - lo))
                               : 0.0f;
                }
                frac += c.step_frac;
                if (frac >= c.phases) {
                    frac -= c.phases;
                    n_int += 1;
                }
                n_int += c.step_int;
            }
        }
        in_position_ = static_cast<std::int64_t>(next_position);
        in_frac_ = static_cast<std::uint64_t>(numerator % c.phases);
        out_position_ += m;
        produced += m;
    }
    return produced;
}

std::expected<std::uint64_t, FormatReadError> resample_stream_read(ResampleStream& stream,
                                                                   AudioBuffer& out,
                                                                   std::uint64_t offset,
                                                                   std::uint64_t count) {
    if (!stream.positioned_)
        return std::unexpected(FormatReadError::text(
            "the source position is unknown after a failed seek; seek again"));
    support::check_eq(out.channels(), stream.channels(),
                      "a resample read fills a buffer of the stream's channels");
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, count, &end))
        support::fatal("a resample read's end overflows");
    support::check_range(offset, end, out.frames());
    if (stream.conversion_->is_identity()) {
        auto read = read_stream_frames(stream.reader_, out.slice(offset, end));
        if (!read) return std::unexpected(FormatReadError(read.error()));
        stream.out_position_ += *read;
        return *read;
    }
    return stream.read_kaiser(out, offset, count);
}

}  // namespace dravel
