// Random bytes from the system's random source (getrandom).
#pragma once

#include <cstdint>
#include <span>

namespace support {

// Fills `out` with random bytes. The system source blocks only until it is seeded, once per boot;
// a source that fails is a broken platform and stops the process.
void fill_random_bytes(std::span<std::uint8_t> out);

}  // namespace support
