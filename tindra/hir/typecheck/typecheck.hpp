// Type checking of high-level functions: proves a `HirFunction` well-formed before it is lowered,
// or returns the first broken rule as a `TypecheckError`. It is driven by expected types: a
// consumer states the list of types it needs and the expression proves it yields exactly those.
// Every accepted expression's list of types is recorded in the context's `expr_types`, which the
// lowering reads instead of inferring types again.
//
// Operand positions (operator and call arguments, segment operands, reduction operands, …) admit
// only simple expressions: `Var`, `Literal`, `SegmentLength`, `SampleRate`, `EmptyEvent`, `Param`
// and `Project`. Anything else must be bound to a variable first.
//
// Errors propagate unchanged, without wrapping; nothing is retried or collected. Lists whose
// length the document decides (statements, arguments, arms, elements) are walked in loops; only
// nested expressions and blocks recurse, to the depth that `check_function_shape` bounds.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "support/debug.hpp"
#include "support/hash.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/data_type/value_type.hpp"
#include "tindra/hir/hir.hpp"

namespace tindra {

// The error codes; each names the rule it breaks. The payload facts of each are listed beside it,
// in the order they go into the error's lists.
namespace typecheck_code {
inline constexpr std::uint16_t unknown_variable = 0;       // numbers: VarId
inline constexpr std::uint16_t unknown_memory = 1;         // numbers: MemoryId
inline constexpr std::uint16_t unknown_function = 2;       // numbers: FunctionId
inline constexpr std::uint16_t unknown_expr = 3;           // numbers: ExprId
inline constexpr std::uint16_t kind_not_admitted = 4;      // numbers: ExprId
inline constexpr std::uint16_t let_arity = 5;              // —
inline constexpr std::uint16_t block_arity = 6;            // numbers: expected, found
inline constexpr std::uint16_t if_branch_arity = 7;        // numbers: then, else
inline constexpr std::uint16_t if_arity = 8;               // numbers: branches, expected
inline constexpr std::uint16_t switch_arm_arity = 9;       // numbers: arm, its count, expected
inline constexpr std::uint16_t switch_default_arity = 10;  // numbers: default count, expected
inline constexpr std::uint16_t single_value = 11;          // numbers: 1, expected count
inline constexpr std::uint16_t apply_argument_count = 12;  // numbers: inputs, arguments
inline constexpr std::uint16_t apply_argument_type = 13;  // types: expected, actual; numbers: index
inline constexpr std::uint16_t apply_output_count = 14;   // numbers: expected, outputs
inline constexpr std::uint16_t apply_output_type = 15;    // numbers: index; types: expected, port
inline constexpr std::uint16_t call_argument_count = 16;  // numbers: parameters, arguments
inline constexpr std::uint16_t call_argument_type = 17;   // types: expected, actual; numbers: index
inline constexpr std::uint16_t call_output_count = 18;    // numbers: outputs, expected
inline constexpr std::uint16_t call_output_type = 19;     // numbers: index; types: expected, output
inline constexpr std::uint16_t segment_operand = 20;      // name; types: actual
inline constexpr std::uint16_t segment_init_count = 21;   // numbers: inits, expected wires
inline constexpr std::uint16_t segment_init_type = 22;    // types: expected, actual; numbers: wire
inline constexpr std::uint16_t segment_init_on_tuple = 23;   // types: the output type
inline constexpr std::uint16_t to_stream_timing = 24;        // types: expected
inline constexpr std::uint16_t to_stream_operand = 25;       // types: expected, actual
inline constexpr std::uint16_t splat_timing = 26;            // types: expected
inline constexpr std::uint16_t splat_lanes = 27;             // numbers: lanes
inline constexpr std::uint16_t splat_target = 28;            // numbers: lanes; atoms: expected
inline constexpr std::uint16_t splat_operand = 29;           // types: expected, actual
inline constexpr std::uint16_t reduce_timing = 30;           // types: expected
inline constexpr std::uint16_t reduce_stream = 31;           // types: expected, actual
inline constexpr std::uint16_t reduce_value = 32;            // types: expected, actual
inline constexpr std::uint16_t reduce_at_timing = 33;        // types: expected
inline constexpr std::uint16_t reduce_at_stream = 34;        // types: expected, actual
inline constexpr std::uint16_t reduce_at_index = 35;         // types: expected, actual
inline constexpr std::uint16_t reduce_at_value = 36;         // types: expected, actual
inline constexpr std::uint16_t find_first_timing = 37;       // types: expected
inline constexpr std::uint16_t find_first_element = 38;      // atoms: expected
inline constexpr std::uint16_t find_first_stream = 39;       // types: expected, actual
inline constexpr std::uint16_t find_first_value = 40;        // types: expected, actual
inline constexpr std::uint16_t cast_to_itself = 41;          // atoms: the atom
inline constexpr std::uint16_t cast_unit = 42;               // atoms: source, target
inline constexpr std::uint16_t cast_lanes = 43;              // numbers: source lanes, target lanes
inline constexpr std::uint16_t cast_to_bool = 44;            // atoms: source, target
inline constexpr std::uint16_t cast_target = 45;             // atoms: expected, target
inline constexpr std::uint16_t cast_operand = 46;            // types: expected, actual
inline constexpr std::uint16_t literal_element = 47;         // atoms: expected; elements: literal's
inline constexpr std::uint16_t literal_length = 48;          // numbers: expected, literal's
inline constexpr std::uint16_t literal_too_long = 49;        // numbers: length
inline constexpr std::uint16_t segment_length_atom = 50;     // name; atoms: expected
inline constexpr std::uint16_t sample_rate_atom = 51;        // name; atoms: expected
inline constexpr std::uint16_t uniform_only_as_stream = 52;  // name; types: expected
inline constexpr std::uint16_t uniform_only_as_event = 53;   // name; types: expected
inline constexpr std::uint16_t dense_only_as_event = 54;     // name; types: expected
inline constexpr std::uint16_t payload_not_uniform = 55;     // types: the payload's
inline constexpr std::uint16_t not_event_timed = 56;         // types: the type
inline constexpr std::uint16_t empty_event_type = 57;        // types: expected, its own
inline constexpr std::uint16_t unknown_param = 58;           // numbers: key
inline constexpr std::uint16_t param_atom = 59;              // elements: param's; atoms: expected
inline constexpr std::uint16_t var_type = 60;                // numbers: VarId; types: expected, its
inline constexpr std::uint16_t read_memory_type = 61;        // types: expected, memory's
inline constexpr std::uint16_t store_value = 62;             // types: expected, actual
inline constexpr std::uint16_t emit_code = 63;               // types: actual
inline constexpr std::uint16_t if_condition = 64;            // types: actual
inline constexpr std::uint16_t switch_scrutinee = 65;        // types: actual
inline constexpr std::uint16_t switch_pattern_type = 66;     // elements: the pattern's
inline constexpr std::uint16_t switch_pattern_repeated = 67;   // scalar: the pattern
inline constexpr std::uint16_t empty_block_not_unit = 68;      // types: expected
inline constexpr std::uint16_t assign_immutable = 70;          // numbers: VarId
inline constexpr std::uint16_t while_body_results = 71;        // numbers: result count
inline constexpr std::uint16_t tuple_for_leaf = 72;            // types: expected
inline constexpr std::uint16_t atom_for_tuple = 73;            // types: expected
inline constexpr std::uint16_t tuple_arity = 74;               // numbers: expected, elements
inline constexpr std::uint16_t project_leaf = 75;              // numbers: index; types: the leaf's
inline constexpr std::uint16_t project_index = 76;             // numbers: index, arity
inline constexpr std::uint16_t project_field_type = 77;        // types: expected, field
inline constexpr std::uint16_t project_structured_event = 78;  // —
inline constexpr std::uint16_t tuple_for_event = 79;           // types: expected
inline constexpr std::uint16_t memory_not_uniform = 80;        // types: memory's
inline constexpr std::uint16_t nested_event_tuple = 81;        // —
inline constexpr std::uint16_t zero_lane_atom_event = 82;      // atoms: the atom
inline constexpr std::uint16_t zero_lane_event_field = 83;     // atoms: the atom; numbers: field
inline constexpr std::uint16_t tuple_for_atom = 84;            // numbers: VarId (a chain's root)
inline constexpr std::uint16_t tuple_among_values = 85;        // name: the construct
inline constexpr std::uint16_t operator_refused = 86;          // numbers: the operator's index
// An application whose operator stores ports that its member's kernel cannot run (see
// tindra/std/refusal.hpp); the name is the member's.
inline constexpr std::uint16_t operator_input = 87;   // name; numbers: operator, input; types: its
inline constexpr std::uint16_t operator_output = 88;  // name; numbers: operator; types: its
inline constexpr std::uint16_t operator_arity = 89;   // name; numbers: operator, takes, stored
inline constexpr std::uint16_t operator_layout = 90;  // name; numbers: operator, input;
                                                      // types: the input's, the output's
// A variable read where not every path to the read has bound it.
inline constexpr std::uint16_t variable_unbound = 91;  // numbers: VarId
// An expression that contains itself: a result, operand or element that is its own ancestor.
inline constexpr std::uint16_t expr_cycle = 92;  // numbers: ExprId
// Blocks and expressions, or a type, nested deeper than `max_nesting_depth`.
inline constexpr std::uint16_t nesting_too_deep = 93;  // name: "expressions" or "type"; numbers:
                                                       // the bound
// A function larger than `max_expanded_size` when each use of a shared expression counts.
inline constexpr std::uint16_t expanded_too_large = 94;  // numbers: the bound
}  // namespace typecheck_code

// A broken rule: its code and the facts of the code's payload, by kind, each list in the order
// that `typecheck_code` gives. An expected or actual "atom and timing" is a leaf `ValueType`.
struct TypecheckError {
    std::uint16_t code = 0;
    std::vector<std::uint64_t> numbers;   // ids, counts, indices, keys, lane counts
    std::vector<ValueType> types;         // expected before actual
    std::vector<AtomType> atoms;          // atoms without a timing
    std::vector<PrimitiveType> elements;  // element types
    std::optional<ScalarValue> scalar;    // a `Switch` pattern
    std::string_view name;                // "A literal", "offset", "if/else", … (empty when none)

