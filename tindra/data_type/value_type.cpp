/*
 * Implements the leaf check, structural equality and debug printing of value-type trees. Each
 * function recurses into the children of tuples and stops at leaves, so the depth of recursion
 * follows the depth of the tree.
 */
#include "tindra/data_type/value_type.hpp"

#include "support/fatal.hpp"

namespace tindra {

AtomType TypeTree::atom() const {
    if (!atom_) support::fatal("value-type is not an atom");
    return *atom_;
}

bool type_tree_has_leaf(const TypeTree& tree) {
    // A nested empty tuple such as Tuple([Tuple([])]) has no leaf and returns false.
    if (tree.is_leaf()) return true;
    for (const TypeTree& child : tree.children()) {
        if (type_tree_has_leaf(child)) return true;
    }
    return false;
}

void check_type_tree_has_leaf(const TypeTree& tree) {
    if (!type_tree_has_leaf(tree)) support::fatal("a tuple type must have at least one leaf");
}

bool value_type_eq(const TypeTree& a, const TypeTree& b) {
    // Short-circuiting reaches `atom()` only when both sides are leaves, so a mixed pair never
    // stops here.
    if (a.is_leaf() || b.is_leaf()) return a.is_leaf() && b.is_leaf() && a.atom() == b.atom();
    const std::vector<TypeTree>& left = a.children();
    const std::vector<TypeTree>& right = b.children();
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (!value_type_eq(left[i], right[i])) return false;
    }
    return true;
}

void debug_fmt(support::DebugFormatter& f, const TypeTree& tree) {
    if (tree.is_leaf()) {
        f.tuple("Leaf").field(tree.atom()).finish();
        return;
    }
    f.tuple("Tuple").field(tree.children()).finish();
}

void debug_fmt(support::DebugFormatter& f, const ValueType& type) {
    f.record("ValueType").field("tree", type.tree).field("timing", type.timing).finish();
}

}  // namespace tindra
