#include "tindra/compile/module_compiler.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "support/fatal.hpp"
#include "tindra/program/builder.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra {
namespace {

// The requests of `function`'s `AudioOperator` applications that `resources` does not hold,
// added to `missing`.
void collect_unbound(const MirFunction& function, const ContentsResources& resources,
                     std::set<ContentsRequest>& missing) {
    for (const std::optional<MirBlock>& block : function.blocks) {
        if (!block) continue;
        for (const MirInstruction& instruction : block->instructions) {
            const auto* apply = instruction.get_if<mir_inst::Apply>();
            if (apply == nullptr) continue;
            const ContentsRequest* request = operator_contents_request(apply->op);
            if (request != nullptr && !resources.contains(*request)) missing.insert(*request);
        }
    }
}

std::string requests_text(const std::set<ContentsRequest>& requests) {
    std::string out = "{";
    for (const ContentsRequest& request : requests) {
        if (out.size() > 1) out += ", ";
        out += support::debug_text(request);
    }
    return out + "}";
}

}  // namespace

void debug_fmt(support::DebugFormatter& f, const UnboundResources& error) {
    f.record("UnboundResources")
        .field("requests", support::DebugRaw{requests_text(error.requests)})
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const CompileError& error) {
    std::visit([&](const auto& e) { debug_fmt(f, e); }, error);
}

std::expected<CompiledModule, CompileError> compile_module(PipelineIndexTable& table,
                                                           const MirModule& module,
                                                           CompileOptions options,
                                                           const ContentsResources& resources) {
    if (options.max_block_size == 0) support::fatal("a compile runs blocks of at least one frame");

    UnboundResources unbound;
    for (const auto& entry : module.functions) collect_unbound(entry.second, resources, unbound.requests);
    if (!unbound.requests.empty()) return std::unexpected(std::move(unbound));

    CompiledModule compiled;
    compiled.released =
        table.release_removed([&](FunctionId id) { return module.functions.contains(id); });

    std::vector<FunctionId> ids;
    ids.reserve(module.functions.size());
    for (const auto& entry : module.functions) ids.push_back(entry.first);
    std::sort(ids.begin(), ids.end());
    for (FunctionId id : ids) compiled.function_pipelines.emplace(id, table.index_for(id));

    ProgramBuilder builder(table.next, options.max_block_size, options.sample_rate);
    for (const auto& [key, value] : module.params) builder.define_parameter(key, value);
    const CompileEnvironment environment{options, module.params, builder.param_index(),
                                         compiled.function_pipelines, resources};

    for (const auto& [id, function] : module.functions) {
        const auto found = compiled.function_pipelines.find(id);
        if (found == compiled.function_pipelines.end()) support::fatal("no entry found for key");
        const PipelineIndex index = found->second;
        std::set<ContentsRequest> missing;
        collect_unbound(function, resources, missing);
        if (!missing.empty()) support::fatal("unbound resources: {}", requests_text(missing));

        auto result = compile_function(FunctionCompiler(function, environment));
        if (!result) return std::unexpected(std::move(result.error()));
        builder.define_pipeline(index, std::move(result->pipeline));
        for (auto& [position, annotation] : result->annotations) {
            compiled.stage_annotations.insert_or_assign({index, position.first, position.second},
                                                        std::move(annotation));
        }
        compiled.stage_maps.insert_or_assign(id, std::move(result->stage_map));
    }
    compiled.program = std::move(builder).build();
    return compiled;
}

}  // namespace tindra
