/*
 * Implements the Constant operator, which has no inputs and one Stream output. Its Primitive atom
 * takes the stored value's element type. The kernel visits the scalar's variant to choose that
 * type, then fills output 0 with the value over the current frame range.
 */
#include "tindra/std/source/constant.hpp"

#include <algorithm>

#include "support/fatal.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {

InputPortType constant_input_type(const ConstantFields&, std::uint64_t index) {
    // Index 0 stops too, since Constant has no inputs at all; fail_no_input does not return.
    fail_no_input("Constant", index);
}

PortType constant_output_type(const ConstantFields& fields, std::uint64_t index) {
    if (index != 0) fail_no_output("Constant", index);
    return PortType::atom(AtomType::primitive(fields.value.element_type()), Timing::Stream);
}

std::expected<void, RunError> constant_process(const ScalarValue& value, const IoView& io) {
    // Slicing to the block's frame range means only the current range is written; a zero-frame
    // range writes nothing.
    const DataMut out =
        io_output(io, 0).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    value.visit([&](auto v) {
        using V = decltype(v);
        // Unit has no element to store, so it is the one alternative that cannot fill a run.
        if constexpr (std::is_same_v<V, std::monostate>) {
            support::fatal("internal error: entered unreachable code: Constant cannot have a Unit "
                           "value");
        } else {
            // A Bool as the byte 1 or 0; the others as their bits (−0.0 and NaN payloads kept).
            const std::span<Stored<V>> run = flat_output<V>(out);
            std::fill(run.begin(), run.end(), static_cast<Stored<V>>(v));
        }
    });
    return {};
}

}  // namespace tindra
