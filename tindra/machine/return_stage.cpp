// The `Return` stage's outputs: operand i into output port i of the frame's output side, over
// exactly the side's frames.
#include "support/fatal.hpp"
#include "tindra/machine/stages.hpp"

namespace tindra::detail {
namespace {

[[noreturn, gnu::cold]] void fail_output_not_provided(std::uint64_t index) {
    support::fatal("Output {} was not provided to pipeline", index);
}

}  // namespace

StageResult run_return(const stage::Return& ret, FrameScope& scope) {
    const IoOutputs& outputs = scope.outputs;
    for (std::uint64_t i = 0; i < ret.values.size(); ++i) {
        auto value = scope.read(ret.values[i]);
        if (!value) [[unlikely]]
            return std::unexpected(std::move(value.error()));
        if (i >= outputs.ports.size()) [[unlikely]]
            fail_output_not_provided(i);
        const DataMut port =
            outputs.ports[i].slice_frames(outputs.frames.start, outputs.frames.end);
        const ElementSlice* values = value->uniform();
        if (values != nullptr && values->count == 1) {
            // A scalar fills every channel of a stream port, unlike the fill a `Call` pre-fill
            // makes.
            fill_channels_from_scalar(port, *element_slice_scalar(*values));
        } else {
            compose_from(port, *value);
        }
    }
    return {};
}

}  // namespace tindra::detail
