// The binding check: every variable read is bound on every path that reaches the read. Inputs
// are bound from the start; a `Let` binds its variables and an `Assign` its variable, both after
// their value; a binding made inside a nested block (a branch, an arm, a loop body) ends with the
// block, since a later read could be reached without passing it. This is the scoping the
// lowering gives variables (tindra/lower), which could read nothing else.
//
// One walk in evaluation order over a stack of work, so no nesting makes it recurse.
#include <vector>

#include "tindra/hir/typecheck/rules.hpp"
#include "tindra/hir/walk.hpp"

namespace tindra {

using namespace typecheck_detail;
namespace c = typecheck_code;

namespace {

struct Work {
    enum class Kind : std::uint8_t { Expr, Block, CloseScope, Bind, BindOne };
    Kind kind = Kind::CloseScope;
    ExprId expr;
    const Block* block = nullptr;
    const std::vector<VarId>* vars = nullptr;
    VarId var;

    static Work visit(ExprId id) {
        Work work;
        work.kind = Kind::Expr;
        work.expr = id;
        return work;
    }
    static Work visit(const Block& block) {
        Work work;
        work.kind = Kind::Block;
        work.block = &block;
        return work;
    }
    static Work close_scope() { return Work{}; }
    static Work bind(const std::vector<VarId>& vars) {
        Work work;
        work.kind = Kind::Bind;
        work.vars = &vars;
        return work;
    }
    static Work bind(VarId var) {
        Work work;
        work.kind = Kind::BindOne;
        work.var = var;
        return work;
    }
};

class BindingCheck {
public:
    explicit BindingCheck(const HirFunction& function)
        : function_(function), bound_(function.variables.size(), false) {
        for (const VarId input : function.inputs) bind(input);
        // The inputs stay bound: nothing closes the outermost scope.
        log_.clear();
    }

    TypecheckStatus run() {
        push_block(function_.body);
        while (!work_.empty()) {
            const Work item = work_.back();
            work_.pop_back();
            switch (item.kind) {
                case Work::Kind::Expr:
                    if (TypecheckStatus read = visit_expr(item.expr); !read) return read;
                    break;
                case Work::Kind::Block: push_block_contents(*item.block); break;
                case Work::Kind::CloseScope:
                    close_scope();
                    break;
                case Work::Kind::Bind:
                    for (const VarId var : *item.vars) bind(var);
                    break;
                case Work::Kind::BindOne: bind(item.var); break;
            }
        }
        return {};
    }

private:
    void bind(VarId var) {
        if (var.value >= bound_.size() || bound_[var.value]) return;
        bound_[var.value] = true;
        log_.push_back(var);
    }

    void close_scope() {
        const std::size_t mark = scopes_.back();
        scopes_.pop_back();
        while (log_.size() > mark) {
            bound_[log_.back().value] = false;
            log_.pop_back();
        }
    }

    // The work is a stack: what runs first is pushed last.
    void push_expr(ExprId id) { work_.push_back(Work::visit(id)); }
    void push_block(const Block& block) { work_.push_back(Work::visit(block)); }

    // A nested block opens a scope that closes after its results.
    void push_block_contents(const Block& block) {
        scopes_.push_back(log_.size());
        work_.push_back(Work::close_scope());
        for (auto result = block.results.rbegin(); result != block.results.rend(); ++result) {
            push_expr(*result);
        }
        for (auto statement = block.stmts.rbegin(); statement != block.stmts.rend();
             ++statement) {
            push_stmt(*statement);
        }
    }

    void push_stmt(const Stmt& statement) {
        if (const auto* let = statement.get_if<stmt::Let>()) {
            work_.push_back(Work::bind(let->vars));
            push_expr(let->value);
        } else if (const auto* assign = statement.get_if<stmt::Assign>()) {
            work_.push_back(Work::bind(assign->var));
            push_expr(assign->value);
        } else {
            // The other statements bind nothing: their expressions and a loop's body in order.
            children_.clear();
            stmt_children(statement, children_);
            push_children(children_);
        }
    }

    void push_children(const std::vector<HirChild>& children) {
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            if (child->block != nullptr) {
                push_block(*child->block);
            } else {
                push_expr(child->expr);
            }
        }
    }

    TypecheckStatus visit_expr(ExprId id) {
        if (id.value >= function_.exprs.size()) return {};
        const Expr& e = function_.exprs[id.value];
        if (const auto* read = e.get_if<expr::Var>()) {
            if (read->var.value < bound_.size() && !bound_[read->var.value])
                return Fail(c::variable_unbound).number(read->var);
            return {};
        }
        children_.clear();
        expr_children(e, children_);
        push_children(children_);
        return {};
    }

    const HirFunction& function_;
    std::vector<bool> bound_;
    std::vector<VarId> log_;          // the variables bound in the open scopes, in order
    std::vector<std::size_t> scopes_;  // per open scope, the length of `log_` when it opened
    std::vector<Work> work_;
    std::vector<HirChild> children_;
};

}  // namespace

TypecheckStatus check_bindings(const HirFunction& function) {
    return BindingCheck(function).run();
}

}  // namespace tindra
