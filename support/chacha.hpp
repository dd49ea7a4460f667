// ChaCha: the block function with its round count as a parameter, and `ChaCha12Rng`, the
// generator of uniform 32-bit words that the render side draws random bits from.
//
// The state is the usual 16 words: the four constants of "expand 32-byte k", eight key words,
// then (words 12–15) a 64-bit block counter and a 64-bit stream number, each as two
// little-endian words; the IETF layout (a 32-bit counter and a 96-bit nonce) is the same words
// read differently. A block is the state after `rounds` rounds (two per double round) plus the
// input state.
//
// The generator keys ChaCha12 with a 32-byte seed, stream 0, and hands out the words of four
// blocks (64 words) at a time, refilling when they run out: no allocation, no system call and no
// lock after construction, so it may run on the render thread. Seeding from the system's random
// source (`from_system_random`) is a system call: do it off the render thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace support {

using ChaChaState = std::array<std::uint32_t, 16>;

// The state of `key` (32 bytes, read as eight little-endian words) at block `counter` of stream
// `stream`.
ChaChaState chacha_state(std::span<const std::uint8_t, 32> key, std::uint64_t counter,
                         std::uint64_t stream);

// One ChaCha block of `input` after `rounds` rounds (an even number).
ChaChaState chacha_block(const ChaChaState& input, int rounds);

class ChaCha12Rng {
public:
    static constexpr int rounds = 12;
    static constexpr std::uint64_t buffer_words = 64;  // four blocks

    // Keyed with `seed`, from block 0; the first word is drawn on the first `next_u32`.
    explicit ChaCha12Rng(std::span<const std::uint8_t, 32> seed);

    // Keyed with 32 bytes of the system's random source. A system call: control side only.
    static ChaCha12Rng from_system_random();

    // The next word of the key stream.
    std::uint32_t next_u32() {
        if (index_ == buffer_words) refill();
        return buffer_[index_++];
    }

private:
    // The next four blocks.
    void refill();

    ChaChaState next_block_;  // the input state of the next block to make
    std::array<std::uint32_t, buffer_words> buffer_{};
    std::uint64_t index_ = buffer_words;  // of the next word to hand out
};

}  // namespace support
