/*
 * Wires `None` into the shared logic driver: `NoneOp` ORs each input's truth into bytes that start
 * at 0 and negates them at the end. No identity or absorbing facts are declared.
 */
#include "tindra/std/logic/logic.hpp"
#include "tindra/std/logic/logic_ops.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {

InputPortType none_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return {element_wise_input(fields, index, detail::NoneOp::name), std::nullopt, std::nullopt};
}

FoldResult none_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return logic_try_fold<detail::NoneOp>(fields.output, std::move(inputs));
}

void none_process(const IoView& io) { logic_fold<detail::NoneOp>(io); }

}  // namespace tindra
