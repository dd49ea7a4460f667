// Pipeline indices: the position of a pipeline in its program's pipeline table. Every text that
// names a pipeline shows its Debug form, "PipelineIndex(3)".
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "support/debug.hpp"
#include "support/hash.hpp"

namespace tindra {

struct PipelineIndex {
    std::uint64_t value = 0;

    friend constexpr bool operator==(PipelineIndex, PipelineIndex) = default;
    friend constexpr auto operator<=>(PipelineIndex, PipelineIndex) = default;
    // The index's bytes, as a key of the keyed hash maps.
    friend void hash_append(support::SipHasher& h, PipelineIndex index) {
        support::hash_append(h, index.value);
    }
};

// PipelineIndex(3); the alternate form puts the number on its own line.
inline void debug_fmt(support::DebugFormatter& f, PipelineIndex index) {
    f.tuple("PipelineIndex").field(index.value).finish();
}

}  // namespace tindra
