// Id sources for tests.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "support/random_bytes.hpp"

namespace support::testing {

// Hands out 00000000-0000-4000-8000-000000000001, then …02 and so on: the k-th draw ends in k
// as twelve hexadecimal digits.
class CountingUuidSource final : public UuidSource {
public:
    std::expected<std::array<std::uint8_t, 16>, std::string> draw() override;
    // How many ids were drawn so far.
    std::uint64_t drawn() const { return drawn_; }

private:
    std::uint64_t drawn_ = 0;
};

// The id `CountingUuidSource` hands out at its k-th draw.
Uuid counting_uuid(std::uint64_t k);

// Every draw fails with "scripted random failure".
class FailingUuidSource final : public UuidSource {
public:
    std::expected<std::array<std::uint8_t, 16>, std::string> draw() override;
};

}  // namespace support::testing
