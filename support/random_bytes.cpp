/*
 * Fills buffers from getrandom, looping until every byte is written. The fallible fill reports the
 * system's error text, and the infallible fill and id drawing turn that text into a fatal stop.
 * Version-4 ids take sixteen bytes from a `UuidSource` and then have their version and variant
 * bits forced.
 */
#include "support/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "support/fatal.hpp"

namespace support {

std::expected<void, std::string> try_fill_random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        // A call can return fewer bytes than asked for, so the offset advances by what came back
        // until the span is full.
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            // An interrupted call wrote nothing, so it is simply retried.
            if (errno == EINTR) continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        filled += static_cast<std::size_t>(got);
    }
    return {};
}

void fill_random_bytes(std::span<std::uint8_t> out) {
    if (auto filled = try_fill_random_bytes(out); !filled)
        fatal("the system random source failed: {}", filled.error());
}

namespace {

class SystemUuidSource final : public UuidSource {
public:
    std::expected<std::array<std::uint8_t, 16>, std::string> draw() override {
        std::array<std::uint8_t, 16> bytes{};
        if (auto filled = try_fill_random_bytes(bytes); !filled)
            return std::unexpected(std::move(filled.error()));
        return bytes;
    }
};

}  // namespace

UuidSource& system_uuid_source() {
    // A function-local static is built once, on first use, and the same instance is handed to
    // every caller.
    static SystemUuidSource source;
    return source;
}

Uuid next_uuid_v4(UuidSource& source) {
    auto bytes = source.draw();
    if (!bytes) fatal("could not retrieve random bytes for uuid: {}", bytes.error());
    Uuid id{*bytes};
    // For example, 0xff becomes 0x4f: the low nibble is kept and the high nibble becomes 4.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    // For example, 0xff becomes 0xbf: the low six bits are kept and the top two become binary 10.
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

}  // namespace support
