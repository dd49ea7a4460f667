/*
 * Backs Sha256 with a libcrypto EVP digest context. The constructor creates and starts it, update
 * feeds it, finish writes out the result and the destructor frees it. Any failing call ends in
 * fatal_message.
 */
#include "support/sha256.hpp"

#include <openssl/evp.h>

#include "support/fatal.hpp"

namespace support {
namespace {

EVP_MD_CTX* context_of(void* context) { return static_cast<EVP_MD_CTX*>(context); }

}  // namespace

Sha256::Sha256() {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) fatal_message("libcrypto makes a digest context");
    // On a failed start the new context is freed here, since context_ is still unset.
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        fatal_message("libcrypto starts a SHA-256 digest");
    }
    context_ = context;
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_of(context_)); }

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(context_of(context_), bytes.data(), bytes.size()) != 1)
        fatal_message("libcrypto feeds a SHA-256 digest");
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    // A length other than the 32-byte array size counts as a failure too.
    if (EVP_DigestFinal_ex(context_of(context_), digest.data(), &length) != 1 ||
        length != digest.size()) {
        fatal_message("libcrypto finishes a SHA-256 digest");
    }
    return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.finish();
}

}  // namespace support
