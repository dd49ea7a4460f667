/*
 * Stops the process on a broken invariant. The message goes first to an optional process-wide
 * hook, then to standard error with a newline, and then the process aborts. The index, range, span
 * and equality helpers only build their texts and call fatal, so each of them ends in
 * fatal_message.
 */
#include "support/fatal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace support {
namespace {
// Atomic so that a hook can be swapped by exchange while other threads load it.
std::atomic<FatalHook> g_fatal_hook{nullptr};
}

FatalHook set_fatal_hook(FatalHook hook) { return g_fatal_hook.exchange(hook); }

void fatal_message(std::string_view message) {
    // A hook that throws leaves before anything is written; a hook that returns lets the write and
    // the abort run.
    if (FatalHook hook = g_fatal_hook.load()) hook(message);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

void fatal_index(std::uint64_t index, std::uint64_t length) {
    fatal("index {} out of range for length {}", index, length);
}

void fatal_range(std::uint64_t start, std::uint64_t end, std::uint64_t length) {
    fatal("range {}..{} out of range for length {}", start, end, length);
}

void fatal_span(std::uint64_t start, std::uint64_t length, std::uint64_t total) {
    std::uint64_t end = 0;
    // start + length can wrap past 2^64: start 2 with length UINT64_MAX reports the overflow
    // instead of passing a wrapped end of 1 to fatal_range.
    if (__builtin_add_overflow(start, length, &end)) {
        fatal("range of {} from {} overflows for length {}", length, start, total);
    }
    fatal_range(start, end, total);
}

void fatal_not_equal(std::string_view left, std::string_view right, std::string_view message) {
    // fatal never returns, so the second call runs only when a message was given.
    if (message.empty()) fatal("equality assertion failed: left {}, right {}", left, right);
    fatal("equality assertion failed: {}: left {}, right {}", message, left, right);
}

}  // namespace support
