// The building operations of the mid-level form: `define_block`'s checks in their order and what
// it stores, `finish`, memories and their value types, successors, the guarded segmented call and
// block removal; and that the ids of both forms stay apart.
#include "tindra/mir/function.hpp"

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/mir/visit.hpp"

namespace tindra {
namespace {

using namespace testing;
using Kind = BlockError::Kind;

// Two id types that never stand in for each other: no conversion either way, explicit or not,
// and no comparison.
template <typename A, typename B>
constexpr bool apart = !std::is_convertible_v<A, B> && !std::is_convertible_v<B, A> &&
                       !std::is_constructible_v<A, B> && !std::is_constructible_v<B, A> &&
                       !std::equality_comparable_with<A, B>;
// An id is made from its integer only explicitly, never turns back into one, compares with no
// integer, and costs what the integer costs.
template <typename Id>
constexpr bool explicit_id =
    std::is_constructible_v<Id, typename Id::Raw> && !std::is_convertible_v<typename Id::Raw, Id> &&
    !std::is_convertible_v<int, Id> && !std::is_convertible_v<Id, typename Id::Raw> &&
    !std::is_constructible_v<typename Id::Raw, Id> &&
    !std::equality_comparable_with<Id, typename Id::Raw> && std::is_trivially_copyable_v<Id> &&
    sizeof(Id) == sizeof(typename Id::Raw);

// Each of the 21 pairs among the seven id types is checked once; apart covers both directions
// itself.
static_assert(apart<ExprId, VarId> && apart<ExprId, MemoryId> && apart<ExprId, FunctionId> &&
              apart<ExprId, ValueId> && apart<ExprId, BlockId> && apart<ExprId, MirMemoryId>);
static_assert(apart<VarId, MemoryId> && apart<VarId, FunctionId> && apart<VarId, ValueId> &&
              apart<VarId, BlockId> && apart<VarId, MirMemoryId>);
static_assert(apart<MemoryId, FunctionId> && apart<MemoryId, ValueId> && apart<MemoryId, BlockId> &&
              apart<MemoryId, MirMemoryId>);
static_assert(apart<FunctionId, ValueId> && apart<FunctionId, BlockId> &&
              apart<FunctionId, MirMemoryId>);
static_assert(apart<ValueId, BlockId> && apart<ValueId, MirMemoryId> &&
              apart<BlockId, MirMemoryId>);
// Every id type is built from its raw integer only explicitly and takes no more space than that
// integer.
static_assert(explicit_id<ExprId> && explicit_id<VarId> && explicit_id<MemoryId> &&
              explicit_id<FunctionId> && explicit_id<ValueId> && explicit_id<BlockId> &&
              explicit_id<MirMemoryId>);
// FunctionId is the one 8-byte id among these four.
static_assert(sizeof(ExprId) == 4 && sizeof(ValueId) == 4 && sizeof(BlockId) == 4 &&
              sizeof(FunctionId) == 8);

// A builder with three values (v0..v2), one memory (m0) and one declared block (b0).
MirFunctionBuilder three_values() {
    // The cases rely on these counts: any value id from 3 up and any memory id from 1 up is out of
    // range, and 1 is the slot count a bounds stop reports.
    MirFunctionBuilder b;
    for (int i = 0; i < 3; ++i) b.new_value(uf32());
    b.new_memory(ElementVec::from_values<float>({0.0f}), std::nullopt);
    b.declare_block();
    return b;
}

// The ids of `three_values`, and ids past its values and memories.
constexpr ValueId v0{0}, v1{1}, v2{2}, v3{3}, v4{4}, v5{5}, v6{6}, v7{7}, v8{8}, v9{9};
constexpr MirMemoryId m1{1}, m4{4};
constexpr BlockId b0{0};

// Each case holds a function that makes a fresh block, because define_block takes the block by
// value and each run needs its own. An absent expected error means the block must be accepted.
struct DefineCase {
    const char* name;
    MirBlock (*block)();
    std::optional<BlockError> expected;
};

// Uses v0, v1 and v2 in parameter, operand, result and return positions, all within the three
// values.
MirBlock ok_block() { return {{v0}, insts(copy(val(v1), v2)), std::nullopt, ret_of(val(v2))}; }

const DefineCase define_cases[] = {
    {"well formed", ok_block, std::nullopt},
    {"param past the values",
     [] {
         return MirBlock{{v0, v3}, {}, std::nullopt, ret_of()};
     },
     BlockError{Kind::ParamOutOfRange, 1, 0, 3}},
    {"result past the values",
     [] {
         // The fault is in instruction 1 (the second), at its second result (inner 1), with value
         // 5. v2 just before it is in range.
         return MirBlock{
             {},
             insts(copy(val(v0), v1), apply(add_f32(), ops(val(v0), val(v0)), {v2, v5})),
             std::nullopt,
             ret_of()};
     },
     BlockError{Kind::ResultOutOfRange, 1, 1, 5}},
    {"operand past the values",
     [] {
         // v3 is the second operand of the first instruction, which gives position 0 and inner 1.
         return MirBlock{
             {}, insts(apply(add_f32(), ops(val(v0), val(v3)), {v2})), std::nullopt, ret_of()};
     },
     BlockError{Kind::OperandOutOfRange, 0, 1, 3}},
    {"segment operand counts after the arguments",
     [] {
         // Operand order is the argument v0 (0), the offset (1), the length (2), then the inits.
         // The absent first init is not visited, so v9 is operand 3.
         MirCallSegment segment{val(v0), val(v0), {}};
         segment.output_inits.push_back(std::nullopt);
         segment.output_inits.push_back(val(v9));
         return MirBlock{
             {},
             insts(mir_call(FunctionId{7}, ops(val(v0)), {v1, v2}, std::move(segment), {}, 0)),
             std::nullopt,
             ret_of()};
     },
     BlockError{Kind::OperandOutOfRange, 0, 3, 9}},
    {"memory past the memories",
     [] {
         // Only m0 exists, so m1 is the first memory id out of range.
         return MirBlock{{}, insts(mir_inst::Load{m1, v2}), std::nullopt, ret_of()};
     },
     BlockError{Kind::MemoryOutOfRange, 0, 0, 1}},
    {"terminator operand in field order",
     [] {
         // The condition v0 is terminator operand 0, the then-argument v1 is 1, and the
         // else-argument v4 is 2, the one reported.
         return MirBlock{{}, {}, std::nullopt, branch(val(v0), b0, ops(val(v1)), b0, ops(val(v4)))};
     },
     BlockError{Kind::TerminatorOperandOutOfRange, 2, 0, 4}},
    {"a bad param wins over a bad operand",
     [] {
         // Both the parameter v7 and the operand v8 are out of range, but parameters are checked
         // first.
         return MirBlock{{v7}, insts(copy(val(v8), v1)), std::nullopt, ret_of()};
     },
     BlockError{Kind::ParamOutOfRange, 0, 0, 7}},
    {"a bad result wins over a bad operand of the same instruction",
     [] {
         // The copy's result v6 and its source v8 are both bad; defined values are checked before
         // operands.
         return MirBlock{{}, insts(copy(val(v8), v6)), std::nullopt, ret_of()};
     },
     BlockError{Kind::ResultOutOfRange, 0, 0, 6}},
    {"an earlier instruction wins over the terminator",
     [] {
         // The Store's memory m4 is caught at instruction 0, before the terminator's v5 is looked
         // at.
         return MirBlock{{}, insts(mir_inst::Store{val(v0), m4}), std::nullopt, ret_of(val(v5))};
     },
     BlockError{Kind::MemoryOutOfRange, 0, 0, 4}},
};

// A fresh builder for each case keeps slot 0 empty until a block is accepted, and a refused block
// must leave it empty.
TEST(MirDefineBlock, ChecksInOrderAndStoresOnlyAcceptedBlocks) {
    for (const DefineCase& c : define_cases) {
        SCOPED_TRACE(c.name);
        MirFunctionBuilder b = three_values();
        const auto result = b.define_block(b0, c.block());
        if (c.expected) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.expected) << support::debug_text(result.error(), false);
            EXPECT_FALSE(b.function().blocks[0].has_value());
        } else {
            EXPECT_TRUE(result.has_value());
            EXPECT_TRUE(b.function().blocks[0].has_value());
        }
    }
}