    friend bool operator==(const TypecheckError&, const TypecheckError&) = default;
};

// TypecheckError { code: 13, numbers: [0], types: […], … } (empty lists are left out).
void debug_fmt(support::DebugFormatter& f, const TypecheckError& error);

template <typename T>
using TypecheckResult = std::expected<T, TypecheckError>;
using TypecheckStatus = std::expected<void, TypecheckError>;

// A function's types as callers see them.
struct FunctionSignature {
    std::vector<ValueType> params;   // the input variables' types, in input order
    std::vector<ValueType> results;  // the outputs
};

// The module's signatures, filled before any function is checked.
struct SignatureTable {
    support::HashMap<FunctionId, FunctionSignature> functions;
    std::map<ParamKey, ScalarValue> params;
};

// One function's check: the function, the module's signatures and the types of every accepted
// expression.
class TypecheckContext {
public:
    TypecheckContext(const HirFunction& function, const SignatureTable& signatures)
        : function_(&function), signatures_(&signatures) {}

    const HirFunction& function() const { return *function_; }
    const SignatureTable& signatures() const { return *signatures_; }

    // Indexed by `ExprId`: the types each accepted expression yields. It grows on demand
    // (missing entries are none); recording again replaces an entry.
    std::vector<std::optional<std::vector<ValueType>>> expr_types;

