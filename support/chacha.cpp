/*
 * Implements the ChaCha block function and the buffered ChaCha12 generator. chacha_state lays out
 * the constants, key, counter and stream. chacha_block scrambles a copy of a state with column and
 * diagonal quarter rounds, then adds the input back. refill runs four consecutive blocks into the
 * word buffer and advances the stored counter after each.
 */
#include "support/chacha.hpp"

#include <bit>
#include <cstring>

#include "support/fatal.hpp"
#include "support/random_bytes.hpp"

namespace support {
namespace {

// Mixes four state words by add, xor and rotate by 16, 12, 8 and 7 bits, and unsigned arithmetic
// wraps each word modulo 2^32.
inline void quarter_round(ChaChaState& s, int a, int b, int c, int d) {
    s[a] += s[b];
    s[d] = std::rotl(s[d] ^ s[a], 16);
    s[c] += s[d];
    s[b] = std::rotl(s[b] ^ s[c], 12);
    s[a] += s[b];
    s[d] = std::rotl(s[d] ^ s[a], 8);
    s[c] += s[d];
    s[b] = std::rotl(s[b] ^ s[c], 7);
}

std::uint32_t load_le32(const std::uint8_t* bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);  // little-endian target
    return word;
}

}  // namespace

ChaChaState chacha_state(std::span<const std::uint8_t, 32> key, std::uint64_t counter,
                         std::uint64_t stream) {
    ChaChaState s{0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    // Key bytes 4i to 4i + 3 become state word 4 + i.
    for (int i = 0; i < 8; ++i) s[4 + i] = load_le32(key.data() + 4 * i);
    s[12] = static_cast<std::uint32_t>(counter);
    s[13] = static_cast<std::uint32_t>(counter >> 32);
    s[14] = static_cast<std::uint32_t>(stream);
    s[15] = static_cast<std::uint32_t>(stream >> 32);
    return s;
}

ChaChaState chacha_block(const ChaChaState& input, int rounds) {
    // A negative or odd count stops the process. A count of 0 is allowed and yields the input
    // added to itself.
    if (rounds < 0 || rounds % 2 != 0)
        fatal("ChaCha runs an even number of rounds, not {}", rounds);
    ChaChaState s = input;
    // Each pass is one double round, columns first and then diagonals, so 12 rounds make 6 passes.
    for (int i = 0; i < rounds; i += 2) {
        quarter_round(s, 0, 4, 8, 12);
        quarter_round(s, 1, 5, 9, 13);
        quarter_round(s, 2, 6, 10, 14);
        quarter_round(s, 3, 7, 11, 15);
        quarter_round(s, 0, 5, 10, 15);
        quarter_round(s, 1, 6, 11, 12);
        quarter_round(s, 2, 7, 8, 13);
        quarter_round(s, 3, 4, 9, 14);
    }
    // Adding the input back turns the scrambled state into the block.
    for (int i = 0; i < 16; ++i) s[i] += input[i];
    return s;
}

ChaCha12Rng::ChaCha12Rng(std::span<const std::uint8_t, 32> seed)
    : next_block_(chacha_state(seed, 0, 0)) {}

ChaCha12Rng ChaCha12Rng::from_system_random() {
    std::array<std::uint8_t, 32> seed;
    fill_random_bytes(seed);
    return ChaCha12Rng(seed);
}

void ChaCha12Rng::refill() {
    // buffer_words / 16 gives four blocks of 16 words.
    for (std::uint64_t b = 0; b < buffer_words / 16; ++b) {
        const ChaChaState block = chacha_block(next_block_, rounds);
        std::memcpy(buffer_.data() + 16 * b, block.data(), sizeof block);
        // The 64-bit counter of words 12 and 13.
        if (++next_block_[12] == 0) ++next_block_[13];
    }
    index_ = 0;
}

}  // namespace support
