/*
 * Holds the out-of-line stops that Poly's header declares: the fatal for a busy voice without an
 * age, and the construction count check.
 */
#include "dravel/synth/instrument/poly.hpp"

namespace dravel::detail {

void fatal_busy_voice_without_age(std::uint64_t index) {
    support::fatal("busy voice {} of a Poly has no age", index);
}

std::uint64_t checked_voice_count(std::uint64_t voice_count, std::uint64_t max_block_len) {
    // The block length is checked first, so two zero counts report the block length.
    if (max_block_len == 0) support::fatal("a Poly needs a non-zero max_block_len");
    if (voice_count == 0) support::fatal("a Poly needs at least one voice");
    return voice_count;
}

}  // namespace dravel::detail
