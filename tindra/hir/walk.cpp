/*
 * Lists the nodes directly below a high-level expression, statement or block by appending them to
 * a caller's vector. Walkers can then push these nodes onto explicit stacks instead of recursing.
 * None of the three functions clears `out`, so one vector can gather the children of several
 * nodes. Operands come out as expression ids. Nested blocks come out as pointers into the node
 * that holds them, so a child stays valid only while that node lives.
 */
#include "tindra/hir/walk.hpp"

#include <type_traits>
#include <variant>

namespace tindra {

void expr_children(const Expr& e, std::vector<HirChild>& out) {
    // Wraps an operand id as an expression child. Blocks bypass this helper and use the `Block`
    // overload, which records the block's address instead of an id.
    const auto add = [&](ExprId id) { out.push_back(HirChild::of(id)); };
    // The generic lambda is instantiated once per expression kind. A kind that no branch matches
    // appends nothing and is treated as a leaf.
    support::visit(
        [&](const auto& x) {
            using E = std::remove_cvref_t<decltype(x)>;
            if constexpr (std::is_same_v<E, expr::Apply>) {
                for (const ExprId arg : x.args) add(arg);
            } else if constexpr (std::is_same_v<E, expr::Tuple>) {
                for (const ExprId element : x.elements) add(element);
            } else if constexpr (std::is_same_v<E, expr::Call>) {
                for (const ExprId arg : x.args) add(arg);
                // Segment operands come after the arguments. Absent output initial values are
                // skipped, so the child count of a `Call` varies with the segment.
                if (x.segment) {
                    add(x.segment->offset);
                    add(x.segment->length);
                    for (const std::optional<ExprId>& init : x.segment->output_inits) {
                        if (init) add(*init);
                    }
                }
            } else if constexpr (std::is_same_v<E, expr::Project>) {
                add(x.base);
            } else if constexpr (std::is_same_v<E, expr::ToStream> ||
                                 std::is_same_v<E, expr::Splat> || std::is_same_v<E, expr::Cast>) {
                add(x.value);
            } else if constexpr (std::is_same_v<E, expr::ReduceFirst> ||
                                 std::is_same_v<E, expr::ReduceLast> ||
                                 std::is_same_v<E, expr::FindFirst>) {
                add(x.stream);
                add(x.value);
            } else if constexpr (std::is_same_v<E, expr::ReduceAt>) {
                add(x.stream);
                add(x.index);
                add(x.value);
            } else if constexpr (std::is_same_v<E, expr::If>) {
                add(x.condition);
                // Both branches are pushed even when the condition is constant. The `else` block
                // always follows the `then` block.
                out.push_back(HirChild::of(x.then_block));
                out.push_back(HirChild::of(x.else_block));
            } else if constexpr (std::is_same_v<E, expr::Switch>) {
                add(x.scrutinee);
                // Only each arm's body becomes a child, in arm order, and the default block comes
                // last.
                for (const SwitchArm& arm : x.arms) out.push_back(HirChild::of(arm.body));
                out.push_back(HirChild::of(x.default_block));
            }
            // Var, Literal, SegmentLength, SampleRate, EmptyEvent, Param and ReadMemory hold
            // nothing.
        },
        e);
}

// Follows the same appending contract as `expr_children`. A `While` gives its condition as an
// expression and its body as a nested block.
void stmt_children(const Stmt& statement, std::vector<HirChild>& out) {
    const auto add = [&](ExprId id) { out.push_back(HirChild::of(id)); };
    support::visit(
        [&](const auto& s) {
            using S = std::remove_cvref_t<decltype(s)>;
            if constexpr (std::is_same_v<S, stmt::Let> || std::is_same_v<S, stmt::Eval> ||
                          std::is_same_v<S, stmt::Store> || std::is_same_v<S, stmt::Assign>) {
                add(s.value);
            } else if constexpr (std::is_same_v<S, stmt::EmitEvent>) {
                add(s.code);
                // An absent payload adds nothing, so `EmitEvent` yields one or two children.
                if (s.payload) add(*s.payload);
            } else if constexpr (std::is_same_v<S, stmt::While>) {
                add(s.condition);
                out.push_back(HirChild::of(s.body));
            }
            // Reset holds nothing.
        },
        statement);
}

// The statements themselves are never emitted, only what they evaluate, followed by the block's
// result ids in order.
void block_children(const Block& block, std::vector<HirChild>& out) {
    for (const Stmt& statement : block.stmts) stmt_children(statement, out);
    for (const ExprId result : block.results) out.push_back(HirChild::of(result));
}

}  // namespace tindra
