/*
 * Converts a Beats value's tick count to beats by dividing by ticks_per_beat, then prints the
 * shortest plain form.
 */
#include "src/document/storage/beats_text.hpp"

#include "support/float_text.hpp"

namespace kalvo::document {

std::string beats_text(Beats value) {
    std::string text;
    support::append_plain_shortest(
        text, static_cast<double>(value.ticks) / static_cast<double>(ticks_per_beat));
    return text;
}

}  // namespace kalvo::document
