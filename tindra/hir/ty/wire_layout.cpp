/*
 * Works out how value types map onto wires and shapes. Leaves are collected depth-first by
 * recursion. `wire_layout` sends an Event-timed tuple to one structured wire holding all its leaf
 * atoms, and any other type to one atom wire per leaf. `type_layout` pairs those wires with a
 * shape, and `types_layout` joins several types' wires with no shape. A structured event's layout
 * shape is a single leaf, even though its `value_shape` is a tuple.
 */
#include "tindra/hir/ty/wire_layout.hpp"

#include "support/fatal.hpp"

namespace tindra {
namespace {

// Appends in depth-first order: ((a, b), c) pushes a, then b, then c.
void collect_leaf_atoms(const TypeTree& tree, std::vector<AtomType>& out) {
    if (tree.is_leaf()) {
        out.push_back(tree.atom());
        return;
    }
    for (const TypeTree& child : tree.children()) collect_leaf_atoms(child, out);
}

ValueShape tree_shape(const TypeTree& tree) {
    if (tree.is_leaf()) return ValueShape::leaf();
    std::vector<ValueShape> children;
    children.reserve(tree.children().size());
    for (const TypeTree& child : tree.children()) children.push_back(tree_shape(child));
    return ValueShape::tuple(std::move(children));
}

// An Event whose tree is a leaf is an atom event, so it travels on an atom wire like any other
// leaf.
bool is_structured_event(const ValueType& type) {
    return type.timing == Timing::Event && !type.tree.is_leaf();
}

// Only a Vector atom can fail this; a Primitive atom is never counted as zero-lane.
bool is_zero_lane_vector(AtomType atom) { return atom.is_vector() && atom.lane_count() == 0; }

}  // namespace

ValueId ShapedValue::single_id() const {
    if (kind_ != Kind::Single) support::fatal("expected a Single shaped value");
    // A Single is always built with exactly one id, so front() is its value.
    return ids_.front();
}

const std::vector<ValueId>& ShapedValue::flat_ids() const {
    if (kind_ != Kind::Flat) support::fatal("expected a Flat shaped value");
    return ids_;
}

const std::vector<ShapedValue>& ShapedValue::children() const {
    if (kind_ != Kind::Tuple) support::fatal("expected a Tuple shaped value");
    return children_;
}

std::vector<AtomType> leaf_atoms(const ValueType& type) {
    std::vector<AtomType> atoms;
    collect_leaf_atoms(type.tree, atoms);
    return atoms;
}

std::vector<AtomPortType> flatten_leaves(const ValueType& type) {
    std::vector<AtomPortType> leaves;
    for (AtomType atom : leaf_atoms(type)) leaves.push_back(AtomPortType{atom, type.timing});
    return leaves;
}

std::vector<Wire> wire_layout(const ValueType& type) {
    std::vector<Wire> wires;
    if (is_structured_event(type)) {
        std::vector<AtomType> fields = leaf_atoms(type);
        // An empty field list also fails: event(tuple({})) and event(tuple({tuple({})})) both have
        // no leaves.
        bool fits = !fields.empty();
        for (AtomType field : fields) fits = fits && !is_zero_lane_vector(field);
        if (!fits)
            support::fatal(
                "structured event leaves must be one or more types of at least one lane");
        // All the fields go on one wire, e.g. ((I64, Bool), F64) gives Structured{I64, Bool, F64}.
        wires.push_back(Wire::structured(std::move(fields)));
        return wires;
    }
    for (const AtomPortType& leaf : flatten_leaves(type)) {
        wires.push_back(Wire::atom(leaf.atom, leaf.timing));
    }
    return wires;
}

ValueShape value_shape(const ValueType& type) { return tree_shape(type.tree); }

WireLayout type_layout(const ValueType& type) {
    return WireLayout{
        .wires = wire_layout(type),
        .shape = is_structured_event(type) ? ValueShape::leaf() : value_shape(type),
    };
}

WireLayout types_layout(std::span<const ValueType> types) {
    // A single type keeps its shape so its tuple can be rebuilt, e.g. uniform((F32, (I32, Bool)))
    // gives three wires with shape Tuple([Leaf, Tuple([Leaf, Leaf])]).
    if (types.size() == 1) return type_layout(types.front());
    // Zero types also land here and give no wires and no shape.
    WireLayout layout{.wires = {}, .shape = std::nullopt};
    for (const ValueType& type : types) {
        for (Wire& wire : wire_layout(type)) layout.wires.push_back(std::move(wire));
    }
    return layout;
}

Wire event_wire(const ValueType& type) {
    std::vector<Wire> wires = wire_layout(type);
    // An atom event or a valid structured event gives one wire; a uniform empty tuple gives zero
    // wires and stops here.
    if (wires.size() != 1) support::fatal("event value has exactly one wire");
    return std::move(wires.front());
}

ValueType event_tuple_type(std::span<const AtomType> atoms) {
    // The type is built through a structured wire; the tree check then stops on an empty atom
    // list.
    ValueType type = Wire::structured({atoms.begin(), atoms.end()}).value_type();
    check_type_tree_has_leaf(type.tree);
    return type;
}

void debug_fmt(support::DebugFormatter& f, const ValueShape& shape) {
    if (shape.is_leaf()) {
        f.write("Leaf");
        return;
    }
    f.tuple("Tuple").field(shape.children()).finish();
}

void debug_fmt(support::DebugFormatter& f, const WireLayout& layout) {
    f.record("WireLayout").field("wires", layout.wires).field("shape", layout.shape).finish();
}

void debug_fmt(support::DebugFormatter& f, const ShapedValue& value) {
    switch (value.kind()) {
        // Each case calls only its own kind's accessor, so the kind check inside that accessor
        // passes.
        case ShapedValue::Kind::Single: f.tuple("Single").field(value.single_id()).finish(); return;
        case ShapedValue::Kind::Flat: f.tuple("Flat").field(value.flat_ids()).finish(); return;
        case ShapedValue::Kind::Tuple: f.tuple("Tuple").field(value.children()).finish(); return;
    }
}

}  // namespace tindra
