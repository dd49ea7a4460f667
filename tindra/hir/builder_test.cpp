/*
 * Checks the builder's numbering, where its statements go, the memories it makes, that borrowed
 * and owned names give equal parts, and what `finish` keeps. It then checks the module's
 * declared-versus-defined rule and the label list's inline-then-spilled storage. The helpers read
 * statements back as `Let` and expressions as `Var`, the only kinds the builder's operations
 * append.
 */
#include "tindra/hir/builder.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/hir/testing/hir_types.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using enum PrimitiveType;

// `at` throws past the end; a statement of another kind is recorded as a failure.
const stmt::Let& let_at(const std::vector<Stmt>& stmts, std::size_t index) {
    const stmt::Let* let = stmts.at(index).get_if<stmt::Let>();
    EXPECT_NE(let, nullptr) << "statement " << index << " is not a Let";
    return *let;
}

// Reads the expression by its raw index into the builder's arena.
VarId var_of(const FunctionBuilder& b, ExprId id) {
    const expr::Var* var = b.exprs.at(id.value).get_if<expr::Var>();
    EXPECT_NE(var, nullptr) << "expression " << id.value << " is not a Var";
    return var->var;
}

// The raw integers of a list of ids: the numbering is what the cases below check.
template <typename Id>
std::vector<std::uint32_t> raw(const std::vector<Id>& ids) {
    std::vector<std::uint32_t> out;
    for (const Id id : ids) out.push_back(id.value);
    return out;
}

// One table row: `build` runs on a fresh builder, then `ids`, `inputs` and `lets` are compared
// with what it left behind.
struct IdCase {
    std::string name;
    std::function<std::vector<ExprId>(FunctionBuilder&)> build;
    std::vector<std::uint32_t> ids;                // what the operations return, in order
    std::vector<std::uint32_t> inputs;             // the builder's input list afterwards
    std::vector<std::vector<std::uint32_t>> lets;  // the variables of each body `Let`
};

TEST(FunctionBuilder, AssignsIdsInOrder) {
    const std::vector<IdCase> cases = {
        {"two inputs",
         [](FunctionBuilder& b) {
             return std::vector{b.add_input(uniform(F32), "body_dist"),
                                b.add_input(uniform(I64), "trigger_key")};
         },
         {0, 1},
         {0, 1},
         {}},
        {"a variable after an input",
         [](FunctionBuilder& b) {
             // The input takes variable 0 and expression 0. The bound `y` takes variable 1 and
             // `Var` 1, and one `Let` binds {1}.
             const ExprId in = b.add_input(uniform(F32), "x");
             return std::vector{in, b.bind_variable(uniform(F32), in, "y")};
         },
         {0, 1},
         {0},
         {{1}}},
        {"three tuple entries after an input",
         [](FunctionBuilder& b) {
             // Input 0, then a, b and c take variables and `Var`s 1, 2, 3 in entry order. All
             // three share one `Let` of {1, 2, 3}.
             const ExprId in = b.add_input(uniform(F32), "x");
             std::vector<ExprId> ids = {in};
             for (ExprId id :
                  b.bind_tuple({{uniform(F32), "a"}, {uniform(I32), "b"}, {stream(F32), "c"}}, in))
                 ids.push_back(id);
             return ids;
         },
         {0, 1, 2, 3},
         {0},
         {{1, 2, 3}}},
        {"no tuple entries",
         [](FunctionBuilder& b) {
             // No entries still append a `Let`, whose variable list is empty, so `lets` is {{}}
             // and only id 0 comes back.
             const ExprId in = b.add_input(uniform(F32), "x");
             std::vector<ExprId> ids = {in};
             for (ExprId id : b.bind_tuple({}, in)) ids.push_back(id);
             return ids;
         },
         {0},
         {0},
         {{}}},
        {"an array stops at its first absent entry",
         [](FunctionBuilder& b) {
             // The absent second entry ends the scan, so "c" is never bound: one new variable, id
             // 1.
             const ExprId in = b.add_input(uniform(F32), "x");
             std::vector<ExprId> ids = {in};
             for (ExprId id : b.bind_tuple_array({TupleEntryView{uniform(F32), "a"}, std::nullopt,
                                                  TupleEntryView{uniform(I32), "c"}, std::nullopt},
                                                 in))
                 ids.push_back(id);
             return ids;
         },
         {0, 1},
         {0},
         {{1}}},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh builder per case, so every case numbers from zero.
        FunctionBuilder b;
        EXPECT_EQ(raw(c.build(b)), c.ids);
        EXPECT_EQ(raw(b.inputs), c.inputs);
        // `ASSERT` stops the case before `let_at` could index past the statements.
        ASSERT_EQ(b.stmts.size(), c.lets.size());
        for (std::size_t i = 0; i < c.lets.size(); ++i)
            EXPECT_EQ(raw(let_at(b.stmts, i).vars), c.lets[i]);
        // Every returned id reads its own new variable, of the same number, and every variable is
        // immutable.
        for (std::uint32_t id : c.ids) EXPECT_EQ(var_of(b, ExprId{id}).value, id);
        for (const Variable& v : b.variables) EXPECT_FALSE(v.is_mutable);
        // Each operation here makes exactly one variable per returned id, so the counts match.
        EXPECT_EQ(b.variables.size(), c.ids.size());
    }
}

