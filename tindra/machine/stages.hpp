// The stage bodies behind the interpreter's dispatch loop (machine-internal).
//
// Each body runs one stage of the running frame, seen through `FrameScope`, and either goes on
// (the loop advances to the next stage) or returns the `RunError` that ends the frame. The
// control stages that pick the next stage themselves (`Jump`, `Branch`, `Switch`) and the small
// register and memory stages live beside the loop in interpreter.cpp; the bodies declared here
// have their own files.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "tindra/machine/frame.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/machine/operands.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/operator/allocator.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/operator/run_error.hpp"
#include "tindra/program/program.hpp"

namespace tindra::detail {

// Frames interleaved over exactly the backing: channel stride 1, frame stride = channels.
template <typename Stream>
bool dense_interleaved(const Stream& stream) {
    const StreamShape& shape = stream.shape;
    std::uint64_t elements = 0;
    return shape.channels != 0 && shape.channel_stride == 1 &&
           shape.frame_stride == shape.channels &&
           !__builtin_mul_overflow(shape.frame_count, std::uint64_t{shape.channels}, &elements) &&
           elements == stream.backing.count;
}

// The running frame as its stages see it.
struct FrameScope {
    const Program& program;
    const Pipeline& pipeline;
    ActiveFrame& frame;
    PipelineState& state;  // the running state: the frame's lent nested state, or the root state
    RunContext& context;
    const IoOutputs& outputs;      // the frame's output side
    std::uint64_t event_capacity;  // of every event value the frame allocates

    // The view the most frequent operands read, without a copy: a register, or a pipeline input
    // the frame reads whole (a Uniform value, or a stream over exactly the frame's frames,
    // interleaved over exactly its backing, which is its own slice). Null for every other operand,
    // which `read` takes through the whole dispatch.
    const DataRef* peek(const Operand& operand) const {
        if (const auto* reg = operand.get_if<operand::Register>()) {
            return &frame.read_register(reg->index);
        }
        if (const auto* input = operand.get_if<operand::PipelineInput>()) {
            const IoInputs& inputs = frame.inputs;
            if (input->index >= inputs.ports.size()) [[unlikely]]
                return nullptr;
            const DataRef& port = inputs.ports[input->index];
            if (port.uniform() != nullptr) return &port;
            const StreamRef* stream = port.stream();
            if (stream == nullptr) return nullptr;
            const std::uint64_t frames = stream->shape.frame_count;
            if (inputs.frames.start == 0 && inputs.frames.end == frames && frames != 0 &&
                dense_interleaved(*stream)) [[likely]] {
                return &port;
            }
        }
        return nullptr;
    }

