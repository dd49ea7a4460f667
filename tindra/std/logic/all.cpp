/*
 * Wires `All` into the shared logic driver: its constant fold and its block kernel both run
 * `AllOp`, an AND over each input's truth that starts every output byte at 1.
 */
#include "tindra/std/logic/logic.hpp"
#include "tindra/std/logic/logic_ops.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {

InputPortType all_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    // True leaves an AND unchanged and false fixes it at false, which gives the identity and
    // absorbing facts.
    return {element_wise_input(fields, index, detail::AllOp::name),
            AlgebraicElement{ScalarValue::of(true), false, false},
            AlgebraicElement{ScalarValue::of(false), false, false}};
}

FoldResult all_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return logic_try_fold<detail::AllOp>(fields.output, std::move(inputs));
}

void all_process(const IoView& io) { logic_fold<detail::AllOp>(io); }

}  // namespace tindra