// The second definition is refused yet replaces the first, as the stored name "second" shows.
TEST(MirDefineBlock, AlreadyDefinedStoresTheNewBlock) {
    MirFunctionBuilder b = three_values();
    ASSERT_TRUE(b.define_block(b0, ok_block()).has_value());
    const auto again = b.define_block(b0, MirBlock{{}, {}, "second", ret_of()});
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().kind, Kind::AlreadyDefined);
    EXPECT_EQ(b.function().blocks[0]->name, std::optional<std::string>("second"));
}

// Only slot 0 exists, so 3 is past the slots.
TEST(MirDefineBlock, AnIdPastTheSlotsIsABoundsStopAfterTheChecks) {
    MirFunctionBuilder b = three_values();
    // The block's own fault is reported first.
    const BlockId past{3};
    // With a bad parameter, the BlockError comes back before the index is looked at.
    const auto bad = b.define_block(past, MirBlock{{v9}, {}, std::nullopt, ret_of()});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind, Kind::ParamOutOfRange);
    // A block that passes its checks then reaches the bounds stop, whose text names index 3 and
    // the slot count 1.
    EXPECT_FATAL(b.define_block(past, ok_block()), "index 3 out of range for length 1");
}

TEST(MirDefineBlock, ErrorTexts) {
    EXPECT_EQ(support::debug_text(BlockError{Kind::OperandOutOfRange, 0, 1, 4}, false),
              "OperandOutOfRange { instruction: 0, operand: 1, value: 4 }");
    EXPECT_EQ(support::debug_text(BlockError{}, false), "AlreadyDefined");
}

