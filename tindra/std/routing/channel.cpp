/*
 * Takes one lane of a vector input and gives it as a scalar of the same element type and timing.
 * The type functions accept only port 0. The fold pulls the lane out of a constant input.
 * Processing copies dense data channel to channel, or pushes that lane of each event.
 */
#include "tindra/std/routing/channels.hpp"
#include "tindra/std/routing/lanes.hpp"
#include "tindra/std/routing/signatures.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {

InputPortType channel_input_type(const ChannelFields& fields, std::uint64_t index) {
    // Only input 0 exists; any other index stops.
    if (index != 0) fail_no_input("Channel", index);
    return detail::routed_input(detail::vector_atom(fields.lanes, fields.element_type),
                                fields.timing);
}

PortType channel_output_type(const ChannelFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_output("Channel", index);
    return PortType::atom(detail::scalar_atom(fields.element_type), fields.timing);
}

FoldResult channel_try_fold(const ChannelFields& fields, std::vector<ElementVec> inputs) {
    if (inputs.size() != 1) return std::nullopt;
    ElementVec& input = inputs.front();
    // A one-element input folds to itself whatever the index.
    if (input.length() == 1) return one_result(std::move(input));
    // No fold without stored lanes, or when the length differs from them, or when the index is out
    // of range. For example, lanes 3, a 3-element input and index 2 fold to element 2.
    if (!fields.lanes || *fields.lanes != input.length() || fields.index >= input.length()) {
        return std::nullopt;
    }
    return one_result(detail::element_run(input, fields.index, 1));
}

// Input 0's element type decides (Unit stops, a structured event with its guard). Dense data:
// input channel `index` into channel 0 of output 0. Events: output 0 is checked, then receives
// lane `index` of every event.
std::expected<void, RunError> channel_process(std::uint64_t index, const IoView& io) {
    const DataRef in = detail::cut_input(io, 0);
    detail::visit_routed_type(element_type_of_ref(in), "Channel", [&](auto type) {
        using T = typename decltype(type)::type;
        const DataMut out = detail::cut_output(io, 0);
        const TypedDataRef<T> typed = in.typed<T>();
        // Event input: the lane is pushed from each event into the event output, and the dense
        // path is skipped.
        if (const TypedEventDataRef<T>* events = typed.event()) {
            detail::push_event_lane(*events, index, detail::event_output<T>(out));
            return;
        }
        // Dense input: channel `index` of the input is copied into channel 0 of the output.
        const ChannelMut<T> to = detail::write_channel<T>(out, 0);
        to.copy_from(detail::read_channel<T>(in, index));
    });
    return {};
}

}  // namespace tindra