TEST(FunctionBuilder, BindsIntoNestedStatementLists) {
    FunctionBuilder b;
    // The input takes variable 0 and `Var` 0.
    const ExprId in = b.add_input(uniform(I32), "x");
    std::vector<Stmt> nested;
    // "one" gets variable 1 and `Var` 1; its `Let` goes into `nested`, not the body.
    const ExprId one = b.bind_variable_in(nested, uniform(I32), "one", in);
    const std::vector<ExprId> two = b.bind_tuple_in(nested, {{uniform(I32), "two"}}, one);
    // Both `_in` operations left the body untouched.
    EXPECT_TRUE(b.stmts.empty());
    ASSERT_EQ(nested.size(), 2u);
    EXPECT_EQ(let_at(nested, 0).value, in);
    EXPECT_EQ(let_at(nested, 1).value, one);
    // "two" is the third variable, so its `Var` is 2.
    EXPECT_EQ(two, std::vector<ExprId>{ExprId{2}});
}

TEST(FunctionBuilder, MakesMemoriesWithOneInitialVector) {
    FunctionBuilder b;
    // Memory ids count from zero independently of variables and expressions.
    EXPECT_EQ(b.new_i32_memory(-1, "count"), MemoryId{0});
    EXPECT_EQ(b.new_bool_memory("done"), MemoryId{1});
    ASSERT_EQ(b.memories.size(), 2u);

    const Memory& count = b.memories[0];
    EXPECT_EQ(count.ty, uniform(I32));
    EXPECT_EQ(count.name, "count");
    ASSERT_EQ(count.initial.size(), 1u);
    // -1 survives as the single initial element.
    EXPECT_TRUE(element_vec_eq(count.initial[0], ElementVec::from_values<std::int32_t>({-1})));

    const Memory& done = b.memories[1];
    EXPECT_EQ(done.ty, uniform(Bool));
    ASSERT_EQ(done.initial.size(), 1u);
    EXPECT_TRUE(element_vec_eq(done.initial[0], ElementVec::from_values({false})));
}

// Compares the parts that the builder's operations make.
void expect_same_parts(const FunctionBuilder& a, const FunctionBuilder& b) {
    ASSERT_EQ(a.variables.size(), b.variables.size());
    for (std::size_t i = 0; i < a.variables.size(); ++i) {
        EXPECT_EQ(a.variables[i].name, b.variables[i].name);
        EXPECT_EQ(a.variables[i].ty, b.variables[i].ty);
        EXPECT_EQ(a.variables[i].is_mutable, b.variables[i].is_mutable);
        EXPECT_EQ(a.variables[i].annotation, b.variables[i].annotation);
    }
    EXPECT_EQ(a.inputs, b.inputs);
    ASSERT_EQ(a.exprs.size(), b.exprs.size());
    for (std::size_t i = 0; i < a.exprs.size(); ++i) {
        const auto id = static_cast<ExprId>(i);
        // Calls `var_of` on every expression: both builders must hold only `Var`s, the builder's
        // only expression kind.
        EXPECT_EQ(var_of(a, id), var_of(b, id));
    }
    ASSERT_EQ(a.stmts.size(), b.stmts.size());
    for (std::size_t i = 0; i < a.stmts.size(); ++i) {
        // Likewise every statement must be a `Let`.
        EXPECT_EQ(let_at(a.stmts, i).value, let_at(b.stmts, i).value);
        EXPECT_EQ(let_at(a.stmts, i).vars, let_at(b.stmts, i).vars);
    }
    ASSERT_EQ(a.memories.size(), b.memories.size());
    for (std::size_t i = 0; i < a.memories.size(); ++i) {
        EXPECT_EQ(a.memories[i].name, b.memories[i].name);
        EXPECT_EQ(a.memories[i].ty, b.memories[i].ty);
        // Each memory made by the builder carries one initial vector.
        ASSERT_EQ(a.memories[i].initial.size(), 1u);
        EXPECT_TRUE(element_vec_eq(a.memories[i].initial[0], b.memories[i].initial[0]));
    }
}

