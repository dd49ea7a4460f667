/*
 * LessThan plugged into the shared ordering helpers: LessThanRel gives the name for the port-type
 * error texts and the pairwise test that ordering_try_fold and ordering_compare both apply, so
 * folding and running agree.
 */
#include "tindra/std/compare/ordering.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

struct LessThanRel {
    static constexpr std::string_view name = "LessThan";
    template <Element T>
    static bool test(T x, T y) {
        // Strict: equal elements, −0.0 against +0.0 included, give false.
        return x < y;
    }
};

}  // namespace

InputPortType less_than_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_input(fields, index, LessThanRel::name);
}

PortType less_than_output_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_output(fields, index, LessThanRel::name);
}

FoldResult less_than_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return ordering_try_fold<LessThanRel>(fields.output, std::move(inputs));
}

void less_than_process(const IoView& io) { ordering_compare<LessThanRel>(io); }

}  // namespace tindra
