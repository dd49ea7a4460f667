// The high-level form: a module of functions, each a list of typed variables, an arena of
// expressions addressed by `ExprId`, persistent memories and a body block of statements. It is
// plain data: the build fills it (through `FunctionBuilder` and by appending records directly),
// type checking proves it well-formed, and lowering consumes it. Nothing here checks anything;
// every broken rule is reported by type checking.
//
// Expressions and statements are closed sets whose kinds are numbered in tag order (`ExprKind`,
// `StmtKind`); the case records live in the namespaces `expr` and `stmt`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/hash.hpp"
#include "support/tagged_variant.hpp"
#include "support/typed_id.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/label_list.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/data_type/value_type.hpp"
#include "tindra/operator/function_id.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Indices without generations, each its own type: `ExprId` into the function's `exprs`,
// `VarId` into its `variables`, `MemoryId` into its `memories`. The module keys its functions by
// `FunctionId` (tindra/operator/function_id.hpp).
using ExprId = support::TypedId<struct ExprIdTag, std::uint32_t>;
using VarId = support::TypedId<struct VarIdTag, std::uint32_t>;
using MemoryId = support::TypedId<struct MemoryIdTag, std::uint32_t>;
using ParamKey = std::uint64_t;  // key into the module's parameter table

struct Stmt;

// A block's statements. A `While` holds its body, so loops nest inside the statements
// themselves; the destructor takes nested bodies apart one level at a time, so that no depth of
// nesting makes it recurse.
class StmtList : public std::vector<Stmt> {
public:
    using std::vector<Stmt>::vector;
    // Defined where `Stmt` is complete: a body here would need it.
    StmtList() = default;
    StmtList(std::vector<Stmt> stmts);
    StmtList(const StmtList&);
    StmtList(StmtList&&) noexcept;
    StmtList& operator=(const StmtList&);
    StmtList& operator=(StmtList&&) noexcept;
    ~StmtList();
};

struct Block {
    StmtList stmts;
    // The block's values in order; none means one Uniform Primitive(Unit) value.
    std::vector<ExprId> results;
};

// A call that runs the callee over part of the block.
struct CallSegment {
    ExprId offset;  // Uniform Primitive(I32)
    ExprId length;  // Uniform Primitive(I32)
    // Per callee output wire, the value it holds where the segment does not write it.
    std::vector<std::optional<ExprId>> output_inits;
};

struct SwitchArm {
    ScalarValue pattern;  // type checking admits only I32 patterns
    Block body;
};

namespace expr {

struct Var {
    VarId var;
};
// One element: a scalar; n elements: an n-lane vector.
struct Literal {
    ElementVec value;
};
// The frame count of the current segment.
struct SegmentLength {};
// The engine rate.
struct SampleRate {};
// An Event-timed value without events.
struct EmptyEvent {
    ValueType ty;
};
struct Param {
    ParamKey key = 0;
};
struct Apply {
    std::vector<ExprId> args;
    Operator op;
    std::uint64_t state_key = 0;
};
struct Call {
    FunctionId callee;
    std::vector<ExprId> args;
    std::optional<CallSegment> segment;
    LabelList site;
    std::uint64_t state_key = 0;
};
struct Tuple {
    std::vector<ExprId> elements;
};
struct Project {
    std::uint64_t index = 0;
    ExprId base;
};
// A Uniform atom as a Stream of the same atom.
struct ToStream {
    ExprId value;
};
// A scalar as a vector of `lanes` lanes.
struct Splat {
    ExprId value;
    std::uint16_t lanes = 0;
};
struct ReduceFirst {
    ExprId stream;
    ExprId value;
};
struct ReduceLast {
    ExprId stream;
    ExprId value;
};
struct ReduceAt {
    ExprId stream;
    ExprId index;
    ExprId value;
};
struct FindFirst {
    ExprId stream;
    ExprId value;
};
struct Cast {
    AtomType to = AtomType::primitive(PrimitiveType::Unit);
    ExprId value;
};
struct ReadMemory {
    MemoryId memory;
};
struct If {
    ExprId condition;
    Block then_block;
    Block else_block;
};
struct Switch {
    ExprId scrutinee;
    std::vector<SwitchArm> arms;
    Block default_block;
};

}  // namespace expr

