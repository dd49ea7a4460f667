/*
 * Installs a fatal hook that throws FatalStop carrying the message, so tests catch fatal stops as
 * exceptions.
 */
#include "support/testing/fatal_capture.hpp"

#include "support/fatal.hpp"

namespace support::testing {
namespace {
[[noreturn]] void throw_fatal(std::string_view message) { throw FatalStop{std::string(message)}; }
}  // namespace

void install_throwing_fatal_hook() { set_fatal_hook(&throw_fatal); }

}  // namespace support::testing
