// Random bytes from the system's random source (getrandom), and version-4 ids drawn from it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "support/uuid.hpp"

namespace support {

// One fallible fill of `out` from the system source (interrupted calls are retried), or the
// system's error text. The source blocks only until it is seeded, once per boot.
std::expected<void, std::string> try_fill_random_bytes(std::span<std::uint8_t> out);

// Fills `out` with random bytes; a source that fails is a broken platform and stops the process
// with "the system random source failed: {}".
void fill_random_bytes(std::span<std::uint8_t> out);

// Where version-4 ids take their bytes from: the system source, or a test's own.
class UuidSource {
public:
    virtual ~UuidSource() = default;
    // Sixteen bytes, or why none could be drawn.
    virtual std::expected<std::array<std::uint8_t, 16>, std::string> draw() = 0;
};

// The system random source.
UuidSource& system_uuid_source();

// The next version-4 id of `source`: its bytes with byte 6's high nibble set to 4 and byte 8's
// top two bits to 10. A source that fails stops the process with "could not retrieve random
// bytes for uuid: {}".
Uuid next_uuid_v4(UuidSource& source);

}  // namespace support
