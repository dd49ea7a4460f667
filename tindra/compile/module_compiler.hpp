// The module compiler: a (lowered, optionally optimised) mid-level module into a runnable
// `Program`.
//
// `compile_module` runs, in this order:
//   1. the block size: `options.max_block_size` at most `max_block_size_limit`, else
//      `BlockSizeOutOfRange`;
//   2. the contents check: every `AudioOperator` of the module asks for contents that
//      `resources` must hold; otherwise `UnboundResources` with every missing request;
//   3. the call graph: no function reaches itself through calls, else `CallCycle`;
//   4. release: the indices of functions that left the module become `released`;
//   5. index assignment in ascending `FunctionId` order, so the smallest new id takes the index
//      released last;
//   6. the parameters in key order, then every function compiled (the first failing function's
//      error is returned unchanged; which one fails first follows the module's map order);
//   7. unless `options.derived_parameters` is clear, the pipelines' arithmetic over parameters
//      and constants alone lifted into derived parameters, pipeline by pipeline in index order
//      (tindra/compile/derived_parameters.hpp);
//   8. the program built.
// Steps 1 to 3 leave the table untouched. After them nothing is rolled back: releases and
// assignments of a failed compile stay, so a later compile of the same functions gives them the
// same indices.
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

// A largest block past what any program may run (`max_block_size_limit`).
struct BlockSizeOutOfRange {
    std::uint64_t max_block_size = 0;
    std::uint64_t limit = 0;
    friend bool operator==(const BlockSizeOutOfRange&, const BlockSizeOutOfRange&) = default;
};

// A function that reaches itself through calls. A voice's state holds the state of every call
// its pipeline makes, made when the voice is, so such a program would have no finite state.
// `functions` is the cycle in call order: each calls the next, and the last the first.
struct CallCycle {
    std::vector<FunctionId> functions;
    friend bool operator==(const CallCycle&, const CallCycle&) = default;
};

using CompileError =
    std::variant<UnboundResources, FunctionCompileError, BlockSizeOutOfRange, CallCycle>;

// UnboundResources { requests: {ContentsRequest { … }, …} }, BlockSizeOutOfRange {
// max_block_size: 65537, limit: 65536 }, CallCycle { functions: [1, 2] }, or the function's
// error.
void debug_fmt(support::DebugFormatter& f, const UnboundResources& error);
void debug_fmt(support::DebugFormatter& f, const BlockSizeOutOfRange& error);
void debug_fmt(support::DebugFormatter& f, const CallCycle& error);
void debug_fmt(support::DebugFormatter& f, const CompileError& error);

// Adds to `missing` the contents request of every `AudioOperator` application of `function`
// (removed blocks skipped) that `resources` does not hold. With empty `resources` it collects
// every request the function makes, which is how the contents loader learns what to load.
void collect_unbound(const MirFunction& function, const ContentsResources& resources,
                     std::set<ContentsRequest>& missing);

// Compiles `module` (see above). `options.max_block_size` must not be 0: callers substitute
// their default.
std::expected<CompiledModule, CompileError> compile_module(PipelineIndexTable& table,
                                                           const MirModule& module,
                                                           CompileOptions options,
                                                           const ContentsResources& resources);
// The same for a module no caller reads again: each function is released as soon as its
// pipeline is built, so that the module shrinks while the program grows.
std::expected<CompiledModule, CompileError> compile_module(PipelineIndexTable& table,
                                                           MirModule&& module,
                                                           CompileOptions options,
                                                           const ContentsResources& resources);

}  // namespace tindra
