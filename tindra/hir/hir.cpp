/*
 * Defines the out-of-line members of the statement list and the module. The copy and move members
 * of `StmtList` are defaulted here, where `Stmt` is complete. Its destructor empties nested
 * `While` bodies into a work list, so nesting depth never deepens the recursion. Defining a
 * function also declares it.
 */
#include "tindra/hir/hir.hpp"

#include "support/fatal.hpp"

namespace tindra {

StmtList::StmtList(std::vector<Stmt> stmts) : std::vector<Stmt>(std::move(stmts)) {}
StmtList::StmtList(const StmtList&) = default;
StmtList::StmtList(StmtList&&) noexcept = default;
StmtList& StmtList::operator=(const StmtList&) = default;
StmtList& StmtList::operator=(StmtList&&) noexcept = default;

StmtList::~StmtList() {
    // Every `While` body met is emptied into `pending` before its statement goes, so each
    // statement is destroyed with nothing nested left inside it.
    std::vector<Stmt> pending;
    const auto take_body = [&](Stmt& statement) {
        stmt::While* loop = statement.get_if<stmt::While>();
        if (loop == nullptr || loop->body.stmts.empty()) return;
        StmtList& body = loop->body.stmts;
        pending.insert(pending.end(), std::make_move_iterator(body.begin()),
                       std::make_move_iterator(body.end()));
        body.clear();
    };
    for (Stmt& statement : *this) take_body(statement);
    while (!pending.empty()) {
        // The statement popped here is destroyed at the end of the iteration, after its own body
        // was moved out into `pending`.
        Stmt statement = std::move(pending.back());
        pending.pop_back();
        take_body(statement);
    }
}

void HirModule::define_function(FunctionId id, HirFunction function) {
    declared.insert(id);
    // Defining an id again replaces the earlier definition.
    functions.insert_or_assign(id, std::move(function));
}

void check_all_functions_defined(const HirModule& module) {
    for (FunctionId id : module.declared) {
        if (!module.functions.contains(id))
            support::fatal("All declared functions must be defined");
    }
}

}  // namespace tindra