enum class ExprKind : std::uint8_t {
    Var = 0,
    Literal = 1,
    SegmentLength = 2,
    SampleRate = 3,
    EmptyEvent = 4,
    Param = 5,
    Apply = 6,
    Call = 7,
    Tuple = 8,
    Project = 9,
    ToStream = 10,
    Splat = 11,
    ReduceFirst = 12,
    ReduceLast = 13,
    ReduceAt = 14,
    FindFirst = 15,
    Cast = 16,
    ReadMemory = 17,
    If = 18,
    Switch = 19,
};

// A build holds every expression of every clip until it lowers them: a call and the branches
// (each holding blocks) are rare and held out of line, so that every expression takes the room
// of an `Apply`.
struct Expr
    : support::TaggedVariant<ExprKind, expr::Var, expr::Literal, expr::SegmentLength,
                             expr::SampleRate, expr::EmptyEvent, expr::Param, expr::Apply,
                             support::Boxed<expr::Call>, expr::Tuple, expr::Project, expr::ToStream,
                             expr::Splat, expr::ReduceFirst, expr::ReduceLast, expr::ReduceAt,
                             expr::FindFirst, expr::Cast, expr::ReadMemory,
                             support::Boxed<expr::If>, support::Boxed<expr::Switch>> {
    using TaggedVariant::TaggedVariant;
};

namespace stmt {

// Binds the values of `value` to `vars`, one variable per value.
struct Let {
    ExprId value;
    std::vector<VarId> vars;
};
// Evaluated for its effects; yields one Uniform Primitive(Unit) value.
struct Eval {
    ExprId value;
};
struct Store {
    MemoryId memory;
    ExprId value;
};
struct EmitEvent {
    ExprId code;  // Uniform Primitive(I32)
    std::optional<ExprId> payload;
    LabelList labels;
};
// Resets the call state of the calls whose state key is `target`.
struct Reset {
    std::uint64_t target = 0;
};
struct Assign {
    VarId var;
    ExprId value;
};
struct While {
    ExprId condition;  // Uniform Primitive(Bool)
    Block body;        // without results
};

}  // namespace stmt

enum class StmtKind : std::uint8_t {
    Let = 0,
    Eval = 1,
    Store = 2,
    EmitEvent = 3,
    Reset = 4,
    Assign = 5,
    While = 6,
};

// A loop, holding a block, is rare and held out of line as an event emission is.
struct Stmt : support::TaggedVariant<StmtKind, stmt::Let, stmt::Eval, stmt::Store,
                                     support::Boxed<stmt::EmitEvent>, stmt::Reset, stmt::Assign,
                                     support::Boxed<stmt::While>> {
    using TaggedVariant::TaggedVariant;
};

// What lowering copies unchanged onto every mid-level value that carries a variable. The build
// leaves it empty in every builder operation.
struct VariableAnnotation {
    std::string text;
    friend bool operator==(const VariableAnnotation&, const VariableAnnotation&) = default;
};

struct Variable {
    std::optional<std::string> name;
    ValueType ty;
    std::optional<VariableAnnotation> annotation;
    // Only a mutable variable may be the target of an `Assign`.
    bool is_mutable = false;
};

// A value that persists from block to block for one pipeline instance.
struct Memory {
    // One vector per leaf of `ty`, holding the initial value of every channel of that leaf.
    std::vector<ElementVec> initial;
    std::optional<std::string> name;
    ValueType ty;  // Uniform
};

struct HirFunction {
    std::vector<Variable> variables;
    std::vector<VarId> inputs;       // the parameters in call order
    std::vector<ValueType> outputs;  // the result types in order
    std::vector<Memory> memories;
    std::vector<Expr> exprs;
    Block body;
    std::optional<std::string> name;
};

// A module under assembly: a function is declared first (so that calls to it can be built before
// its body exists) and defined later.
struct HirModule {
    support::HashMap<FunctionId, HirFunction> functions;
    std::map<ParamKey, ScalarValue> params;
    // The declared functions, defined or not.
    support::HashSet<FunctionId> declared;

    void declare_function(FunctionId id) { declared.insert(id); }
    // Declares `id` too, when it was not.
    void define_function(FunctionId id, HirFunction function);
};

// Stops with "All declared functions must be defined" unless every declared function has a
// definition; the module's consumer calls it before it reads any function.
void check_all_functions_defined(const HirModule& module);

}  // namespace tindra
