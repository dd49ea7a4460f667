// Reading a format reader in tests the way a straight decode does.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "dravel/io/format/reader.hpp"

namespace dravel::testing {

// Up to `limit` frames from the position on, in reads of at most 4,096 frames that go on after
// errors (after 100 of them the reading stops), the lines of skipped packets on standard error
// held back. From frame 0, every frame that a straight decode gives.
std::vector<std::vector<float>> read_through(FormatReader& reader,
                                             std::uint64_t limit = std::uint64_t{1} << 24);

// Frames `start` to `end` of every channel of `planes`.
inline std::vector<std::vector<float>> frames_of(const std::vector<std::vector<float>>& planes,
                                                 std::uint64_t start, std::uint64_t end) {
    std::vector<std::vector<float>> out;
    for (const auto& plane : planes) out.emplace_back(plane.begin() + start, plane.begin() + end);
    return out;
}

// "ok", or the text of the read's error.
inline std::string text(const std::expected<void, FormatReadError>& result) {
    return result ? "ok" : display_text(result.error());
}

}  // namespace dravel::testing
