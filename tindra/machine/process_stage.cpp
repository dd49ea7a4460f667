// The operator stage: inputs into the frame's scratch input list, outputs from the run's arena,
// one call of the processor over the frame, then the outputs into their registers.
#include <optional>

#include "support/fatal.hpp"
#include "tindra/machine/stages.hpp"
#include "tindra/operator/allocator.hpp"
#include "tindra/operator/output_fill.hpp"
#include "tindra/operator/processor.hpp"

namespace tindra::detail {
namespace {

// The one output of a map of elements, when it is one channel of dense elements: its element
// type and whether it is a Stream (else a Uniform value).
struct OneChannelOutput {
    PrimitiveType element = PrimitiveType::Unit;
    bool stream = false;
};
std::optional<OneChannelOutput> one_channel_output(std::span<const PortType> types) {
    if (types.size() != 1 || types[0].is_structured()) return std::nullopt;
    const AtomPortType atom = types[0].as_atom();
    if (atom.timing == Timing::Event || atom.atom.lane_count() != 1) return std::nullopt;
    const PrimitiveType element = atom.atom.element();
    if (element_width(element) == 0) return std::nullopt;
    return OneChannelOutput{element, atom.timing == Timing::Stream};
}

// A map of elements whose inputs each hold one element over the frame and whose one output is
// one channel of dense elements: the processor runs over one frame of one-element views, and the
// register reads the element it wrote, repeated over the frame's frames for a Stream. Each of
// these kernels computes an element from its inputs' elements alone, so this is the element a
// run over every frame writes at each. None, with nothing done, for any other stage, which then
// takes the block's road.
std::optional<StageResult> run_one_element_map(const stage::Process& process, FrameScope& scope,
                                               std::uint64_t index) {
    ActiveFrame& frame = scope.frame;
    const std::uint64_t frames = frame.frame_count;
    if (frames == 0 || process.stateful || process.outputs.size() != 1) return std::nullopt;
    if (!operator_maps_elements(process.processor)) return std::nullopt;
    const std::optional<OneChannelOutput> output = one_channel_output(process.output_types);
    if (!output) return std::nullopt;
    // Room the block's road would take too; where the arena has none, that road reports it.
    support::BumpArena& arena = *scope.context.arena;
    frame.scratch_inputs.clear();
    frame.scratch_outputs.clear();
    if (!frame.scratch_inputs.reserve(arena, process.inputs.size()) ||
        !frame.scratch_outputs.reserve(arena, 1)) {
        return std::nullopt;
    }
    for (const Operand& input : process.inputs) {
        const std::optional<OneElement> one = read_one_element(input, frame, scope.context.params);
        if (!one) return std::nullopt;
        if (one->stream) {
            frame.scratch_inputs.push_within_capacity(DataRef(
                StreamRef{one->element, {.channel_stride = 0, .frame_count = 1, .frame_stride = 0,
                                         .channels = 1}}));
        } else {
            frame.scratch_inputs.push_within_capacity(DataRef(one->element));
        }
    }
    const std::uint64_t width = element_width(output->element);
    std::byte* memory = arena.allocate(width, width);
    if (memory == nullptr) [[unlikely]]
        return StageResult(std::unexpected(RunError::ArenaExhausted{width}));
    const ElementSliceMut element{output->element, memory, 1};
    frame.scratch_outputs.clear();
    if (output->stream) {
        frame.scratch_outputs.push_within_capacity(
            DataMut(StreamMut{element, StreamShape::interleaved(1, 1)}));
    } else {
        frame.scratch_outputs.push_within_capacity(DataMut(element));
    }
    scope.context.current_stage = index;
    const IoView io{{frame.scratch_inputs.items(), {0, 1}}, {frame.scratch_outputs.items(), {0, 1}}};
    auto run = operator_process(process.processor, io, nullptr, scope.context);
    frame.scratch_outputs.clear();
    if (!run) [[unlikely]]
        return StageResult(std::unexpected(std::move(run.error())));
    if (output->stream) {
        frame.write_register(process.outputs[0],
                             StreamRef{element.as_const(), {.channel_stride = 0,
                                                            .frame_count = frames,
                                                            .frame_stride = 0,
                                                            .channels = 1}},
                             index);
    } else {
        frame.write_register(process.outputs[0], element.as_const(), index);
    }
    return StageResult();
}

}  // namespace

StageResult run_process(const stage::Process& process, FrameScope& scope, std::uint64_t index) {
    if (std::optional<StageResult> mapped = run_one_element_map(process, scope, index)) {
        return std::move(*mapped);
    }
    ActiveFrame& frame = scope.frame;
    support::BumpArena& arena = *scope.context.arena;
    frame.scratch_inputs.clear();
    for (const Operand& input : process.inputs) {
        // Registers and whole inputs go onto the list without an intermediate copy.
        std::expected<void, support::ArenaShortfall> pushed;
        if (const DataRef* value = scope.peek(input)) [[likely]] {
            pushed = frame.scratch_inputs.push(arena, *value);
        } else {
            auto read = read_operand(input, frame, scope.context.params);
            if (!read) [[unlikely]]
                return std::unexpected(std::move(read.error()));
            pushed = frame.scratch_inputs.push(arena, *read);
        }
        if (!pushed) [[unlikely]]
            return std::unexpected(arena_exhausted(pushed.error()));
    }
    if (auto room = frame.scratch_outputs.reserve(arena, process.output_types.size()); !room)
        [[unlikely]] {
        return std::unexpected(arena_exhausted(room.error()));
    }
    const std::uint64_t frames = frame.frame_count;
    const std::span<const DataRef> inputs = frame.scratch_inputs.items();
    // The view `new_io_view` makes of the lists: the outputs are made below for exactly the
    // frame's frames (or its first), so only the inputs are checked, each stream against the
    // frame's frames.
    for (std::uint64_t port = 0; port < inputs.size(); ++port) {
        const StreamRef* stream = inputs[port].stream();
        if (stream != nullptr && stream->shape.frame_count < frames) [[unlikely]] {
            fail_io_view(
                {IoViewError::PortShorterThanView{port, stream->shape.frame_count, frames}});
        }
    }
    // Zeros only for a processor that may leave elements of its outputs unwritten.
    const Fill fill =
        operator_writes_every_output(process.processor) ? Fill::Unfilled : Fill::Zeros;
    for (const PortType& type : process.output_types) {
        if (push_dense_buffer(frame.scratch_outputs, arena, type, frames, fill)) [[likely]] {
            continue;
        }
        auto output = alloc_for_type(arena, type, frames, scope.event_capacity, fill);
        if (!output) [[unlikely]]
            return std::unexpected(std::move(output.error()));
        frame.scratch_outputs.push_within_capacity(*output);
    }
    OperatorState* state =
        process.stateful ? scope.state.processor_state(process.state_slot) : nullptr;
    scope.context.current_stage = index;
    const IoView io{{inputs, {0, frames}}, {frame.scratch_outputs.items(), {0, frames}}};
    if (auto run = operator_process(process.processor, io, state, scope.context); !run)
        [[unlikely]] {
        return std::unexpected(std::move(run.error()));
    }
    store_scratch_outputs(process.outputs, scope, index);
    return {};
}

void store_scratch_outputs(std::span<const std::uint64_t> registers, FrameScope& scope,
                           std::uint64_t index) {
    ActiveFrame& frame = scope.frame;
    for (std::uint64_t i = registers.size(); i-- > 0;) {
        if (frame.scratch_outputs.empty()) return;
        const DataMut& value = frame.scratch_outputs.back();
        if (value.timing() == Timing::Event) {
            account_event_output(scope.context, value, frame.frame_count);
        }
        frame.write_register(registers[i], written_ref(value), index);
        frame.scratch_outputs.truncate(frame.scratch_outputs.size() - 1);
    }
}

}  // namespace tindra::detail
