/*
 * Tests wire layouts and the rebuilding of shaped values. A table of cases runs each type list
 * through `types_layout` and compares its debug text with the expected wires and shape. For cases
 * with one type, it also checks that `type_layout` and `wire_layout` agree. Further tests cover
 * depth-first leaf order and how a structured event's value shape differs from its layout shape.
 * They also cover `shape_values` on nested, flat and single layouts, and the fatal messages for
 * inputs that cannot be laid out.
 */
#include "tindra/hir/ty/wire_layout.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/hir/ty/wiring.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using enum PrimitiveType;

// Mid-level values by number; nothing here makes them.
std::vector<ValueId> value_ids(std::initializer_list<std::uint32_t> numbers) {
    // Each ValueId is built straight from its number and refers to no function's values.
    std::vector<ValueId> ids;
    for (const std::uint32_t n : numbers) ids.push_back(ValueId{n});
    return ids;
}

struct LayoutCase {
    std::string name;
    std::vector<ValueType> types;  // one type: `type_layout`; any other count: `types_layout`
    // The expected wires, in the order the layout produces them.
    std::vector<Wire> wires;
    // nullopt is the Many shape, expected only in the cases with zero or two types.
    std::optional<ValueShape> shape;
};

TEST(WireLayout, LaysOutTypesOnWires) {
    const ValueShape leaf_shape = ValueShape::leaf();
    // Each entry gives a name, its types, the expected wires and the expected shape.
    // `uniform(F32)` in "two types" comes from the port types header and is a Primitive leaf.
    const std::vector<LayoutCase> cases = {
        {"uniform nested tuple",
         {uniform(tuple({leaf(atom(F32)), tuple({leaf(atom(I32)), leaf(atom(Bool))})}))},
         {Wire::atom(atom(F32), Timing::Uniform), Wire::atom(atom(I32), Timing::Uniform),
          Wire::atom(atom(Bool), Timing::Uniform)},
         ValueShape::tuple({leaf_shape, ValueShape::tuple({leaf_shape, leaf_shape})})},
        {"atom event",
         {event(atom(F32, 2))},
         {Wire::atom(atom(F32, 2), Timing::Event)},
         leaf_shape},
        {"structured event",
         {event(tuple({leaf(atom(F32)), leaf(atom(I32, 3))}))},
         {Wire::structured({atom(F32), atom(I32, 3)})},
         leaf_shape},
        {"structured event with nested fields, depth-first",
         {event(tuple({tuple({leaf(atom(I64)), leaf(atom(Bool))}), leaf(atom(F64))}))},
         {Wire::structured({atom(I64), atom(Bool), atom(F64)})},
         leaf_shape},
        {"stream tuple keeps its timing on every wire",
         {stream(tuple({leaf(atom(F32, 2)), leaf(atom(I32))}))},
         {Wire::atom(atom(F32, 2), Timing::Stream), Wire::atom(atom(I32), Timing::Stream)},
         ValueShape::tuple({leaf_shape, leaf_shape})},
        {"no types", {}, {}, std::nullopt},
        {"two types",
         {uniform(F32), stream(atom(F32))},
         {Wire::atom(atom(F32), Timing::Uniform), Wire::atom(atom(F32), Timing::Stream)},
         std::nullopt},
        {"a tuple and a structured event",
         {uniform(tuple({leaf(atom(F32)), leaf(atom(I32))})), event(tuple({leaf(atom(I32))}))},
         {Wire::atom(atom(F32), Timing::Uniform), Wire::atom(atom(I32), Timing::Uniform),
          Wire::structured({atom(I32)})},
         std::nullopt},
    };
    // Each case runs under its own name, so a failure reports which case broke.
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const WireLayout layout = types_layout(c.types);
        // Comparing debug text makes a mismatch print readable wires and shapes instead of raw
        // bytes.
        EXPECT_EQ(support::debug_text(layout),
                  support::debug_text(WireLayout{.wires = c.wires, .shape = c.shape}));
        // With exactly one type, `types_layout` returns `type_layout`, so the two must be equal,
        // and its wires must equal `wire_layout`'s.
        if (c.types.size() == 1) {
            EXPECT_EQ(type_layout(c.types[0]), layout);
            EXPECT_EQ(wire_layout(c.types[0]), c.wires);
        }
    }
}

TEST(WireLayout, ValueShapeOfAStructuredEventIsItsTree) {
    // Only its layout travels as one leaf.
    const ValueType type = event(tuple({leaf(atom(F32)), leaf(atom(I32))}));
    // The value shape follows the tree whatever the timing: two leaves give a two-child Tuple.
    EXPECT_EQ(value_shape(type), ValueShape::tuple({ValueShape::leaf(), ValueShape::leaf()}));
    // The layout of the same type is one structured wire, so its shape is a single Leaf.
    EXPECT_EQ(type_layout(type).shape, ValueShape::leaf());
}

