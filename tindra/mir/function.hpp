// The mid-level form (MIR): every high-level function becomes one `MirFunction`, a control-flow
// graph of basic blocks in single-assignment form. Every value is one wire with a fixed `Wire`
// type; blocks take parameters that the edges into them assign; every block ends in exactly one
// `Terminator`; instructions read `MirOperand`s and define zero or more values.
//
// Lowering builds a function through `MirFunctionBuilder` (blocks are declared ahead of their
// definition so that terminators can name blocks lowered later); the optimisation passes rewrite
// the finished function in place, and may empty block slots (`remove_block`) but never renumber
// an id; the function compiler reads it. Nothing in the form is shared: literals own their
// values, so copies are deep (tindra/mir/opt/shared.hpp).
//
// Invariants, established by lowering and kept by every pass (`verify_mir_function` checks
// them): every value is defined exactly once (by the function's `params`, one block's `params` or
// one instruction) and its definition dominates its uses; every id is in range; every edge passes
// as many arguments as its target has parameters, of the same wires; a `Return` delivers the
// function's `results`; the entry block has no parameters and no edge into it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/debug.hpp"
#include "support/display.hpp"
#include "support/hash.hpp"
#include "support/tagged_variant.hpp"
#include "support/typed_id.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/label_list.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/hir/hir.hpp"
#include "tindra/hir/ty/wire_layout.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// Indices, each its own type; nothing is ever renumbered. `BlockId` is into the function's
// `blocks`, `MirMemoryId` into its `memories` (one per high-level leaf); `ValueId` (into `values`)
// comes with the wires.
using BlockId = support::TypedId<struct BlockIdTag, std::uint32_t>;
using MirMemoryId = support::TypedId<struct MirMemoryIdTag, std::uint32_t>;

// The most channels an element type can carry in one atom.
inline constexpr std::uint64_t max_memory_channels = 65535;

struct MirValue {
    std::optional<std::string> name;
    std::optional<VariableAnnotation> annotation;
    Wire ty;
};

struct MirMemory {
    // One element per channel; its element type is the memory's.
    ElementVec initial;
    std::optional<std::string> name;
};

// ---- operands ----------------------------------------------------------------------------------

enum class MirOperandKind : std::uint8_t {
    Literal = 0,
    Value = 1,
    SegmentLength = 2,
    SampleRate = 3,
    Parameter = 4,
    EmptyEvent = 5,
};

namespace mir_operand {

// An inline constant, one element per lane; Uniform or Stream, never Event.
struct Literal {
    ElementVec value;
    Timing timing = Timing::Uniform;
};
struct Value {
    ValueId id;
};
// The frame count of the running segment, Uniform Primitive(I32).
struct SegmentLength {};
// The engine rate as Primitive(F32), Uniform or Stream.
struct SampleRate {
    Timing timing = Timing::Uniform;
};
// The module parameter with that key, Uniform, one lane.
struct Parameter {
    ParamKey key = 0;
};
// An event value of that event type holding no events.
struct EmptyEvent {
    Wire ty;
};

}  // namespace mir_operand

struct MirOperand : support::TaggedVariant<MirOperandKind, mir_operand::Literal, mir_operand::Value,
                                           mir_operand::SegmentLength, mir_operand::SampleRate,
                                           mir_operand::Parameter, mir_operand::EmptyEvent> {
    using TaggedVariant::TaggedVariant;

    static MirOperand value(ValueId id) { return mir_operand::Value{id}; }
    // The id of a `Value` operand, or none.
    std::optional<ValueId> value_id() const {
        if (const auto* v = get_if<mir_operand::Value>()) return v->id;
        return std::nullopt;
    }
};

// ---- instructions ------------------------------------------------------------------------------

// A call that runs its callee over part of the block.
struct MirCallSegment {
    MirOperand offset;
    MirOperand length;
    // Exactly one entry per result of the call: the value it holds outside the segment (absent:
    // none given).
    std::vector<std::optional<MirOperand>> output_inits;
};

enum class MirInstructionKind : std::uint8_t {
    Copy = 0,
    Apply = 1,
    Call = 2,
    ToStream = 3,
    Splat = 4,
    ReduceFirst = 5,
    ReduceLast = 6,
    ReduceAt = 7,
    FindFirst = 8,
    Cast = 9,
    EmitEvent = 10,
    Load = 11,
    Store = 12,
    ResetState = 13,
};

