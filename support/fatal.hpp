// Fatal stops for broken internal invariants.
//
// `fatal` formats its message with fmt, writes exactly that message and a newline to standard
// error and aborts. It serves invariants only: outside input never reaches it, it takes an
// error path of its subsystem instead. Tests install a hook that sees the exact message (and may
// throw, so code on a fatal path must not be noexcept).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

static_assert(sizeof(std::size_t) == 8, "kalvo is built for 64-bit targets only");

namespace support {

// Called with the message before the process stops; a hook that returns lets the stop proceed.
using FatalHook = void (*)(std::string_view message);

// Installs `hook` (nullptr restores the default) and returns the previous one.
FatalHook set_fatal_hook(FatalHook hook);

// Writes `message` and a newline to standard error and aborts, after calling the hook.
[[noreturn, gnu::cold]] void fatal_message(std::string_view message);

template <typename... Args>
[[noreturn, gnu::cold]] void fatal(fmt::format_string<Args...> format, Args&&... args) {
    fatal_message(fmt::format(format, std::forward<Args>(args)...));
}

// Index, range and equality assertions whose texts are our own.
[[noreturn, gnu::cold]] void fatal_index(std::uint64_t index, std::uint64_t length);
[[noreturn, gnu::cold]] void fatal_range(std::uint64_t start, std::uint64_t end,
                                         std::uint64_t length);
[[noreturn, gnu::cold]] void fatal_span(std::uint64_t start, std::uint64_t length,
                                        std::uint64_t total);
[[noreturn, gnu::cold]] void fatal_not_equal(std::string_view left, std::string_view right,
                                             std::string_view message);

// Stops unless index < length.
inline void check_index(std::uint64_t index, std::uint64_t length) {
    if (index >= length) [[unlikely]]
        fatal_index(index, length);
}

// Stops unless start <= end <= length.
inline void check_range(std::uint64_t start, std::uint64_t end, std::uint64_t length) {
    if (start > end || end > length) [[unlikely]]
        fatal_range(start, end, length);
}

// Stops unless the `length` elements from `start` lie inside `total` (overflow included).
inline void check_span(std::uint64_t start, std::uint64_t length, std::uint64_t total) {
    if (start > total || length > total - start) [[unlikely]]
        fatal_span(start, length, total);
}

// Stops unless left == right; `message` says which invariant broke (may be empty).
template <typename L, typename R>
inline void check_eq(const L& left, const R& right, std::string_view message = {}) {
    if (!(left == right)) [[unlikely]]
        fatal_not_equal(fmt::format("{}", left), fmt::format("{}", right), message);
}

}  // namespace support
