// The fold steps that the standard operators' constant evaluations share. A fold takes its
// constant inputs by value and consumes them on every path; it declines (answers nothing) when it
// cannot fold, and the application then stays for the run. Folds run on the compiling thread and
// may allocate.
//
// `typed_fold_inputs<T>` is the first step of every fold over one element type T with a lane
// count L: it walks the inputs in order and declines on the first of another element type (Unit
// included) or of a length other than 1 or L; otherwise it hands the inputs back, each read as a
// `DensePiece` of T: a one-element input a scalar, any other a slice of L elements. The folds then
// run the kernels' own element steps (tindra/std/loops.hpp) over a vector of L elements, so a
// fold gives the bits a kernel writes for Uniform inputs of the same values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/std/loops.hpp"

namespace tindra {

// A fold's answer: one `ElementVec` per output, or nothing.
using FoldResult = std::optional<std::vector<ElementVec>>;

// The inputs of a fold that passed `typed_fold_inputs<T>`, in input order.
template <Element T>
class TypedFoldInputs {
public:
    explicit TypedFoldInputs(std::vector<ElementVec> inputs) : inputs_(std::move(inputs)) {}

    std::uint64_t size() const { return inputs_.size(); }
    std::span<const T> values(std::uint64_t i) const { return inputs_[i].values<T>(); }
    // A one-element input as a scalar, any other as a slice.
    DensePiece<T> piece(std::uint64_t i) const { return piece_of_values(values(i)); }

private:
    std::vector<ElementVec> inputs_;
};

template <Element T>
std::optional<TypedFoldInputs<T>> typed_fold_inputs(std::vector<ElementVec> inputs,
                                                    std::uint64_t lanes);

extern template std::optional<TypedFoldInputs<bool>> typed_fold_inputs(std::vector<ElementVec>,
                                                                       std::uint64_t);
extern template std::optional<TypedFoldInputs<std::int32_t>> typed_fold_inputs(
    std::vector<ElementVec>, std::uint64_t);
extern template std::optional<TypedFoldInputs<std::int64_t>> typed_fold_inputs(
    std::vector<ElementVec>, std::uint64_t);
extern template std::optional<TypedFoldInputs<float>> typed_fold_inputs(std::vector<ElementVec>,
                                                                        std::uint64_t);
extern template std::optional<TypedFoldInputs<double>> typed_fold_inputs(std::vector<ElementVec>,
                                                                         std::uint64_t);

// The lane count of a stored atom port: a Vector's lanes, 1 for a Primitive.
inline std::uint64_t fold_lanes(const AtomPortType& port) { return port.atom.lane_count(); }

// A fold result of one vector.
inline FoldResult one_result(ElementVec value) {
    std::vector<ElementVec> results;
    results.push_back(std::move(value));
    return results;
}

// `lanes` Bool elements, all `value`, with their bytes to write.
struct BoolFoldOutput {
    ElementVec vec;
    std::span<std::uint8_t> bytes;
};
BoolFoldOutput bool_fold_output(std::uint64_t lanes, std::uint8_t value);

// The shared start of a fold over the element type E and the lane count L of `output`: E not a
// number declines, then `typed_fold_inputs<T>`; `body(args, lanes)` folds what passed, with T
// the C++ type of E.
template <typename Body>
FoldResult typed_fold(const AtomPortType& output, std::string_view name,
                      std::vector<ElementVec> inputs, Body&& body) {
    const PrimitiveType element = output.atom.element();
    if (!is_number_type(element)) return std::nullopt;
    const std::uint64_t lanes = fold_lanes(output);
    return visit_number_type(element, name, [&](auto type) -> FoldResult {
        using T = typename decltype(type)::type;
        std::optional<TypedFoldInputs<T>> args = typed_fold_inputs<T>(std::move(inputs), lanes);
        if (!args) return std::nullopt;
        return body(*args, lanes);
    });
}

// The fold of a variadic operator (Add, Mul, Min, Max): the identity (no arguments) or the first
// argument, with every further one folded in by `Step`.
template <typename Step>
FoldResult variadic_try_fold(const AtomPortType& output, std::vector<ElementVec> inputs) {
    return typed_fold(output, Step::name, std::move(inputs),
                      [&]<Element T>(const TypedFoldInputs<T>& args, std::uint64_t lanes) {
                          ElementVec result = element_vec_zeroed(output.atom, lanes);
                          std::uint64_t k = 0;
                          variadic_apply<Step>(result.values_mut<T>(),
                                               [&]() -> std::optional<DensePiece<T>> {
                                                   if (k == args.size()) return std::nullopt;
                                                   return args.piece(k++);
                                               });
                          return one_result(std::move(result));
                      });
}

// The fold of an ordering comparison: exactly two arguments; a Bool vector of L elements.
template <typename Rel>
FoldResult ordering_try_fold(const AtomPortType& output, std::vector<ElementVec> inputs) {
    return typed_fold(
        output, Rel::name, std::move(inputs),
        []<Element T>(const TypedFoldInputs<T>& args, std::uint64_t lanes) -> FoldResult {
            if (args.size() != 2) return std::nullopt;
            BoolFoldOutput out = bool_fold_output(lanes, 0);
            pairwise_into<OrderingPair<Rel>>(out.bytes, args.piece(0), args.piece(1));
            return one_result(std::move(out.vec));
        });
}

// The fold of an equality comparison: any number of arguments.
template <typename Test>
FoldResult equality_try_fold(const AtomPortType& output, std::vector<ElementVec> inputs) {
    return typed_fold(output, Test::name, std::move(inputs),
                      []<Element T>(const TypedFoldInputs<T>& args, std::uint64_t lanes) {
                          BoolFoldOutput out = bool_fold_output(lanes, Test::initial);
                          for (std::uint64_t k = 1; k < args.size(); ++k) {
                              pairwise_into<EqualityPair<Test>>(out.bytes, args.piece(0),
                                                                args.piece(k));
                          }
                          return one_result(std::move(out.vec));
                      });
}

// The fold of a logic operator (All, Any, None) into the L lanes of `output`: every input of
// the first input's element type (Bool without inputs), Bool or F32, else it declines; any
// length combines as the kernel combines it (`logic_combine`: one element into every lane, more
// element by element below both lengths, none nothing).
template <typename Op>
FoldResult logic_try_fold(const AtomPortType& output, std::vector<ElementVec> inputs) {
    const PrimitiveType element =
        inputs.empty() ? PrimitiveType::Bool : inputs.front().element_type();
    if (element != PrimitiveType::Bool && element != PrimitiveType::F32) return std::nullopt;
    for (const ElementVec& input : inputs) {
        if (input.element_type() != element) return std::nullopt;
    }
    BoolFoldOutput out = bool_fold_output(fold_lanes(output), Op::identity);
    visit_logic_type(element, Op::name, [&](auto type) {
        using T = typename decltype(type)::type;
        for (const ElementVec& input : inputs) {
            logic_combine<Op, T>(out.bytes, input.data(), input.length());
        }
    });
    if constexpr (Op::negated) negate_bools(out.bytes);
    return one_result(std::move(out.vec));
}

}  // namespace tindra