// Slots 0 and 1 are defined and slot 2 is not, so finish must name 2.
TEST(MirFunctionBuilder, FinishNamesTheFirstUndefinedBlock) {
    MirFunctionBuilder b;
    std::vector<BlockId> blocks;
    for (int i = 0; i < 3; ++i) blocks.push_back(b.declare_block());
    ASSERT_TRUE(
        b.define_block(blocks[0], MirBlock{{}, {}, std::nullopt, jump(blocks[1])}).has_value());
    ASSERT_TRUE(b.define_block(blocks[1], MirBlock{{}, {}, std::nullopt, ret_of()}).has_value());
    EXPECT_FATAL(std::move(b).finish(), "block 2 was declared but never defined");
}

TEST(MirFunctionBuilder, MemoriesUpToTheChannelLimit) {
    MirFunctionBuilder b;
    // One vector of 65536 zeros serves both sizes: its first 65535 elements for the widest
    // accepted memory, and all of it for the refused one.
    const std::vector<float> zeros(65536, 0.0f);
    const std::span<const float> all(zeros);
    const MirMemoryId widest = b.new_memory(ElementVec::from_values(all.first(65535)), "w");
    EXPECT_EQ(b.memory_value_type(widest),
              Wire::atom(AtomType::vector(PrimitiveType::F32, 65535), Timing::Uniform));
    EXPECT_FATAL(b.new_memory(ElementVec::from_values(all), "x"),
                 "a memory of 65536 channels exceeds the 65535 channels an element type can "
                 "carry");
    // memory_wire keeps its own limit with its own message, separate from new_memory's.
    EXPECT_FATAL(memory_wire(PrimitiveType::F32, 65536),
                 "new_memory rejects a count wider than u16");
}

