// The SplitMix64 finaliser: the mix that turns a 64-bit word into a well-spread one, without the
// generator's golden-ratio increment (so finaliser(0) is 0). Wrapping 64-bit arithmetic.
#pragma once

#include <cstdint>

namespace support {

constexpr std::uint64_t splitmix64_finalize(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace support
