/*
 * Table-driven checks of `compile_instruction` through the harness's stage listing. Each case
 * builds one entry block of instructions and returned operands. The loop derives the function's
 * result types from the returned values, compiles with a fresh harness, and compares the listing
 * or error text with the expected string. A second test checks that inputs the typechecker should
 * have rejected stop compilation fatally rather than producing an error value.
 */
#include "tindra/compile/function/instruction.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/std/testing/engine_double.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;

// One block of `instructions` returning `returned`; `setup` adds the values first.
struct Case {
    // Label passed to SCOPED_TRACE, so a failing comparison names its case.
    const char* name;
    // Receives the fixture, the block's instruction list and its returned operands; every returned
    // operand must be a Value, since the driving loop reads its wire through `value_id()`.
    std::function<void(MirFixture&, std::vector<MirInstruction>&, std::vector<MirOperand>&)> build;
    // Either the listing, one "index: stage" line per stage ending with the block's Return, or the
    // "error: ..." text of the block failure.
    std::string expected;
};

// A Stream-timed F32 wire of `lanes` channels; `uf32x` below is the same with Uniform timing.
Wire sf32x(std::uint16_t lanes) { return wire(atom_type_of(PrimitiveType::F32, lanes), Timing::Stream); }
Wire uf32x(std::uint16_t lanes) { return wire(atom_type_of(PrimitiveType::F32, lanes), Timing::Uniform); }

// The callees the harness resolves, to PipelineIndex(4) and PipelineIndex(6).
constexpr FunctionId callee_1{1}, callee_2{2};

// A call with no arguments and state key `key`. Without a segment, the expected listings show the
// call over `lit I32([0])` and `seglen`.
MirInstruction call_of(FunctionId callee, std::vector<ValueId> results, std::uint64_t key,
                       std::optional<MirCallSegment> segment = std::nullopt) {
    return mir_call(callee, {}, std::move(results), std::move(segment), {}, key);
}

