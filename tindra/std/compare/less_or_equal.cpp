/*
 * LessOrEqual plugged into the shared ordering helpers: LessOrEqualRel gives the name for the
 * port-type error texts and the pairwise test that ordering_try_fold and ordering_compare both
 * apply, so folding and running agree.
 */
#include "tindra/std/compare/ordering.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

struct LessOrEqualRel {
    static constexpr std::string_view name = "LessOrEqual";
    template <Element T>
    static bool test(T x, T y) {
        // Uses <= itself rather than the negation of >, so a NaN on either side gives false.
        return x <= y;
    }
};

}  // namespace

InputPortType less_or_equal_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_input(fields, index, LessOrEqualRel::name);
}

PortType less_or_equal_output_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_output(fields, index, LessOrEqualRel::name);
}

FoldResult less_or_equal_try_fold(const ElementWiseSignature& fields,
                                  std::vector<ElementVec> inputs) {
    return ordering_try_fold<LessOrEqualRel>(fields.output, std::move(inputs));
}

void less_or_equal_process(const IoView& io) { ordering_compare<LessOrEqualRel>(io); }

}  // namespace tindra
