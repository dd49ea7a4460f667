#include "dravel/io/stream/resample_stream.hpp"

#include <algorithm>
#include <cstring>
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

// Σ row[j] × x[j] in one fixed order, the same on every run and machine: 16 partial sums, sum s
// taking the products of the taps j ≡ s (mod 16) in ascending j from +0, then combined as
// (s, s + 8), (s, s + 4), (s, s + 2), (0, 1). A partial sum never becomes −0, so leaving out a
// product of zero changes nothing: a run cut at the window's edges gives the bits the full run
// would give over zeros there.
constexpr std::uint64_t partial_sums = 16;
constexpr std::uint64_t lanes = partial_sums / 2;
// The vector helpers below stay inside this file and are always inlined, so no vector value
// crosses a call boundary whose convention would depend on the instruction set.
#pragma GCC diagnostic ignored "-Wpsabi"
using Lanes = float __attribute__((vector_size(lanes * sizeof(float))));

// All sixteen partial sums in one vector, sum s in lane s: one register of a 512-bit
// instruction set, two or four of a narrower one, the same additions in each.
using Sums = float __attribute__((vector_size(partial_sums * sizeof(float))));

// Four lanes, a quarter of the partial sums.
using Quad = float __attribute__((vector_size(4 * sizeof(float))));