TEST(CompileInstruction, Cases) {
    const Case cases[] = {
        {"an Add of a Unit result vanishes, RandomBool and Delay keep their stage",
         [](MirFixture& m, auto& is, auto&) {
             const ValueId u0 = m.value(uunit());
             const ValueId u1 = m.value(uunit());
             const ValueId u2 = m.value(uunit());
             // Add with a Unit result leaves no stage, while RandomBool and Delay below keep
             // theirs even though their results are Unit too; Delay also takes state slot 0.
             is.push_back(apply(add_f32(), ops(lit_f32(1.0f), lit_f32(2.0f)), {u0}));
             is.push_back(apply(op::RandomBool{}, {}, {u1}));
             is.push_back(apply(delay_double(),
                                ops(lit_f32(0.0f, Timing::Stream), lit_f32(1.0f, Timing::Stream),
                                    lit_f32(0.0f, Timing::Stream), lit_f32(1.0f, Timing::Stream)),
                                {u2}));
         },
         "0: Process RandomBool() -> \n"
         "1: Process[slot 0] Delay(stream F32(0.0) x1, stream F32(1.0) x1, stream F32(0.0) x1, "
         "stream F32(1.0) x1) -> \n"
         "2: Return()\n"},
        {"Unit arguments of an Apply are kept",
         [](MirFixture& m, auto& is, auto& returned) {
             const ValueId sum = m.value(uf32());
             // Only Unit results are dropped: the Unit literal argument still appears as `lit
             // Unit(1)` in the Process arguments.
             is.push_back(apply(add_f32(), ops(lit_unit(), lit_f32(2.0f)), {sum}));
             returned.push_back(val(sum));
         },
         "0: Process Add(lit Unit(1), lit F32([2.0])) -> r0: f32@Uniform\n1: Return(r0)\n"},
        {"calls with one key and one callee share a slot, key 0 never does",
         [](MirFixture&, auto& is, auto&) {
             // Both key-5 calls to the same callee resolve to slot 0, while each key-0 call gets a
             // fresh slot (1, then 2).
             is.push_back(call_of(callee_1, {}, 5));
             is.push_back(call_of(callee_1, {}, 5));
             is.push_back(call_of(callee_1, {}, 0));
             is.push_back(call_of(callee_1, {}, 0));
         },
         "0: Call PipelineIndex(4)[slot 0] (lit I32([0]), seglen)() -> \n"
         "1: Call PipelineIndex(4)[slot 0] (lit I32([0]), seglen)() -> \n"
         "2: Call PipelineIndex(4)[slot 1] (lit I32([0]), seglen)() -> \n"
         "3: Call PipelineIndex(4)[slot 2] (lit I32([0]), seglen)() -> \n"
         "4: Return()\n"},
        {"one key for two callees",
         [](MirFixture&, auto& is, auto&) {
             is.push_back(call_of(callee_1, {}, 5));
             // Key 5 was first recorded for callee 1, so reusing it for callee 2 fails at position
             // 1 with StateKeyConflict.
             is.push_back(call_of(callee_2, {}, 5));
         },
         "error: BlockFailed { block: 0, failure: Instruction { position: 1, error: "
         "StateKeyConflict { recorded_callee: 1, callee: 2 } } }"},
        {"a segmented call's inits pair with the kept results",
         [](MirFixture& m, auto& is, auto& returned) {
             const ValueId a = m.value(uf32());
             const ValueId unit = m.value(uunit());
             const ValueId b = m.value(uf32());
             const ValueId c = m.value(uf32());
             const ValueId arg = m.param(uf32());
             const ValueId unit_arg = m.param(uunit());
             // Inits pair with the results a, unit, b, c in order. The Unit result is dropped
             // together with its init 2.0, so 1.0 and 3.0 become Copy stages into r0 and r1 ahead
             // of the call, and c gets no init. The Unit argument is also dropped, leaving
             // `(in0)`.
             std::vector<std::optional<MirOperand>> inits;
             inits.push_back(lit_f32(1.0f));
             inits.push_back(lit_f32(2.0f));
             inits.push_back(lit_f32(3.0f));
             inits.push_back(std::nullopt);
             is.push_back(mir_call(callee_1, ops(val(arg), val(unit_arg)), {a, unit, b, c},
                                   MirCallSegment{lit_i32(1), lit_i32(2), std::move(inits)}, {},
                                   0));
             returned.push_back(val(a));
             returned.push_back(val(b));
             returned.push_back(val(c));
         },
         "0: Copy r0 = lit F32([1.0])\n"
         "1: Copy r1 = lit F32([3.0])\n"
         "2: Call PipelineIndex(4)[slot 0] (lit I32([1]), lit I32([2]))(in0) -> r0: f32@Uniform, "
         "r1: f32@Uniform, r2: f32@Uniform\n"
         "3: Return(r0, r1, r2)\n"},
        {"ToStream of one-channel values is a repeated operand, of two channels a stage",
         [](MirFixture& m, auto& is, auto& returned) {
             const ValueId in = m.param(uf32());
             const ValueId pair = m.param(uf32x(2));
             const ValueId reg = m.value(uf32());
             const ValueId s0 = m.value(sf32());
             const ValueId s1 = m.value(sf32());
             const ValueId s2 = m.value(sf32x(2));
             const ValueId s3 = m.value(sf32());
             const ValueId s4 = m.value(sf32x(2));
             const ValueId s5 = m.value(wire(PrimitiveType::I32, Timing::Stream));
             // Copies the parameter so that `s1` streams a register rather than an input.
             is.push_back(copy(val(in), reg));
             // One-channel uniforms, whether an input, a register, parameter 3 or the segment
             // length, become `repeat(...)` operands with no stage.
             is.push_back(mir_inst::ToStream{val(in), s0});
             is.push_back(mir_inst::ToStream{val(reg), s1});
             // The two-channel pair needs a real ToStream stage (`r1`), and the two-valued literal
             // becomes the interned stream constant `const#0`.
             is.push_back(mir_inst::ToStream{val(pair), s2});
             is.push_back(mir_inst::ToStream{mir_operand::Parameter{3}, s3});
             is.push_back(mir_inst::ToStream{lit(ElementVec::from_values<float>({1.0f, 2.0f})), s4});
             is.push_back(mir_inst::ToStream{mir_operand::SegmentLength{}, s5});
             for (ValueId v : {s0, s1, s2, s3, s4, s5}) returned.push_back(val(v));
         },
         "0: Copy r0 = in0\n"
         "1: ToStream r1 = in1\n"
         "2: Return(repeat(in0), repeat(r0), r1, repeat(param0), const#0, repeat(seglen))\n"},
        {"a Splat of a one-element literal is a literal",
         [](MirFixture& m, auto& is, auto& returned) {
             const ValueId wide = m.value(uf32x(4));
             const ValueId in = m.param(uf32());
             const ValueId splatted = m.value(uf32x(4));
             const ValueId unit = m.value(wire(AtomType::vector(PrimitiveType::Unit, 3), Timing::Uniform));
             // A one-element literal splat becomes a four-element literal operand with no stage.
             // The value splat below is a Splat stage, and the Unit literal splat also yields only
             // an operand, which nothing returns.
             is.push_back(mir_inst::Splat{lit_f32(3.0f), wide, 4});
             is.push_back(mir_inst::Splat{val(in), splatted, 4});
             is.push_back(mir_inst::Splat{lit_unit(), unit, 3});
             returned.push_back(val(wide));
             returned.push_back(val(splatted));
         },
         "0: Splat r0 = in0 x4\n1: Return(lit F32([3.0, 3.0, 3.0, 3.0]), r0)\n"},
        {"a Splat of a two-element literal",
         [](MirFixture& m, auto& is, auto&) {
             const ValueId wide = m.value(uf32x(4));
             // A two-element literal cannot be splatted: the block fails at position 0 with
             // SplatElementCount(2).
             is.push_back(mir_inst::Splat{lit(ElementVec::from_values<float>({1.0f, 2.0f})), wide, 4});
         },
         "error: BlockFailed { block: 0, failure: Instruction { position: 0, error: "
         "SplatElementCount(2) } }"},
        {"a Unit Store and Load vanish, ResetState and a Unit Cast stay",
         [](MirFixture& m, auto& is, auto&) {
             // Memory ids are indices into `function.memories`. The expected listing names the F32
             // memory mem0 even though it was added after the Unit one.
             const auto unit_memory = static_cast<MirMemoryId>(m.function.memories.size());
             m.function.memories.push_back(MirMemory{ElementVec::unit(1), std::nullopt});
             const auto f32_memory = static_cast<MirMemoryId>(m.function.memories.size());
             m.function.memories.push_back(MirMemory{ElementVec::from_values<float>({0.0f}), std::nullopt});
             const ValueId loaded = m.value(uunit());
             const ValueId number = m.value(uf32());
             const ValueId cast = m.value(uunit());
             // The Unit Store and the Unit Load produce no stage, but the Unit Cast at 191 keeps
             // one.
             is.push_back(mir_inst::Store{lit_unit(), unit_memory});
             is.push_back(mir_inst::Load{unit_memory, loaded});
             is.push_back(mir_inst::Load{f32_memory, number});
             is.push_back(mir_inst::Store{val(number), f32_memory});
             is.push_back(mir_inst::Cast{lit_unit(), AtomType::primitive(PrimitiveType::Unit), cast});
             is.push_back(call_of(callee_1, {}, 9));
             // ResetState resolves key 9 to the slot of the key-9 call above, slot 0.
             is.push_back(mir_inst::ResetState{9});
         },
         "0: Load r0 = mem0\n"
         "1: Store mem0 = r0\n"
         "2: Cast r1 = lit Unit(1) as Primitive(Unit)\n"
         "3: Call PipelineIndex(4)[slot 0] (lit I32([0]), seglen)() -> \n"
         "4: ResetState slot 0\n"
         "5: Return()\n"},
        {"reductions, FindFirst and EmitEvent in field order",
         [](MirFixture& m, auto& is, auto& returned) {
             const ValueId stream = m.param(sf32());
             const ValueId first = m.value(uf32());
             const ValueId last = m.value(uf32());
             const ValueId at = m.value(uf32());
             const ValueId found = m.value(ui32());
             const ValueId unit = m.value(uunit());
             is.push_back(mir_inst::ReduceFirst{val(stream), lit_f32(1.0f), first});
             is.push_back(mir_inst::ReduceLast{val(stream), lit_f32(2.0f), last});
             is.push_back(mir_inst::ReduceAt{val(stream), lit_i32(3), lit_f32(4.0f), at});
             is.push_back(mir_inst::FindFirst{val(stream), lit_f32(5.0f), found});
             // An all-Unit ReduceFirst leaves nothing. EmitEvent with a Unit payload keeps its
             // stage but lists only the tag, `lit I32([8])`.
             is.push_back(mir_inst::ReduceFirst{lit_unit(), lit_unit(), unit});
             is.push_back(mir_inst::EmitEvent{lit_i32(7), val(first), {}});
             is.push_back(mir_inst::EmitEvent{lit_i32(8), lit_unit(), {}});
             // Registers follow definition order rather than return order, hence `Return(r2, r3,
             // r1)`.
             returned.push_back(val(at));
             returned.push_back(val(found));
             returned.push_back(val(last));
         },
         "0: ReduceFirst r0 = in0, lit F32([1.0])\n"
         "1: ReduceLast r1 = in0, lit F32([2.0])\n"
         "2: ReduceAt r2 = in0, lit I32([3]), lit F32([4.0])\n"
         "3: FindFirst r3 = in0, lit F32([5.0])\n"
         "4: EmitEvent lit I32([7]), r0\n"
         "5: EmitEvent lit I32([8])\n"
         "6: Return(r2, r3, r1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MirFixture m;
        std::vector<MirInstruction> instructions;
        std::vector<MirOperand> returned;
        c.build(m, instructions, returned);
        // The function's declared results are the wires of the returned values, in return order.
        std::vector<Wire> results;
        for (const MirOperand& value : returned) {
            results.push_back(m.function.values[value.value_id()->value].ty);
        }
        // A block returning nothing still returns one Unit literal, which the listing shows as
        // `Return()`.
        if (results.empty()) {
            results.push_back(uunit());
            returned.push_back(lit_unit());
        }
        m.results(std::move(results));
        const BlockId entry = m.block();
        m.define(entry, {}, std::move(instructions), ret(std::move(returned)));
        // A fresh harness per case keeps slots, constants and registers from leaking between
        // cases.
        CompileHarness h;
        // Declares parameter key 3, read as `param0` in the ToStream case.
        h.params.insert_or_assign(3, ScalarValue::of(0.5f));
        h.pipelines.insert_or_assign(callee_1, PipelineIndex{4});
        h.pipelines.insert_or_assign(callee_2, PipelineIndex{6});
        EXPECT_EQ(h.stages(m.function), c.expected);
    }
}

// Each step redefines the same entry block and recompiles with the same harness, expecting a fatal
// stop with the given message.
TEST(CompileInstruction, BrokenAssumptionsStop) {
    MirFixture m;
    m.results({uunit()});
    const ValueId structured = m.value(Wire::structured({AtomType::primitive(PrimitiveType::I32)}));
    const ValueId loaded = m.value(uf32());
    const BlockId entry = m.block();
    // ToStream into a structured event wire breaks the atom-type assumption.
    m.define(entry, {}, insts(mir_inst::ToStream{lit_f32(1.0f), structured}), ret_of(lit_unit()));
    CompileHarness h;
    EXPECT_FATAL(h.compile(m.function), "expected an atom value type, got a structured event");
    // Memory 3 does not exist in this function, so the lookup fails fatally.
    m.define(entry, {}, insts(mir_inst::Load{MirMemoryId{3}, loaded}), ret_of(lit_unit()));
    EXPECT_FATAL(h.compile(m.function), "no entry found for key");
    // FunctionId 9 has no pipeline registered in the harness.
    m.define(entry, {}, insts(call_of(FunctionId{9}, {}, 0)), ret_of(lit_unit()));
    EXPECT_FATAL(h.compile(m.function), "no entry found for key");
}

}  // namespace
}  // namespace tindra
