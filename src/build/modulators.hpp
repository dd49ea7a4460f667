// Modulators in built functions: an LFO is a shape of a phase that the clip's position drives, a
// random modulator a hashed draw over the voice's trigger and instance keys. Neither holds state:
// both are recomputed every block from what the clip function receives. Each becomes one F32
// stream, which the clip's targets use as a modulation source or a base.
#pragma once

#include <optional>
#include <string_view>

#include "src/build/clip_compiler.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/modulation/modulator.hpp"

namespace kalvo::build {

// The upper end of a random modulator's draw: the f32 just above 1.0 (1 + 2^−23).
inline constexpr float random_upper_bound = 1.0000001f;

// "lfo_phase" (F64 stream, in cycles, never wrapped): `position` (F64 stream, frames) times the
// rate (an F32 uniform: literal or parameter read) over the engine rate, through "lfo_rate_f64",
// "sample_rate_f64" and "lfo_cycles_per_sample".
ExprId compile_lfo_phase(FunctionBuilder& builder, ExprId position, ExprId rate);

// The LFO's value at `phase` as an F32 stream bound as `name`: sin(2π·phase) when bipolar
// ("lfo_sin_f64"), else (1 − cos(2π·phase)) / 2 ("lfo_cos_f64", "lfo_rise_f64",
// "lfo_unipolar_f64").
ExprId compile_lfo_shape(FunctionBuilder& builder, ExprId phase, bool bipolar,
                         std::string_view name);

// The random modulator's draw, bound as `name`: HashFloatUniform of the seed over the two keys,
// in [0, 1 + 2^−23), or [−1, 1 + 2^−23) when bipolar.
ExprId compile_random(FunctionBuilder& builder, const document::ClipModulator::Random& random,
                      ExprId trigger_key, ExprId instance_key, std::string_view name);

// The modulator step of the clip compiler: every modulator of the clip in its order, bound under
// its name and recorded as the value of its `Modulator` source (as a base too). An LFO's
// frequency is a literal when parameters are baked, else the live parameter "frequency" of the
// modulator, registered with the stored frequency as default.
void compile_modulators(ClipCompileContext& context);

// What a head-duration function makes of the clip's modulators: the same values, computed from
// its own inputs. `position` caches the head function's "position" (its "pos" as F64).
ExprId lfo_replica(FunctionBuilder& builder, const document::ClipModulator::Lfo& lfo, ExprId pos,
                   std::optional<ExprId>& position);
ExprId random_replica(FunctionBuilder& builder, const document::ClipModulator::Random& random,
                      ExprId trigger_key, ExprId instance_key);

// The values a modulator takes: an LFO 0..1 or −1..1, a random modulator 0 or −1 up to
// 1.0000001192092896.
document::ValueRange modulator_range(const document::ClipModulator& modulator);

}  // namespace kalvo::build
