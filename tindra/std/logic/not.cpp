/*
 * Implements `Not`, a one-to-one negation of Bool or F32 elements into Bool. It declares Bool
 * ports of its stored timing, folds a constant to the negation of its first element, and runs
 * blocks either through the event mapper or through the dense map, with a scalar filling the
 * output.
 */
#include <string_view>

#include "tindra/std/logic/logic.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

constexpr std::string_view not_name = "Not";

// The negated truth: for F32, x == 0.0 (true for ±0.0, false for NaN).
template <Element T>
std::uint8_t not_of(Stored<T> x) {
    // `truth_of` gives 0 or 1, so XOR with 1 flips it. For example, NaN has truth 1 and negates to
    // 0.
    return truth_of<T>(x) ^ 1;
}

PortType bools(Timing timing) {
    return PortType::atom(AtomType::primitive(PrimitiveType::Bool), timing);
}

}  // namespace

InputPortType not_input_type(const NotFields& fields, std::uint64_t index) {
    // Only index 0 exists; any other index stops with the "Not has no input" text.
    if (index != 0) fail_no_input(not_name, index);
    return {bools(fields.timing), std::nullopt, std::nullopt};
}

PortType not_output_type(const NotFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_output(not_name, index);
    return bools(fields.timing);
}

FoldResult not_try_fold(const NotFields&, std::vector<ElementVec> inputs) {
    // Any count of inputs other than one, or any other element type, declines the fold.
    if (inputs.size() != 1) return std::nullopt;
    const ElementVec& input = inputs.front();
    const PrimitiveType element = input.element_type();
    if (element != PrimitiveType::Bool && element != PrimitiveType::F32) return std::nullopt;
    // One Bool byte, left unset here when the input is empty; the tests show such a fold gives
    // false.
    BoolFoldOutput out = bool_fold_output(1, 0);
    if (input.length() != 0) {
        visit_logic_type(element, not_name, [&](auto type) {
            using T = typename decltype(type)::type;
            // Only the first element is read, with the Bool byte or F32 bits as stored.
            out.bytes[0] = not_of<T>(*reinterpret_cast<const Stored<T>*>(input.data()));
        });
    }
    return one_result(std::move(out.vec));
}

// Input 0's element type decides; events map through `extend_mapped`, dense data element by
// element (a scalar fills the output).
void not_process(const IoView& io) {
    // The type is taken from input 0 as it stands, so a structured event stops here with its
    // guard.
    visit_logic_type(element_type_of_ref(io_input(io, 0)), not_name, [&](auto type) {
        using T = typename decltype(type)::type;
        if (io_input(io, 0).event() != nullptr) {
            map_events<T, bool>(io, not_of<T>);
            return;
        }
        // The output run is resolved before the input piece, so output stops come first.
        const std::span<std::uint8_t> out = output_run<bool>(io, 0);
        map_dense(out, input_piece<T>(io, 0), not_of<T>);
    });
}

}  // namespace tindra
