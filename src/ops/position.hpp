// `Position` (operator and processor 51): the position of every frame relative to the clip's
// body start, counted in frames (negative during the head). Its clock starts on the first frame
// whose body distance F is at most the head duration G and advances by one on every such frame;
// a frame whose distance rises above the head again holds the position.
//
// Ports: input 0 the body distance, input 1 the head duration (mono F32 streams, constants
// accepted); output 0 an F64 stream. It carries nothing and folds nothing; its state signature
// has the empty hash, so a kept voice keeps its position across program swaps.
#pragma once

#include "src/ops/engine.hpp"

namespace kalvo::ops {

tindra::Operator position_operator();

class PositionState final : public tindra::OperatorStateOf<PositionState> {
public:
    void reset() override { *this = PositionState(); }

    double position = 0;  // the value of the next playing frame
    bool started = false;
};

// One block: output frame i = −F as f64 before the start, then the position of the frame.
// Stops with "Position must have state" or "Could not downcast Position state".
RunResult position_process(const IoView& io, OperatorState* state);

}  // namespace kalvo::ops
