/*
 * Turns the operands of stage records into DataRef views for the running frame, and moves values
 * between registers and the pipeline's memories. read_operand is the full read: it stops fatally
 * on shapes the compiler must have ruled out, such as Unit values, and returns a RunError only for
 * a missing input. read_one_element is a probe that never fails. It answers with the single
 * element an operand holds across the frame's frames, or with nothing. read_segment_operand reads
 * a non-negative I32 count, with shortcuts for the common operands. load_memory and machine_splat
 * build register values in the arena, while store_memory writes a memory in place.
 */
#include "tindra/machine/operands.hpp"

#include <cstring>

#include "support/debug.hpp"
#include "support/fatal.hpp"
#include "tindra/operator/allocator.hpp"

namespace tindra {
namespace {

// A Unit literal, parameter or constant that reaches run time is a fatal stop, never a RunError.
[[noreturn, gnu::cold]] void fail_unit_value() {
    support::fatal("Unit values must be elided at compile time");
}

[[noreturn, gnu::cold]] void fail_unit_memory() {
    support::fatal("Unit memories must be elided at compile time");
}

void check_not_unit(PrimitiveType type) {
    if (type == PrimitiveType::Unit) [[unlikely]]
        fail_unit_value();
}

// The address of the element a scalar holds (never read for Unit).
const void* scalar_data(const ScalarValue& value) {
    return value.visit([](const auto& element) -> const void* { return &element; });
}

// The one element of a scalar, as a one-element slice.
ElementSlice scalar_slice(const ScalarValue& value) {
    return {value.element_type(), scalar_data(value), 1};
}

// A stream in which every frame of `channels` channels reads the one element of `element`.
DataRef repeated_stream(const ElementSlice& element, std::uint64_t frames, std::uint16_t channels) {
    // The zero strides make every frame read the same backing element. With zero frames or zero
    // channels the backing count is 0, and one_element_of does not accept such a value as one
    // element.
    const bool empty = frames == 0 || channels == 0;
    return StreamRef{{element.element_type, element.data, empty ? 0u : 1u},
                     {0, frames, 0, channels}};
}

// A port index past the host's ports is the only recoverable error here. A uniform port is
// returned whole; any other port is cut to the frame's [start, end) range, e.g. frames 64 to 128
// of a 256-frame stream.
std::expected<DataRef, RunError> input_ref(std::uint64_t index, const ActiveFrame& frame) {
    const IoInputs& inputs = frame.inputs;
    if (index >= inputs.ports.size()) [[unlikely]]
        return std::unexpected(RunError::MissingInput{index});
    const DataRef& port = inputs.ports[index];
    // Uniform values have no frame axis: the slice is the value itself.
    if (port.uniform() != nullptr) return port;
    return port.slice_frames(inputs.frames.start, inputs.frames.end);
}

// The index goes through check_index and a Unit parameter is fatal; the result is a one-long slice
// of the table's element.
ElementSlice parameter_slice(std::uint32_t index, std::span<const ScalarValue> params) {
    support::check_index(index, params.size());
    const ScalarValue& value = params[index];
    check_not_unit(value.element_type());
    return scalar_slice(value);
}

// Views the frame's count cell directly as one I32, so a read sees whatever the cell holds at that
// moment.
ElementSlice segment_length_slice(const ActiveFrame& frame) {
    return {PrimitiveType::I32, frame.frame_count_cell, 1};
}

// A structured type gives an event value of zero events over its field types, and every field
// needs at least one lane. An atom type must be event-timed and gives an empty event of its
// element and lane count.
DataRef empty_event_of(const PortType& type) {
    if (type.is_structured()) {
        const std::vector<AtomType>& fields = type.fields();
        for (const AtomType field : fields) {
            if (field.lane_count() == 0) fail_event_shape({EventShapeError::NoLanes{}});
        }
        return StructuredEventRef::of_types(fields, 0, 0);
    }
    const AtomPortType atom = type.as_atom();
    if (atom.timing != Timing::Event) {
        support::fatal("EmptyEvent atom operand must be event-timed, got {}",
                       debug_name(atom.timing));
    }
    return empty_event_ref(atom.atom.element(), atom.atom.lane_count());
}

[[noreturn, gnu::cold]] void fail_repeat_not_uniform(std::string_view source) {
    support::fatal("StreamRepeatOf must read a uniform {}; this is a compiler bug", source);
}

[[noreturn, gnu::cold]] void fail_repeat_multi_channel(std::string_view source) {
    support::fatal("StreamRepeatOf over a multi-channel {}; this is a compiler bug", source);
}

// The single element that a `StreamRepeatOf` of a register or pipeline input repeats.
ElementSlice repeatable_element(const DataRef& value, std::string_view source) {
    // A non-uniform source and a multi-channel source are both fatal, each with a message naming
    // the source.
    const ElementSlice* values = value.uniform();
    if (values == nullptr) fail_repeat_not_uniform(source);
    if (values->count != 1) fail_repeat_multi_channel(source);
    return *values;
}

std::expected<DataRef, RunError> repeat_of_ref(const operand::StreamRepeatOf& repeat,
                                               const ActiveFrame& frame,
                                               std::span<const ScalarValue> params) {
    // Resolves the source to one element, tried in turn as register, parameter, segment length and
    // otherwise pipeline input. That element is repeated over frame_count frames in one channel.
    // Only the pipeline-input path can fail, and its MissingInput is passed through.
    ElementSlice element;
    if (const auto* reg = std::get_if<operand::Register>(&repeat.source)) {
        element = repeatable_element(frame.read_register(reg->index), "register");
    } else if (const auto* param = std::get_if<operand::Parameter>(&repeat.source)) {
        element = parameter_slice(param->index, params);
    } else if (std::holds_alternative<operand::SegmentLength>(repeat.source)) {
        element = segment_length_slice(frame);
    } else {
        auto value = input_ref(std::get<operand::PipelineInput>(repeat.source).index, frame);
        if (!value) return value;
        element = repeatable_element(*value, "pipeline input");
    }
    return repeated_stream(element, frame.frame_count, 1);
}

}  // namespace

std::expected<DataRef, RunError> read_operand(const Operand& op, const ActiveFrame& frame,
                                              std::span<const ScalarValue> params) {
    switch (op.kind()) {
        case OperandKind::Literal: {
            const ElementVec& values = op.get_if<operand::Literal>()->values;
            check_not_unit(values.element_type());
            return ElementSlice::of(values);
        }
        // The constant's stream is cut to the frame's first frame_count frames.
        case OperandKind::ConstantRef: {
            const std::vector<ConstantEntry>& constants = frame.code->constants;
            const std::uint64_t index = op.get_if<operand::ConstantRef>()->index;
            support::check_index(index, constants.size());
            return stream_broadcast_ref(constants[index], frame.frame_count);
        }
        // Repeats the constant's one element in constant.channels channels, whereas StreamRepeatOf
        // always gives one channel.
        case OperandKind::StreamConstant: {
            const auto& constant = *op.get_if<operand::StreamConstant>();
            check_not_unit(constant.value.element_type());
            return repeated_stream(scalar_slice(constant.value), frame.frame_count,
                                   constant.channels);
        }
        case OperandKind::EmptyEvent: return empty_event_of(op.get_if<operand::EmptyEvent>()->type);
        case OperandKind::PipelineInput:
            return input_ref(op.get_if<operand::PipelineInput>()->index, frame);
        case OperandKind::Register:
            return frame.read_register(op.get_if<operand::Register>()->index);
        case OperandKind::SegmentLength: return segment_length_slice(frame);
        case OperandKind::Parameter:
            return parameter_slice(op.get_if<operand::Parameter>()->index, params);
        case OperandKind::StreamRepeatOf:
            return repeat_of_ref(*op.get_if<operand::StreamRepeatOf>(), frame, params);
    }
    // Only a kind value outside the enumeration reaches this stop.
    support::fatal("invalid operand kind {}", static_cast<std::uint8_t>(op.kind()));
}

namespace {

// The one element of a value that holds one over its frames (see `read_one_element`); a stream
// must cover `frames` frames.
std::optional<OneElement> one_element_of(const DataRef& value, std::uint64_t frames) {
    // A uniform counts only with exactly one element, and is flagged as not a stream. A stream
    // counts when it has one channel, frame stride 0, a non-empty backing and at least `frames`
    // frames. A 64-frame repeat read where 128 frames are needed gives nothing.
    if (const ElementSlice* values = value.uniform()) {
        if (values->count != 1) return std::nullopt;
        return OneElement{*values, false};
    }
    if (const StreamRef* stream = value.stream()) {
        if (stream->shape.channels != 1 || stream->shape.frame_stride != 0 ||
            stream->backing.count == 0 || stream->shape.frame_count < frames) {
            return std::nullopt;
        }
        return OneElement{{stream->backing.element_type, stream->backing.data, 1}, true};
    }
    return std::nullopt;
}

// A parameter's element, or none past the table (which `read_operand` stops on).
std::optional<ElementSlice> parameter_element(std::uint32_t index,
                                              std::span<const ScalarValue> params) {
    // Returns nothing past the table instead of stopping, so the probe below never fails on a bad
    // index.
    if (index >= params.size()) return std::nullopt;
    return scalar_slice(params[index]);
}

std::optional<OneElement> one_element_read(const Operand& op, const ActiveFrame& frame,
                                           std::span<const ScalarValue> params) {
    // Mirrors read_operand case by case. Anything that read_operand would stop on or report as an
    // error, and anything not known to hold one element, is answered with nothing.
    switch (op.kind()) {
        case OperandKind::Register: {
            const std::uint64_t index = op.get_if<operand::Register>()->index;
            // An out-of-range or never-written register yields nothing instead of the fatal
            // register read.
            if (index >= frame.register_count ||
                frame.registers[index].written_by == RegisterSlot::unwritten) {
                return std::nullopt;
            }
            return one_element_of(frame.registers[index].value, frame.frame_count);
        }
        case OperandKind::StreamConstant: {
            const auto& constant = *op.get_if<operand::StreamConstant>();
            if (constant.channels != 1) return std::nullopt;
            return OneElement{scalar_slice(constant.value), true};
        }
        case OperandKind::Parameter: {
            const auto element = parameter_element(op.get_if<operand::Parameter>()->index, params);
            if (!element) return std::nullopt;
            return OneElement{*element, false};
        }
        case OperandKind::StreamRepeatOf: {
            const operand::StreamRepeatOf& repeat = *op.get_if<operand::StreamRepeatOf>();
            // Only parameter and segment-length sources are answered; register and pipeline-input
            // sources yield nothing.
            if (const auto* param = std::get_if<operand::Parameter>(&repeat.source)) {
                const auto element = parameter_element(param->index, params);
                if (!element) return std::nullopt;
                return OneElement{*element, true};
            }
            if (std::holds_alternative<operand::SegmentLength>(repeat.source)) {
                return OneElement{segment_length_slice(frame), true};
            }
            return std::nullopt;
        }
        case OperandKind::Literal: {
            const ElementVec& values = op.get_if<operand::Literal>()->values;
            if (values.length() != 1) return std::nullopt;
            return OneElement{ElementSlice::of(values), false};
        }
        case OperandKind::SegmentLength: return OneElement{segment_length_slice(frame), false};
        case OperandKind::PipelineInput: {
            const std::uint64_t index = op.get_if<operand::PipelineInput>()->index;
            if (index >= frame.inputs.ports.size()) return std::nullopt;
            // The unsliced port is checked against the chunk's end frame, not its length: for
            // frames 64 to 128 a stream port must cover 128 frames.
            return one_element_of(frame.inputs.ports[index], frame.inputs.frames.end);
        }
        // Constants and empty events never count as one element.
        case OperandKind::ConstantRef:
        case OperandKind::EmptyEvent: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<OneElement> read_one_element(const Operand& op, const ActiveFrame& frame,
                                           std::span<const ScalarValue> params) {
    std::optional<OneElement> one = one_element_read(op, frame, params);
    // Unit elements are dropped here, so no caller of the probe receives one.
    if (one && one->element.element_type == PrimitiveType::Unit) return std::nullopt;
    return one;
}

std::expected<std::uint64_t, RunError> read_segment_operand(const Operand& op,
                                                            std::string_view kind,
                                                            const ActiveFrame& frame,
                                                            std::span<const ScalarValue> params) {
    // The usual operands answered at once: the frame's own length and a literal count of 0 or
    // more. Everything else, and every error, takes the reading below.
    if (op.kind() == OperandKind::SegmentLength && *frame.frame_count_cell >= 0) {
        return static_cast<std::uint64_t>(*frame.frame_count_cell);
    }
    if (const auto* literal = op.get_if<operand::Literal>();
        literal != nullptr && literal->values.element_type() == PrimitiveType::I32 &&
        literal->values.length() == 1) {
        std::int32_t count = 0;
        std::memcpy(&count, literal->values.data(), sizeof count);
        // A negative literal skips this return and falls through to the full read, which ends in
        // InvalidSegmentOperandValue.
        if (count >= 0) return static_cast<std::uint64_t>(count);
    }
    // Read errors such as MissingInput come back before any shape check.
    auto value = read_operand(op, frame, params);
    if (!value) return std::unexpected(std::move(value.error()));
    // These kinds are rejected by kind alone, even when the value read holds one element.
    switch (op.kind()) {
        case OperandKind::ConstantRef:
        case OperandKind::StreamConstant:
        case OperandKind::EmptyEvent:
        case OperandKind::StreamRepeatOf:
            return std::unexpected(RunError::SegmentOperandNotScalar{kind});
        default: break;
    }
    const ElementSlice* values = value->uniform();
    if (values == nullptr || values->count != 1) {
        return std::unexpected(RunError::SegmentOperandNotScalar{kind});
    }
    // Only a non-negative I32 is a count. An I32 of -1, or a scalar of any other element type,
    // comes back as InvalidSegmentOperandValue carrying that element.
    if (values->element_type == PrimitiveType::I32) {
        const std::int32_t count = *static_cast<const std::int32_t*>(values->data);
        if (count >= 0) return static_cast<std::uint64_t>(count);
    }
    return std::unexpected(
        RunError::InvalidSegmentOperandValue{kind, *element_slice_scalar(*values)});
}

// Views the whole constant as a stream of entry.frame_count frames in entry.channels channels,
// then keeps frames [0, frames).
DataRef stream_broadcast_ref(const ConstantEntry& entry, std::uint64_t frames) {
    check_not_unit(entry.frames.element_type());
    const StreamRef all{ElementSlice::of(entry.frames),
                        {1, entry.frame_count, entry.channels, entry.channels}};
    return DataRef(all).slice_frames(0, frames);
}

DataRef empty_event_ref(PrimitiveType element, std::uint16_t lanes) {
    // Zero lanes is fatal. Otherwise the value has a null payload and zero events.
    if (lanes == 0) fail_event_shape({EventShapeError::NoLanes{}});
    return EventDataRef{{element, nullptr, 0}, {}, lanes, 0, 0};
}

// Copies the memory into the arena, aligned to the element width: 8 elements of width 4 take 32
// bytes. The result therefore does not alias the memory, and a full arena gives ArenaExhausted
// with the byte count.
std::expected<DataRef, RunError> load_memory(const ElementVec& memory, support::BumpArena& arena) {
    const PrimitiveType type = memory.element_type();
    if (type == PrimitiveType::Unit) fail_unit_memory();
    const std::uint64_t width = element_width(type);
    const std::uint64_t bytes = memory.length() * width;
    std::byte* copy = arena.allocate(bytes, width);
    if (copy == nullptr) return std::unexpected(RunError::ArenaExhausted{bytes});
    if (bytes != 0) std::memcpy(copy, memory.data(), bytes);
    return ElementSlice{type, copy, memory.length()};
}

void store_memory(const DataRef& value, ElementVec& memory) {
    // The checks run in order: structured events, element type, Unit, stream, then event. Only a
    // uniform value of the memory's type reaches the copy; every other case is fatal.
    if (value.structured_events() != nullptr) {
        support::fatal_message(guard_text::single_element_type);
    }
    const PrimitiveType input = data_ref_element_type(value).element();
    if (input != memory.element_type()) {
        support::fatal("Store: element type mismatch — input {}, memory {}",
                       support::debug_text(AtomType::primitive(input)),
                       support::debug_text(AtomType::primitive(memory.element_type())));
    }
    if (memory.element_type() == PrimitiveType::Unit) fail_unit_memory();
    if (value.stream() != nullptr) {
        support::fatal("Store: stream-rate input not supported for memories");
    }
    if (value.event() != nullptr) {
        support::fatal("Store: event-rate input not supported for memories");
    }
    element_slice_copy_from(ElementSliceMut::of(memory), *value.uniform());
}

std::expected<DataRef, RunError> machine_splat(const DataRef& value, std::uint16_t lanes,
                                               support::BumpArena& arena) {
    // A non-scalar source is fatal. The result is `lanes` copies of the scalar in a new arena
    // allocation, and an allocation failure comes back as the error.
    const ElementSlice* source = value.uniform();
    if (source == nullptr || source->count != 1) support::fatal("Splat input must be a scalar");
    auto splat = alloc_shape(arena, UniformShape{lanes}, AtomType::primitive(source->element_type));
    if (!splat) return std::unexpected(std::move(splat.error()));
    fill_from_scalar(*splat, *element_slice_scalar(*source));
    return splat->into_ref();
}

}  // namespace tindra
