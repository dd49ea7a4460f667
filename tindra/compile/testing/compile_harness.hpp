// The environment of one function compile for tests: parameters, callee pipelines, resources
// and options set directly, and the outcome of a compile as text (the pipeline listing, or the
// error's Debug text).
//
//   CompileHarness h;
//   h.params.insert_or_assign(7, ScalarValue::of(0.5f));
//   h.pipelines.insert_or_assign(2, PipelineIndex{0});
//   EXPECT_EQ(h.listing(fixture.function), "0: Return(in0)\n…");
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "tindra/compile/function/function.hpp"
#include "tindra/compile/module_compiler.hpp"
#include "tindra/hir/hir.hpp"
#include "tindra/mir/opt/optimize.hpp"

namespace tindra::testing {

struct CompileHarness {
    std::map<ParamKey, ScalarValue> params;
    support::HashMap<FunctionId, PipelineIndex> pipelines;
    ContentsResources resources;
    CompileOptions options{4, 48000.0f};

    // The environment over the fields above (valid while the harness lives and is unchanged);
    // parameter indices in key order.
    const CompileEnvironment& environment();
    // A fresh compile context of `function`.
    FunctionCompiler context(const MirFunction& function);

    std::expected<CompiledFunction, FunctionCompileError> compile(const MirFunction& function);
    // The stage listing of the compiled pipeline, or "error: " and the error's Debug text.
    std::string stages(const MirFunction& function);
    // The full pipeline listing, or the error as above.
    std::string listing(const MirFunction& function);

private:
    std::optional<CompileEnvironment> environment_;
};

// The whole front-to-back path of a test module: `lower_module`, `optimize_module` when
// `build.optimize` is set, then `compile_module` on a fresh table. A failure of a step is its
// Debug text.
std::expected<CompiledModule, std::string> lower_and_compile(HirModule module,
                                                             CompileOptions options,
                                                             const ContentsResources& resources = {},
                                                             const BuildOptions& build = {});

// The same path from a lowered module, which is left as it is (a copy is optimised).
std::expected<CompiledModule, std::string> compile_lowered(const MirModule& lowered,
                                                           CompileOptions options,
                                                           const ContentsResources& resources = {},
                                                           const BuildOptions& build = {});

}  // namespace tindra::testing
