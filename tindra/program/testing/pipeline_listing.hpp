// A canonical text listing of a compiled pipeline for tests: one line per stage, numbered, in a
// short form, then the pipeline's tables. Tests compare listings as text.
//
//   0: Copy r0 = lit F32([1.0])
//   1: Process[slot 0] Latch(in0, r0) -> r1: f32@Stream
//   2: Call PipelineIndex(1)[slot 0] (lit I32([0]), seglen)(r1) -> r2: f32@Stream
//   3: Branch r3 ? 4 : 6
//   4: Return(r2)
//
// Operands: `lit` and the literal's Debug text, `const#i`, `stream F32(0.5) x2`, `empty` and
// the event type, `in#`, `r#`, `seglen`, `param#`, `repeat(…)`; a non-empty `site` or `labels`
// list follows its stage in Debug form. Port types: element and lanes as displayed, `@` and the
// timing; a structured event `{i32, f32}@Event`.
#pragma once

#include <string>

#include "tindra/program/program.hpp"

namespace tindra::testing {

std::string operand_text(const Operand& operand);
std::string port_type_text(const PortType& type);
// The stages only, one line each.
std::string stage_listing(const Pipeline& pipeline);
// The stages, then "inputs", "outputs", "registers", "processor slots", "call slots",
// "callees", "memories", "constants" and "extents" lines.
std::string pipeline_listing(const Pipeline& pipeline);
// Every pipeline ("pipeline 0:" and its listing, or "pipeline 1: tombstone"), then the nesting
// depths, the parameters, the derived parameters when there are any ("derived: param2 =
// Sub(repeat(param0), stream F32(69.0) x1) -> f32@Stream = F32(-12.0), …") and the block size.
std::string program_listing(const Program& program);

}  // namespace tindra::testing
