/*
 * Turns a lane error into display text. A plain string cause is returned as it is, and any other
 * cause goes to its own display_text.
 */
#include "dravel/io/stream/pool/protocol.hpp"

namespace dravel {

std::string display_text(const LaneError& error) {
    return std::visit(
        [](const auto& cause) -> std::string {
            if constexpr (std::is_same_v<std::decay_t<decltype(cause)>, std::string>)
                return cause;
            else
                return display_text(cause);
        },
        error.cause);
}

}  // namespace dravel
