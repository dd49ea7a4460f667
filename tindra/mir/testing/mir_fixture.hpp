// A compact builder of mid-level functions for the tests of the form, the verifier, the dump and
// the passes. It writes the function's fields directly, without the building operations' checks,
// so a test can also build a broken function on purpose.
//
//   MirFixture m;
//   const ValueId x = m.param(uf32(), "x");
//   m.results({uf32()});
//   const BlockId b0 = m.block("entry");
//   const ValueId y = m.value(uf32());
//   m.define(b0, {}, insts(copy(lit_f32(0.5f), y)), ret(val(y)));
//   const MirFunction& f = m.function;
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tindra/mir/function.hpp"

namespace tindra::testing {

// Wires.
inline Wire wire(AtomType atom, Timing timing) { return Wire::atom(atom, timing); }
inline Wire wire(PrimitiveType element, Timing timing) {
    return Wire::atom(AtomType::primitive(element), timing);
}
inline Wire uf32() { return wire(PrimitiveType::F32, Timing::Uniform); }
inline Wire sf32() { return wire(PrimitiveType::F32, Timing::Stream); }
inline Wire ui32() { return wire(PrimitiveType::I32, Timing::Uniform); }
inline Wire ubool() { return wire(PrimitiveType::Bool, Timing::Uniform); }
inline Wire uunit() { return wire(PrimitiveType::Unit, Timing::Uniform); }

// Values by number, for what no builder made: ids past the values, lists of arbitrary ids.
std::vector<ValueId> value_ids(std::initializer_list<std::uint32_t> numbers);

// Operands.
inline MirOperand val(ValueId id) { return mir_operand::Value{id}; }
inline MirOperand lit(ElementVec value, Timing timing = Timing::Uniform) {
    return mir_operand::Literal{std::move(value), timing};
}
inline MirOperand lit_f32(float value, Timing timing = Timing::Uniform) {
    return lit(ElementVec::from_values<float>({value}), timing);
}
inline MirOperand lit_i32(std::int32_t value, Timing timing = Timing::Uniform) {
    return lit(ElementVec::from_values<std::int32_t>({value}), timing);
}
inline MirOperand lit_bool(bool value) { return lit(ElementVec::from_values<bool>({value})); }
inline MirOperand lit_unit() { return lit(ElementVec::unit(1)); }

// Lists of move-only records, in argument order.
template <typename T, typename... Items>
std::vector<T> list_of(Items&&... items) {
    std::vector<T> out;
    out.reserve(sizeof...(items));
    (out.push_back(std::forward<Items>(items)), ...);
    return out;
}
template <typename... Items>
std::vector<MirOperand> ops(Items&&... items) {
    return list_of<MirOperand>(std::forward<Items>(items)...);
}
template <typename... Items>
std::vector<MirInstruction> insts(Items&&... items) {
    return list_of<MirInstruction>(std::forward<Items>(items)...);
}

// Instructions.
inline MirInstruction copy(MirOperand src, ValueId dst) {
    return mir_inst::Copy{std::move(src), dst};
}
MirInstruction apply(Operator op, std::vector<MirOperand> args, std::vector<ValueId> results);
// The standard Add of two Uniform F32 scalars.
Operator add_f32();

// Terminators.
Terminator ret(std::vector<MirOperand> values);
template <typename... Items>
Terminator ret_of(Items&&... items) {
    return ret(ops(std::forward<Items>(items)...));
}
Terminator jump(BlockId target, std::vector<MirOperand> args = {});
Terminator branch(MirOperand condition, BlockId then_target, std::vector<MirOperand> then_args,
                  BlockId else_target, std::vector<MirOperand> else_args);
// Arms of (pattern, target) without arguments, and a default without arguments.
Terminator switch_of(MirOperand scrutinee, std::vector<std::pair<std::int32_t, BlockId>> arms,
                     BlockId default_target);

struct MirFixture {
    MirFunction function;

    // A function parameter value.
    ValueId param(Wire ty, std::optional<std::string> name = std::nullopt);
    // A value defined elsewhere (by an instruction or a block parameter).
    ValueId value(Wire ty, std::optional<std::string> name = std::nullopt);
    void results(std::vector<Wire> wires) { function.results = std::move(wires); }
    // A declared, empty slot; its name goes on the block when it is defined.
    BlockId block(std::optional<std::string> name = std::nullopt);
    void define(BlockId id, std::vector<ValueId> params, std::vector<MirInstruction> instructions,
                Terminator terminator);

private:
    std::vector<std::optional<std::string>> names_;
};

}  // namespace tindra::testing
