// The fence between the library and its host: every slot of the three interface tables is entered
// through `guarded<slot>`. A slot reports the failures it knows as result codes; should anything
// unforeseen throw all the same (a container that cannot grow, say), the exception ends at the
// fence as KALVO_ERROR_UNKNOWN (a slot without a result drops it) instead of unwinding into the
// host's frames, which C cannot catch and which would end the process. Entering costs nothing
// while nothing throws.
#pragma once

#include <type_traits>

#include "kalvo/kalvo.h"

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

}  // namespace kalvo::ffi
