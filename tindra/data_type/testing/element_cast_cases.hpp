// The conversion table of the element cast rules, for every (from, to) pair: shared by the
// tests of the element vectors' cast and of the Cast stage, which must convert alike.
#pragma once

#include <optional>
#include <vector>

#include "tindra/data_type/element_vec.hpp"

namespace tindra::testing {

struct CastCase {
    ElementVec input;
    PrimitiveType target;
    std::optional<ElementVec> expected;  // none: the pair has no conversion; else compared by bits
};

// Every pair, with the edge values of each conversion (saturation bounds, NaN, ties, wraps).
std::vector<CastCase> element_cast_cases();

}  // namespace tindra::testing
