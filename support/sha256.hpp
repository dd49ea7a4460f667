// SHA-256 digests, computed by OpenSSL's libcrypto.
//
// The digest of a file is fed in pieces as it is read; a failing libcrypto call (which happens
// only when the library itself is broken or out of memory) is a broken invariant.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace support {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Feeds `bytes` to the digest.
    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything fed so far; the object is spent afterwards.
    Sha256Digest finish();

private:
    void* context_ = nullptr;  // EVP_MD_CTX
};

// The digest of `bytes`.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);

}  // namespace support
