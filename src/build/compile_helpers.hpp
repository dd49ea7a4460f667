// Small pieces that the clip compiler, the input bindings, the head functions and the timing
// pass share.
#pragma once

#include <bit>
#include <cstdint>
#include <expected>
#include <utility>

#include "src/document/faults.hpp"
#include "src/document/paths.hpp"

namespace kalvo::build {

// Every tempo read is clamped to this range, in beats a minute, and normalised over it.
inline constexpr float tempo_min = 20.0f;
inline constexpr float tempo_max = 999.0f;

inline std::unexpected<document::ClipFault> fault(document::ClipFault value) {
    return std::unexpected(std::move(value));
}

// A source that names nothing the clip has.
inline std::unexpected<document::ClipFault> dangling(const document::SourceRef& source) {
    return std::unexpected(document::ClipFault{document::ClipFault::DanglingSource{source}});
}

// The bits of a double, compared and hashed where equal values must be equal bit for bit.
inline std::uint64_t bits(double value) { return std::bit_cast<std::uint64_t>(value); }

}  // namespace kalvo::build
