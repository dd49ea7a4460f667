// Wire layouts: how a tree-shaped value type travels on flat wires, and how the tree is rebuilt
// from them. A structured event (an Event-timed tuple) is one `Structured` wire holding its leaf
// atoms; every other type is one `Atom` wire per leaf with the tree's timing. Leaves are always
// taken depth-first, children in order: ((a, b), c) has the leaves a, b, c.
//
// Every failure here is an internal stop: type checking refuses the types that would cause one
// (zero-lane event fields, tuples inside structured events) before lowering starts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/debug.hpp"
#include "support/typed_id.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/data_type/value_type.hpp"

namespace tindra {

// One flat value: an `Atom` (one leaf of a non-event type, or an atom event) or a `Structured`
// event (its fields are the event type's leaves, depth-first). The port type has exactly that
// form.
using Wire = PortType;

// The nesting of a type without its atoms. A structured event is a `Leaf`: it travels on one
// wire.
class ValueShape {
public:
    static ValueShape leaf() { return ValueShape(false, {}); }
    static ValueShape tuple(std::vector<ValueShape> children) {
        return ValueShape(true, std::move(children));
    }

    bool is_leaf() const { return !is_tuple_; }
    // One per tuple child, in order (none for a leaf).
    const std::vector<ValueShape>& children() const { return children_; }

    friend bool operator==(const ValueShape&, const ValueShape&) = default;

private:
    ValueShape(bool is_tuple, std::vector<ValueShape> children)
        : is_tuple_(is_tuple), children_(std::move(children)) {}

    bool is_tuple_;
    std::vector<ValueShape> children_;
};

struct WireLayout {
    std::vector<Wire> wires;
    // `One` (set): the layout of one type, whose shape rebuilds the tree. `Many` (none): the
    // layout of a list of types, whose wires are only handled as a flat list.
    std::optional<ValueShape> shape;

    bool is_many() const { return !shape.has_value(); }

    friend bool operator==(const WireLayout&, const WireLayout&) = default;
};

// A mid-level value: an index into the function's `values`.
using ValueId = support::TypedId<struct ValueIdTag, std::uint32_t>;

// The mid-level values that stand for one high-level value: `Single` (one leaf's value), `Flat`
// (the values of a `Many` layout, in wire order) or `Tuple` (one shaped value per child).
class ShapedValue {
public:
    enum class Kind : std::uint8_t { Single, Flat, Tuple };

    static ShapedValue single(ValueId id) { return ShapedValue(Kind::Single, {id}, {}); }
    static ShapedValue flat(std::vector<ValueId> ids) {
        return ShapedValue(Kind::Flat, std::move(ids), {});
    }
    static ShapedValue tuple(std::vector<ShapedValue> children) {
        return ShapedValue(Kind::Tuple, {}, std::move(children));
    }

    Kind kind() const { return kind_; }
    // The value of a `Single`; another kind stops with "expected a Single shaped value".
    ValueId single_id() const;
    // The values of a `Flat`; another kind stops with "expected a Flat shaped value".
    const std::vector<ValueId>& flat_ids() const;
    // The children of a `Tuple`; another kind stops with "expected a Tuple shaped value".
    const std::vector<ShapedValue>& children() const;

    friend bool operator==(const ShapedValue&, const ShapedValue&) = default;

private:
    ShapedValue(Kind kind, std::vector<ValueId> ids, std::vector<ShapedValue> children)
        : kind_(kind), ids_(std::move(ids)), children_(std::move(children)) {}

    Kind kind_;
    std::vector<ValueId> ids_;  // one for a Single, the wires of a Flat
    std::vector<ShapedValue> children_;
};

// The leaf atoms of a type, depth-first.
std::vector<AtomType> leaf_atoms(const ValueType& type);
// Each leaf atom, depth-first, with the type's timing.
std::vector<AtomPortType> flatten_leaves(const ValueType& type);

// The wires of one type. A structured event must have one or more fields and no Vector field of
// 0 lanes, else "structured event leaves must be one or more types of at least one lane".
std::vector<Wire> wire_layout(const ValueType& type);

// `Leaf` for a leaf, `Tuple` of the children's shapes for a tuple.
ValueShape value_shape(const ValueType& type);

// The wires of one type with shape `One`: `Leaf` for a structured event, the type's shape else.
WireLayout type_layout(const ValueType& type);

// Exactly one type: its `type_layout` (a single tuple keeps its shape). Zero or several: every
// type's wires in order, with shape `Many`.
WireLayout types_layout(std::span<const ValueType> types);

// The one wire of an event type; a layout of another count stops with "event value has exactly
// one wire".
Wire event_wire(const ValueType& type);

// The Event-timed tuple of one leaf per atom, in order; no atoms stop with "a tuple type must
// have at least one leaf".
ValueType event_tuple_type(std::span<const AtomType> atoms);

// Debug: Leaf, Tuple([Leaf, Leaf]); WireLayout { wires: […], shape: Some(Leaf) }; Single(7),
// Flat([1, 2]), Tuple([Single(7)]).
void debug_fmt(support::DebugFormatter& f, const ValueShape& shape);
void debug_fmt(support::DebugFormatter& f, const WireLayout& layout);
void debug_fmt(support::DebugFormatter& f, const ShapedValue& value);

}  // namespace tindra
