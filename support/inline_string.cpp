/*
 * Renders a CapacityExceeded refusal as a message that names the capacity in bytes.
 */
#include "support/inline_string.hpp"

#include <fmt/format.h>

namespace support {

std::string display_text(const CapacityExceeded& error) {
    return fmt::format("Exceeds buffer capacity({} bytes)", error.capacity);
}

}  // namespace support
