// Frames of an audio asset moved to the engine rate: the one rounding that the audio clip
// processor and the contents loader share, so that the start of an asset that the loader holds
// for a streamed clip and the head that the processor plays from it begin on the same frame.
//
// Every product and sum is exact (128 bits). A frame moves to its nearest engine frame, halves
// rounded up: x' = (2·R·x + S) div (2·S), for the asset rate S and the engine rate R. A head
// keeps its length rounded down, H = ((body − head)·R) div S, and is measured back from the
// body's nearest frame, so the body begins exactly on that frame whatever the rates. The range
// comes from the document, so a result past 2^64 − 1 is clamped to it (the order of the
// boundaries survives the clamp).
#pragma once

#include <cstdint>
#include <optional>

namespace kalvo::ops {

// Frames at the asset's own rate, head_start ≤ body_start ≤ tail_start ≤ tail_end.
struct AudioRange {
    std::uint64_t head_start = 0;
    std::uint64_t body_start = 0;
    std::uint64_t tail_start = 0;
    std::uint64_t tail_end = 0;
    bool operator==(const AudioRange&) const = default;
};

// The engine rate as whole hertz: truncated, 0 for a negative rate or NaN, the largest u32 for
// a rate beyond it.
std::uint32_t saturating_hertz(float rate);

// The nearest engine frame of asset frame `frame`, halves up. `asset_rate` is not 0.
std::uint64_t engine_frame(std::uint64_t frame, std::uint32_t asset_rate,
                           std::uint32_t engine_rate);

// Where a head from `head_start` to `body_start` (asset frames) begins and ends at the engine
// rate: `body` the body's nearest frame, `start` that frame less the head's length rounded down.
struct EngineHead {
    std::uint64_t start = 0;
    std::uint64_t body = 0;
    bool operator==(const EngineHead&) const = default;
};
EngineHead engine_head(std::uint64_t head_start, std::uint64_t body_start,
                       std::uint32_t asset_rate, std::uint32_t engine_rate);

// The same head without the clamp, for the loader that must hold exactly these frames: none
// when the body's frame or the head's length does not fit 64 bits. Requires
// head_start ≤ body_start and a non-zero `asset_rate`.
std::optional<EngineHead> exact_engine_head(std::uint64_t head_start, std::uint64_t body_start,
                                            std::uint32_t asset_rate, std::uint32_t engine_rate);

// The whole range at the engine rate. Stops with "rounding keeps the boundaries ordered" should
// the rounding ever break their order.
AudioRange engine_range(const AudioRange& range, std::uint32_t asset_rate,
                        std::uint32_t engine_rate);

}  // namespace kalvo::ops
