#include "tindra/std/routing/channels.hpp"
#include "tindra/std/routing/lanes.hpp"
#include "tindra/std/routing/signatures.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {

InputPortType split_input_type(const LaneRoutingFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_input("Split", index);
    return detail::routed_input(detail::vector_atom(fields.lanes, fields.element_type),
                                fields.timing);
}

PortType split_output_type(const LaneRoutingFields& fields, std::uint64_t index) {
    if (index >= fields.lanes.value_or(1)) fail_no_output("Split", index);
    return PortType::atom(detail::scalar_atom(fields.element_type), fields.timing);
}

// Input 0's element type decides (Unit stops, a structured event with its guard). Dense data:
// its channels beside the outputs, channel k into channel 0 of output k. Events: each output in
// order is checked, then receives lane k of every event.
std::expected<void, RunError> split_process(const IoView& io) {
    const DataRef in = detail::cut_input(io, 0);
    detail::visit_routed_type(element_type_of_ref(in), "Split", [&](auto type) {
        using T = typename decltype(type)::type;
        const TypedDataRef<T> typed = in.typed<T>();
        const std::uint64_t outputs = io.outputs.ports.size();
        if (const TypedEventDataRef<T>* events = typed.event()) {
            for (std::uint64_t k = 0; k < outputs; ++k) {
                const TypedEventDataMut<T> out = detail::event_output<T>(detail::cut_output(io, k));
                detail::push_event_lane(*events, k, out);
            }
            return;
        }
        ChannelRefIter<T> channels = typed.iter_channels();
        for (std::uint64_t k = 0; k < outputs; ++k) {
            const std::optional<ChannelRef<T>> channel = channels.next();
            if (!channel) break;
            detail::write_channel<T>(detail::cut_output(io, k), 0).copy_from(*channel);
        }
    });
    return {};
}

}  // namespace tindra