namespace mir_inst {

struct Copy {
    MirOperand src;
    ValueId dst;
};
struct Apply {
    Operator op;
    std::vector<MirOperand> args;  // one per operator input, in input order
    std::vector<ValueId> results;  // one per wire of the application's result type
    std::uint64_t state_key = 0;
};
// Build one through `mir_call`, which checks the segment against the results.
struct Call {
    FunctionId callee;
    std::vector<MirOperand> args;  // one per wire of the callee's inputs
    std::vector<ValueId> results;  // one per wire of the call's result types
    std::optional<MirCallSegment> segment;
    LabelList site;
    std::uint64_t state_key = 0;
};
// The Uniform value as a Stream.
struct ToStream {
    MirOperand src;
    ValueId dst;
};
// A one-element value repeated `channels` times, Uniform.
struct Splat {
    MirOperand src;
    ValueId dst;
    std::uint16_t channels = 0;
};
struct ReduceFirst {
    MirOperand stream;
    MirOperand value;
    ValueId dst;
};
struct ReduceLast {
    MirOperand stream;
    MirOperand value;
    ValueId dst;
};
struct ReduceAt {
    MirOperand stream;
    MirOperand index;
    MirOperand value;
    ValueId dst;
};
struct FindFirst {
    MirOperand stream;
    MirOperand value;
    ValueId dst;
};
struct Cast {
    MirOperand src;
    AtomType to = AtomType::primitive(PrimitiveType::Unit);
    ValueId dst;
};
struct EmitEvent {
    MirOperand code;
    std::optional<MirOperand> payload;
    LabelList labels;
};
struct Load {
    MirMemoryId memory;
    ValueId dst;
};
struct Store {
    MirOperand src;
    MirMemoryId memory;
};
struct ResetState {
    std::uint64_t state_key = 0;
};

}  // namespace mir_inst

struct MirInstruction
    : support::TaggedVariant<MirInstructionKind, mir_inst::Copy, mir_inst::Apply,
                             support::Boxed<mir_inst::Call>, mir_inst::ToStream, mir_inst::Splat,
                             mir_inst::ReduceFirst, mir_inst::ReduceLast, mir_inst::ReduceAt,
                             mir_inst::FindFirst, mir_inst::Cast,
                             support::Boxed<mir_inst::EmitEvent>, mir_inst::Load,
                             mir_inst::Store, mir_inst::ResetState> {
    using TaggedVariant::TaggedVariant;
};

// A `Call` instruction; a segment whose `output_inits` count differs from the result count stops
// with "CallSegment::output_inits must have one entry per output value".
MirInstruction mir_call(FunctionId callee, std::vector<MirOperand> args,
                        std::vector<ValueId> results, std::optional<MirCallSegment> segment,
                        LabelList site, std::uint64_t state_key);

// ---- terminators and edges ---------------------------------------------------------------------

struct MirSwitchArm {
    ScalarValue pattern;  // an I32 value; the patterns of one `Switch` are distinct
    BlockId target;
    std::vector<MirOperand> args;
};

enum class TerminatorKind : std::uint8_t { Return = 0, Jump = 1, Branch = 2, Switch = 3 };

namespace mir_term {

// One value per entry of the function's `results`.
struct Return {
    std::vector<MirOperand> values;
};
struct Jump {
    BlockId target;
    std::vector<MirOperand> args;
};
// `condition` is a Uniform Primitive(Bool) scalar.
struct Branch {
    MirOperand condition;
    BlockId then_target;
    std::vector<MirOperand> then_args;
    BlockId else_target;
    std::vector<MirOperand> else_args;
};
// `scrutinee` is a Uniform Primitive(I32) scalar.
struct Switch {
    MirOperand scrutinee;
    std::vector<MirSwitchArm> arms;
    BlockId default_target;
    std::vector<MirOperand> default_args;
};

}  // namespace mir_term

struct Terminator : support::TaggedVariant<TerminatorKind, mir_term::Return, mir_term::Jump,
                                           mir_term::Branch, mir_term::Switch> {
    using TaggedVariant::TaggedVariant;
};

// One outgoing edge of a block, naming the terminator field it lives in: `Jump` ↔ target/args,
// `BranchTrue` ↔ then, `BranchFalse` ↔ else, `SwitchArm` i ↔ arm i, `SwitchDefault` ↔ default.
struct EdgeKind {
    enum class Kind : std::uint8_t {
        Jump = 0,
        BranchTrue = 1,
        BranchFalse = 2,
        SwitchArm = 3,
        SwitchDefault = 4,
    };
    Kind kind = Kind::Jump;
    std::uint64_t arm = 0;  // the arm's position in `arms`, for `SwitchArm` only

    static EdgeKind jump() { return {Kind::Jump, 0}; }
    static EdgeKind branch_true() { return {Kind::BranchTrue, 0}; }
    static EdgeKind branch_false() { return {Kind::BranchFalse, 0}; }
    static EdgeKind switch_arm(std::uint64_t position) { return {Kind::SwitchArm, position}; }
    static EdgeKind switch_default() { return {Kind::SwitchDefault, 0}; }

    friend bool operator==(const EdgeKind&, const EdgeKind&) = default;
};

// "Jump", "BranchTrue", "BranchFalse", "SwitchArm(2)", "SwitchDefault".
std::string display_text(const EdgeKind& edge);
inline void debug_fmt(support::DebugFormatter& f, const EdgeKind& edge) {
    f.write(display_text(edge));
}
// "Return", "Jump", "Branch", "Switch".
std::string display_text(TerminatorKind kind);

