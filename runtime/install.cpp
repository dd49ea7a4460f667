#include "runtime/install.hpp"

#include <utility>

#include "src/resolve/program_assembly.hpp"
#include "src/run/loop_records.hpp"
#include "src/run/program_swap.hpp"
#include "support/fatal.hpp"

namespace kalvo::runtime {

InstallOutcome runtime_install_program(AudioRuntime& runtime, build::BuildOutput built,
                                       const document::Document& document,
                                       std::shared_ptr<support::DocumentFileSystem> file_system,
                                       InstallHooks hooks) {
    // The loop's rate, read briefly; nothing is made for a loop that does not run.
    const std::optional<std::uint32_t> rate = audio_loop::loop_sample_rate(*runtime.device_loop);
    if (!rate) return install_outcome::NotQueued{audio_loop::SendOutcome::Closed};
    if (*rate == 0) support::fatal_message("the audio loop runs at a positive rate");
    if (runtime.block_size == 0) support::fatal_message("buffer size must be nonzero");

    // Loading and compiling, outside every loop lock.
    run::LoadedContents loaded = run::load_contents(runtime.contents_cache, built.mir_module,
                                                    std::move(file_system), document.assets, *rate);
    // The lowered module is read no further: given up function by function as the program grows.
    std::expected<tindra::CompiledModule, tindra::CompileError> compiled =
        tindra::compile_module(runtime.compile_state, std::move(built.mir_module),
                               tindra::CompileOptions{.max_block_size = runtime.block_size,
                                                      .sample_rate = static_cast<float>(*rate)},
                               loaded.contents);
    if (!compiled)
        return install_outcome::CompileFailed{std::move(loaded.failures), std::move(compiled.error())};

    // The tables (with the program id) and the build's resolver; the loaded contents' own map
    // goes once they are made, and the program keeps what it uses.
    resolve::AssembledBuild assembled =
        resolve::assemble_build(std::move(built), std::move(*compiled), loaded.contents, document);
    loaded.contents.clear();
    std::shared_ptr<const run::ProgramTables> tables = std::move(assembled.tables);

    // The render thread's records: kept voices against the current program (when there is
    // one), the binding tables, and its own program record at the declared defaults.
    run::ProgramSwap swap =
        run::prepare_program_swap(tables, run::ErasedBox(), *rate, runtime.current_tables.get());

    run::loop_command::Batch batch;
    if (loaded.stream_sources && !tables->streamed_sources.empty())
        batch.commands.emplace_back(run::loop_command::Command{
            run::RunnerCommand(run::runner_command::SetStreamSources{std::move(loaded.stream_sources)})});

    const run::BuildGeneration generation(runtime.next_build_generation);
    runtime.next_build_generation += 1;

    // The resolver goes first: the handler must find it when the loop reports the swap.
    if (!runtime.resolver_sender.send(
            generation, std::make_shared<const resolve::Resolver>(std::move(assembled.resolver))))
        support::fatal_message(
            "the audio loop keeps its update callback, and with it the receiver, as long as the "
            "runtime");

    batch.commands.emplace_back(run::loop_command::ProgramChange{
        .previous_program_id = swap.kind == run::SwapKind::Matched
                                   ? std::optional(swap.previous_program_id)
                                   : std::nullopt,
        .program = std::move(swap.program),
        .tables = std::move(swap.tables),
        .kept_voices = std::move(swap.kept_voices),
        .program_id = tables->program_id,
        .generation = generation,
    });
    swap.bound = {};

    if (hooks.before_push) hooks.before_push(hooks.user);
    const audio_loop::SendOutcome sent =
        audio_loop::send_loop_message(*runtime.device_loop, run::LoopCommand(std::move(batch)));
    if (sent != audio_loop::SendOutcome::Sent) {
        if (hooks.push_refused) hooks.push_refused(hooks.user);
        return install_outcome::NotQueued{sent};
    }
    if (runtime.after_push) runtime.after_push();
    runtime.current_tables = std::move(tables);
    return install_outcome::Installed{std::move(loaded.failures)};
}

}  // namespace kalvo::runtime
