/*
 * Prints a Beats value as a record of its whole beats and remaining ticks.
 */
#include "src/document/beats.hpp"

namespace kalvo::document {

void debug_fmt(support::DebugFormatter& f, Beats value) {
    const Beats::Parts parts = value.parts();
    f.record("Beats").field("beats", parts.beats).field("ticks", parts.ticks).finish();
}

}  // namespace kalvo::document