    void record(ExprId id, std::vector<ValueType> types);
    // The recorded types of `id`, or null.
    const std::vector<ValueType>* types_of(ExprId id) const;

private:
    const HirFunction* function_;
    const SignatureTable* signatures_;
};

// Where an operand sits; it chooses the code of a mismatch.
enum class OperandPosition : std::uint8_t {
    OperatorArgument = 0,  // with the argument index
    CallArgument = 1,      // with the argument index
    SegmentOperand = 2,    // with its name, "offset" or "length"
    OutputInit = 3,        // with the output wire index
    ToStream = 4,
    Splat = 5,
    ReduceStream = 6,
    ReduceValue = 7,
    ReduceAtStream = 8,
    ReduceAtIndex = 9,
    ReduceAtValue = 10,
    FindFirstStream = 11,
    FindFirstValue = 12,
    Cast = 13,
    IfCondition = 14,
    SwitchScrutinee = 15,
    StoreValue = 16,
    EmitCode = 17,
};

struct OperandContext {
    OperandPosition position = OperandPosition::ToStream;
    std::uint64_t index = 0;  // of an argument or an output wire
    std::string_view name;    // of a segment operand

    static OperandContext at(OperandPosition position) { return {position, 0, {}}; }
    static OperandContext indexed(OperandPosition position, std::uint64_t index) {
        return {position, index, {}};
    }
    static OperandContext segment(std::string_view name) {
        return {OperandPosition::SegmentOperand, 0, name};
    }
};

// The statements in order, then the results against `expected`. A block without results yields
// one Uniform Primitive(Unit) value.
TypecheckStatus typecheck_block(TypecheckContext& context, const Block& block,
                                std::span<const ValueType> expected);

// The types `id` yields, equal to `expected`; recorded under `id` on success.
TypecheckResult<std::vector<ValueType>> typecheck_expr(TypecheckContext& context, ExprId id,
                                                       std::span<const ValueType> expected);

// A simple expression against one atom and timing; the one-atom type is recorded.
TypecheckStatus check_operand(TypecheckContext& context, ExprId id, AtomType atom, Timing timing,
                              const OperandContext& where);

// A `Var`, `EmptyEvent` or `Project` against a tuple type.
TypecheckStatus check_tuple_operand(TypecheckContext& context, ExprId id, const ValueType& type);

// The atom and timing of an operand whose type is taken from the operand itself (a `Cast`
// operand, a `FindFirst` stream, a `Switch` scrutinee).
TypecheckResult<AtomPortType> infer_operand_type(const TypecheckContext& context, ExprId id);

// An Event-timed type's zero-lane vectors (codes 82, 83); other timings pass.
TypecheckStatus check_event_leaves(const ValueType& type);
// Event timing (56), no tuple inside a structured event (81), then `check_event_leaves`.
TypecheckStatus check_event_type(const ValueType& type);
// How deep blocks and expressions may nest within each other in one function (every block and
// every expression is a level: each `If` in a branch of another adds two), and how deep a type's
// tuples may nest. The checks and the lowering that follow recurse to that depth at most.
inline constexpr std::uint64_t max_nesting_depth = 256;

// How many blocks and expressions one function may hold when every use of an expression counts
// on its own, as the checks and the lowering meet them (each use is checked and lowered in
// turn). Without shared expressions that is about the size of the function; an expression used
// by two others, each used by two more, and so on, doubles it at every level.
inline constexpr std::uint64_t max_expanded_size = std::uint64_t{1} << 24;

// What holds before any rule is checked, found without recursing: no type nests deeper than
// `max_nesting_depth` (93, "type"), no expression reached from the body contains itself (92),
// blocks and expressions nest no deeper than the bound (93, "expressions"), and the function with
// every use counted is no larger than `max_expanded_size` (94). `lower_module` runs it on every
// function first.
TypecheckStatus check_function_shape(const HirFunction& function);

// Every variable read is bound on every path to the read (91): inputs from the start, a `Let`'s
// and an `Assign`'s variables after their value, and a binding made inside a branch, an arm or a
// loop body only until that block ends. For a function that has passed `typecheck_block`.
TypecheckStatus check_bindings(const HirFunction& function);

// The results of a multi-valued construct named `construct`: with two or more types no
// non-event tuple (85), then no structured event with a tuple field (81), then the leaves of each.
TypecheckStatus check_result_types(std::span<const ValueType> types, std::string_view construct);

}  // namespace tindra
