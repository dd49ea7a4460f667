/*
 * Tests compile_edge_moves. A table-driven test builds, per case, a target block whose parameter i
 * already lives in register i, compiles the edge, runs the copies over a map of numbers and checks
 * each parameter against the value its source held before any copy, then compares the exact
 * listing, which fixes the order. A second test follows one block through a first edge that
 * allocates registers, a failing argument and both fatal paths.
 */
#include "tindra/compile/function/terminator.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/program/testing/pipeline_listing.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;

// Runs copies over a register file of numbers: a literal reads its value, a register or a
// repeated register its register's value.
void run_copies(const std::vector<Stage>& copies, std::map<std::uint64_t, double>& registers) {
    for (const Stage& stage : copies) {
        const auto* copy = stage.get_if<stage::Copy>();
        ASSERT_NE(copy, nullptr);
        double value = 0;
        if (const auto* literal = copy->src.get_if<operand::Literal>()) {
            // Only the first element of a literal is read; the cases use one-element F32 literals.
            value = literal->values.values<float>()[0];
        } else if (const auto* reg = copy->src.get_if<operand::Register>()) {
            value = registers.at(reg->index);
        } else {
            const auto& repeat = *copy->src.get_if<operand::StreamRepeatOf>();
            value = registers.at(std::get<operand::Register>(repeat.source).index);
        }
        registers[copy->dst] = value;
    }
}

// A target block of `count` parameters (the first `unit_params` of them Unit) whose parameters
// already live in registers 0 .. count − 1, as after the first edge into it; source values
// s0, s1, … read as the operands given.
struct MoveCase {
    const char* name;
    std::uint64_t params;
    std::uint64_t unit_params;
    // Per argument: the source register it reads, and whether through StreamRepeatOf; a negative
    // register is the literal of that magnitude.
    std::vector<std::pair<std::int64_t, bool>> args;
    // Expected number of Copy stages, counting the one that saves a cycle's register.
    std::uint64_t copies;
    // The exact listing of the copies, which pins their order and the fresh register's number.
    std::string listing;
};