// A one-element memory loads as a plain Uniform i32, and a two-element one as a two-lane vector.
TEST(MirFunctionBuilder, OneChannelLoadsAsPrimitiveTwoAsVector) {
    MirFunctionBuilder b;
    const MirMemoryId one = b.new_memory(ElementVec::from_values<std::int32_t>({-1}), std::nullopt);
    const MirMemoryId two = b.new_memory(ElementVec::from_values<float>({1, 2}), std::nullopt);
    EXPECT_EQ(b.memory_value_type(one), ui32());
    EXPECT_EQ(b.memory_value_type(two),
              Wire::atom(AtomType::vector(PrimitiveType::F32, 2), Timing::Uniform));
}

// The first call sets both attributes, and the all-absent call must keep them. The third call
// replaces only the name, so the annotation from the first survives.
TEST(MirFunctionBuilder, NameValueReplacesOnlyWhatIsGiven) {
    MirFunctionBuilder b;
    const ValueId v = b.new_value(uf32());
    b.name_value(v, "a", VariableAnnotation{"note"});
    b.name_value(v, std::nullopt, std::nullopt);
    EXPECT_EQ(b.function().values[v.value].name, std::optional<std::string>("a"));
    b.name_value(v, "b", std::nullopt);
    EXPECT_EQ(b.function().values[v.value].name, std::optional<std::string>("b"));
    EXPECT_EQ(b.function().values[v.value].annotation, VariableAnnotation{"note"});
    // Only one value exists, so id 1 is a bounds stop.
    EXPECT_FATAL(b.name_value(ValueId{1}, "c", std::nullopt), "index 1 out of range for length 1");
}

TEST(MirTerminator, SuccessorsInTheirFixedOrder) {
    const BlockId b2{2}, b3{3}, b4{4}, b5{5}, b6{6};
    // The arm patterns 0 and 7 do not appear in the edges. Arms are named by position, 0 and 1,
    // followed by the default.
    EXPECT_EQ(successors(switch_of(val(v0), {{0, b4}, {7, b5}}, b6)),
              (std::vector<MirEdge>{{EdgeKind::switch_arm(0), b4},
                                    {EdgeKind::switch_arm(1), b5},
                                    {EdgeKind::switch_default(), b6}}));
    // A branch with the same target on both sides still yields two edges, true before false.
    EXPECT_EQ(
        successors(branch(val(v0), b2, {}, b2, {})),
        (std::vector<MirEdge>{{EdgeKind::branch_true(), b2}, {EdgeKind::branch_false(), b2}}));
    EXPECT_EQ(successors(jump(b3)), (std::vector<MirEdge>{{EdgeKind::jump(), b3}}));
    EXPECT_TRUE(successors(ret_of()).empty());
}

TEST(MirTerminator, PrintedForms) {
    EXPECT_EQ(
        fmt::format("{} {} {} {} {}", EdgeKind::jump(), EdgeKind::branch_true(),
                    EdgeKind::branch_false(), EdgeKind::switch_arm(2), EdgeKind::switch_default()),
        "Jump BranchTrue BranchFalse SwitchArm(2) SwitchDefault");
    EXPECT_EQ(fmt::format("{} {} {} {}", TerminatorKind::Return, TerminatorKind::Jump,
                          TerminatorKind::Branch, TerminatorKind::Switch),
              "Return Jump Branch Switch");
}

// Two results with one init stop. The same call without a segment is built as a Call.
TEST(MirCall, SegmentNeedsOneInitPerResult) {
    MirCallSegment segment{lit_i32(0), lit_i32(4), {}};
    segment.output_inits.push_back(std::nullopt);
    const FunctionId callee{1};
    EXPECT_FATAL(mir_call(callee, {}, {v0, v1}, std::move(segment), {}, 0),
                 "CallSegment::output_inits must have one entry per output value");
    const MirInstruction unsegmented = mir_call(callee, {}, {v0, v1}, std::nullopt, {}, 0);
    EXPECT_EQ(unsegmented.kind(), MirInstructionKind::Call);
}

