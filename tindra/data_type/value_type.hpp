// Compiler-side value types: a `TypeTree` of atoms (a leaf, or an ordered tuple of trees) with
// one `Timing` for the whole tree, the leaf invariant of tuples and structural tree equality.
#pragma once

#include <optional>
#include <vector>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/timing.hpp"

namespace tindra {

class TypeTree {
public:
    static TypeTree leaf(AtomType atom) { return TypeTree(atom, {}); }
    // Any list of children, an empty one included; builders check `type_tree_has_leaf`.
    static TypeTree tuple(std::vector<TypeTree> children) {
        return TypeTree(std::nullopt, std::move(children));
    }

    bool is_leaf() const { return atom_.has_value(); }
    // The atom of a leaf; a tuple stops with "value-type is not an atom".
    AtomType atom() const;
    // The children of a tuple (none for a leaf).
    const std::vector<TypeTree>& children() const { return children_; }

private:
    TypeTree(std::optional<AtomType> atom, std::vector<TypeTree> children)
        : atom_(atom), children_(std::move(children)) {}

    std::optional<AtomType> atom_;  // set for a leaf
    std::vector<TypeTree> children_;
};

// True for a leaf; for a tuple, true when some child, searched in order, has a leaf.
bool type_tree_has_leaf(const TypeTree& tree);

// Stops with "a tuple type must have at least one leaf" unless `tree` has a leaf.
void check_type_tree_has_leaf(const TypeTree& tree);

// Structural equality: leaves with equal atoms, or tuples of as many children equal pairwise.
// A leaf never equals a tuple, and tuples are never flattened.
bool value_type_eq(const TypeTree& a, const TypeTree& b);

// Debug: Leaf(Primitive(F32)), Tuple([Leaf(Primitive(I32))]).
void debug_fmt(support::DebugFormatter& f, const TypeTree& tree);

struct ValueType {
    TypeTree tree;
    Timing timing;

    // Equal timings (compared first), then equal trees.
    friend bool operator==(const ValueType& a, const ValueType& b) {
        return a.timing == b.timing && value_type_eq(a.tree, b.tree);
    }
};

void debug_fmt(support::DebugFormatter& f, const ValueType& type);

}  // namespace tindra
