// The record of one compiled program that both playing paths keep (`ProgramTables`), the
// process-wide counter that numbers programs, and the persistent maps of a build context.
//
// A `ProgramTables` is assembled once on the control side from the build's tables and the
// compile's result and never changes; any control thread reads it without a lock, and the render
// side never does (it gets its own copies of what it needs).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "src/build/driver.hpp"
#include "src/build/mod.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "src/document/ids.hpp"
#include "src/run/ids.hpp"
#include "src/run/program_record.hpp"
#include "support/hash.hpp"
#include "tindra/compile/module_compiler.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/mir/function.hpp"
#include "tindra/operator/function_id.hpp"
#include "tindra/operator/pipeline_index.hpp"
#include "tindra/program/program.hpp"

namespace kalvo::run {

// A clip's pipeline returns its tail distance and its stage first; its note and event outputs
// follow.
inline constexpr std::uint64_t builtin_outputs = 2;

using document::ClipId;

struct ProgramTables {
    support::HashMap<ClipId, tindra::FunctionId> clip_functions;
    support::HashMap<tindra::FunctionId, tindra::PipelineIndex> function_pipelines;
    std::shared_ptr<const tindra::Program> program;
    // The slots of the live values the build numbered, carried for the programs that follow;
    // nothing here reads them.
    build::DeviceParamSlots device_param_slots;
    build::DepthSlots depth_slots;
    build::ModulatorParamSlots modulator_param_slots;
    support::HashMap<ClipId, std::vector<tindra::ScalarValue>> clip_default_inputs;
    // Each clip's head: a fixed number of seconds is its body distance.
    support::HashMap<ClipId, document::HeadDuration> clip_timings;
    // Clips that get no body length (notes and timelines, which play musical time).
    support::HashSet<ClipId> excluded_clips;
    // Sorted by address, each once.
    std::vector<StreamSource> streamed_sources;
    ProgramId program_id;
    float tempo = 0.0f;  // every voice's "tempo" input
};

// The next program id: one atomic fetch-and-add on the process-wide counter, which starts at 0.
ProgramId take_program_id();

// The tables of a compiled build, with a fresh program id: the build's tables moved out of
// `build`. The module the program was compiled from is not kept: nothing reads it once the
// program is compiled, and it would hold more than the program itself. `streamed_sources` must
// be sorted by address without repeats.
std::shared_ptr<const ProgramTables> assemble_program_tables(
    build::BuildOutput&& build, tindra::CompiledModule compiled,
    std::vector<StreamSource> streamed_sources);

// The clip's body length in seconds: a fixed head of a clip that is not excluded; none for a
// clip without one.
std::optional<double> body_length_seconds(const ProgramTables& tables, ClipId clip);

// The persistent maps of a build context, empty and without storage.
build::LiveParamRegistry new_runtime_maps();

}  // namespace kalvo::run
