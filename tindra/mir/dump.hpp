// The canonical text of the mid-level form, which tests compare and people read. It is fixed by
// the function alone: one line per parameter, result, memory, instruction and terminator, live
// blocks in increasing id (empty slots left out), and module functions in ascending
// `FunctionId`.
//
//   function "gain"
//     param v0: uniform f32 "x"
//     result uniform f32
//     memory m0 "held": i32[0]
//   b0 "entry":
//     v1: uniform f32 = copy uniform f32[0.5]
//     v2: uniform f32 "y" = apply Add(v0, v1) key 0
//     branch v3, b1(v2), b2()
//
// Values print as v<id>, defined with their wire, name and annotation; blocks as b<id> with their
// name. A literal prints every element; floats in their shortest text, −0.0 as "-0.0", and a NaN
// with its bits ("NaN(0x7fc00001)") so payloads stay apart.
#pragma once

#include <string>

#include "tindra/mir/function.hpp"

namespace tindra {

std::string dump_mir_function(const MirFunction& function);

// The module's parameters in key order, then every function in ascending `FunctionId`.
std::string dump_mir_module(const MirModule& module);

// "uniform f32", "stream f32<2>", "event i32", "event{f32, i32<3>}".
std::string wire_text(const Wire& wire);

// "uniform f32[0.5, -0.0]", "stream bool[true]", "uniform unit*1".
std::string literal_text(const ElementVec& value, Timing timing);

}  // namespace tindra