    std::expected<DataRef, RunError> read(const Operand& operand) const {
        if (const DataRef* value = peek(operand)) [[likely]]
            return *value;
        return read_operand(operand, frame, context.params);
    }
};

// A fresh dense value of `element` in the run's arena, not zeroed, for the stages that write
// every element of their result: a Uniform value of `channels` elements, or a stream of `shape`.
// The usual buffer (elements that take room, a stream interleaved over exactly its frames) comes
// straight from the arena; everything else, and a refusal, takes `alloc_shape`, with its stops.
inline std::expected<DataMut, RunError> alloc_uniform_unfilled(support::BumpArena& arena,
                                                               std::uint16_t channels,
                                                               PrimitiveType element) {
    const std::uint64_t width = element_width(element);
    const std::uint64_t bytes = width * channels;
    if (bytes != 0) [[likely]] {
        if (std::byte* memory = arena.allocate(bytes, width)) [[likely]]
            return DataMut(ElementSliceMut{element, memory, channels});
    }
    return alloc_shape(arena, UniformShape{channels}, AtomType::primitive(element), Fill::Unfilled);
}

// Puts a fresh value of the dense `type` over `frames` frames on `list`, which has room for it,
// as `alloc_for_type` makes it: the usual buffer straight from the arena. False, with nothing
// put, for every other type and when the arena refuses: the caller then takes `alloc_for_type`,
// with its stops and errors.
inline bool push_dense_buffer(support::ArenaList<DataMut>& list, support::BumpArena& arena,
                              const PortType& type, std::uint64_t frames, Fill fill) {
    if (type.is_structured()) return false;
    const AtomPortType atom = type.as_atom();
    if (atom.timing == Timing::Event) return false;
    const PrimitiveType element = atom.atom.element();
    const std::uint64_t width = element_width(element);
    std::uint64_t count = atom.atom.lane_count();
    std::uint64_t bytes = 0;
    if ((atom.timing == Timing::Stream && __builtin_mul_overflow(count, frames, &count)) ||
        __builtin_mul_overflow(count, width, &bytes) || bytes == 0) [[unlikely]] {
        return false;
    }
    std::byte* memory = arena.allocate(bytes, width);
    if (memory == nullptr) [[unlikely]]
        return false;
    if (fill == Fill::Zeros) std::memset(memory, 0, bytes);
    const ElementSliceMut elements{element, memory, count};
    if (atom.timing == Timing::Uniform) return list.push_within_capacity(DataMut(elements));
    return list.push_within_capacity(
        DataMut(StreamMut{elements, StreamShape::interleaved(atom.atom.lane_count(), frames)}));
}

inline std::expected<DataMut, RunError> alloc_stream_unfilled(support::BumpArena& arena,
                                                              const StreamShape& shape,
                                                              PrimitiveType element) {
    const std::uint64_t width = element_width(element);
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    if (width != 0 && shape.frame_count != 0 && shape.channels != 0 &&
        shape.channel_stride == 1 && shape.frame_stride == shape.channels &&
        !__builtin_mul_overflow(shape.frame_count, std::uint64_t{shape.channels}, &count) &&
        !__builtin_mul_overflow(count, width, &bytes)) [[likely]] {
        if (std::byte* memory = arena.allocate(bytes, width)) [[likely]]
            return DataMut(StreamMut{ElementSliceMut{element, memory, count}, shape});
    }
    return alloc_shape(arena, shape, AtomType::primitive(element), Fill::Unfilled);
}

using StageResult = std::expected<void, RunError>;

// The read view of a value a stage has just written, as `DataMut::into_ref` makes it: dense
// values here at once (they are what nearly every stage writes), events sealed first.
inline DataRef written_ref(const DataMut& value) {
    if (const StreamMut* stream = value.stream()) {
        return StreamRef{stream->backing.as_const(), stream->shape};
    }
    if (const ElementSliceMut* values = value.uniform()) return values->as_const();
    return value.into_ref();
}

// Operator stage: runs the processor over the frame and stores its outputs.
StageResult run_process(const stage::Process& stage, FrameScope& scope, std::uint64_t index);

// `Call` up to its suspension: the callee's inputs, segment and pre-filled output buffers (pushed
// on the frame's scratch output list).
std::expected<FrameCall, RunError> run_call(const stage::Call& stage, FrameScope& scope,
                                            std::uint64_t index);

// Moves the values on the frame's scratch output list into `registers`, as written by stage
// `index`: taken from the last to the first and paired with the registers from the last to the
// first (so value i lands in register i), stopping early when the list runs out. Event values
// are accounted with the frame's frame count and sealed. An operator stage stores its outputs
// this way, and a `Call` its callee's output buffers when its frame resumes.
void store_scratch_outputs(std::span<const std::uint64_t> registers, FrameScope& scope,
                           std::uint64_t index);

// `Return`: every operand into its output port.
StageResult run_return(const stage::Return& stage, FrameScope& scope);

// A `Jump` into the loop whose header is stage `header`. Entering the loop, the arena's front is
// marked. Coming back at the end of a pass, nothing the passes made is read any more but the
// values `edge` carries (SSA: the rest of what the next pass reads was made before the loop), so
// everything the front took since the mark is given back, the carried values first copied above
// the front and then down to the mark; the passes of a loop then take the memory of one pass and
// its carried values, however many there are. Either way the marks of the loops inside this one
// are dropped (their next passes belong to a new entry). A pass keeps its memory when a working
// list of the run (frame stack, scratch lists, call path) lies in it, and when the arena cannot
// hold the copies. Coming back to a loop without a mark (entered by a jump that says nothing of
// it), the mark is taken there, after the loop's first pass.
void loop_jump(const stage::LoopEdge& edge, std::uint64_t header, FrameScope& scope);

// Stream, reduction, search, cast and event stages.
StageResult run_to_stream(const stage::ToStream& stage, FrameScope& scope, std::uint64_t index);
StageResult run_reduce_first(const stage::ReduceFirst& stage, FrameScope& scope,
                             std::uint64_t index);
StageResult run_reduce_last(const stage::ReduceLast& stage, FrameScope& scope, std::uint64_t index);
StageResult run_reduce_at(const stage::ReduceAt& stage, FrameScope& scope, std::uint64_t index);
StageResult run_find_first(const stage::FindFirst& stage, FrameScope& scope, std::uint64_t index);
StageResult run_cast(const stage::Cast& stage, FrameScope& scope, std::uint64_t index);
StageResult run_emit_event(const stage::EmitEvent& stage, FrameScope& scope, std::uint64_t index);

}  // namespace tindra::detail
