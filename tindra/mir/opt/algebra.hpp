// What the identity and absorber passes share: which applications they look at and when an
// argument is an input's algebraic element.
#pragma once

#include <optional>

#include "tindra/data_type/port_type.hpp"
#include "tindra/mir/function.hpp"
#include "tindra/mir/opt/passes.hpp"

namespace tindra {

// A foldable operator other than the stateful `Latch`, `Position` and `TimelineClock`, with as
// many arguments as inputs, at least two inputs, one output and one result.
bool algebra_applies(const mir_inst::Apply& apply);

// Whether `element` is present, allowed by `options`, not a float NaN, and `arg` is a literal
// whose elements all have the element's type and bits (the literal's timing does not matter).
bool matches_element(const std::optional<AlgebraicElement>& element, const AlgebraOptions& options,
                     const MirOperand& arg);

}  // namespace tindra
