/*
 * NotEqual plugged into the shared equality helpers: NotEqualTest gives the name for the port-type
 * error texts and the start value and step that both folding and processing apply per element, so
 * a folded result and a run result agree.
 */
#include "tindra/std/compare/equality.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

// True where some input differs from input 0.
struct NotEqualTest {
    static constexpr std::string_view name = "NotEqual";
    // Starts false and is ORed once per further input, so one difference sets it: inputs 4, 4, 5
    // give 0 | 0 | 1 = 1.
    static constexpr std::uint8_t initial = 0;
    template <Element T>
    static std::uint8_t combine(std::uint8_t out, T x0, T xk) {
        return out | (x0 != xk ? 1 : 0);
    }
};

}  // namespace

InputPortType not_equal_input_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_input(fields, index, NotEqualTest::name);
}

PortType not_equal_output_type(const ElementWiseSignature& fields, std::uint64_t index) {
    return comparison_output(fields, index, NotEqualTest::name);
}

FoldResult not_equal_try_fold(const ElementWiseSignature& fields, std::vector<ElementVec> inputs) {
    return equality_try_fold<NotEqualTest>(fields.output, std::move(inputs));
}

void not_equal_process(const IoView& io) { equality_compare<NotEqualTest>(io); }

}  // namespace tindra
