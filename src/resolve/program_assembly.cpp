/*
 * Turns a compiled build into the program tables and the resolver for that build. It maps each
 * clip to its compiled pipeline in both directions, skipping clips whose function produced no
 * pipeline. It moves the build's probes and clip-core symbols into the resolver before the rest of
 * the build is handed to assemble_program_tables. The resolver then shares the program held by the
 * tables.
 */
#include "src/resolve/program_assembly.hpp"

#include <utility>

#include "src/run/load_failures.hpp"
#include "src/run/program_swap.hpp"

namespace kalvo::resolve {

AssembledBuild assemble_build(build::BuildOutput built, tindra::CompiledModule compiled,
                              const tindra::ContentsResources& contents,
                              const document::Document& document) {
    Resolver resolver;
    resolver.clip_pipelines.reserve(built.function_ids.size());
    resolver.pipeline_clips.reserve(built.function_ids.size());
    // A duplicate key keeps its first entry, because emplace does not overwrite.
    for (const auto& [clip, function] : built.function_ids) {
        const auto pipeline = compiled.function_pipelines.find(function);
        if (pipeline == compiled.function_pipelines.end()) continue;
        resolver.clip_pipelines.emplace(clip, pipeline->second);
        resolver.pipeline_clips.emplace(pipeline->second, clip);
    }
    // These moves must come before built is moved into assemble_program_tables, because after that
    // its members cannot be read.
    resolver.probe_table = std::move(built.probes);
    resolver.clip_core_symbols = std::move(built.clip_core_symbols);
    resolver.instance_clips = run::collect_instance_clips(document);
    auto tables = run::assemble_program_tables(std::move(built), std::move(compiled),
                                               run::collect_stream_sources(contents));
    // The resolver shares the tables' program, so events resolve against the same program that
    // runs.
    resolver.program = tables->program;
    return AssembledBuild{std::move(tables), std::move(resolver)};
}

}  // namespace kalvo::resolve