TEST(FunctionBuilder, BorrowedAndOwnedNamesBuildTheSameFunction) {
    FunctionBuilder borrowed;
    {
        const ExprId in = borrowed.add_input(uniform(F32), "tempo");
        const ExprId y = borrowed.bind_variable(uniform(F32), in, "y");
        std::vector<Stmt> nested;
        borrowed.bind_variable_in(nested, uniform(F32), "z", y);
        borrowed.new_bool_memory("flag");
        borrowed.new_i32_memory(7, "count");
    }
    FunctionBuilder owned;
    {
        const ExprId in = owned.add_input(uniform(F32), "tempo");
        const ExprId y = owned.bind_variable_owned(uniform(F32), in, std::string("y"));
        std::vector<Stmt> nested;
        owned.bind_variable_in_owned(nested, uniform(F32), std::string("z"), y);
        owned.new_bool_memory_owned(std::string("flag"));
        owned.new_i32_memory_owned(7, std::string("count"));
    }
    expect_same_parts(borrowed, owned);
}

TEST(FunctionBuilder, FinishKeepsTheListsAndAddsOutputsResultsAndName) {
    FunctionBuilder b;
    const ExprId in = b.add_input(uniform(F32), "x");
    const ExprId y = b.bind_variable(uniform(F32), in, "y");
    // x and y make 2 variables and 2 `Var`s, and y's `Let` is the body's one statement.
    HirFunction f = std::move(b).finish({uniform(F32)}, {y}, "f");
    EXPECT_EQ(f.inputs, std::vector<VarId>{VarId{0}});
    EXPECT_EQ(f.variables.size(), 2u);
    EXPECT_EQ(f.exprs.size(), 2u);
    EXPECT_EQ(f.body.stmts.size(), 1u);
    EXPECT_EQ(f.body.results, std::vector<ExprId>{y});
    EXPECT_EQ(f.outputs.size(), 1u);
    EXPECT_EQ(f.name, "f");
}

TEST(HirModule, EveryDeclaredFunctionMustBeDefined) {
    HirModule module;
    const FunctionId first{1};
    const FunctionId second{2};
    module.declare_function(first);
    module.declare_function(second);
    FunctionBuilder b;
    // `second` stays declared but undefined, so the check stops with its message.
    module.define_function(first, std::move(b).finish({uniform(Unit)}, {}, std::nullopt));
    EXPECT_FATAL(check_all_functions_defined(module), "All declared functions must be defined");

    FunctionBuilder c;
    module.define_function(second, std::move(c).finish({uniform(Unit)}, {}, std::nullopt));
    // Once both are defined the check runs through without a fatal message.
    EXPECT_EQ(support::testing::fatal_message_of([&] { check_all_functions_defined(module); }),
              std::nullopt);
}

TEST(LabelList, HoldsEightEntriesInlineAndSpillsBeyond) {
    LabelList labels;
    std::vector<Label> expected;
    for (std::uint32_t i = 0; i < 9; ++i) {
        // `kind` alternates 0 and 1; `number` is i*3.
        const Label label{.kind = i % 2, .id = support::Uuid::from_u64s(i, ~i), .number = i * 3};
        labels.push_back(label);
        expected.push_back(label);
        // After push i the list holds i+1 labels: inline up to 8, spilled at the ninth.
        EXPECT_EQ(labels.is_inline(), i < 8) << i;
        EXPECT_TRUE(std::ranges::equal(labels.entries(), expected)) << i;
    }
    const LabelList copy = labels;
    EXPECT_EQ(copy, labels);
    // The ninth label has i = 8, so its number is 8*3 = 24.
    EXPECT_EQ(copy[8].number, 24u);
    // A one-entry list differs from the nine-entry one.
    EXPECT_NE(copy, LabelList({expected[0]}));
}

}  // namespace
}  // namespace tindra
