// Test doubles for two members of the engine's operator set, for the tests that need them until
// the engine's own operators (src/ops) exist; never linked into the library: `Delay` (49) and
// `AudioOperator` (61), joined as every engine member joins (an `EngineOperator` and a
// `ProcessorKernel`, tindra/std/dispatch.hpp). They have their final ports, no fold, their state
// type's signature and a state; what they compute stands in
// for the real thing:
//
//   Delay          inputs: audio (F32 stream, two lanes when stereo), delay ms, feedback, mix
//                  (F32 streams); output 0 of the audio input's type, a copy of the audio input.
//                  Its state signature hashes the delay line's length,
//                  ceil(rate × 2000 × 0.001) frames (f32 products, saturated to u64).
//   AudioOperator  carries the `ContentsRequest` it plays (`Whole`: held in memory, `Prime`:
//                  streamed); input: the body distance (F32 stream); outputs: tail distance (F32
//                  stream, 0), active (Bool uniform, true), audio (F32 stream, two lanes when
//                  stereo, every sample the bound handle as a float), playhead (two-lane F32
//                  uniform, 0). Its state signature hashes the mode, and for a streamed one the
//                  channel count and the largest block.
#pragma once

#include "tindra/std/contents_request.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

Operator delay_operator(bool stereo);
Operator audio_operator(ContentsRequest request, bool stereo);

}  // namespace tindra
