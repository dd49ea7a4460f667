// `Latch`: the one standard operator with state. It samples its value input once, in the first
// block after its state was made or reset (for a Stream value, the first such block with
// frames), and from then on outputs the sampled value as a Uniform. A Stream value comes with a
// Uniform initial input, shown in blocks without frames while nothing is latched.
//
// Every port has the latch's atom (`element_type`, Primitive without `lanes`, else a Vector of
// `lanes`): input 0 the value (Stream when `stream_input`, else Uniform), input 1 the Uniform
// initial (only when `stream_input`), output 0 Uniform. No algebraic facts.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/processor.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"
#include "tindra/std/processor.hpp"

namespace tindra {

// The state of one latch stage of one voice: the held value (`lanes` elements of the element
// type) and whether a value has been latched since the state was made or last reset.
class LatchState final : public OperatorStateOf<LatchState> {
public:
    explicit LatchState(ElementVec held) : held(std::move(held)) {}

    // Unlatched again, in place: `held` keeps its (never again shown) contents.
    void reset() override { has_value = false; }

    ElementVec held;
    bool has_value = false;
};

StateTypeId latch_state_type_id();
void latch_state_reset(LatchState& state);

// The type identity and SipHash-1-3 (zero keys) of the element type's code as 8 bytes and the
// lanes as 2 bytes, both little-endian: equal exactly for equal element types and lane counts.
StateSignature latch_state_signature(const proc::Latch& processor);
// Unlatched, `held` zeroed; a Unit element type stops with "Latch cannot have a Unit element
// type".
std::unique_ptr<OperatorState> latch_new_state(const proc::Latch& processor);

// Past the ports "Latch has no input at index {}" / "Latch has no output at index {}".
InputPortType latch_input_type(const LatchFields& fields, std::uint64_t index);
PortType latch_output_type(const LatchFields& fields, std::uint64_t index);

// Declines unless there is one input (two with `stream_input`) and each holds exactly `lanes`
// (1 when absent) elements of `element_type`; with `stream_input` the value and the initial must
// also be equal (floats by `==`: a NaN never matches, −0.0 matches +0.0). The result is the
// value input.
FoldResult latch_try_fold(const LatchFields& fields, std::vector<ElementVec> inputs);

// One block: latched, the held value; unlatched with a Stream value in a block without frames,
// the initial (still unlatched); otherwise the value is latched (Uniform lanes pairwise, a
// Stream's frame 0) and written. Stops: "Latch requires state", "Latch state must be
// LatchState", "a uniform initial holds one frame per channel", "a non-empty input holds frame
// 0", and the view guards.
std::expected<void, RunError> latch_process(bool stream_input, const IoView& io,
                                            OperatorState* state);

}  // namespace tindra
