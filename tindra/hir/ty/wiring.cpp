/*
 * Rebuilds shaped values from flat ids by walking a layout's shape. The id count is checked
 * against the wires first. A Many layout returns the ids as Flat, while a One layout recurses
 * through its shape, with a shared cursor handing ids to leaves depth-first.
 */
#include "tindra/hir/ty/wiring.hpp"

#include "support/fatal.hpp"

namespace tindra {
namespace {

ShapedValue take_shape(const ValueShape& shape, std::span<const ValueId> ids, std::size_t& next) {
    if (shape.is_leaf()) {
        // This runs out only when the shape has more leaves than its layout has wires.
        if (next >= ids.size()) support::fatal("one wire per leaf");
        return ShapedValue::single(ids[next++]);
    }
    std::vector<ShapedValue> children;
    children.reserve(shape.children().size());
    for (const ValueShape& child : shape.children())
        children.push_back(take_shape(child, ids, next));
    return ShapedValue::tuple(std::move(children));
}

}  // namespace

ShapedValue shape_values(const WireLayout& layout, std::span<const ValueId> ids) {
    if (ids.size() != layout.wires.size())
        support::fatal("flat wire count must match the wire layout");
    if (layout.is_many()) return ShapedValue::flat({ids.begin(), ids.end()});
    std::size_t next = 0;
    // `next` starts at 0 and each leaf takes the id at the cursor, so ids fill the leaves in
    // depth-first order.
    return take_shape(*layout.shape, ids, next);
}

}  // namespace tindra
