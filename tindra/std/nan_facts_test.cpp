// The identities and absorbing elements the optimiser rewrites by, against what the operators
// compute (their folds share the kernels' element functions and the platform's math library):
// wherever a law gives other bits than the operator for a NaN or an infinity, the fact must be
// NaN-sensitive, and wherever it gives another zero sign, sign-sensitive, so that a build that
// may change neither gives exactly the plain build's bits.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using O = OperatorIndex;

// The element-wise members with algebraic facts on floats, each applied to two inputs.
constexpr O members[] = {O::Add, O::Mul, O::Sub, O::Div, O::Pow, O::Min, O::Max, O::Modulo,
                         O::Remainder, O::Atan2};

// The operands a law meets: NaNs of both signs, with and without payload, the infinities, the
// zeros and two plain numbers.
std::vector<double> f64_operands() {
    std::vector<double> values;
    for (const std::uint64_t bits :
         {0x7ff8000000000000u, 0xfff8000000000000u, 0x7ff8000000012345u, 0xfffc000000000001u}) {
        values.push_back(std::bit_cast<double>(bits));
    }
    const double inf = std::numeric_limits<double>::infinity();
    for (const double x : {inf, -inf, 0.0, -0.0, 1.5, -2.5}) values.push_back(x);
    return values;
}
std::vector<float> f32_operands() {
    std::vector<float> values;
    for (const std::uint32_t bits : {0x7fc00000u, 0xffc00000u, 0x7fc12345u, 0xffe00001u}) {
        values.push_back(std::bit_cast<float>(bits));
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (const float x : {inf, -inf, 0.0f, -0.0f, 1.5f, -2.5f}) values.push_back(x);
    return values;
}

template <typename T>
std::string bits_of(T x) {
    if constexpr (sizeof(T) == 4) {
        return fmt::format("{:#010x}", std::bit_cast<std::uint32_t>(x));
    } else {
        return fmt::format("{:#018x}", std::bit_cast<std::uint64_t>(x));
    }
}

// The operator's one value for `inputs`, each a one-element constant.
template <typename T>
T fold_of(const Operator& op, T a, T b) {
    std::vector<ElementVec> inputs;
    inputs.push_back(ElementVec::from_values<T>({a}));
    inputs.push_back(ElementVec::from_values<T>({b}));
    FoldResult folded = operator_try_fold(op, std::move(inputs));
    EXPECT_TRUE(folded && folded->size() == 1);
    if (!folded || folded->size() != 1) return T{};
    return folded->front().template values<T>()[0];
}

// Checks every fact of every member for element type T over `operands`; returns how many laws
// were met, so that the test can tell it checked some.
template <typename T>
int check_facts(PrimitiveType element, const std::vector<T>& operands) {
    int laws = 0;
    const AtomPortType port = uniform_port(element);
    for (const O which : members) {
        const Operator op = element_wise_of(which, {port, port}, port);
        for (std::uint64_t i = 0; i < 2; ++i) {
            const InputPortType input = operator_input_port(op, i);
            for (const bool absorbing : {false, true}) {
                const std::optional<AlgebraicElement>& fact =
                    absorbing ? input.absorbing_element : input.identity_element;
                if (!fact) continue;
                const T e = fact->value.get<T>();
                for (const T x : operands) {
                    ++laws;
                    const T computed = i == 0 ? fold_of(op, e, x) : fold_of(op, x, e);
                    const T law = absorbing ? e : x;
                    if (bits_of(computed) == bits_of(law)) continue;
                    SCOPED_TRACE(fmt::format("{} {} of input {} with {} at the other", operator_name(which),
                                             absorbing ? "absorbing element" : "identity", i,
                                             bits_of(x)));
                    if (std::isnan(x) || std::isinf(x) || std::isnan(computed)) {
                        EXPECT_TRUE(fact->nan_sensitive)
                            << "the law gives " << bits_of(law) << ", the operator "
                            << bits_of(computed);
                    } else if (computed == law) {
                        EXPECT_TRUE(fact->signed_zero_sensitive)
                            << "the law gives " << bits_of(law) << ", the operator "
                            << bits_of(computed);
                    } else {
                        ADD_FAILURE() << "the law gives " << bits_of(law) << ", the operator "
                                      << bits_of(computed);
                    }
                }
            }
        }
    }
    return laws;
}

TEST(AlgebraicFacts, EveryLawThatChangesBitsIsFlagged) {
    EXPECT_GT(check_facts<float>(PrimitiveType::F32, f32_operands()), 0);
    EXPECT_GT(check_facts<double>(PrimitiveType::F64, f64_operands()), 0);
}

}  // namespace
}  // namespace tindra
