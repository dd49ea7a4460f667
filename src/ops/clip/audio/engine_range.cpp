/*
 * Converts audio frame positions from an asset's sample rate to the engine's in 128-bit
 * arithmetic, so no product overflows. Each boundary rounds to its nearest engine frame, with
 * halves rounded up. A head is measured back from the body's rounded frame by its length rounded
 * down. engine_head clamps its results to 64 bits, while exact_engine_head returns none instead,
 * and engine_range stops if rounding breaks the boundaries' order.
 */
#include "src/ops/clip/audio/engine_range.hpp"

#include <limits>

#include "support/fatal.hpp"

namespace kalvo::ops {
namespace {

using u128 = unsigned __int128;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

std::uint64_t clamped(u128 value) {
    // Saturating instead of wrapping means a boundary past 64 bits still lands at or above every
    // earlier one.
    return value > u64_max ? u64_max : static_cast<std::uint64_t>(value);
}

void check_asset_rate(std::uint32_t asset_rate) {
    // The build leaves a clip of a 0 Hz asset out and the processor makes it silent first.
    if (asset_rate == 0) support::fatal_message("an asset rate of 0 is refused before rounding");
}

}  // namespace

std::uint32_t saturating_hertz(float rate) {
    // NaN fails every comparison, so the negated test sends NaN to 0 along with zero and negative
    // rates.
    if (!(rate > 0.0f)) return 0;
    // 4294967040 is the largest f32 below 2^32.
    if (rate > 4294967040.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rate);
}

std::uint64_t engine_frame(std::uint64_t frame, std::uint32_t asset_rate,
                           std::uint32_t engine_rate) {
    check_asset_rate(asset_rate);
    const u128 s = asset_rate;
    // With S = 2 and R = 3, frame 1 gives (6 + 2) div 4 = 2, so the exact 1.5 rounds up. The
    // numerator stays below 2^98, well inside 128 bits.
    return clamped((2 * u128{engine_rate} * frame + s) / (2 * s));
}

EngineHead engine_head(std::uint64_t head_start, std::uint64_t body_start,
                       std::uint32_t asset_rate, std::uint32_t engine_rate) {
    check_asset_rate(asset_rate);
    if (body_start < head_start) support::fatal_message("a clip's head starts before its body");
    // Example: head 0, body 3, S = 2, R = 3 gives length 9 div 2 = 4 and body (18 + 2) div 4 = 5,
    // so the head runs from engine frame 1 to 5.
    const std::uint64_t length =
        clamped(u128{body_start - head_start} * engine_rate / asset_rate);
    const std::uint64_t body = engine_frame(body_start, asset_rate, engine_rate);
    if (body < length) {
        support::fatal_message(
            "the body's nearest frame is at least the head's length, rounded down");
    }
    return {body - length, body};
}

std::optional<EngineHead> exact_engine_head(std::uint64_t head_start, std::uint64_t body_start,
                                            std::uint32_t asset_rate, std::uint32_t engine_rate) {
    check_asset_rate(asset_rate);
    if (body_start < head_start) support::fatal_message("a clip's head starts before its body");
    const u128 s = asset_rate;
    const u128 length = u128{body_start - head_start} * engine_rate / s;
    const u128 body = (2 * u128{engine_rate} * body_start + s) / (2 * s);
    // Both are tested before narrowing, so a value past 64 bits yields none rather than being cut
    // or clamped.
    if (length > u64_max || body > u64_max) return std::nullopt;
    if (body < length) {
        support::fatal_message(
            "the body's nearest frame is at least the head's length, rounded down");
    }
    return EngineHead{static_cast<std::uint64_t>(body - length), static_cast<std::uint64_t>(body)};
}

AudioRange engine_range(const AudioRange& range, std::uint32_t asset_rate,
                        std::uint32_t engine_rate) {
    const EngineHead head =
        engine_head(range.head_start, range.body_start, asset_rate, engine_rate);
    // Only the head is measured back from the body; the tail boundaries take plain nearest-frame
    // rounding.
    const AudioRange moved{head.start, head.body,
                           engine_frame(range.tail_start, asset_rate, engine_rate),
                           engine_frame(range.tail_end, asset_rate, engine_rate)};
    if (!(moved.head_start <= moved.body_start && moved.body_start <= moved.tail_start &&
          moved.tail_start <= moved.tail_end)) {
        support::fatal_message("rounding keeps the boundaries ordered");
    }
    return moved;
}

}  // namespace kalvo::ops
