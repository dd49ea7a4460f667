/*
 * Builds the compile environment that tests hand to the function compiler, and runs the whole path
 * from a test module to a compiled module. `environment()` rebuilds the environment from the
 * harness's public fields on each call, and `context`, `compile`, `stages` and `listing` all go
 * through it, so a field changed between calls takes effect on the next compile. `stages` and
 * `listing` turn a failed compile into "error: " and its Debug text. `lower_and_compile` and
 * `compile_lowered` share one private step: an optional optimisation, then `compile_module` on a
 * fresh pipeline index table.
 */
#include "tindra/compile/testing/compile_harness.hpp"

#include "tindra/lower/lower.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/program/testing/pipeline_listing.hpp"

namespace tindra::testing {

const CompileEnvironment& CompileHarness::environment() {
    // Indices follow the key order of the `std::map`, and `index.size()` is read before each
    // insertion, so keys 7, 2 and 9 get 2→0, 7→1 and 9→2.
    std::map<std::uint64_t, std::uint32_t> index;
    for (const auto& entry : params) {
        index.emplace(entry.first, static_cast<std::uint32_t>(index.size()));
    }
    // `emplace` replaces any environment built by an earlier call, so the returned reference
    // always reflects the fields as they are now.
    environment_.emplace(CompileEnvironment{options, params, std::move(index), pipelines, resources});
    return *environment_;
}

FunctionCompiler CompileHarness::context(const MirFunction& function) {
    return FunctionCompiler(function, environment());
}

std::expected<CompiledFunction, FunctionCompileError> CompileHarness::compile(
    const MirFunction& function) {
    return compile_function(context(function));
}

std::string CompileHarness::stages(const MirFunction& function) {
    auto compiled = compile(function);
    if (!compiled) return "error: " + support::debug_text(compiled.error());
    return stage_listing(compiled->pipeline);
}

std::string CompileHarness::listing(const MirFunction& function) {
    auto compiled = compile(function);
    if (!compiled) return "error: " + support::debug_text(compiled.error());
    return pipeline_listing(compiled->pipeline);
}

namespace {

std::expected<CompiledModule, std::string> optimise_and_compile(MirModule& module,
                                                                CompileOptions options,
                                                                const ContentsResources& resources,
                                                                const BuildOptions& build) {
    // The module is optimised in place, and only when `build.optimize` is set.
    if (build.optimize) optimize_module(module, build);
    PipelineIndexTable table;
    // Each call gets a new table, so pipeline indices never carry over from one compile to the
    // next.
    auto compiled = compile_module(table, module, options, resources);
    if (!compiled) return std::unexpected("compile: " + support::debug_text(compiled.error()));
    return std::move(*compiled);
}

}  // namespace

std::expected<CompiledModule, std::string> lower_and_compile(HirModule module,
                                                             CompileOptions options,
                                                             const ContentsResources& resources,
                                                             const BuildOptions& build) {
    LowerResult<MirModule> lowered = lower_module(std::move(module));
    if (!lowered) return std::unexpected("lower: " + support::debug_text(lowered.error()));
    return optimise_and_compile(*lowered, options, resources, build);
}

std::expected<CompiledModule, std::string> compile_lowered(const MirModule& lowered,
                                                           CompileOptions options,
                                                           const ContentsResources& resources,
                                                           const BuildOptions& build) {
    // The module is optimised and compiled as a clone, so the caller's lowered module stays
    // unchanged.
    MirModule module = clone_module(lowered);
    return optimise_and_compile(module, options, resources, build);
}

}  // namespace tindra::testing