TEST(WireLayout, LeavesAreDepthFirst) {
    const ValueType type =
        stream(tuple({tuple({leaf(atom(I32)), leaf(atom(Bool))}), leaf(atom(F32, 4))}));
    // The inner tuple's I32 and Bool come before the outer F32 vector of 4 lanes.
    EXPECT_EQ(leaf_atoms(type), (std::vector{atom(I32), atom(Bool), atom(F32, 4)}));
    EXPECT_EQ(flatten_leaves(type), (std::vector<AtomPortType>{{atom(I32), Timing::Stream},
                                                               {atom(Bool), Timing::Stream},
                                                               {atom(F32, 4), Timing::Stream}}));
}

TEST(ShapeValues, RebuildsTheTreeFromFlatValues) {
    const WireLayout nested =
        type_layout(uniform(tuple({leaf(atom(F32)), tuple({leaf(atom(I32)), leaf(atom(Bool))})})));
    const std::vector<ValueId> three = value_ids({7, 8, 9});
    // Ids 7, 8, 9 fill the leaves depth-first: 7 for F32, then 8 and 9 for the inner I32 and Bool.
    EXPECT_EQ(support::debug_text(shape_values(nested, three)),
              "Tuple([Single(7), Tuple([Single(8), Single(9)])])");

    const std::vector<ValueType> two = {uniform(F32), stream(atom(F32))};
    const std::vector<ValueId> pair = value_ids({4, 5});
    // Two types give a Many layout, so the ids come back unchanged as Flat.
    EXPECT_EQ(shape_values(types_layout(two), pair), ShapedValue::flat(pair));

    const std::vector<ValueId> one = value_ids({3});
    // A one-field structured event has one wire and shape Leaf, so its one id becomes a Single.
    EXPECT_EQ(shape_values(type_layout(event(tuple({leaf(atom(F32))}))), one),
              ShapedValue::single(one[0]));
}

TEST(ShapeValues, StopsWhenTheIdsDoNotMatchTheWires) {
    const std::vector<ValueType> two = {uniform(F32), stream(atom(F32))};
    const std::vector<ValueId> three = value_ids({1, 2, 3});
    const std::vector<ValueId> one = value_ids({1});
    // Three ids against two wires fail the count check before any shape is walked.
    EXPECT_FATAL(shape_values(types_layout(two), three),
                 "flat wire count must match the wire layout");
    // A two-leaf uniform tuple has two wires, so a single id fails the same count check.
    EXPECT_FATAL(shape_values(type_layout(uniform(tuple({leaf(atom(F32)), leaf(atom(F32))}))), one),
                 "flat wire count must match the wire layout");
    // A layout whose shape has more leaves than it has wires.
    const WireLayout broken{.wires = {Wire::atom(atom(F32), Timing::Uniform)},
                            .shape = ValueShape::tuple({ValueShape::leaf(), ValueShape::leaf()})};
    // One id matches the one wire, so the count passes; the walk then runs out of ids at the
    // second leaf.
    EXPECT_FATAL(shape_values(broken, one), "one wire per leaf");
}

TEST(WireLayout, InternalStops) {
    const char* zero_lanes =
        "structured event leaves must be one or more types of at least one lane";
    // One zero-lane field among valid ones is enough to stop.
    EXPECT_FATAL(wire_layout(event(tuple({leaf(atom(I32)), leaf(atom(F32, 0))}))), zero_lanes);
    EXPECT_FATAL(wire_layout(event(tuple({}))), zero_lanes);
    // A nested empty tuple still has no leaves, so it stops with the same message as an empty
    // field list.
    EXPECT_FATAL(wire_layout(event(tuple({tuple({})}))), zero_lanes);
    // No atoms make an empty tuple, which the tree check refuses.
    EXPECT_FATAL(event_tuple_type({}), "a tuple type must have at least one leaf");
    // A uniform empty tuple has no leaves and so no wires; a count of zero is not one.
    EXPECT_FATAL(event_wire(uniform(tuple({}))), "event value has exactly one wire");
}

TEST(WireLayout, EventWireAndEventTupleType) {
    // An atom event keeps one atom wire with Event timing.
    EXPECT_EQ(event_wire(event(atom(I32))), Wire::atom(atom(I32), Timing::Event));
    EXPECT_EQ(event_wire(event(tuple({leaf(atom(F32)), leaf(atom(I32, 2))}))),
              Wire::structured({atom(F32), atom(I32, 2)}));
    const std::vector<AtomType> atoms = {atom(F32), atom(I32, 2)};
    // The atoms of a structured wire give back the event tuple whose `event_wire` is that wire.
    EXPECT_EQ(event_tuple_type(atoms), event(tuple({leaf(atom(F32)), leaf(atom(I32, 2))})));
}

}  // namespace
}  // namespace tindra
