/*
 * Implements probe-id numbering and the keys that clip cores use for state and calls.
 * `append_probe` reads the list size before pushing, so the id it returns belongs to the entry it
 * just added. `CallKeyRegistry` hands out distinct nonzero keys in the order they are claimed.
 */
#include "src/document/clip/core/build_records.hpp"

namespace kalvo::document {

std::int32_t probe_id(std::uint64_t position, std::uint8_t kind) {
    const std::uint64_t base = kind <= 15 ? 1024 : 16'777'216;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(base + position));
}

std::int32_t append_probe(ProbeList& probes, ProbeDescriptor descriptor) {
    const std::uint64_t position = probes.size();
    const std::uint8_t kind = descriptor.kind;
    probes.push_back(std::move(descriptor));
    return probe_id(position, kind);
}

std::uint64_t clip_state_key(ClipId clip) {
    const std::uint64_t low = clip.uuid.low_u64();
    return low == 0 ? substitute_state_key : low;
}

std::uint64_t CallKeyRegistry::claim(InstanceId instance) {
    const std::uint64_t low = instance.uuid.low_u64();
    return claim_key(low == 0 ? substitute_state_key : low);
}

std::uint64_t CallKeyRegistry::claim_key(std::uint64_t wanted) {
    // Zero is never handed out, so a wanted 0 starts at 1. Example: with 5 and 6 already held,
    // claiming 5 fails twice and returns 7.
    std::uint64_t key = wanted == 0 ? 1 : wanted;
    while (!claimed_.insert(key).second) {
        key += 1;  // wraps
        if (key == 0) key = 1;
    }
    return key;
}

}  // namespace kalvo::document