// After removal the slot stays in place (the size is still 2) but block() returns null. Both the
// entry and an already empty slot are refused.
TEST(MirFunction, RemoveBlockEmptiesTheSlotAndHandsTheBlockBack) {
    MirFixture m;
    m.results({uunit()});
    const BlockId b0 = m.block("entry");
    const BlockId b1 = m.block("dead");
    m.define(b0, {}, {}, ret_of(lit_unit()));
    m.define(b1, {}, {}, ret_of(lit_unit()));
    const MirBlock removed = m.function.remove_block(b1);
    EXPECT_EQ(removed.name, std::optional<std::string>("dead"));
    EXPECT_EQ(m.function.block(b1), nullptr);
    EXPECT_EQ(m.function.blocks.size(), 2u);
    EXPECT_FATAL(m.function.remove_block(b0), "cannot remove the entry block (id 0)");
    EXPECT_FATAL(m.function.remove_block(b1), "block 1 is already removed");
}

// Reads are visited in this order: call arguments, segment offset, length and present inits,
// ReduceAt's stream, index and value, EmitEvent's code and payload, and Store's source. Then come
// the switch's scrutinee, each arm's arguments in arm order, and the default's. The defined values
// are the call's results, ReduceAt's dst and Load's dst.
TEST(MirVisit, OperandsInTheirFixedOrderAndEditableInPlace) {
    // v1 to v16 are read, v20 to v24 defined, in the order the walk must take them.
    const std::vector<ValueId> v = value_ids(
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24});
    const MirMemoryId m0{0};
    MirCallSegment segment{val(v[3]), val(v[4]), {}};
    segment.output_inits.push_back(val(v[5]));
    // The absent middle init is skipped, so the walk goes from v5 straight to v6.
    segment.output_inits.push_back(std::nullopt);
    segment.output_inits.push_back(val(v[6]));
    std::vector<MirInstruction> instructions = insts(
        mir_call(FunctionId{1}, ops(val(v[1]), val(v[2])), {v[20], v[21], v[22]},
                 std::move(segment), {}, 0),
        MirInstruction(mir_inst::ReduceAt{val(v[7]), val(v[8]), val(v[9]), v[23]}),
        MirInstruction(mir_inst::EmitEvent{val(v[10]), val(v[11]), {}}),
        MirInstruction(mir_inst::Load{m0, v[24]}), MirInstruction(mir_inst::Store{val(v[12]), m0}));
    // The default's argument v16 is set before the arms but is visited after them.
    mir_term::Switch s{val(v[13]), {}, b0, ops(val(v[16]))};
    s.arms.push_back(MirSwitchArm{ScalarValue::of<std::int32_t>(1), b0, ops(val(v[14]))});
    s.arms.push_back(MirSwitchArm{ScalarValue::of<std::int32_t>(2), b0, ops(val(v[15]))});
    Terminator terminator = std::move(s);

    // Each operand read becomes the value 100 past it.
    const auto moved = [](ValueId id) { return val(ValueId{id.value + 100}); };
    std::vector<ValueId> seen;
    std::vector<ValueId> defined;
    for (MirInstruction& instruction : instructions) {
        // The non-const callback rewrites each operand in place. Every operand here is a Value, so
        // the dereference always holds.
        for_each_operand(instruction, [&](MirOperand& operand) {
            seen.push_back(*operand.value_id());
            operand = moved(*operand.value_id());
        });
        // as_const selects the read-only walk over the defined values.
        for_each_defined_value(std::as_const(instruction),
                               [&](ValueId id) { defined.push_back(id); });
    }
    for_each_operand(terminator, [&](MirOperand& operand) {
        seen.push_back(*operand.value_id());
        operand = moved(*operand.value_id());
    });
    // The ascending ids confirm the visit order described above.
    EXPECT_EQ(seen, value_ids({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(defined, value_ids({20, 21, 22, 23, 24}));
    std::vector<ValueId> after;
    for_each_operand(std::as_const(terminator),
                     [&](const MirOperand& operand) { after.push_back(*operand.value_id()); });
    // A second read-only walk sees the rewritten operands, v13 to v16 each moved by 100, which
    // shows the edits stuck.
    EXPECT_EQ(after, value_ids({113, 114, 115, 116}));
}

}  // namespace
}  // namespace tindra
