// A test double of an engine member (45–61) for the tests of this library, which never links
// the engine's own operators: it joins as every engine member joins (an `EngineOperator` and a
// `ProcessorKernel`, tindra/std/dispatch.hpp) with the ports of the test's choosing, no fold,
// and optionally a state and a contents request.
//
//   stateful   its processor declares a state signature whose shape hash is that of the engine
//              rate's bits (so states follow the rate), and makes an `EngineDoubleState`;
//   contents   the request it plays, as an audio clip does: its processor needs the bound
//              contents ("the compile binds exactly the one declared resource") and keeps them.
// A run writes nothing and succeeds.
#pragma once

#include <optional>
#include <vector>

#include "tindra/std/contents_request.hpp"
#include "tindra/std/operator.hpp"

namespace tindra::testing {

struct EngineDoubleSpec {
    OperatorIndex index = OperatorIndex::Delay;
    std::vector<PortType> inputs;
    std::vector<PortType> outputs;
    bool stateful = false;
    std::optional<ContentsRequest> contents;
};

Operator engine_double(EngineDoubleSpec spec);

class EngineDoubleState final : public OperatorStateOf<EngineDoubleState> {
public:
    void reset() override {}
};

// The bound contents a double's processor keeps; none for one without a request.
std::optional<BoundContents> engine_double_contents(const Processor& processor);

// A stateful double at `Delay`'s index with its four mono F32 stream inputs and one output.
Operator delay_double();
// A double at `AudioOperator`'s index playing `request`, with a stateful processor: one F32
// stream input; outputs F32 stream, Bool uniform, F32 stream, two-lane F32 uniform.
Operator audio_double(ContentsRequest request);

}  // namespace tindra::testing
