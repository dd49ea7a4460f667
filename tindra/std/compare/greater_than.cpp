/*
 * GreaterThan plugged into the shared ordering helpers: GreaterThanRel gives the name for the
 * port-type error texts and the pairwise test that ordering_try_fold and ordering_compare both
 * apply, so folding and running agree.
 */
#include "tindra/std/compare/ordering.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

struct GreaterThanRel {
    static constexpr std::string_view name = "GreaterThan";
    template <Element T>
    static bool test(T x, T y) {
        // Strict: 3 > 3 is false, where GreaterOrEqual gives true for the same pair.
        return x > y;
    }
};

}  // namespace

InputPortType greater_than_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_input(fields, index, GreaterThanRel::name);
}

PortType greater_than_output_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_output(fields, index, GreaterThanRel::name);
}

FoldResult greater_than_try_fold(const ElementWiseSignature& fields,
                                 std::vector<ElementVec> inputs) {
    return ordering_try_fold<GreaterThanRel>(fields.output, std::move(inputs));
}

void greater_than_process(const IoView& io) { ordering_compare<GreaterThanRel>(io); }

}  // namespace tindra
