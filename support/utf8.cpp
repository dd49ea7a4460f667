/*
 * Checks and repairs UTF-8 one sequence at a time: utf8_lead gives a lead byte's continuation
 * count and first-continuation range, sequence_at measures the well-formed sequence or maximal
 * subpart at a position, and is_utf8 and utf8_lossy both advance by that length.
 */
#include "support/utf8.hpp"

#include <cstddef>

namespace support {

Utf8Lead utf8_lead(std::uint8_t lead) {
    if (lead < 0x80) return {0, 0x80, 0xBF};
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead == 0xE0) return {2, 0xA0, 0xBF};
    if (lead == 0xED) return {2, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
    if (lead == 0xF0) return {3, 0x90, 0xBF};
    if (lead == 0xF4) return {3, 0x80, 0x8F};
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
    // Bytes 80 to C1 and F5 to FF start no sequence; the default gives continuation -1.
    return {};
}

namespace {

// The length of the well-formed sequence at `at` (> 0), or minus the length of the maximal
// subpart that stands there instead (< 0).
std::ptrdiff_t sequence_at(std::string_view text, std::size_t at) {
    const Utf8Lead lead = utf8_lead(static_cast<std::uint8_t>(text[at]));
    if (lead.continuation < 0) return -1;
    std::uint8_t low = lead.low;
    std::uint8_t high = lead.high;
    std::size_t length = 1;
    for (int i = 0; i < lead.continuation; ++i, ++length) {
        // Text ending mid-sequence: the bytes so far form one maximal subpart, so E2 82 at the end
        // gives -2.
        if (at + length >= text.size()) return -static_cast<std::ptrdiff_t>(length);
        const auto b = static_cast<std::uint8_t>(text[at + length]);
        // The out-of-range byte is not counted in the part: E0 80 gives -1, since 80 is below A0,
        // so 80 then starts its own part.
        if (b < low || b > high) return -static_cast<std::ptrdiff_t>(length);
        low = 0x80;
        high = 0xBF;
    }
    return static_cast<std::ptrdiff_t>(length);
}

}  // namespace

bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::ptrdiff_t step = sequence_at(text, at);
        if (step < 0) return false;
        at += static_cast<std::size_t>(step);
    }
    return true;
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::ptrdiff_t step = sequence_at(text, at);
        if (step > 0) {
            out.append(text.substr(at, static_cast<std::size_t>(step)));
            at += static_cast<std::size_t>(step);
        } else {
            out.append("\xEF\xBF\xBD");
            at += static_cast<std::size_t>(-step);
        }
    }
    return out;
}

}  // namespace support
