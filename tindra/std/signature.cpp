/*
 * Defines the signature helpers that need a body: the two fatal stops for a bad port index, and
 * the comparison ports. A comparison keeps its element-wise inputs as stored and turns its output
 * into Bool, keeping the lane count and the timing.
 */
#include "tindra/std/signature.hpp"

#include "support/fatal.hpp"

namespace tindra {

void fail_no_input(std::string_view name, std::uint64_t index) {
    // Never returns; every signature function calls this for an input index it does not have.
    support::fatal("{} has no input at index {}", name, index);
}

void fail_no_output(std::string_view name, std::uint64_t index) {
    support::fatal("{} has no output at index {}", name, index);
}

PortType comparison_output(const ElementWiseSignature& fields, std::uint64_t index,
                           std::string_view name) {
    if (index != 0) fail_no_output(name, index);
    const AtomType atom = fields.output.atom;
    // A vector output of n lanes becomes a Bool vector of n lanes, and a primitive becomes a plain
    // Bool. For example, an F32×2 Stream output gives a Bool×2 Stream output.
    const AtomType bools = atom.is_vector()
                               ? AtomType::vector(PrimitiveType::Bool, atom.lane_count())
                               : AtomType::primitive(PrimitiveType::Bool);
    return PortType::atom(bools, fields.output.timing);
}

InputPortType comparison_input(const ElementWiseSignature& fields, std::uint64_t index,
                               std::string_view name) {
    // The two nullopts leave out the input's extra facts, and element_wise_input still stops on an
    // index past the inputs.
    return {element_wise_input(fields, index, name), std::nullopt, std::nullopt};
}

}  // namespace tindra
