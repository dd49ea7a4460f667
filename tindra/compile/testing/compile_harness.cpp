#include "tindra/compile/testing/compile_harness.hpp"

#include "tindra/program/testing/pipeline_listing.hpp"

namespace tindra::testing {

const CompileEnvironment& CompileHarness::environment() {
    std::map<std::uint64_t, std::uint32_t> index;
    for (const auto& entry : params) {
        index.emplace(entry.first, static_cast<std::uint32_t>(index.size()));
    }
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

}  // namespace tindra::testing
