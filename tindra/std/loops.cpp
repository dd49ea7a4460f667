/*
 * Formats the fatal stop texts that the loop helpers raise on cold paths, keeping the texts out of
 * their inlined loops; each function ends in a fatal stop.
 */
#include "tindra/std/loops.hpp"

#include "support/fatal.hpp"

namespace tindra::detail {

void fail_port_index(std::uint64_t len, std::uint64_t index) {
    support::fatal("index out of bounds: the len is {} but the index is {}", len, index);
}

void fail_only_supports(std::string_view name, std::string_view supported, PrimitiveType type) {
    support::fatal("internal error: entered unreachable code: {} only supports {}, got {}", name,
                   supported, debug_name(type));
}

void fail_event_piece(const DataRef& value, PrimitiveType expected) {
    // The type check runs first, so events of the wrong type report "expected {}, got {}" before
    // the dense-only guard.
    check_element_type(expected, data_ref_element_type(value).element());
    support::fatal_message(guard_text::piecewise);
}

void fail_event_flat_output(const DataMut& value, PrimitiveType expected) {
    // The same order as for inputs: the type mismatch first, then the flat-slice guard.
    check_element_type(expected, data_mut_element_type(value).element());
    support::fatal_message(guard_text::flat_mut_slice);
}

void fail_slice_length(std::uint64_t source, std::uint64_t destination) {
    support::fatal("source slice length ({}) does not match destination slice length ({})", source,
                   destination);
}

// Raised when a map expects an event output but finds dense data.
void fail_event_port() { support::fatal("expected an event-timed port"); }

}  // namespace tindra::detail
