// The `Return` stage's outputs: operand i into output port i of the frame's output side, over
// exactly the side's frames.
#include <cstring>

#include "support/fatal.hpp"
#include "tindra/machine/stages.hpp"

namespace tindra::detail {
namespace {

[[noreturn, gnu::cold]] void fail_output_not_provided(std::uint64_t index) {
    support::fatal("Output {} was not provided to pipeline", index);
}

// The usual return value, copied at once: a stream into a stream port of the same element type
// and extent, both interleaved over exactly their backings (what `compose_from` copies with one
// move too), or a Uniform value into a Uniform port of the same element type and count. Answers
// whether it copied; everything else takes the general path.
bool copy_dense_same_shape(const DataMut& port, const DataRef& value) {
    const ElementSliceMut* to = nullptr;
    const ElementSlice* from = nullptr;
    if (const StreamMut* stream_to = port.stream()) {
        const StreamRef* stream_from = value.stream();
        if (stream_from == nullptr || stream_to->shape.channels != stream_from->shape.channels ||
            stream_to->shape.frame_count != stream_from->shape.frame_count ||
            !dense_interleaved(*stream_to) || !dense_interleaved(*stream_from)) {
            return false;
        }
        to = &stream_to->backing;
        from = &stream_from->backing;
    } else {
        to = port.uniform();
        from = value.uniform();
        if (to == nullptr || from == nullptr || to->count != from->count) return false;
    }
    if (to->element_type != from->element_type || to->element_type == PrimitiveType::Unit) {
        return false;
    }
    const std::uint64_t bytes = to->count * element_width(to->element_type);
    if (bytes != 0) std::memmove(to->data, from->data, bytes);
    return true;
}

// Zeros over every element of the dense `port`.
void clear_dense(const DataMut& port) {
    const ElementSliceMut* elements = port.uniform();
    if (const StreamMut* stream = port.stream()) elements = &stream->backing;
    if (elements == nullptr) return;
    const std::uint64_t bytes = elements->count * element_width(elements->element_type);
    if (bytes != 0) std::memset(elements->data, 0, bytes);
}

// `value` into output port `i` of `outputs`; `unfilled`: the port's dense elements hold whatever
// the arena held.
void return_value(const DataRef& value, std::uint64_t i, const IoOutputs& outputs, bool unfilled) {
    if (i >= outputs.ports.size()) [[unlikely]]
        fail_output_not_provided(i);
    const DataMut& whole = outputs.ports[i];
    const StreamMut* whole_stream = whole.stream();
    // A Uniform port has no frame axis, and a stream port the side covers whole (the usual
    // host port or callee buffer) is its own slice.
    const bool unsliced = whole.uniform() != nullptr ||
                          (whole_stream != nullptr && outputs.frames.start == 0 &&
                           outputs.frames.end == whole_stream->shape.frame_count &&
                           dense_interleaved(*whole_stream));
    if (unsliced && copy_dense_same_shape(whole, value)) [[likely]]
        return;
    const DataMut port = whole.slice_frames(outputs.frames.start, outputs.frames.end);
    if (!unsliced && copy_dense_same_shape(port, value)) return;
    const ElementSlice* values = value.uniform();
    if (values != nullptr && values->count == 1) {
        // A scalar fills every channel of a stream port, unlike the fill a `Call` pre-fill
        // makes.
        fill_channels_from_scalar(port, *element_slice_scalar(*values));
    } else {
        // A copy of another extent covers part of the port at most.
        if (unfilled) clear_dense(port);
        compose_from(port, value);
    }
}

}  // namespace

StageResult run_return(const stage::Return& ret, FrameScope& scope) {
    const IoOutputs& outputs = scope.outputs;
    // Buffers of a `Call` that were left unfilled: every element is written here.
    const bool unfilled = scope.frame.call_link && scope.frame.call_link->unfilled_outputs;
    for (std::uint64_t i = 0; i < ret.values.size(); ++i) {
        // Registers and whole inputs are returned from where they are, without a copy.
        if (const DataRef* value = scope.peek(ret.values[i])) [[likely]] {
            return_value(*value, i, outputs, unfilled);
            continue;
        }
        auto value = read_operand(ret.values[i], scope.frame, scope.context.params);
        if (!value) [[unlikely]]
            return std::unexpected(std::move(value.error()));
        return_value(*value, i, outputs, unfilled);
    }
    if (unfilled) {
        for (std::uint64_t i = ret.values.size(); i < outputs.ports.size(); ++i) {
            clear_dense(outputs.ports[i]);
        }
    }
    return {};
}

}  // namespace tindra::detail
