// `DbToAmp` (operator and processor 50): decibels to a linear amplitude factor, 10^(x / 20) in
// f32 through the platform's `powf`, element by element on the standard unary-map driver. The
// one engine operator that folds: exactly one F32 input of exactly one value folds to the
// kernel's bits. Ports: input 0 and output 0 F32 streams. No state.
#pragma once

#include "src/ops/engine.hpp"

namespace kalvo::ops {

tindra::Operator db_to_amp_operator();

// 10^(x / 20) in f32.
float db_to_amp(float x);

// One block: every value of input 0 converted into output 0 (dense or events).
RunResult db_to_amp_process(const IoView& io);

// The fold: one F32 input holding one value x gives one F32 value, db_to_amp(x); any other
// inputs decline. The inputs are consumed either way.
FoldResult db_to_amp_try_fold(std::vector<ElementVec> inputs);

}  // namespace kalvo::ops
