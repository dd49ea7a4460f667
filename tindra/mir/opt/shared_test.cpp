// The passes' shared machinery: use maps, edge access and its stops, removal by position,
// used values, the foldable set, operand equality and deep copies.
#include "tindra/mir/opt/shared.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {
namespace {

using namespace testing;
using O = OperatorIndex;

// Values and blocks by number, for lists and terminators built on their own.
const std::vector<ValueId> v = value_ids({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13});
// Block ids for terminators built outside a fixture; only the edge helpers read them, so no block
// has to exist under these ids.
constexpr BlockId t1{1}, t2{2}, t3{3}, t5{5}, t9{9};

// A block with no key gives an empty list, matching the map's rule that a block without
// predecessors has no entry.
std::vector<BlockUse> uses_of(const BlockUseMap& map, BlockId id) {
    const auto it = map.find(id);
    return it == map.end() ? std::vector<BlockUse>{} : it->second;
}

// A single returning block has no outgoing edge, so not even the entry gets a key.
TEST(MirUseMap, ALoneReturnBlockHasNoEntries) {
    MirFixture m;
    m.results({uunit()});
    m.define(m.block(), {}, {}, ret_of(lit_unit()));
    EXPECT_TRUE(build_block_use_map(m.function).empty());
}

// b0 branches to b1 on both edges, b1 switches to b2 on two arms and its default, and b3 jumps to
// b2 before it is removed.
TEST(MirUseMap, EveryEdgeToOneBlockStaysInOrder) {
    MirFixture m;
    m.results({uunit()});
    const ValueId c = m.param(ubool());
    const ValueId s = m.param(ui32());
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block();
    m.define(b0, {}, {}, branch(val(c), b1, {}, b1, {}));
    m.define(b1, {}, {}, switch_of(val(s), {{0, b2}, {7, b2}}, b2));
    m.define(b2, {}, {}, ret_of(lit_unit()));
    m.define(b3, {}, {}, jump(b2));
    m.function.remove_block(b3);  // a removed block contributes nothing
    const BlockUseMap map = build_block_use_map(m.function);
    // Two keys, b1 and b2: b0 has no predecessors, and b3's jump is gone with b3's slot.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_FALSE(map.contains(b0));
    // One predecessor with two edges gives two entries, `BranchTrue` first.
    EXPECT_EQ(uses_of(map, b1), (std::vector<BlockUse>{{EdgeKind::branch_true(), b0},
                                                       {EdgeKind::branch_false(), b0}}));
    // Arms in order and then the default, all three owned by b1.
    EXPECT_EQ(uses_of(map, b2), (std::vector<BlockUse>{{EdgeKind::switch_arm(0), b1},
                                                       {EdgeKind::switch_arm(1), b1},
                                                       {EdgeKind::switch_default(), b1}}));
}

TEST(MirRemoveAtPositions, PositionsCountInTheOriginalList) {
    // Both orders give the same result, because positions are sorted descending before erasing.
    for (const std::vector<std::uint64_t>& positions :
         {std::vector<std::uint64_t>{0, 2}, std::vector<std::uint64_t>{2, 0}}) {
        std::vector<ValueId> list{v[10], v[11], v[12], v[13]};
        remove_at_positions(list, positions);
        // Trace: {10, 11, 12, 13} with {2, 0}: erasing 2 gives {10, 11, 13}, erasing 0 gives {11,
        // 13}.
        EXPECT_EQ(list, (std::vector<ValueId>{v[11], v[13]}));
    }
    std::vector<MirOperand> operands = ops(val(v[1]), lit_f32(2.0f), val(v[3]));
    const std::vector<std::uint64_t> middle{1};
    remove_at_positions(operands, middle);
    EXPECT_TRUE(operands_eq(operands, ops(val(v[1]), val(v[3]))));
    const std::vector<std::uint64_t> past{0, 2};
    // The list now has two entries; sorted descending, position 2 is checked first and fails
    // against length 2.
    EXPECT_FATAL(remove_at_positions(operands, past), "index 2 out of range for length 2");
}

TEST(MirEdges, EdgeArgsAndTheirStops) {
    const Terminator j = jump(t1, ops(val(v[4])));
    EXPECT_TRUE(operands_eq(edge_args(j, EdgeKind::jump()), ops(val(v[4]))));
    const Terminator b = branch(val(v[0]), t1, ops(val(v[5])), t2, ops(val(v[6])));
    EXPECT_TRUE(operands_eq(edge_args(b, EdgeKind::branch_false()), ops(val(v[6]))));
    const Terminator s = switch_of(val(v[0]), {{0, t1}, {7, t2}}, t3);
    // `switch_of` gives arms no arguments, so arm 1's list is empty.
    EXPECT_TRUE(edge_args(s, EdgeKind::switch_arm(1)).empty());
    EXPECT_FATAL(edge_args(j, EdgeKind::branch_true()),
                 "internal error: entered unreachable code: EdgeKind BranchTrue doesn't match "
                 "terminator variant Jump");
    EXPECT_FATAL(edge_args(ret_of(), EdgeKind::jump()),
                 "internal error: entered unreachable code: EdgeKind Jump doesn't match "
                 "terminator variant Return");
    // A Branch given an arm kind fails on the variant check, not on bounds, because the variant is
    // checked first.
    EXPECT_FATAL(edge_args(b, EdgeKind::switch_arm(2)),
                 "internal error: entered unreachable code: EdgeKind SwitchArm(2) doesn't match "
                 "terminator variant Branch");
    // On a Switch the arm kind matches, so arm 2 of two reaches the bounds check.
    EXPECT_FATAL(edge_args(s, EdgeKind::switch_arm(2)), "index 2 out of range for length 2");
}

TEST(MirEdges, RedirectEdge) {
    Terminator s = switch_of(val(v[0]), {{0, t1}, {7, t2}}, t3);
    redirect_edge(s, EdgeKind::switch_arm(1), t9, ops(val(v[8])));
    const auto& arm = s.get_if<mir_term::Switch>()->arms[1];
    EXPECT_EQ(arm.target, t9);
    EXPECT_TRUE(operands_eq(arm.args, ops(val(v[8]))));
    // A Jump takes any edge kind.
    Terminator j = jump(t1, ops(val(v[4])));
    // A `branch_false` edge on a Jump edits the jump's only edge.
    redirect_edge(j, EdgeKind::branch_false(), t5, {});
    EXPECT_EQ(j.get_if<mir_term::Jump>()->target, t5);
    EXPECT_TRUE(j.get_if<mir_term::Jump>()->args.empty());

    Terminator r = ret_of();
    Terminator b = branch(val(v[0]), t1, {}, t2, {});
    EXPECT_FATAL(redirect_edge(r, EdgeKind::jump(), t1, {}),
                 "internal error: entered unreachable code: Return has no successor edges");
    // A Branch accepts only its two kinds, even though a Jump accepts any.
    EXPECT_FATAL(redirect_edge(b, EdgeKind::jump(), t1, {}),
                 "internal error: entered unreachable code: EdgeKind Jump doesn't match Branch");
    EXPECT_FATAL(redirect_edge(s, EdgeKind::branch_true(), t1, {}),
                 "internal error: entered unreachable code: EdgeKind BranchTrue doesn't match "
                 "Switch");
    // Arm 5 of a two-arm switch fails the bounds check in `edge_slot`.
    EXPECT_FATAL(redirect_edge(s, EdgeKind::switch_arm(5), t1, {}),
                 "index 5 out of range for length 2");
}

TEST(MirEdges, RemoveEdgeArgs) {
    Terminator b =
        branch(val(v[0]), t1, ops(val(v[1]), val(v[2]), val(v[3])), t2, ops(val(v[4]), val(v[5])));
    // The then list {1, 2, 3} loses positions 2 and 0 and keeps {2}; the else list {4, 5} loses 1
    // and keeps {4}.
    const std::vector<EdgePositions> pairs{{EdgeKind::branch_true(), {2, 0}},
                                           {EdgeKind::branch_false(), {1}}};
    remove_edge_args(b, pairs);
    EXPECT_TRUE(operands_eq(b.get_if<mir_term::Branch>()->then_args, ops(val(v[2]))));
    EXPECT_TRUE(operands_eq(b.get_if<mir_term::Branch>()->else_args, ops(val(v[4]))));

    Terminator j = jump(t1, ops(val(v[1]), val(v[2])));
    const std::vector<EdgePositions> any_kind{{EdgeKind::switch_default(), {0}}};
    // A Jump accepts the `switch_default` kind here too, since `edge_slot` ignores the kind for
    // jumps.
    remove_edge_args(j, any_kind);
    EXPECT_TRUE(operands_eq(j.get_if<mir_term::Jump>()->args, ops(val(v[2]))));

    Terminator r = ret_of();
    const std::vector<EdgePositions> wrong{{EdgeKind::switch_default(), {0}}};
    EXPECT_FATAL(remove_edge_args(r, wrong),
                 "internal error: entered unreachable code: Return has no successor edges");
    // The kind mismatch stops before any position is looked at.
    EXPECT_FATAL(remove_edge_args(b, wrong),
                 "internal error: entered unreachable code: EdgeKind SwitchDefault doesn't match "
                 "Branch");
}

// `s` is the switch scrutinee, `in_arm` appears only in an arm's arguments and `param` only in
// b1's return; `unused` and `in_removed` appear only in b2, which is removed.
TEST(MirUsedValues, EveryOperandOfLiveBlocksOnly) {
    MirFixture m;
    m.results({uf32()});
    const ValueId s = m.param(ui32());
    const ValueId unused = m.param(uf32());
    const ValueId in_arm = m.value(uf32());
    const ValueId in_removed = m.value(uf32());
    const ValueId param = m.value(uf32());
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block();
    mir_term::Switch sw{val(s), {}, b1, ops(lit_f32(0.0f))};
    sw.arms.push_back(MirSwitchArm{ScalarValue::of<std::int32_t>(3), b1, ops(val(in_arm))});
    m.define(b0, {}, insts(copy(lit_f32(1.0f), in_arm)), std::move(sw));
    m.define(b1, {param}, {}, ret_of(val(param)));
    m.define(b2, {}, insts(copy(val(unused), in_removed)), ret_of(val(in_removed)));
    m.function.remove_block(b2);
    const support::HashSet<ValueId> used = collect_used_values(m.function);
    // The literal default argument and the copied literal add nothing; defining `in_arm` does not
    // add it either, so it is in the set through the arm alone.
    EXPECT_EQ(used, (support::HashSet<ValueId>{s, in_arm, param}));
}

TEST(MirFoldable, ByVariantOverAllSixtyTwo) {
    const O not_foldable[] = {
        O::RandomBool, O::Filter,           O::Compressor,          O::Chorus,       O::Flanger,
        O::Delay,      O::ActivityDetector, O::NoteActivityMeter,   O::Tremolo,      O::Distortion,
        O::Bitcrusher, O::NotesOperator,    O::SubtractiveOperator, O::AudioOperator};
    int foldable = 0;
    // Walks every index below `operator_set_size`; 14 listed exceptions and 48 foldable give the
    // 62 of the test's name.
    for (std::uint8_t i = 0; i < operator_set_size; ++i) {
        const auto index = static_cast<O>(i);
        const bool expected = std::ranges::find(not_foldable, index) == std::end(not_foldable);
        EXPECT_EQ(is_foldable(index), expected) << operator_name(index);
        foldable += is_foldable(index);
    }
    EXPECT_EQ(foldable, 48);
    // These five operators are checked by name to be foldable.
    for (const O engine : {O::DbToAmp, O::Position, O::Pan, O::TimelineClock, O::Latch}) {
        EXPECT_TRUE(is_foldable(engine)) << operator_name(engine);
    }
    EXPECT_TRUE(is_foldable(add_f32()));
    // The `Operator` overload looks only at the variant, so a default-built `RandomBool` is not
    // foldable.
    EXPECT_FALSE(is_foldable(Operator(op::RandomBool{})));
}

TEST(MirElementVecFromScalar, OneElementOfTheScalarsType) {
    // The float sign survives, the integer type is kept and Unit gives count 1.
    EXPECT_TRUE(element_vec_eq(element_vec_from_scalar(ScalarValue::of(-0.0f)),
                               ElementVec::from_values<float>({-0.0f})));
    EXPECT_TRUE(element_vec_eq(element_vec_from_scalar(ScalarValue::of<std::int64_t>(7)),
                               ElementVec::from_values<std::int64_t>({7})));
    EXPECT_TRUE(element_vec_eq(element_vec_from_scalar(ScalarValue::unit()), ElementVec::unit(1)));
}

// Builds a float literal from a raw bit pattern, so two NaNs with different bits can be compared.
MirOperand nan_f32(std::uint32_t bits) { return lit_f32(std::bit_cast<float>(bits)); }
// Two empty events whose wires differ: a structured wire with one F32 field, and an Event-timed
// F32 atom.
MirOperand structured_empty() {
    return mir_operand::EmptyEvent{Wire::structured({AtomType::primitive(PrimitiveType::F32)})};
}
MirOperand atom_empty() {
    Wire ty = wire(PrimitiveType::F32, Timing::Event);
    return mir_operand::EmptyEvent{std::move(ty)};
}

// Each side is a factory, so every comparison gets freshly built operands; `equal` is the expected
// answer.
struct EqCase {
    const char* name;
    MirOperand (*a)();
    MirOperand (*b)();
    bool equal;
};

// Cases cover each operand kind: equal and unequal literals, including NaN bits, signed zero,
// timing, element type and Unit count, then values, segment lengths, sample rates, parameters,
// empty events, and a value against a literal.
const EqCase eq_cases[] = {
    {"1.0 and 1.0", [] { return lit_f32(1.0f); }, [] { return lit_f32(1.0f); }, true},
    {"NaNs of equal bits", [] { return nan_f32(0x7fc00001); }, [] { return nan_f32(0x7fc00001); },
     true},
    {"NaNs of other bits", [] { return nan_f32(0x7fc00001); }, [] { return nan_f32(0x7fc00002); },
     false},
    {"0.0 and -0.0", [] { return lit_f32(0.0f); }, [] { return lit_f32(-0.0f); }, false},
    {"Uniform and Stream", [] { return lit_f32(1.0f); },
     [] { return lit_f32(1.0f, Timing::Stream); }, false},
    {"f32 and i32", [] { return lit_f32(0.0f); }, [] { return lit_i32(0); }, false},
    {"Unit counts equal", [] { return lit(ElementVec::unit(2)); },
     [] { return lit(ElementVec::unit(2)); }, true},
    {"Unit counts differ", [] { return lit(ElementVec::unit(1)); },
     [] { return lit(ElementVec::unit(2)); }, false},
    {"values", [] { return val(ValueId{3}); }, [] { return val(ValueId{3}); }, true},
    {"other values", [] { return val(ValueId{3}); }, [] { return val(ValueId{4}); }, false},
    {"segment lengths", [] -> MirOperand { return mir_operand::SegmentLength{}; },
     [] -> MirOperand { return mir_operand::SegmentLength{}; }, true},
    {"sample rates of one timing",
     [] -> MirOperand { return mir_operand::SampleRate{Timing::Stream}; },
     [] -> MirOperand { return mir_operand::SampleRate{Timing::Stream}; }, true},
    {"sample rates of two timings",
     [] -> MirOperand { return mir_operand::SampleRate{Timing::Uniform}; },
     [] -> MirOperand { return mir_operand::SampleRate{Timing::Stream}; }, false},
    {"parameters", [] -> MirOperand { return mir_operand::Parameter{5}; },
     [] -> MirOperand { return mir_operand::Parameter{6}; }, false},
    {"structured empty events", structured_empty, structured_empty, true},
    {"structured and atom empty events", structured_empty, atom_empty, false},
    {"a value and a literal", [] { return val(ValueId{0}); }, [] { return lit_i32(0); }, false},
};

TEST(MirOperandEq, ByKindAndBits) {
    for (const EqCase& c : eq_cases) {
        EXPECT_EQ(operand_eq(c.a(), c.b()), c.equal) << c.name;
        // Both orders are checked, so a case passes only when the comparison is symmetric.
        EXPECT_EQ(operand_eq(c.b(), c.a()), c.equal) << c.name;
    }
    EXPECT_TRUE(operands_eq(ops(lit_f32(1.0f)), ops(lit_f32(1.0f))));
    // Lists of different length compare unequal even though the first pair matches.
    EXPECT_FALSE(operands_eq(ops(lit_f32(1.0f)), ops(lit_f32(1.0f), val(v[0]))));
}

TEST(MirClone, CopiesAreDeepAndEqual) {
    const MirOperand literal = lit(ElementVec::from_values<float>({1.0f, -0.0f}));
    const MirOperand copy_of = clone_operand(literal);
    EXPECT_TRUE(operand_eq(literal, copy_of));
    // Different data pointers show the copy has its own element storage.
    EXPECT_NE(literal.get_if<mir_operand::Literal>()->value.data(),
              copy_of.get_if<mir_operand::Literal>()->value.data());

    // One absent and one present init, to check that the absent entry keeps its position in the
    // copy.
    MirCallSegment segment{lit_i32(0), mir_operand::SegmentLength{}, {}};
    segment.output_inits.push_back(std::nullopt);
    segment.output_inits.push_back(lit_f32(2.0f));
    const MirBlock block{
        {v[7]},
        insts(mir_call(FunctionId{3}, ops(val(v[7])), {v[8], v[9]}, std::move(segment), {}, 11),
              apply(add_f32(), ops(val(v[8]), lit_f32(1.0f)), {v[10]})),
        "b",
        switch_of(val(v[9]), {{4, t1}}, t2)};
    const MirBlock twin = clone_block(block);
    EXPECT_EQ(twin.params, block.params);
    EXPECT_EQ(twin.name, block.name);
    const auto& call = *twin.instructions[0].get_if<mir_inst::Call>();
    // The call's state key, results and segment survive the copy unchanged.
    EXPECT_EQ(call.state_key, 11u);
    EXPECT_EQ(call.results, (std::vector<ValueId>{v[8], v[9]}));
    ASSERT_TRUE(call.segment.has_value());
    EXPECT_FALSE(call.segment->output_inits[0].has_value());
    EXPECT_TRUE(operand_eq(*call.segment->output_inits[1], lit_f32(2.0f)));
    const auto& add = *twin.instructions[1].get_if<mir_inst::Apply>();
    EXPECT_EQ(add.op.index(), O::Add);
    EXPECT_TRUE(operands_eq(add.args, ops(val(v[8]), lit_f32(1.0f))));
    // The cloned switch leads to the same successors as the original.
    EXPECT_EQ(successors(twin.terminator), successors(block.terminator));
}

}  // namespace
}  // namespace tindra
