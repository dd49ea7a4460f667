// The shape check: what must hold before any rule that recurses runs. Both walks use explicit
// stacks.
#include <algorithm>
#include <utility>
#include <vector>

#include "tindra/hir/typecheck/rules.hpp"
#include "tindra/hir/walk.hpp"

namespace tindra {

using namespace typecheck_detail;
namespace c = typecheck_code;

namespace {

TypecheckError too_deep(std::string_view what) {
    return Fail(c::nesting_too_deep).name(what).number(max_nesting_depth);
}

// Whether `tree` nests no deeper than the bound: a leaf is one level, a tuple one more than its
// deepest child.
bool type_within_bound(const TypeTree& tree) {
    std::vector<std::pair<const TypeTree*, std::uint64_t>> stack{{&tree, 1}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > max_nesting_depth) return false;
        for (const TypeTree& child : node->children()) stack.emplace_back(&child, depth + 1);
    }
    return true;
}

TypecheckStatus check_types(const HirFunction& function) {
    const auto check = [](const ValueType& type) -> TypecheckStatus {
        if (!type_within_bound(type.tree)) return std::unexpected(too_deep("type"));
        return {};
    };
    for (const Variable& variable : function.variables) {
        if (TypecheckStatus checked = check(variable.ty); !checked) return checked;
    }
    for (const ValueType& output : function.outputs) {
        if (TypecheckStatus checked = check(output); !checked) return checked;
    }
    for (const Memory& memory : function.memories) {
        if (TypecheckStatus checked = check(memory.ty); !checked) return checked;
    }
    for (const Expr& e : function.exprs) {
        if (const auto* empty = e.get_if<expr::EmptyEvent>()) {
            if (TypecheckStatus checked = check(empty->ty); !checked) return checked;
        }
    }
    return {};
}

// The expressions and blocks below the body, depth first. Each expression is walked once (a
// shared one is not walked again; its height and size are kept), and the height of every node is
// one more than its highest child's, so the body's height is the deepest nesting any walk of the
// function meets; a node's size is one more than the sum of its children's, so the body's size is
// the number of nodes a walk that takes every use meets (held at one past the bound, so that no
// sum overflows). An expression met again while it is being walked contains itself.
TypecheckStatus check_expressions(const HirFunction& function) {
    enum class Mark : std::uint8_t { Unseen, Walking, Done };
    std::vector<Mark> marks(function.exprs.size(), Mark::Unseen);
    std::vector<std::uint64_t> heights(function.exprs.size(), 0);
    std::vector<std::uint64_t> sizes(function.exprs.size(), 0);
    const auto add_size = [](std::uint64_t& total, std::uint64_t size) {
        total = std::min(total + size, max_expanded_size + 1);
    };

    struct Frame {
        const Block* block;  // null for an expression
        ExprId expr;
        std::vector<HirChild> children;
        std::size_t next = 0;
        std::uint64_t highest_child = 0;
        std::uint64_t size = 1;
    };
    std::vector<Frame> stack;
    const auto enter_block = [&](const Block& block) {
        Frame frame{&block, ExprId{}, {}, 0, 0, 1};
        block_children(block, frame.children);
        stack.push_back(std::move(frame));
    };
    enter_block(function.body);
    while (!stack.empty()) {
        if (stack.size() > max_nesting_depth) return std::unexpected(too_deep("expressions"));
        Frame& top = stack.back();
        if (top.next < top.children.size()) {
            const HirChild child = top.children[top.next++];
            if (child.block != nullptr) {
                enter_block(*child.block);
                continue;
            }
            const ExprId id = child.expr;
            if (id.value >= function.exprs.size()) continue;  // type checking reports it
            switch (marks[id.value]) {
                case Mark::Walking: return Fail(c::expr_cycle).number(id);
                case Mark::Done:
                    top.highest_child = std::max(top.highest_child, heights[id.value]);
                    add_size(top.size, sizes[id.value]);
                    continue;
                case Mark::Unseen: break;
            }
            marks[id.value] = Mark::Walking;
            Frame frame{nullptr, id, {}, 0, 0, 1};
            expr_children(function.exprs[id.value], frame.children);
            stack.push_back(std::move(frame));
            continue;
        }
        const std::uint64_t height = top.highest_child + 1;
        const std::uint64_t size = top.size;
        const bool is_expr = top.block == nullptr;
        const ExprId id = top.expr;
        stack.pop_back();
        if (is_expr) {
            marks[id.value] = Mark::Done;
            heights[id.value] = height;
            sizes[id.value] = size;
        }
        if (height > max_nesting_depth) return std::unexpected(too_deep("expressions"));
        if (size > max_expanded_size) {
            return Fail(c::expanded_too_large).number(max_expanded_size);
        }
        if (!stack.empty()) {
            stack.back().highest_child = std::max(stack.back().highest_child, height);
            add_size(stack.back().size, size);
        }
    }
    return {};
}

}  // namespace

TypecheckStatus check_function_shape(const HirFunction& function) {
    if (TypecheckStatus checked = check_types(function); !checked) return checked;
    return check_expressions(function);
}

}  // namespace tindra
