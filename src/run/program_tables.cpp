/*
 * Assembles the record of one compiled program by moving a build's tables and a compile's results
 * into a ProgramTables, stamping each with the next value of a process-wide counter.
 * body_length_seconds later reads that record's excluded set and head timings to find a clip's
 * fixed body length, and new_runtime_maps hands out empty persistent maps for a build context.
 */
#include "src/run/program_tables.hpp"

#include <utility>
#include <variant>

namespace kalvo::run {
namespace {

// fetch_add gives concurrent callers distinct values even with relaxed ordering, which is all an
// id needs.
std::atomic<std::uint64_t> next_program_id{0};

}  // namespace

ProgramId take_program_id() {
    return ProgramId(next_program_id.fetch_add(1, std::memory_order_relaxed));
}

std::shared_ptr<const ProgramTables> assemble_program_tables(
    build::BuildOutput&& build, tindra::CompiledModule compiled,
    std::vector<StreamSource> streamed_sources) {
    auto tables = std::make_shared<ProgramTables>(ProgramTables{
        .clip_functions = std::move(build.function_ids),
        .function_pipelines = std::move(compiled.function_pipelines),
        .program = std::make_shared<const tindra::Program>(std::move(compiled.program)),
        .device_param_slots = std::move(build.device_param_slots),
        .depth_slots = std::move(build.depth_slots),
        .modulator_param_slots = std::move(build.modulator_param_slots),
        .clip_default_inputs = std::move(build.input_defaults),
        .clip_timings = std::move(build.head_durations),
        .excluded_clips = std::move(build.musical_clips),
        .streamed_sources = std::move(streamed_sources),
        .program_id = take_program_id(),
        .tempo = build.tempo,
    });
    return tables;
}

// None in three cases: the clip is excluded, it has no timing, or its head is not Constant (a Zero
// head, for one).
std::optional<double> body_length_seconds(const ProgramTables& tables, ClipId clip) {
    if (tables.excluded_clips.contains(clip)) return std::nullopt;
    const auto timing = tables.clip_timings.find(clip);
    if (timing == tables.clip_timings.end()) return std::nullopt;
    const auto* constant = std::get_if<document::HeadDuration::Constant>(&timing->second.value);
    if (constant == nullptr) return std::nullopt;
    return constant->seconds;
}

build::LiveParamRegistry new_runtime_maps() { return build::LiveParamRegistry{}; }

}  // namespace kalvo::run
