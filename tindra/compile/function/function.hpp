// The function compiler: one optimised mid-level function into one `Pipeline`, with the stage
// annotations and the `StageMap` that locate mid-level things in it.
//
// `compile_function` lays the blocks reachable from the entry out in reverse postorder of a
// depth-first walk (an explicit stack: a `Branch` explores its then-block first, a `Switch` its
// arms in order), maps the kept inputs to pipeline inputs and the kept memories to pipeline
// memories, finds the loops, compiles every block's instructions and terminator, patches the
// jump targets, marks the jumps into loop headers, resolves the pending state resets, assembles
// the pipeline's tables and validates it. Unit values get no input, memory, register or stage;
// registers and state slots are numbered in allocation order and never reused.
#pragma once

#include <expected>

#include "tindra/compile/function/context.hpp"
#include "tindra/compile/function/errors.hpp"

namespace tindra {

struct CompiledFunction {
    Pipeline pipeline;
    StageAnnotations annotations;
    StageMap stage_map;
};

// Compiles the context's function; the context is consumed either way.
std::expected<CompiledFunction, FunctionCompileError> compile_function(FunctionCompiler context);

}  // namespace tindra
