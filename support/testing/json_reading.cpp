/*
 * Formats read errors for test tables, putting a prefix before syntax errors so they stand apart
 * from other kinds.
 */
#include "support/testing/json_reading.hpp"

namespace support::testing {

std::string error_text(const json::ReadError& error) {
    if (error.kind() == json::ReadErrorKind::Syntax) return "syntax: " + error.message_text();
    return error.message_text();
}

}  // namespace support::testing
