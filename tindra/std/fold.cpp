/*
 * Holds the two fold helpers defined out of line. The first is the element-type and length check
 * that opens every typed fold, instantiated here for bool, i32, i64, f32 and f64. The second
 * builds a Bool output vector filled with one byte value.
 */
#include "tindra/std/fold.hpp"

namespace tindra {

template <Element T>
std::optional<TypedFoldInputs<T>> typed_fold_inputs(std::vector<ElementVec> inputs,
                                                    std::uint64_t lanes) {
    // The check declines on the first input that fails. An empty input list passes and gives empty
    // TypedFoldInputs.
    for (const ElementVec& input : inputs) {
        if (input.element_type() != element_type_of<T>) return std::nullopt;
        // With lanes 4, inputs of length 1 (read as a scalar) and 4 pass, while length 2 declines.
        if (input.length() != 1 && input.length() != lanes) return std::nullopt;
    }
    return TypedFoldInputs<T>(std::move(inputs));
}

template std::optional<TypedFoldInputs<bool>> typed_fold_inputs(std::vector<ElementVec>,
                                                                std::uint64_t);
template std::optional<TypedFoldInputs<std::int32_t>> typed_fold_inputs(std::vector<ElementVec>,
                                                                        std::uint64_t);
template std::optional<TypedFoldInputs<std::int64_t>> typed_fold_inputs(std::vector<ElementVec>,
                                                                        std::uint64_t);
template std::optional<TypedFoldInputs<float>> typed_fold_inputs(std::vector<ElementVec>,
                                                                 std::uint64_t);
template std::optional<TypedFoldInputs<double>> typed_fold_inputs(std::vector<ElementVec>,
                                                                  std::uint64_t);

BoolFoldOutput bool_fold_output(std::uint64_t lanes, std::uint8_t value) {
    ElementVec vec = element_vec_zeroed(AtomType::primitive(PrimitiveType::Bool), lanes);
    // The span covers exactly `lanes` bytes of the zeroed vector, one byte per Bool element, and
    // the fill then sets all of them.
    const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(vec.data_mut()), lanes);
    std::fill(bytes.begin(), bytes.end(), value);
    return {std::move(vec), bytes};
}

}  // namespace tindra