struct MirEdge {
    EdgeKind edge;
    BlockId target;
    friend bool operator==(const MirEdge&, const MirEdge&) = default;
};

// The outgoing edges in their fixed order: `Jump`; `BranchTrue` then `BranchFalse`; the arms in
// order then `SwitchDefault`; none for `Return`.
std::vector<MirEdge> successors(const Terminator& terminator);

// ---- blocks and functions ----------------------------------------------------------------------

struct MirBlock {
    std::vector<ValueId> params;  // assigned position by position from each incoming edge
    std::vector<MirInstruction> instructions;
    std::optional<std::string> name;  // unique within the function; only for reading
    Terminator terminator;
};

struct MirFunction {
    std::vector<MirValue> values;
    // The input values: one per wire of each input, inputs in call order.
    std::vector<ValueId> params;
    // One per wire of the outputs; every `Return` delivers exactly these. Never empty.
    std::vector<Wire> results;
    std::vector<MirMemory> memories;
    // A slot is empty while a block is declared but not defined, and after a pass removed it;
    // readers skip empty slots.
    std::vector<std::optional<MirBlock>> blocks;
    std::optional<std::string> name;
    BlockId entry;

    // The block in slot `id`, or null for an empty slot; an id past the slots is a bounds stop.
    const MirBlock* block(BlockId id) const;
    MirBlock* block(BlockId id);

    // Empties slot `id` and hands back its block. The entry stops with "cannot remove the entry
    // block (id {})", an empty slot with "block {} is already removed", an id past the slots
    // with a bounds stop.
    MirBlock remove_block(BlockId id);
};

// The value type of a memory of `channels` channels of `element`: Uniform, Primitive for one
// channel, else a Vector of that many lanes. More than 65,535 stops with "new_memory rejects a
// count wider than u16".
Wire memory_wire(PrimitiveType element, std::uint64_t channels);

struct MirModule {
    // One entry per high-level function; the order carries no meaning.
    support::HashMap<FunctionId, MirFunction> functions;
    std::map<ParamKey, ScalarValue> params;
};

// What `define_block` refuses, in the order it checks. `position` is the parameter's position
// (`ParamOutOfRange`), the instruction's (`ResultOutOfRange`, `OperandOutOfRange`,
// `MemoryOutOfRange`) or the terminator operand's (`TerminatorOperandOutOfRange`); `inner` is the
// position among the instruction's defined values or operands; `id` the value or memory id.
struct BlockError {
    enum class Kind : std::uint8_t {
        ParamOutOfRange = 0,
        ResultOutOfRange = 1,
        OperandOutOfRange = 2,
        MemoryOutOfRange = 3,
        TerminatorOperandOutOfRange = 4,
        AlreadyDefined = 5,
    };
    Kind kind = Kind::AlreadyDefined;
    std::uint64_t position = 0;
    std::uint64_t inner = 0;
    std::uint32_t id = 0;

    friend bool operator==(const BlockError&, const BlockError&) = default;
};

// ParamOutOfRange { position: 0, value: 9 }, OperandOutOfRange { instruction: 0, operand: 1,
// value: 4 }, AlreadyDefined.
void debug_fmt(support::DebugFormatter& f, const BlockError& error);

// A function under construction: values and memories only grow, blocks are declared ahead of
// their definition, and `finish` checks that every declared block was defined.
class MirFunctionBuilder {
public:
    explicit MirFunctionBuilder(std::optional<std::string> name = std::nullopt);

    // A new value of that wire, without name or annotation.
    ValueId new_value(Wire ty);
    // Each attribute that is present replaces the value's own (a copy); an id past the values is
    // a bounds stop.
    void name_value(ValueId id, const std::optional<std::string>& name,
                    const std::optional<VariableAnnotation>& annotation);
    // More than 65,535 elements stop with "a memory of {} channels exceeds the {} channels an
    // element type can carry".
    MirMemoryId new_memory(ElementVec initial, std::optional<std::string> name);
    // What `Load` defines and `Store` writes; see `memory_wire`.
    Wire memory_value_type(MirMemoryId id) const;
    // An empty slot.
    BlockId declare_block();
    // Checks the block's parameters, then each instruction (defined values, `Value` operands
    // with the segment's, the memory), then the terminator's operands in field order; only then
    // is an id past the slots a bounds stop. A refused block is not stored, except that
    // `AlreadyDefined` stores the new block in place of the old.
    std::expected<void, BlockError> define_block(BlockId id, MirBlock block);
    // The finished function; an undefined block stops with "block {} was declared but never
    // defined".
    MirFunction finish() &&;

    // Appended to `params` of the function: the caller-side inputs.
    void add_param(ValueId id) { function_.params.push_back(id); }
    void set_results(std::vector<Wire> results) { function_.results = std::move(results); }

    const MirFunction& function() const { return function_; }

private:
    MirFunction function_;
};

}  // namespace tindra

SUPPORT_FORMAT_AS_DISPLAY(tindra::EdgeKind);
SUPPORT_FORMAT_AS_DISPLAY(tindra::TerminatorKind);
