// From flat mid-level values back to the shape of a high-level value.
#pragma once

#include <span>

#include "tindra/hir/ty/wire_layout.hpp"

namespace tindra {

// The shaped value of `ids` laid out by `layout`: `Flat` of the ids for a `Many` layout; for a
// `One` layout the shape walked with one id per leaf, in order. The count of ids must equal the
// count of wires ("flat wire count must match the wire layout"); a shape with more leaves than
// ids stops with "one wire per leaf".
ShapedValue shape_values(const WireLayout& layout, std::span<const ValueId> ids);

}  // namespace tindra
