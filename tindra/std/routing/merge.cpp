#include "support/fatal.hpp"
#include "tindra/std/routing/channels.hpp"
#include "tindra/std/routing/lanes.hpp"
#include "tindra/std/routing/signatures.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {

InputPortType merge_input_type(const LaneRoutingFields& fields, std::uint64_t index) {
    if (index >= fields.lanes.value_or(1)) fail_no_input("Merge", index);
    return detail::routed_input(detail::scalar_atom(fields.element_type), fields.timing);
}

PortType merge_output_type(const LaneRoutingFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_output("Merge", index);
    return PortType::atom(detail::vector_atom(fields.lanes, fields.element_type), fields.timing);
}

FoldResult merge_try_fold(const LaneRoutingFields&, std::vector<ElementVec> inputs) {
    for (const ElementVec& input : inputs) {
        if (input.length() != 1) return std::nullopt;
    }
    std::optional<ElementVec> joined = element_vec_concat(inputs);
    if (!joined) return std::nullopt;
    return one_result(std::move(*joined));
}

// Output 0's element type decides (Unit stops); its channels are walked (events stop with the
// channels guard) beside the inputs, each input cut to the input range and read at channel 0.
std::expected<void, RunError> merge_process(const IoView& io) {
    const DataMut out = detail::cut_output(io, 0);
    detail::visit_routed_type(data_mut_element_type(out).element(), "Merge", [&](auto type) {
        using T = typename decltype(type)::type;
        ChannelMutIter<T> channels = out.iter_channels_mut<T>();
        for (std::uint64_t k = 0; k < io.inputs.ports.size(); ++k) {
            const std::optional<ChannelMut<T>> channel = channels.next();
            if (!channel) break;
            channel->copy_from(detail::read_channel<T>(detail::cut_input(io, k), 0));
        }
    });
    return {};
}

}  // namespace tindra
