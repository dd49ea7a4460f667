/*
 * Equal plugged into the shared equality helpers: EqualTest gives the name the port-type functions
 * use in their error texts, and the start value and step that both folding and processing apply
 * per element, so a folded result and a run result agree.
 */
#include "tindra/std/compare/equality.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

// True where every input equals input 0.
struct EqualTest {
    static constexpr std::string_view name = "Equal";
    // Starts true and is ANDed once per further input, so one mismatch clears it: inputs 4, 4, 5
    // give 1 & 1 & 0 = 0.
    static constexpr std::uint8_t initial = 1;
    template <Element T>
    static std::uint8_t combine(std::uint8_t out, T x0, T xk) {
        return out & (x0 == xk ? 1 : 0);
    }
};

}  // namespace

InputPortType equal_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_input(fields, index, EqualTest::name);
}

PortType equal_output_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_output(fields, index, EqualTest::name);
}

FoldResult equal_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return equality_try_fold<EqualTest>(fields.output, std::move(inputs));
}

void equal_process(const IoView& io) { equality_compare<EqualTest>(io); }

}  // namespace tindra
