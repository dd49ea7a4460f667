// The run entry: the host-port checks, the capacity figures and the block sequence both hosts
// run for one voice and one block.
#include <algorithm>
#include <limits>

#include "support/fatal.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/machine/run_context.hpp"
#include "tindra/operator/allocator.hpp"

namespace tindra {
namespace {

// The facts `check_host_io` compares, asked of the host's input values.
struct InputSide {
    // Names the side in mismatch errors; each query reads the supplied value at the given port.
    static constexpr PortDirection direction = PortDirection::Input;
    std::span<const DataRef> ports;

    Timing timing(std::uint64_t port) const { return ports[port].timing(); }
    bool structured(std::uint64_t port) const { return ports[port].structured_events() != nullptr; }
    std::uint64_t arity(std::uint64_t port) const { return *input_arity(ports, port); }
    AtomType field_type(std::uint64_t port, std::uint64_t field) const {
        return *input_field_type(ports, port, field);
    }
    AtomType element_type(std::uint64_t port) const { return *input_element_type(ports, port); }
    // An event port's width is the lane count of its field 0; any other port's width is its
    // channel count.
    std::uint16_t width(std::uint64_t port) const {
        if (timing(port) == Timing::Event) return *input_field_lanes(ports, port, 0);
        return *input_channels(ports, port);
    }
};

// The same facts of the host's output values.
struct OutputSide {
    static constexpr PortDirection direction = PortDirection::Output;
    std::span<const DataMut> ports;

