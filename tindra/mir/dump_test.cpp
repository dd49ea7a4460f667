// The canonical dump: every instruction, operand and terminator form, literals element by
// element with −0.0 and NaN payloads apart, empty slots left out, and a module in ascending
// `FunctionId` whatever the order its map holds.
#include "tindra/mir/dump.hpp"

#include <bit>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tindra/mir/testing/mir_fixture.hpp"

namespace tindra {
namespace {

using namespace testing;

// Builds one function that touches every instruction, operand and terminator kind, then compares
// the whole dump. The expected text shows how ids fall: parameters are made first, so x is v0 and
// ev is v1, and the six values of v below print as v2 to v7.
TEST(MirDump, EveryForm) {
    MirFixture m;
    m.function.name = "f";
    const ValueId x = m.param(uf32(), "x");
    const ValueId ev = m.param(Wire::structured(
        {AtomType::primitive(PrimitiveType::F32), AtomType::vector(PrimitiveType::I32, 3)}));
    m.results({uf32(), ui32()});
    // The memory's id is the count before the push, so held is m0, and its two initial elements
    // print as i32[0, -1].
    const auto held = static_cast<MirMemoryId>(m.function.memories.size());
    m.function.memories.push_back(
        MirMemory{ElementVec::from_values<std::int32_t>({0, -1}), "held"});
    // An annotation prints after the name, as @"note" on the parameter line.
    m.function.values[x.value].annotation = VariableAnnotation{"note"};
    const ValueId v[] = {m.value(uf32()),
                         m.value(sf32()),
                         m.value(ui32()),
                         m.value(wire(AtomType::vector(PrimitiveType::I32, 2), Timing::Uniform)),
                         m.value(uf32(), "y"),
                         m.value(ubool())};
    // This makes four slots, b0 to b3. b3 is defined and then removed below, so the dump must skip
    // its empty slot rather than print it.
    const BlockId b0 = m.block("entry"), b1 = m.block(), b2 = m.block("join"), b3 = m.block("gone");
    // The offset is the literal 0 and the length is the segment length operand. The two inits, one
    // absent and one a literal, match the two call results and print as [_, uniform i32[7]].
    MirCallSegment segment{lit_i32(0), mir_operand::SegmentLength{}, {}};
    segment.output_inits.push_back(std::nullopt);
    segment.output_inits.push_back(lit_i32(7));
    LabelList site;
    site.push_back(Label{1, support::Uuid{}, 2});
    // The first literal holds -0.0 and two NaNs with different bits. Each NaN prints with its
    // bits, so the two stay apart in the text.
    m.define(
        b0, {},
        insts(
            copy(lit(ElementVec::from_values<float>({0.5f, -0.0f, std::bit_cast<float>(0x7fc00001u),
                                                     std::bit_cast<float>(0xffc00000u)})),
                 v[0]),
            apply(add_f32(), ops(val(x), MirOperand(mir_operand::Parameter{3})), {v[4]}),
            mir_call(FunctionId{9}, ops(val(x)), {v[0], v[2]}, std::move(segment), site, 5),
            MirInstruction(mir_inst::ToStream{val(x), v[1]}),
            MirInstruction(mir_inst::Splat{lit_i32(1), v[3], 2}),
            MirInstruction(mir_inst::ReduceFirst{val(v[1]), lit_f32(0.0f), v[0]}),
            MirInstruction(mir_inst::ReduceLast{val(v[1]), lit_f32(0.0f), v[0]}),
            MirInstruction(mir_inst::ReduceAt{mir_operand::SampleRate{Timing::Stream}, val(v[2]),
                                              lit_f32(0.0f), v[0]}),
            MirInstruction(mir_inst::FindFirst{val(v[1]), lit_f32(1.0f), v[2]}),
            MirInstruction(
                mir_inst::Cast{val(v[2]), AtomType::primitive(PrimitiveType::F32), v[0]}),
            MirInstruction(mir_inst::EmitEvent{lit_i32(4), val(x), {}}),
            MirInstruction(mir_inst::EmitEvent{lit_i32(5), std::nullopt, {}}),
            MirInstruction(mir_inst::Load{held, v[3]}),
            MirInstruction(mir_inst::Store{val(v[3]), held}),
            MirInstruction(mir_inst::ResetState{12}),
            copy(MirOperand(mir_operand::EmptyEvent{
                     Wire::structured({AtomType::primitive(PrimitiveType::F32),
                                       AtomType::vector(PrimitiveType::I32, 3)})}),
                 ev),
            copy(lit(ElementVec::unit(1)), v[5]),
            copy(lit(ElementVec::from_values<double>({-0.0, 1e300})), v[5])),
        branch(val(v[5]), b1, ops(lit_bool(true)), b2, {}));
    // b1 takes v7 as its parameter. The switch prints each arm as its i32 pattern and target, in
    // arm order, then the default.
    m.define(b1, {v[5]}, {}, switch_of(val(v[2]), {{0, b2}, {-7, b2}}, b2));
    m.define(b2, {}, {}, ret_of(val(v[4]), lit_i32(3)));
    m.define(b3, {}, {}, ret_of());
    // This leaves slot 3 empty while the slot vector keeps its length, so the dump has to test
    // each slot.
    m.function.remove_block(b3);
    EXPECT_EQ(dump_mir_function(m.function),
              R"(function "f"
  param v0: uniform f32 "x" @"note"
  param v1: event{f32, i32<3>}
  result uniform f32
  result uniform i32
  memory m0 "held": i32[0, -1]
  entry b0
b0 "entry":
  v2: uniform f32 = copy uniform f32[0.5, -0.0, NaN(0x7fc00001), NaN(0xffc00000)]
  v6: uniform f32 "y" = apply Add(v0, parameter 3) key 0
  v2: uniform f32, v4: uniform i32 = call 9(v0) key 5 site [{1, 00000000-0000-0000-0000-000000000000, 2}] segment(uniform i32[0], segment_length, inits [_, uniform i32[7]])
  v3: stream f32 = to_stream v0
  v5: uniform i32<2> = splat uniform i32[1] channels 2
  v2: uniform f32 = reduce_first(v3, uniform f32[0.0])
  v2: uniform f32 = reduce_last(v3, uniform f32[0.0])
  v2: uniform f32 = reduce_at(sample_rate stream, v4, uniform f32[0.0])
  v4: uniform i32 = find_first(v3, uniform f32[1.0])
  v2: uniform f32 = cast v4 to f32
  emit_event uniform i32[4] payload v0 labels []
  emit_event uniform i32[5] labels []
  v5: uniform i32<2> = load m0
  store v5 -> m0
  reset_state 12
  v1: event{f32, i32<3>} = copy empty_event event{f32, i32<3>}
  v7: uniform bool = copy uniform unit*1
  v7: uniform bool = copy uniform f64[-0.0, 1e300]
  branch v7, b1(uniform bool[true]), b2()
b1:
  param v7: uniform bool
  switch v4, i32 0 => b2(), i32 -7 => b2(), default => b2()
b2 "join":
  return v6, uniform i32[3]
)");
}

// Returns a one-block function whose entry returns the given literal, so each module entry gets
// its own body.
MirFunction returning(float value) {
    MirFixture m;
    m.results({uf32()});
    m.define(m.block("entry"), {}, {}, ret_of(lit_f32(value)));
    return std::move(m.function);
}

// The same 40 functions, ids 0 to 273 in steps of 7, go into the two hash maps in opposite orders.
// The two dumps must still be identical, so the dump sorts by id rather than following the map's
// iteration.
TEST(MirDump, ModuleInAscendingIdsWhateverTheInsertionOrder) {
    MirModule forward;
    MirModule backward;
    for (std::uint64_t i = 0; i < 40; ++i) {
        forward.functions.emplace(FunctionId{i * 7}, returning(i));
    }
    // Because of the post-decrement, the body sees i from 39 down to 0. The loop ends once the
    // test sees 0, so the body never runs with a wrapped i.
    for (std::uint64_t i = 40; i-- > 0;) {
        backward.functions.emplace(FunctionId{i * 7}, returning(i));
    }
    // Keys go in as 2 and then 1. The ordered params map puts 1 first, which the prefix check
    // below requires.
    forward.params.emplace(2, ScalarValue::of(1.5f));
    backward.params.emplace(2, ScalarValue::of(1.5f));
    forward.params.emplace(1, ScalarValue::unit());
    backward.params.emplace(1, ScalarValue::unit());
    const std::string dump = dump_mir_module(forward);
    EXPECT_EQ(dump, dump_mir_module(backward));
    // Parameters come before any function, each as its key, type and value, with a unit one shown
    // as plain unit. Function 0 then heads the function list.
    EXPECT_TRUE(dump.starts_with("parameter 1: unit\nparameter 2: f32 1.5\nfunction 0\n"));
    EXPECT_LT(dump.find("function 14\n"), dump.find("function 21\n"));
    EXPECT_LT(dump.find("function 21\n"), dump.find("function 273\n"));
}

}  // namespace
}  // namespace tindra
