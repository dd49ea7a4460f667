// SipHash (one core, its round counts a parameter: SipHash-2-4 and SipHash-1-3) and the hash
// maps built on SipHash-2-4.
//
// Hash maps keyed by ids, keys and paths hash with SipHash under one random key per process, so
// that a project's contents cannot be chosen to make lookups slow, and so that nothing can come
// to depend on an iteration order: the order changes from run to run.
//
// A key type joins in by declaring `void hash_append(support::SipHasher&, const T&)` beside
// itself (found by argument-dependent lookup); it feeds the hasher the same bytes exactly when
// two values are equal.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace support {

struct SipKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// The key of this process, drawn from the system's random source on first use.
const SipKey& process_sip_key();

// The round counts of a SipHash variant: SipHash-c-d runs c rounds per 8-byte block and d
// rounds to finish.
struct SipRounds {
    std::uint8_t compression = 2;
    std::uint8_t finalization = 4;
};
inline constexpr SipRounds sip_2_4{2, 4};
inline constexpr SipRounds sip_1_3{1, 3};

// Incremental SipHash (SipHash-2-4 unless told otherwise): bytes written in pieces hash as their
// concatenation.
class SipHasher {
public:
    explicit SipHasher(const SipKey& key, SipRounds rounds = sip_2_4);

    void write(const void* data, std::size_t size);
    // The 64-bit hash of everything written; the hasher may not be written to afterwards.
    std::uint64_t finish();

private:
    void compress(std::uint64_t block);

    std::uint64_t v0_, v1_, v2_, v3_;
    SipRounds rounds_;
    std::uint64_t tail_ = 0;      // the bytes of an unfinished block, little-endian
    std::uint8_t tail_size_ = 0;  // 0 to 7
    std::uint64_t total_size_ = 0;
};

// SipHash-2-4 of `size` bytes under `key`.
std::uint64_t siphash24(const SipKey& key, const void* data, std::size_t size);
// SipHash-1-3 of `size` bytes under `key`.
std::uint64_t siphash13(const SipKey& key, const void* data, std::size_t size);

template <std::integral T>
void hash_append(SipHasher& h, T value) {
    // Little-endian on every target kalvo builds for.
    h.write(&value, sizeof value);
}

template <typename E>
requires std::is_enum_v<E>
void hash_append(SipHasher& h, E value) {
    hash_append(h, static_cast<std::underlying_type_t<E>>(value));
}

// A text hashes as its length and then its bytes, so that no two sequences of texts collide.
inline void hash_append(SipHasher& h, std::string_view text) {
    hash_append(h, static_cast<std::uint64_t>(text.size()));
    h.write(text.data(), text.size());
}
inline void hash_append(SipHasher& h, const std::string& text) {
    hash_append(h, std::string_view(text));
}

template <typename T>
concept SipHashable = requires(SipHasher& h, const T& value) {
    hash_append(h, value);
};

// The hash functor of the maps below: SipHash under the process key.
template <SipHashable K>
struct KeyedHash {
    std::size_t operator()(const K& key) const {
        SipHasher h(process_sip_key());
        hash_append(h, key);
        return h.finish();
    }
};

template <typename K, typename V>
using HashMap = std::unordered_map<K, V, KeyedHash<K>>;

template <typename K>
using HashSet = std::unordered_set<K, KeyedHash<K>>;

}  // namespace support
