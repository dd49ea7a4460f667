// Stages and operands: the code of a compiled pipeline.
//
// A `Stage` is one step, a closed set of 18 kinds in dispatch order; an `Operand` names a value
// a stage reads, one of 9 kinds. Both are built by the compiler and only read by the machine;
// they own their constants and are moved, never copied.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "support/tagged_variant.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/label_list.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/operator/pipeline_index.hpp"
#include "tindra/std/processor.hpp"

namespace tindra {

namespace operand {

// An inline uniform constant, one element per lane.
struct Literal {
    ElementVec values;
};
// An entry of the pipeline's `constants`, read as an interleaved stream.
struct ConstantRef {
    std::uint64_t index = 0;
};
// A stream in which every frame and channel holds `value`.
struct StreamConstant {
    ScalarValue value;
    std::uint16_t channels = 0;
};
// An event value of the given event type that holds no events.
struct EmptyEvent {
    PortType type;
};
struct PipelineInput {
    std::uint64_t index = 0;
};
struct Register {
    std::uint64_t index = 0;
};
// The running frame's frame count, as a uniform I32 scalar.
struct SegmentLength {};
// The run's value of program parameter `index`.
struct Parameter {
    std::uint32_t index = 0;
};
// A single-channel uniform value presented as a stream, repeated on every frame.
struct StreamRepeatOf {
    std::variant<Register, Parameter, SegmentLength, PipelineInput> source;
};

}  // namespace operand

enum class OperandKind : std::uint8_t {
    Literal,
    ConstantRef,
    StreamConstant,
    EmptyEvent,
    PipelineInput,
    Register,
    SegmentLength,
    Parameter,
    StreamRepeatOf,
};

class Operand : public support::TaggedVariant<
                    OperandKind, operand::Literal, operand::ConstantRef, operand::StreamConstant,
                    operand::EmptyEvent, operand::PipelineInput, operand::Register,
                    operand::SegmentLength, operand::Parameter, operand::StreamRepeatOf> {
public:
    using TaggedVariant::TaggedVariant;
};

namespace stage {

struct Copy {
    Operand src;
    std::uint64_t dst = 0;
};
// The operator stage: runs `processor` over the frame.
struct Process {
    bool stateful = false;         // the stage owns processor-state slot `state_slot`
    std::uint64_t state_slot = 0;  // meaningful only when `stateful`
    Processor processor;
    std::vector<Operand> inputs;  // in the processor's input order
    std::vector<std::uint64_t> outputs;
    std::vector<PortType> output_types;  // one per output
};
// Runs `callee` over the segment offset .. offset + length of the frame.
struct Call {
    Operand offset;
    Operand length;
    std::vector<Operand> args;  // the callee's inputs, in port order
    std::vector<std::uint64_t> outputs;
    std::vector<PortType> output_types;  // the buffer type of each callee output
    LabelList site;                      // the build's labels of the call, copied unchanged
    PipelineIndex callee;
    std::uint64_t call_state_slot = 0;  // into the caller's call-state slots
};
// What a jump into a loop's header tells the machine: whether it enters the loop or comes back to
// it at the end of a pass, the loop's depth among the loops of the pipeline (0 for one inside no
// other loop) and, coming back, the registers that carry the header's values into the next pass.
// Nothing else a pass made is read after the jump back, so the machine gives the memory the
// loop's passes took since it was entered back but for these values (see `loop_jump` in the
// machine).
struct LoopEdge {
    bool back = false;
    std::uint64_t depth = 0;
    std::vector<std::uint64_t> carried;  // coming back only
};
struct Jump {
    std::uint64_t target = 0;
    std::optional<LoopEdge> loop;  // set by the compiler on a jump into a loop's header
};
struct Branch {
    Operand condition;
    std::uint64_t then_target = 0;
    std::uint64_t else_target = 0;
};
struct SwitchArm {
    ScalarValue pattern;
    std::uint64_t target = 0;
};
struct Switch {
    Operand scrutinee;
    std::vector<SwitchArm> arms;  // tested in order
    std::uint64_t default_target = 0;
};
struct Return {
    std::vector<Operand> values;  // one per output port, in port order
};
struct ToStream {
    Operand src;
    std::uint64_t dst = 0;
};
struct ReduceFirst {
    Operand stream;
    Operand value;  // read only when the frame spans no frames
    std::uint64_t dst = 0;
};
struct ReduceLast {
    Operand stream;
    Operand value;
    std::uint64_t dst = 0;
};
struct ReduceAt {
    Operand stream;
    Operand index;
    Operand value;
    std::uint64_t dst = 0;
};
struct FindFirst {
    Operand stream;
    Operand value;  // the comparand
    std::uint64_t dst = 0;
};
struct Cast {
    Operand src;
    std::uint64_t dst = 0;
    AtomType to;  // only its element type is used
};
struct EmitEvent {
    Operand code;
    std::optional<Operand> payload;
    LabelList labels;  // the build's labels of the event, copied unchanged
};
struct Load {
    std::uint64_t memory = 0;
    std::uint64_t dst = 0;
};
struct Store {
    Operand src;
    std::uint64_t memory = 0;
};
// Resets the nested state of one call-state slot of the pipeline that holds the stage.
struct ResetState {
    std::uint64_t call_state_slot = 0;
};
struct Splat {
    Operand src;
    std::uint64_t dst = 0;
    std::uint16_t channels = 0;
};

}  // namespace stage

enum class StageKind : std::uint8_t {
    Copy,
    Process,
    Call,
    Jump,
    Branch,
    Switch,
    Return,
    ToStream,
    ReduceFirst,
    ReduceLast,
    ReduceAt,
    FindFirst,
    Cast,
    EmitEvent,
    Load,
    Store,
    ResetState,
    Splat,
};

// `Call` and `EmitEvent` carry a label list with room for eight labels in itself, which makes
// them nearly three times the size of any other stage and rare among the stages: they are held
// out of line, so that a pipeline's stages take the room of the largest other one.
class Stage : public support::TaggedVariant<
                  StageKind, stage::Copy, stage::Process, support::Boxed<stage::Call>, stage::Jump,
                  stage::Branch, stage::Switch, stage::Return, stage::ToStream,
                  stage::ReduceFirst, stage::ReduceLast, stage::ReduceAt, stage::FindFirst,
                  stage::Cast, support::Boxed<stage::EmitEvent>, stage::Load, stage::Store,
                  stage::ResetState, stage::Splat> {
public:
    using TaggedVariant::TaggedVariant;
};

}  // namespace tindra
