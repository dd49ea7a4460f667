/*
 * Gives EventMerge its port types and its kernel. Every input and output 0 have the stored event
 * type. The process step slices output 0 and each input to their frame ranges, then appends each
 * input's events in input order through extend_from, and stops on any dense port.
 */
#include "tindra/std/event/event_merge.hpp"

#include <string_view>

#include "support/fatal.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

constexpr std::string_view event_merge_name = "EventMerge";

// Marked cold and never returning, so the kernel's checks stay off its main path; `side` is
// "input" or "output" and forms the stop's text.
[[noreturn, gnu::cold]] void fail_dense_port(std::string_view side, std::uint64_t index) {
    support::fatal("EventMerge takes event ports only, but {} {} is not one", side, index);
}

}  // namespace

InputPortType event_merge_input_type(const EventMergeFields& fields, std::uint64_t index) {
    if (index >= fields.input_count) fail_no_input(event_merge_name, index);
    return {fields.event_type, std::nullopt, std::nullopt};
}

PortType event_merge_output_type(const EventMergeFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_output(event_merge_name, index);
    return fields.event_type;
}

// Output 0 is fetched before any input is read, so with no outputs at all the first stop comes
// from io_output(io, 0) itself.
std::expected<void, RunError> event_merge_process(const IoView& io) {
    const DataMut out =
        io_output(io, 0).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    if (out.timing() != Timing::Event) fail_dense_port("output", 0);
    for (std::uint64_t k = 0; k < io.inputs.ports.size(); ++k) {
        const DataRef in =
            io_input(io, k).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
        // Only the output is checked by timing; an input counts as dense when it has no event
        // payload.
        if (in.event() == nullptr) fail_dense_port("input", k);
        extend_from(out, in);
    }
    return {};
}

}  // namespace tindra