TEST(EdgeMoves, ActAsOneSimultaneousAssignment) {
    // Fresh registers start at the parameter count, so the saving copy writes r2 for two
    // parameters and r3 for three.
    const MoveCase cases[] = {
        {"swap", 2, 0, {{1, false}, {0, false}}, 3, "0: Copy r2 = r0\n1: Copy r0 = r1\n2: Copy r1 = r2\n"},
        {"chain", 3, 0, {{1, false}, {2, false}}, 2, "0: Copy r0 = r1\n1: Copy r1 = r2\n"},
        {"self-move and a literal", 2, 0, {{0, false}, {-1, false}}, 1,
         "0: Copy r1 = lit F32([1.0])\n"},
        {"three-cycle", 3, 0, {{1, false}, {2, false}, {0, false}}, 4,
         "0: Copy r3 = r0\n1: Copy r0 = r1\n2: Copy r1 = r2\n3: Copy r2 = r3\n"},
        {"a cycle read through StreamRepeatOf", 2, 0, {{1, true}, {0, false}}, 3,
         "0: Copy r2 = r0\n1: Copy r0 = repeat(r1)\n2: Copy r1 = r2\n"},
        {"a Unit parameter", 3, 1, {{9, false}, {2, false}, {1, false}}, 3,
         "0: Copy r3 = r1\n1: Copy r1 = r2\n2: Copy r2 = r3\n"},
        {"fewer arguments than parameters", 3, 0, {{2, false}}, 1, "0: Copy r0 = r2\n"},
        {"ready moves in pending order", 3, 0, {{2, false}, {2, false}}, 2,
         "0: Copy r0 = r2\n1: Copy r1 = r2\n"},
        {"a move ready only after the cycle is broken", 3, 0, {{2, false}, {2, false}, {0, false}},
         4, "0: Copy r1 = r2\n1: Copy r3 = r0\n2: Copy r0 = r2\n3: Copy r2 = r3\n"},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        MirFixture fixture;
        std::vector<ValueId> params;
        for (std::uint64_t i = 0; i < c.params; ++i) {
            // The first unit_params parameters are Unit and get no register; in the Unit case the
            // argument reading r9 is therefore never compiled.
            params.push_back(fixture.value(i < c.unit_params ? uunit() : uf32()));
        }
        std::vector<MirOperand> args;
        std::vector<std::pair<ValueId, Operand>> sources;
        for (const auto& [source, repeated] : c.args) {
            // A negative source is compiled as a literal of its magnitude: -1 gives 1.0f.
            if (source < 0) {
                args.push_back(lit_f32(static_cast<float>(-source)));
                continue;
            }
            const ValueId value = fixture.value(uf32());
            args.push_back(val(value));
            const operand::Register reg{static_cast<std::uint64_t>(source)};
            sources.emplace_back(value, repeated ? Operand(operand::StreamRepeatOf{reg}) : Operand(reg));
        }
        const BlockId target = fixture.block();
        fixture.define(target, params, {}, ret_of());

        CompileHarness harness;
        FunctionCompiler context = harness.context(fixture.function);
        // As after a first edge, non-Unit parameter i lives in register i, and next_register is
        // set to params so the next fresh register follows them.
        for (std::uint64_t i = c.unit_params; i < c.params; ++i) context.define_register(params[i], i);
        context.next_register = c.params;
        for (auto& [value, operand] : sources) context.define(value, std::move(operand));

        auto copies = compile_edge_moves(context, target, args);
        ASSERT_TRUE(copies.has_value());
        EXPECT_EQ(copies->size(), c.copies);

        std::map<std::uint64_t, double> registers;
        // Registers 0 .. params start at 10, 20, …, distinct values so a lost or misordered write
        // shows; the extra register is the fresh one.
        for (std::uint64_t r = 0; r < c.params + 1; ++r) registers[r] = 10.0 * (r + 1);
        std::map<std::uint64_t, double> expected = registers;
        // Swap expects r0 = 20 and r1 = 10, each taken from the values before any copy, as one
        // simultaneous assignment would give.
        for (std::uint64_t i = 0; i < c.args.size() && i < c.params; ++i) {
            if (i < c.unit_params) continue;
            const std::int64_t source = c.args[i].first;
            expected[i] = source < 0 ? static_cast<double>(-source) : registers.at(source);
        }
        run_copies(*copies, registers);
        // Only parameter registers are checked; the fresh register may end up holding anything.
        for (std::uint64_t r = c.unit_params; r < c.params; ++r) {
            EXPECT_EQ(registers[r], expected[r]) << "register " << r;
        }
        Pipeline listed;
        listed.stages = std::move(*copies);
        EXPECT_EQ(stage_listing(listed), c.listing);
    }
}

TEST(EdgeMoves, TheFirstEdgeGivesTheParametersTheirRegistersAndErrorsDiscardTheMoves) {
    MirFixture fixture;
    const ValueId p = fixture.value(uf32());
    const ValueId q = fixture.value(uf32());
    const ValueId late = fixture.value(uf32());
    const BlockId target = fixture.block();
    fixture.define(target, {p, q}, {}, ret_of());
    CompileHarness harness;
    FunctionCompiler context = harness.context(fixture.function);
    // Two literal arguments give p and q registers 0 and 1, so next_register becomes 2.
    auto first = compile_edge_moves(context, target, ops(lit_f32(1.0f), lit_f32(2.0f)));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 2u);
    EXPECT_EQ(context.next_register, 2u);
    // late has no operand, so the edge fails with OperandError{late, true} and returns no moves.
    auto second = compile_edge_moves(context, target, ops(lit_f32(3.0f), val(late)));
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), (OperandError{late, true}));
    // The fixture has only one block, so block 7 doesn't exist.
    EXPECT_FATAL(compile_edge_moves(context, BlockId{7}, {}),
                 "jump target block must exist in function");
    // Rebinding p to a pipeline input instead of a register makes the next edge hit the
    // non-register fatal, whose message names param 0.
    context.define(p, operand::PipelineInput{0});
    EXPECT_FATAL(compile_edge_moves(context, target, ops(lit_f32(3.0f))),
                 "internal error: entered unreachable code: block param 0 mapped to a "
                 "non-register operand");
}

}  // namespace
}  // namespace tindra