    Timing timing(std::uint64_t port) const { return ports[port].timing(); }
    bool structured(std::uint64_t port) const { return ports[port].structured_events() != nullptr; }
    std::uint64_t arity(std::uint64_t port) const { return *output_arity(ports, port); }
    AtomType field_type(std::uint64_t port, std::uint64_t field) const {
        return data_mut_field_type(ports[port], field);
    }
    AtomType element_type(std::uint64_t port) const { return *output_element_type(ports, port); }
    std::uint16_t width(std::uint64_t port) const {
        if (timing(port) == Timing::Event) return *output_field_lanes(ports, port, 0);
        return *output_channels(ports, port);
    }
};

// Two atom types count as the same field type when their element type and lane count agree;
// nothing else about them is compared.
bool same_element_and_lanes(AtomType a, AtomType b) {
    return a.element() == b.element() && a.lane_count() == b.lane_count();
}

// Supplied value `port` of `side` against its declared type.
template <typename Side>
std::expected<void, RunError> check_port(const Side& side, std::uint64_t port,
                                         const PortType& declared) {
    // Returns at the first failure: timing first, then for event ports the atom-or-structured
    // kind, then for structured ports the field count and each field in turn, and for every other
    // port the element type and then the width.
    constexpr PortDirection direction = Side::direction;
    const Timing timing = declared.timing();
    if (const Timing supplied = side.timing(port); supplied != timing) {
        return std::unexpected(RunError::PortTimingMismatch{direction, port, timing, supplied});
    }
    if (timing == Timing::Event) {
        const EventStructure structure =
            declared.is_structured() ? EventStructure::Structured : EventStructure::Atom;
        const EventStructure supplied =
            side.structured(port) ? EventStructure::Structured : EventStructure::Atom;
        if (supplied != structure) {
            return std::unexpected(
                RunError::PortEventStructureMismatch{direction, port, structure, supplied});
        }
        if (declared.is_structured()) {
            const std::vector<AtomType>& fields = declared.fields();
            if (const std::uint64_t arity = side.arity(port); arity != fields.size()) {
                return std::unexpected(
                    RunError::PortArityMismatch{direction, port, fields.size(), arity});
            }
            for (std::uint64_t field = 0; field < fields.size(); ++field) {
                const AtomType supplied_field = side.field_type(port, field);
                if (!same_element_and_lanes(supplied_field, fields[field])) {
                    return std::unexpected(RunError::PortFieldTypeMismatch{
                        direction, port, static_cast<std::uint32_t>(field), fields[field],
                        supplied_field});
                }
            }
            // A structured port's fields are its whole type, so the element and width checks below
            // apply only to atom events and dense ports.
            return {};
        }
    }
    const AtomType atom = declared.as_atom().atom;
    if (const AtomType supplied = side.element_type(port); supplied.element() != atom.element()) {
        return std::unexpected(RunError::PortElementTypeMismatch{direction, port, atom, supplied});
    }
    if (const std::uint16_t width = side.width(port); width != atom.lane_count()) {
        return std::unexpected(
            RunError::PortWidthMismatch{direction, port, atom.lane_count(), width});
    }
    return {};
}

// The usual port answered at once: a Uniform or Stream value of the declared timing, element
// type and width. Whatever this accepts `check_port` accepts too; everything else takes that
// comparison, which names the first mismatch.
template <typename View>
bool dense_port_matches(const View& value, const PortType& declared) {
    // Structured ports and atom event ports always answer false here, so they go through
    // check_port.
    if (declared.is_structured()) return false;
    const AtomPortType atom = declared.as_atom();
    if (atom.timing == Timing::Uniform) {
        const auto* values = value.uniform();
        return values != nullptr && values->element_type == atom.atom.element() &&
               values->count == atom.atom.lane_count();
    }
    if (atom.timing == Timing::Stream) {
        const auto* stream = value.stream();
        return stream != nullptr && stream->backing.element_type == atom.atom.element() &&
               stream->shape.channels == atom.atom.lane_count();
    }
    return false;
}

template <typename Side>
std::expected<void, RunError> check_ports(const Side& side, std::span<const PortType> declared) {
    // Indexing side.ports by the declared count depends on check_host_io comparing the counts
    // first; the first port that fails stops the loop.
    for (std::uint64_t port = 0; port < declared.size(); ++port) {
        if (dense_port_matches(side.ports[port], declared[port])) [[likely]]
            continue;
        if (auto checked = check_port(side, port, declared[port]); !checked) return checked;
    }
    return {};
}

// Frames interleaved, or one value repeated over every frame and channel.
bool interleaved_or_repeated(const StreamShape& shape) {
    if (shape.channel_stride == 0 && shape.frame_stride == 0) return true;
    return (shape.channels < 2 || shape.channel_stride == 1) &&
           (shape.frame_count < 2 || shape.frame_stride == shape.channels);
}

bool has_event_port(std::span<const PortType> ports) {
    for (const PortType& port : ports) {
        if (port.timing() == Timing::Event) return true;
    }
    return false;
}

}  // namespace

// Checks run as port counts, then each port's type, then input stream layouts, then block length
// for events, returning the first failure, with inputs before outputs at each step.
std::expected<void, RunError> check_host_io(const Pipeline& pipeline, const IoView& io) {
    const std::span<const DataRef> inputs = io.inputs.ports;
    const std::span<const DataMut> outputs = io.outputs.ports;
    if (inputs.size() != pipeline.inputs.size()) {
        return std::unexpected(RunError::PortCountMismatch{PortDirection::Input,
                                                           pipeline.inputs.size(), inputs.size()});
    }
    if (outputs.size() != pipeline.outputs.size()) {
        return std::unexpected(RunError::PortCountMismatch{
            PortDirection::Output, pipeline.outputs.size(), outputs.size()});
    }
    if (auto checked = check_ports(InputSide{inputs}, pipeline.inputs); !checked) return checked;
    if (auto checked = check_ports(OutputSide{outputs}, pipeline.outputs); !checked) {
        return checked;
    }
    const std::uint64_t frames = io.frame_count();
    for (std::uint64_t port = 0; port < inputs.size(); ++port) {
        // Uniform values have no layout, and one that holds over a whole stream holds over its
        // first frames.
        if (inputs[port].uniform() != nullptr) continue;
        const StreamRef* whole = inputs[port].stream();
        if (whole != nullptr && interleaved_or_repeated(whole->shape)) [[likely]]
            continue;
        // A stream that fails over its whole extent is checked again over only the block's frames,
        // so strides that matter only past the block, or a one-frame block, still pass; a value
        // with neither a Uniform nor a stream view goes unchecked.
        const DataRef value = inputs[port].slice_frames(0, frames);
        const StreamRef* stream = value.stream();
        if (stream != nullptr && !interleaved_or_repeated(stream->shape)) {
            return std::unexpected(RunError::NonInterleavedStreamInput{port});
        }
    }
    // Event offsets are 32-bit frames of the block.
    if (frames > std::numeric_limits<std::uint32_t>::max() &&
        (has_event_port(pipeline.inputs) || has_event_port(pipeline.outputs))) {
        return std::unexpected(RunError::BlockTooLongForEvents{frames});
    }
    return {};
}

// Example: max_block_size 64 and 150 frames give 3 chunks and a largest chunk of 64. So events is
// event_capacity_per_frame times 64 plus event_capacity_base, and event_buffers is
// event_buffers_per_chunk times 3. 10 frames give 1 chunk of 10, and 0 frames still count as one
// chunk.
std::expected<RunCapacities, RunError> run_capacities(const Program& program,
                                                      std::uint64_t frames) {
    const std::uint64_t chunk = program.max_block_size;
    if (chunk == 0) support::fatal("a program's max_block_size is never 0");
    const std::uint64_t chunks = frames == 0 ? 1 : frames / chunk + (frames % chunk != 0 ? 1 : 0);
    const std::uint64_t largest = frames < chunk ? frames : chunk;
    RunCapacities capacities;
    std::uint64_t product = 0;
    const bool events_overflow =
        __builtin_mul_overflow(program.event_capacity_per_frame, largest, &product) ||
        __builtin_add_overflow(product, program.event_capacity_base, &capacities.events);
    const bool buffers_overflow =
        __builtin_mul_overflow(program.event_buffers_per_chunk, chunks, &capacities.event_buffers);
    if (events_overflow || buffers_overflow) {
        return std::unexpected(RunError::CapacityOverflow{events_overflow, buffers_overflow});
    }
    return capacities;
}

// Host ports are checked before anything comes from the arena; the context and frame stack are
// then allocated once and shared by every chunk, so events and counts accumulate across chunks.
std::expected<RunContext, RunError> run_block(
    const Program& program, PipelineIndex pipeline, std::span<const DataRef> inputs,
    std::span<const DataMut> outputs, std::uint64_t frames, PipelineState& state,
    support::BumpArena& arena, const VoiceValues* voice_values, FailureStore* failures) {
    // new_io_view stops the process when a stream port covers fewer than frames, before the checks
    // below run.
    const IoView io = new_io_view(inputs, outputs, frames);
    const Pipeline& code = program.pipeline(pipeline);
    if (auto checked = check_host_io(code, io); !checked) {
        return std::unexpected(std::move(checked.error()));
    }
    auto capacities = run_capacities(program, frames);
    if (!capacities) return std::unexpected(std::move(capacities.error()));
    // Room for one chunk's records to begin with: the list grows at the arena's kept end when the
    // chunks emit more.
    auto context = new_run_context(
        arena, program, pipeline,
        std::min(capacities->event_buffers, program.event_buffers_per_chunk), voice_values);
    if (!context) return std::unexpected(std::move(context.error()));
    context->failures = failures;
    // The list starts with room for at most one chunk's records, but it may grow to the whole
    // block's event_buffers figure.
    context->emitted_events_room = capacities->event_buffers;
    support::check_index(pipeline.value, program.nesting_depths.size());
    // The stack of active frames gets room for the pipeline's nesting depth, the same bound the
    // call path gets.
    auto stack = support::ArenaList<ActiveFrame>::with_capacity(
        arena, program.nesting_depths[pipeline.value]);
    if (!stack) return std::unexpected(arena_exhausted(stack.error()));

    const std::uint64_t chunk = program.max_block_size;
    std::uint64_t start = 0;
    // A do-while, so a block of 0 frames still runs the pipeline once, over the range {0, 0}.
    do {
        // Comparing frames - start with chunk forms start + chunk only when it stays below frames;
        // 150 frames in chunks of 64 give {0, 64}, {64, 128} and {128, 150}.
        const std::uint64_t end = frames - start > chunk ? start + chunk : frames;
        const FrameRange range{start, end};
        // A block of one chunk runs over the host's outputs as they are.
        const IoOutputs outputs =
            start == 0 && end == frames ? io.outputs : narrow_outputs(io.outputs, start, end);
        // Every chunk sees all input ports with its own frame range and runs as a root frame over
        // that range, with the program's event capacity figures.
        auto run = detail::run_pipeline_code(
            program, pipeline, code, IoInputs{io.inputs.ports, range}, outputs, state, *context,
            *stack, program.event_capacity_base, program.event_capacity_per_frame,
            root_call_frame(pipeline, range));
        if (!run) return std::unexpected(std::move(run.error()));
        start = end;
    } while (start < frames);
    // The context goes to the caller carrying the events and counts of all chunks.
    return std::move(*context);
}

}  // namespace tindra
