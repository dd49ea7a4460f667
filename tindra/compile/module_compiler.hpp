// The module compiler: a (lowered, optionally optimised) mid-level module into a runnable
// `Program`.
//
// `compile_module` runs, in this order:
//   1. the contents check: every `AudioOperator` of the module asks for contents that
//      `resources` must hold; otherwise `UnboundResources` with every missing request, and the
//      table is untouched;
//   2. release: the indices of functions that left the module become `released`;
//   3. index assignment in ascending `FunctionId` order, so the smallest new id takes the index
//      released last;
//   4. the parameters in key order, then every function compiled (the first failing function's
//      error is returned unchanged; which one fails first follows the module's map order);
//   5. the program built.
// After step 1 nothing is rolled back: releases and assignments of a failed compile stay, so a
// later compile of the same functions gives them the same indices.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <tuple>
#include <variant>
#include <vector>

#include "support/debug.hpp"
#include "support/hash.hpp"
#include "tindra/compile/function/function.hpp"
#include "tindra/mir/function.hpp"
#include "tindra/program/pipeline_index_table.hpp"
#include "tindra/program/program.hpp"
#include "tindra/std/contents_request.hpp"

namespace tindra {

struct CompiledModule {
    Program program;
    std::vector<PipelineIndex> released;  // in release order
    support::HashMap<FunctionId, PipelineIndex> function_pipelines;
    support::HashMap<FunctionId, StageMap> stage_maps;
    // (pipeline, stage index, output position) → annotation.
    std::map<std::tuple<PipelineIndex, std::uint64_t, std::uint64_t>, VariableAnnotation>
        stage_annotations;
};

// Audio operators ask for contents that the compile was not given: each missing request once.
struct UnboundResources {
    std::set<ContentsRequest> requests;
    friend bool operator==(const UnboundResources&, const UnboundResources&) = default;
};

using CompileError = std::variant<UnboundResources, FunctionCompileError>;

// UnboundResources { requests: {ContentsRequest { … }, …} }, or the function's error.
void debug_fmt(support::DebugFormatter& f, const UnboundResources& error);
void debug_fmt(support::DebugFormatter& f, const CompileError& error);

// Compiles `module` (see above). `options.max_block_size` must not be 0: callers substitute
// their default.
std::expected<CompiledModule, CompileError> compile_module(PipelineIndexTable& table,
                                                           const MirModule& module,
                                                           CompileOptions options,
                                                           const ContentsResources& resources);

}  // namespace tindra
