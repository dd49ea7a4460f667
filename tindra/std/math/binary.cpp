/*
 * Defines the stop that `stored_input` calls when an index lies past the signature's stored
 * inputs.
 */
#include "tindra/std/math/binary.hpp"

#include "support/fatal.hpp"

namespace tindra::detail {

void fail_signature_input(std::uint64_t index) {
    support::fatal("element-wise signature has no input at index {}", index);
}

}  // namespace tindra::detail
