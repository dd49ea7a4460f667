/*
 * Implements SipHash: a four-word state seeded from the key, rounds of adds, rotations and xors,
 * one compression per 8-byte block, and a finish that folds in the byte count. write keeps up to 7
 * trailing bytes between calls so pieces hash as their concatenation; finish comes last. The
 * process key is drawn once from random bytes.
 */
#include "support/hash.hpp"

#include <array>
#include <bit>

#include "support/random_bytes.hpp"

namespace support {
namespace {

// Repeated by compress and finish as often as the variant's round counts say.
inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

SipKey random_sip_key() {
    std::array<std::uint8_t, 16> bytes;
    fill_random_bytes(bytes);
    SipKey key;
    std::memcpy(&key.k0, bytes.data(), 8);
    std::memcpy(&key.k1, bytes.data() + 8, 8);
    return key;
}

}  // namespace

const SipKey& process_sip_key() {
    static const SipKey key = random_sip_key();
    return key;
}

// Each key half is xored into the standard SipHash initialization constants.
SipHasher::SipHasher(const SipKey& key, SipRounds rounds)
    : v0_(key.k0 ^ 0x736f6d6570736575ULL),
      v1_(key.k1 ^ 0x646f72616e646f6dULL),
      v2_(key.k0 ^ 0x6c7967656e657261ULL),
      v3_(key.k1 ^ 0x7465646279746573ULL),
      rounds_(rounds) {}

void SipHasher::compress(std::uint64_t block) {
    v3_ ^= block;
    for (std::uint8_t i = 0; i < rounds_.compression; ++i) sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= block;
}

void SipHasher::write(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    total_size_ += size;
    // Complete a pending block first.
    while (tail_size_ != 0 && size != 0) {
        tail_ |= static_cast<std::uint64_t>(*bytes++) << (8 * tail_size_);
        --size;
        if (++tail_size_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_size_ = 0;
        }
    }
    while (size >= 8) {
        std::uint64_t block;
        std::memcpy(&block, bytes, 8);  // little-endian target
        compress(block);
        bytes += 8;
        size -= 8;
    }
    for (std::size_t i = 0; i < size; ++i) {
        tail_ |= static_cast<std::uint64_t>(bytes[i]) << (8 * tail_size_);
        ++tail_size_;
    }
}

std::uint64_t SipHasher::finish() {
    // The shift keeps only the low byte of the length: 300 bytes put 44 in the top byte, above the
    // at most 7 tail bytes.
    const std::uint64_t last = tail_ | (total_size_ << 56);
    compress(last);
    v2_ ^= 0xff;
    for (std::uint8_t i = 0; i < rounds_.finalization; ++i) sip_round(v0_, v1_, v2_, v3_);
    return v0_ ^ v1_ ^ v2_ ^ v3_;
}

std::uint64_t siphash24(const SipKey& key, const void* data, std::size_t size) {
    SipHasher h(key, sip_2_4);
    h.write(data, size);
    return h.finish();
}

std::uint64_t siphash13(const SipKey& key, const void* data, std::size_t size) {
    SipHasher h(key, sip_1_3);
    h.write(data, size);
    return h.finish();
}

}  // namespace support
