// Preparing a program of a document on the control side: build, load its asset contents (their
// failures reported), compile for one rate and block size, and assemble the program's tables and
// the resolution its events are read with.
#include <utility>

#include "ffi/document.hpp"
#include "ffi/processor.hpp"
#include "ffi/runtime_reports.hpp"
#include "src/build/driver.hpp"
#include "src/resolve/program_assembly.hpp"
#include "src/run/contents.hpp"
#include "src/run/load_failures.hpp"
#include "src/run/program_swap.hpp"
#include "support/fatal.hpp"
#include "tindra/compile/module_compiler.hpp"

namespace kalvo::ffi {

build::BuildOptions program_build_options = build::BuildOptions::processor();

AssembledProgram assemble_program(build::BuildOutput built, tindra::CompiledModule compiled,
                                  const tindra::ContentsResources& contents,
                                  const document::Document& document) {
    resolve::AssembledBuild assembled =
        resolve::assemble_build(std::move(built), std::move(compiled), contents, document);
    run::ProgramResolution resolution{std::move(assembled.resolver),
                                      run::collect_registry_names(document)};
    return AssembledProgram{
        .tables = std::move(assembled.tables),
        .resolution = std::make_shared<const run::ProgramResolution>(std::move(resolution)),
    };
}

kalvo_result prepare_program(kalvo_document* document, std::uint32_t sample_rate,
                             std::uint32_t block_size, kalvo_program** out) {
    if (document == nullptr || out == nullptr) return KALVO_ERROR_NULL_POINTER;
    *out = nullptr;
    if (block_size == 0) return KALVO_ERROR_INVALID_ARGUMENT;
    // A rate outside the engine's range could never bind, and the devices' construction checks
    // must not see it.
    if (sample_rate < lowest_engine_rate || sample_rate > highest_engine_rate)
        return KALVO_ERROR_COMPILATION;

    build::BuildState state;
    state.param_registry = run::new_runtime_maps();
    state.options = program_build_options;
    // Neither this call's state nor the high-level module is read again: the build makes no
    // copies of its modules for them.
    state.keep_modules = false;
    std::expected<build::BuildOutput, build::BuildError> built =
        build::build_program(state, *document->document);
    if (!built) return KALVO_ERROR_COMPILATION;

    run::LoadedContents loaded;
    {
        const std::lock_guard lock(document->contents_mutex);
        loaded = run::load_contents(document->contents, built->mir_module, document->file_system,
                                    document->document->assets, sample_rate);
    }
    report_load_failures(document->report_callback, document->report_user, loaded.failures,
                         *document->document);

    tindra::PipelineIndexTable pipelines;
    // The lowered module is read no further: it is given up function by function as the
    // program grows.
    std::expected<tindra::CompiledModule, tindra::CompileError> compiled = tindra::compile_module(
        pipelines, std::move(built->mir_module),
        tindra::CompileOptions{.max_block_size = block_size,
                               .sample_rate = static_cast<float>(sample_rate)},
        loaded.contents);
    if (!compiled) return KALVO_ERROR_COMPILATION;
    if (!loaded.stream_sources) support::fatal_message("a document links through its file system");

    AssembledProgram assembled = assemble_program(std::move(*built), std::move(*compiled),
                                                  loaded.contents, *document->document);
    *out = new kalvo_program{std::make_shared<const PreparedProgram>(PreparedProgram{
        .tables = std::move(assembled.tables),
        .resolution = std::move(assembled.resolution),
        .stream_sources = std::move(*loaded.stream_sources),
        .sample_rate = sample_rate,
    })};
    return KALVO_OK;
}

}  // namespace kalvo::ffi
