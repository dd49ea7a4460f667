/*
 * Id sources for tests: a counting source whose k-th draw returns counting_uuid(k), and one whose
 * every draw fails.
 */
#include "support/testing/uuid_sources.hpp"

namespace support::testing {

Uuid counting_uuid(std::uint64_t k) {
    return Uuid::from_u64s(0x0000'0000'0000'4000u, 0x8000'0000'0000'0000u | k);
}

std::expected<std::array<std::uint8_t, 16>, std::string> CountingUuidSource::draw() {
    // Pre-increment makes the first draw id 1, not 0.
    return counting_uuid(++drawn_).bytes;
}

std::expected<std::array<std::uint8_t, 16>, std::string> FailingUuidSource::draw() {
    return std::unexpected(std::string("scripted random failure"));
}

}  // namespace support::testing