// Loads from any position, a float's alignment being all a position has: copied bytes, which
// compile to one unaligned load (an alias with a lowered `aligned` is honoured by g++ alone).
template <typename Vector>
[[gnu::always_inline]] inline Vector load(const float* from) {
    Vector value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

// The fixed tree over the partial sums `low` (0 to 7) and `high` (8 to 15).
[[gnu::always_inline]] inline float combine_partial_sums(Lanes low, Lanes high) {
    const Lanes eight = low + high;
    const float four[4] = {eight[0] + eight[4], eight[1] + eight[5], eight[2] + eight[6],
                           eight[3] + eight[7]};
    return (four[0] + four[2]) + (four[1] + four[3]);
}

[[gnu::always_inline]] inline Lanes low_half(Sums sums) {
    return __builtin_shufflevector(sums, sums, 0, 1, 2, 3, 4, 5, 6, 7);
}
[[gnu::always_inline]] inline Lanes high_half(Sums sums) {
    return __builtin_shufflevector(sums, sums, 8, 9, 10, 11, 12, 13, 14, 15);
}

// The products `q` in partial sums 4 × quarter to 4 × quarter + 3, zeros in the other lanes
// (which change nothing when added).
template <std::uint64_t quarter>
[[gnu::always_inline]] inline Sums in_quarter(Quad q) {
    const Quad zero = {};
    const Lanes first = __builtin_shufflevector(q, zero, 0, 1, 2, 3, 4, 5, 6, 7);
    const Lanes second = __builtin_shufflevector(zero, q, 0, 1, 2, 3, 4, 5, 6, 7);
    const Lanes none = {};
    if constexpr (quarter == 0)
        return __builtin_shufflevector(first, none, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                       14, 15);
    else if constexpr (quarter == 1)
        return __builtin_shufflevector(second, none, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                       14, 15);
    else if constexpr (quarter == 2)
        return __builtin_shufflevector(none, first, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                       14, 15);
    else
        return __builtin_shufflevector(none, second, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13,
                                       14, 15);
}

// The partial sums of `frames` consecutive output frames of `count` channels (one or two), sums
// `ch × frames + f` those of frame f of channel ch: frame f takes the taps of `rows[f]` against
// the frames of window `x[ch]` from `at[f]` on. Each sum takes the products of whole groups of
// sixteen taps, then four at a time, then one by one, so every sum gets the same additions
// whatever the number of frames taken together.
template <std::uint64_t frames, std::uint64_t count>
struct PartialSums {
    const float* const* rows;
    const std::int64_t* at;
    const float* const* x;
    std::uint64_t n;
    Sums* sums;

    [[gnu::always_inline]] void operator()() const {
        for (std::uint64_t s = 0; s < frames * count; ++s) sums[s] = Sums{};
        std::uint64_t j = 0;
        for (; j + partial_sums <= n; j += partial_sums) {
#pragma GCC unroll 8
            for (std::uint64_t f = 0; f < frames; ++f) {
                const Sums r = load<Sums>(rows[f] + j);
#pragma GCC unroll 2
                for (std::uint64_t ch = 0; ch < count; ++ch)
                    sums[ch * frames + f] += r * load<Sums>(x[ch] + at[f] + j);
            }
        }
        quarters<0>(j);
    }

    // The taps from `j` on, fewer than sixteen, into the quarter of the sums they belong to.
    template <std::uint64_t quarter>
    [[gnu::always_inline]] void quarters(std::uint64_t j) const {
        if constexpr (quarter < 4) {
            if (j + 4 <= n) {
#pragma GCC unroll 8
                for (std::uint64_t f = 0; f < frames; ++f) {
                    const Quad r = load<Quad>(rows[f] + j);
#pragma GCC unroll 2
                    for (std::uint64_t ch = 0; ch < count; ++ch)
                        sums[ch * frames + f] +=
                            in_quarter<quarter>(r * load<Quad>(x[ch] + at[f] + j));
                }
                quarters<quarter + 1>(j + 4);
            } else if (j < n) {
                for (std::uint64_t f = 0; f < frames; ++f) {
                    for (std::uint64_t ch = 0; ch < count; ++ch) {
                        const float* w = x[ch] + at[f];
                        Quad q = {};
                        for (std::uint64_t t = 0; j + t < n; ++t) q[t] = rows[f][j + t] * w[j + t];
                        sums[ch * frames + f] += in_quarter<quarter>(q);
                    }
                }
            }
        }
    }
};

// The dot products of the `n` taps of `row` with `x[0]` to `x[count − 1]` (one or two channels)
// into `y[0]` to `y[count − 1]`.
template <std::uint64_t count>
[[gnu::always_inline]] inline void dot(const float* row, const float* const* x, float* y,
                                       std::uint64_t n) {
    const std::int64_t at[1] = {0};
    Sums sums[count];
    PartialSums<1, count>{&row, at, x, n, sums}();
    for (std::uint64_t ch = 0; ch < count; ++ch)
        y[ch] = combine_partial_sums(low_half(sums[ch]), high_half(sums[ch]));
}

// A group: eight dot products at once, of `group_frames<count>` consecutive output frames of
// each of `count` channels.
constexpr std::uint64_t group_sums = 8;
template <std::uint64_t count>
constexpr std::uint64_t group_frames = group_sums / count;

// `combine_partial_sums` of eight vectors of sums at once, the result of `v[i]` in lane i: each
// step one addition of two vectors gathered from the last step's, the same additions, operand for
// operand, as the tree of each vector on its own.
[[gnu::always_inline]] inline Lanes combine_partial_sums_of_eight(const Sums* v) {
    // Sums s and s + 8 of two vectors: lanes 0 to 7 those of the first, 8 to 15 the second's.
    Sums eight[4];
    for (std::uint64_t p = 0; p < 4; ++p) {
        eight[p] = __builtin_shufflevector(v[2 * p], v[2 * p + 1], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17,
                                           18, 19, 20, 21, 22, 23) +
                   __builtin_shufflevector(v[2 * p], v[2 * p + 1], 8, 9, 10, 11, 12, 13, 14, 15, 24,
                                           25, 26, 27, 28, 29, 30, 31);
    }
    // Sums s and s + 4, four lanes for each of four vectors.
    Sums four[2];
    for (std::uint64_t q = 0; q < 2; ++q) {
        four[q] = __builtin_shufflevector(eight[2 * q], eight[2 * q + 1], 0, 1, 2, 3, 8, 9, 10, 11,
                                          16, 17, 18, 19, 24, 25, 26, 27) +
                  __builtin_shufflevector(eight[2 * q], eight[2 * q + 1], 4, 5, 6, 7, 12, 13, 14,
                                          15, 20, 21, 22, 23, 28, 29, 30, 31);
    }
    // Sums s and s + 2: lanes 4k and 4k + 1 for vector k, 4k + 2 and 4k + 3 for vector k + 4.
    const Sums two = __builtin_shufflevector(four[0], four[1], 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24,
                                             25, 12, 13, 28, 29) +
                     __builtin_shufflevector(four[0], four[1], 2, 3, 18, 19, 6, 7, 22, 23, 10, 11,
                                             26, 27, 14, 15, 30, 31);
    return __builtin_shufflevector(two, two, 0, 4, 8, 12, 2, 6, 10, 14) +
           __builtin_shufflevector(two, two, 1, 5, 9, 13, 3, 7, 11, 15);
}

// The same sum when only the `n` taps from tap `first` on are there (`row` and `x` point at tap
// `first`; the others count as zero products): each tap in the partial sum of its own index.
float dot_within(const float* row, const float* x, std::uint64_t first, std::uint64_t n) {
    float sums[partial_sums] = {};
    for (std::uint64_t t = 0; t < n; ++t) sums[(first + t) % partial_sums] += row[t] * x[t];
    return combine_partial_sums(load<Lanes>(sums), load<Lanes>(sums + lanes));
}

// Output frames 0 to m of `count` channels (one or two) into `y[c]`: frame k is the dot product
// of the table row of its phase with the frames of window `x[c]` from its tap 0 on. `base` is
// the window index of frame 0's tap 0 and `frac` its phase; each window holds `held` frames, and
// taps outside read 0.
template <std::uint64_t count>
[[gnu::always_inline]] inline void convolve(const RateConversion& c, const float* const* x,
                                            std::int64_t held, float* const* y, std::uint64_t m,
                                            std::int64_t base, std::uint64_t frac) {
    constexpr std::uint64_t frames = group_frames<count>;
    const std::uint64_t taps = c.taps;
    const float* table = c.table.data();
    const auto row_of = [&](std::uint64_t phase) {
        return table + std::min(phase, c.phases - 1) * taps;
    };
    const auto advance = [&](std::int64_t& at, std::uint64_t& phase) {
        phase += c.step_frac;
        if (phase >= c.phases) {
            phase -= c.phases;
            at += 1;
        }
        at += static_cast<std::int64_t>(c.step_int);
    };
    std::uint64_t k = 0;
    while (k < m) {
        // A whole group of frames whose taps all lie in the window, or else one frame.
        if (k + frames <= m) {
            const float* rows[frames];
            std::int64_t at[frames];
            std::int64_t next = base;
            std::uint64_t phase = frac;
            for (std::uint64_t f = 0; f < frames; ++f) {
                rows[f] = row_of(phase);
                at[f] = next;
                advance(next, phase);
            }
            if (at[0] >= 0 && at[frames - 1] + static_cast<std::int64_t>(taps) <= held) [[likely]] {
                Sums sums[group_sums];
                PartialSums<frames, count>{rows, at, x, taps, sums}();
                const Lanes out = combine_partial_sums_of_eight(sums);
                for (std::uint64_t ch = 0; ch < count; ++ch)
                    for (std::uint64_t f = 0; f < frames; ++f) y[ch][k + f] = out[ch * frames + f];
                base = next;
                frac = phase;
                k += frames;
                continue;
            }
        }
        const float* row = row_of(frac);
        float out[count];
        if (base >= 0 && base + static_cast<std::int64_t>(taps) <= held) {
            const float* at[count];
            for (std::uint64_t ch = 0; ch < count; ++ch) at[ch] = x[ch] + base;
            dot<count>(row, at, out, taps);
        } else {
            const std::int64_t lo = std::max<std::int64_t>(0, -base);
            const std::int64_t hi =
                std::min<std::int64_t>(static_cast<std::int64_t>(taps), held - base);
            for (std::uint64_t ch = 0; ch < count; ++ch) {
                out[ch] = hi > lo ? dot_within(row + lo, x[ch] + base + lo,
                                               static_cast<std::uint64_t>(lo),
                                               static_cast<std::uint64_t>(hi - lo))
                                  : 0.0f;
            }
        }
        for (std::uint64_t ch = 0; ch < count; ++ch) y[ch][k] = out[ch];
        advance(base, frac);
        ++k;
    }
}

// On x86-64 the convolution is built twice, for AVX-512 and for the baseline instruction set,
// and the loader picks the one the processor runs; both compute the same sums in the same order.
// (An AVX2 build ran no faster than the baseline: g++ keeps sixteen-lane vectors on the stack
// when a register holds eight.)
// Sanitizer builds take the baseline alone: g++ 12 miscompiles the arguments of target clones
// under their instrumentation.
#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define DRAVEL_WIDE_CLONES [[gnu::target_clones("avx512f", "default")]]
#else
#define DRAVEL_WIDE_CLONES
#endif

// `convolve` of one channel, or of two, whose sums are combined together.
DRAVEL_WIDE_CLONES
void convolve_one(const RateConversion& c, const float* const* x, std::int64_t held,
                  float* const* y, std::uint64_t m, std::int64_t base, std::uint64_t frac) {
    convolve<1>(c, x, held, y, m, base, frac);
}

DRAVEL_WIDE_CLONES
void convolve_two(const RateConversion& c, const float* const* x, std::int64_t held,
                  float* const* y, std::uint64_t m, std::int64_t base, std::uint64_t frac) {
    convolve<2>(c, x, held, y, m, base, frac);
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
        const std::int64_t first_tap = centre + window_.start;
        const std::int64_t base = in_position_ - first_tap;
        std::uint64_t ch = 0;
        for (; ch + 2 <= channels; ch += 2) {
            const float* x[2] = {window_.buffer.channel(ch).data(),
                                 window_.buffer.channel(ch + 1).data()};
            float* y[2] = {out.channel(ch).data() + offset + produced,
                           out.channel(ch + 1).data() + offset + produced};
            convolve_two(c, x, held, y, m, base, in_frac_);
        }
        if (ch < channels) {
            const float* x[1] = {window_.buffer.channel(ch).data()};
            float* y[1] = {out.channel(ch).data() + offset + produced};
            convolve_one(c, x, held, y, m, base, in_frac_);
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
