#include "support/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "support/fatal.hpp"

namespace support {

void fill_random_bytes(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            fatal("the system random source failed: {}", std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
}

}  // namespace support
