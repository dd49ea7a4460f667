/*
 * Wires `Any` into the shared logic driver: its constant fold and its block kernel both run
 * `AnyOp`, an OR over each input's truth that starts every output byte at 0.
 */
#include "tindra/std/logic/logic.hpp"
#include "tindra/std/logic/logic_ops.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {

InputPortType any_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    // False leaves an OR unchanged and true fixes it at true: the reverse of `All`'s facts.
    return {element_wise_input(fields, index, detail::AnyOp::name),
            AlgebraicElement{ScalarValue::of(false), false, false},
            AlgebraicElement{ScalarValue::of(true), false, false}};
}

FoldResult any_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return logic_try_fold<detail::AnyOp>(fields.output, std::move(inputs));
}

void any_process(const IoView& io) { logic_fold<detail::AnyOp>(io); }

}  // namespace tindra
