/*
 * GreaterOrEqual plugged into the shared ordering helpers: GreaterOrEqualRel gives the name for
 * the port-type error texts and the pairwise test that ordering_try_fold and ordering_compare both
 * apply, so folding and running agree.
 */
#include "tindra/std/compare/ordering.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

struct GreaterOrEqualRel {
    static constexpr std::string_view name = "GreaterOrEqual";
    template <Element T>
    static bool test(T x, T y) {
        // For floats this is not the negation of LessThan: with a NaN on either side both give
        // false.
        return x >= y;
    }
};

}  // namespace

InputPortType greater_or_equal_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_input(fields, index, GreaterOrEqualRel::name);
}

PortType greater_or_equal_output_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_output(fields, index, GreaterOrEqualRel::name);
}

FoldResult greater_or_equal_try_fold(const ElementWiseSignature& fields,
                                     std::vector<ElementVec> inputs) {
    return ordering_try_fold<GreaterOrEqualRel>(fields.output, std::move(inputs));
}

void greater_or_equal_process(const IoView& io) { ordering_compare<GreaterOrEqualRel>(io); }

}  // namespace tindra
