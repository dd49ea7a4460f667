// The pieces that the statement, operand and expression rules share. Internal to the checker.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "support/fatal.hpp"
#include "support/typed_id.hpp"
#include "tindra/hir/typecheck/typecheck.hpp"

namespace tindra::typecheck_detail {

// An error under construction: `return Fail(code).number(id).type(t);` converts to any result,
// and to the error itself.
class Fail {
public:
    // The builders are out of line: there are hundreds of `Fail` sites, and inlined they would
    // each carry a copy of the list handling.
    explicit Fail(std::uint16_t code);

    Fail& number(std::uint64_t n);
    // An id goes into the numbers as its raw integer.
    template <typename Tag, typename Rep>
    Fail& number(support::TypedId<Tag, Rep> id) {
        return number(std::uint64_t{id.value});
    }
    Fail& type(ValueType type);
    Fail& atom(AtomType atom);
    Fail& element(PrimitiveType element);
    Fail& scalar(ScalarValue value);
    Fail& name(std::string_view name);

    template <typename T>
    operator TypecheckResult<T>() const {
        return std::unexpected(error());
    }
    // The error itself (tests state their expectations this way).
    operator TypecheckError() const { return error(); }

    TypecheckError error() const;

private:
    TypecheckError error_;
};

inline ValueType leaf_type(AtomType atom, Timing timing) {
    return ValueType{TypeTree::leaf(atom), timing};
}
inline ValueType uniform_primitive(PrimitiveType element) {
    return leaf_type(AtomType::primitive(element), Timing::Uniform);
}

inline bool is_structured_event(const ValueType& type) {
    return type.timing == Timing::Event && !type.tree.is_leaf();
}
// A structured event with a tuple among its fields (code 81).
bool has_tuple_child(const ValueType& type);

// The values a block yields: its result count, one for an empty result list.
inline std::uint64_t block_value_count(const Block& block) {
    return block.results.empty() ? 1 : block.results.size();
}

// The expression `id`, or null when it is out of range.
inline const Expr* expr_at(const TypecheckContext& context, ExprId id) {
    const std::vector<Expr>& exprs = context.function().exprs;
    return id.value < exprs.size() ? &exprs[id.value] : nullptr;
}
inline const Variable* variable_at(const TypecheckContext& context, VarId id) {
    const std::vector<Variable>& variables = context.function().variables;
    return id.value < variables.size() ? &variables[id.value] : nullptr;
}

// One expected value (11), and for the kinds that yield one atom, not a tuple (73).
TypecheckStatus check_single(std::span<const ValueType> expected);
TypecheckStatus check_single_atom(std::span<const ValueType> expected);

// A literal against an atom and timing (54 "A literal", 47, 48).
TypecheckStatus check_literal(const ElementVec& value, AtomType atom, Timing timing);
// The atom of a literal whose type is inferred: Primitive for one element, Vector of its length
// otherwise (49 past 65,535 elements).
TypecheckResult<AtomType> literal_atom(const ElementVec& value);
// `SegmentLength` (52, 53, 50) and `SampleRate` (54, 51) against an atom and timing.
TypecheckStatus check_segment_length(AtomType atom, Timing timing);
TypecheckStatus check_sample_rate(AtomType atom, Timing timing);
// A parameter against an atom and timing (58, 52, 53, 59).
TypecheckStatus check_param(const TypecheckContext& context, ParamKey key, AtomType atom,
                            Timing timing);
// The element type of parameter `key` (58 when unknown).
TypecheckResult<PrimitiveType> param_element(const TypecheckContext& context, ParamKey key);

// The type of a `Var` or `Project` along its projection chain, and the chain's root variable:
// each base in range (3) and a `Var` or `Project` (4), the root variable known (0), and every
// step a projection out of a tuple (75) within its arity (76).
struct ChainType {
    ValueType type;
    VarId root;
};
TypecheckResult<ChainType> chain_type(const TypecheckContext& context, ExprId id);

// The projection rule of `id` against `expected`; records the base on the way.
TypecheckStatus check_projection(TypecheckContext& context, const expr::Project& project,
                                 std::span<const ValueType> expected);

// The rules of the expression kinds with operands and nested blocks.
TypecheckStatus check_apply(TypecheckContext& context, const expr::Apply& apply,
                            std::span<const ValueType> expected);
TypecheckStatus check_call(TypecheckContext& context, const expr::Call& call,
                           std::span<const ValueType> expected);
TypecheckStatus check_if(TypecheckContext& context, const expr::If& branch,
                         std::span<const ValueType> expected);
TypecheckStatus check_switch(TypecheckContext& context, const expr::Switch& choice,
                             std::span<const ValueType> expected);

}  // namespace tindra::typecheck_detail
