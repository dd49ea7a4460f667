// The fence between the library and its host: every slot of the three interface tables is entered
// through `guarded<slot>`. A slot reports the failures it knows as result codes; should anything
// unforeseen throw all the same (a container that cannot grow, say), the exception ends at the
// fence as KALVO_ERROR_UNKNOWN (a slot without a result drops it) instead of unwinding into the
// host's frames, which C cannot catch and which would end the process. Entering costs nothing
// while nothing throws.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "kalvo/kalvo.h"
#include "support/memory.hpp"

namespace kalvo::ffi {

template <auto Slot>
struct Guard;

// Only slots that may throw go through the fence: one declared noexcept would end the process
// before the fence saw the exception.
template <typename Result, typename... Args, Result (*Slot)(Args...)>
struct Guard<Slot> {
    static Result enter(Args... args) noexcept {
        static_assert(std::is_void_v<Result> || std::is_same_v<Result, kalvo_result>,
                      "a slot returns a kalvo_result or nothing");
        try {
            return Slot(args...);
        } catch (...) {
            if constexpr (!std::is_void_v<Result>) return KALVO_ERROR_UNKNOWN;
        }
    }
};

template <auto Slot>
inline constexpr auto guarded = &Guard<Slot>::enter;

// Makes what a host's sizes ask for, `bytes` of memory in all, with `make` (which returns the
// slot's result): sizes the machine cannot back are refused with KALVO_ERROR_INVALID_ARGUMENT
// before anything of them is made, and what the allocator refuses all the same is refused alike,
// with everything made so far released as `make` unwinds.
template <typename Make>
kalvo_result make_sized(std::uint64_t bytes, Make make) {
    if (!support::memory_can_hold(bytes)) return KALVO_ERROR_INVALID_ARGUMENT;
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return KALVO_ERROR_INVALID_ARGUMENT;
    } catch (const std::length_error&) {
        return KALVO_ERROR_INVALID_ARGUMENT;
    }
}

}  // namespace kalvo::ffi
