// The build driver: one opened `Document` into one signal-graph module, with the tables the
// control side needs to play its clips as voices.
//
// `build_program` leaves out every clip that cannot be built (with its reason in `exclusions`)
// and every clip that holds an instance of one, compiles the others after the clips they place,
// lowers the module, optimises it when asked and times every clip whose timing can be walked.
// The only failure it reports is a failure of lowering. The module does not depend on the
// engine rate: the caller compiles it for its rate and block size.
//
//   BuildState state{.options = BuildOptions::processor()};
//   std::expected<BuildOutput, BuildError> built = build_program(state, document);
//
// A `BuildState` lives as long as its owner (a device keeps one across its loads, so that live
// parameters keep their slots); the output owns everything it holds.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <vector>

#include "src/build/clip_compiler.hpp"
#include "src/build/mod.hpp"
#include "src/build/timing.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core_symbols.hpp"
#include "src/document/document.hpp"
#include "support/hash.hpp"
#include "tindra/hir/hir.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/mir/function.hpp"
#include "tindra/std/contents_request.hpp"

namespace kalvo::build {

// The ids of a build's functions. Parents find their children's ids only through the build's
// tables, so the two stops below are broken invariants, never reachable from a document.
class FunctionTable {
public:
    // A new id is declared; a declared one stays as it is; a defined one stops with "Function
    // ID already defined".
    void declare_function(FunctionId id);
    // Stores the definition of a declared id: "Function ID not declared" for an unknown id,
    // "Function ID already defined" for a defined one.
    void define_function(FunctionId id, tindra::HirFunction function);

    // The module of the definitions and `params`; every declared id must be defined ("All
    // declared functions must be defined").
    tindra::HirModule into_module(std::map<tindra::ParamKey, tindra::ScalarValue> params) &&;

private:
    support::HashMap<FunctionId, std::optional<tindra::HirFunction>> entries_;
};

// Five one-byte switches. `optimise`, `assume_finite` and `ignore_signed_zeros` read bit 0;
// probes are collected only when `collect_probes` is exactly 1; `bake_parameters` set makes LFO
// rates and modulation depths literals, clear makes them live parameters.
struct BuildOptions {
    std::uint8_t optimise = 1;
    std::uint8_t assume_finite = 0;
    std::uint8_t ignore_signed_zeros = 0;
    std::uint8_t collect_probes = 0;
    std::uint8_t bake_parameters = 1;

    // A processor's one-off build, and a device's builds (its parameters live).
    static constexpr BuildOptions processor() { return {1, 0, 0, 0, 1}; }
    static constexpr BuildOptions device() { return {1, 0, 0, 0, 0}; }
    bool operator==(const BuildOptions&) const = default;
};

// The build's union of the clips' live slots, each key holding its clip.
using DeviceParamSlots = support::HashMap<DeviceSlotKey, std::uint64_t>;
using DepthSlots = support::HashMap<document::PathKey, std::uint64_t>;
using ModulatorParamSlots = support::HashMap<ModulatorSlotKey, std::uint64_t>;

// What a build keeps from one build to the next.
struct BuildState {
    // The slot tables and module of the last build that lowered; written, never read, by builds.
    std::optional<DeviceParamSlots> kept_device_param_slots;
    std::optional<DepthSlots> kept_depth_slots;
    std::optional<ModulatorParamSlots> kept_modulator_param_slots;
    // Emptied by every build and filled clip by clip as clips compile.
    support::HashMap<ClipId, HeadRecord> head_records;
    support::HashMap<ClipId, FunctionId> clip_functions;
    std::optional<tindra::MirModule> kept_module;
    // Whether builds fill `kept_module` and their output's `hir_module`: a one-off build (a
    // processor's program) reads neither again and leaves both empty rather than copy them.
    bool keep_modules = true;
    // Never cleared: a live value keeps its slot in every build of the state.
    LiveParamRegistry param_registry;
    BuildOptions options;
};

// What a build keeps of one compiled clip besides its function, live parameters and input
// defaults: the core's resources and symbols and the clip's own slot maps.
struct ClipRecord {
    std::vector<tindra::ContentsRequest> resources;
    document::AnyClipCoreSymbols symbols;
    support::HashMap<document::InputPath, std::uint64_t> device_param_slots;
    support::HashMap<document::PathKey, std::uint64_t> depth_slots;
    support::HashMap<ModulatorSlotKey, std::uint64_t> modulator_param_slots;
};

struct BuildOutput {
    // Empty unless the build collected probes; a probe's id follows from its position.
    ProbeList probes;
    support::HashMap<ClipId, FunctionId> function_ids;  // every clip that compiled
    support::HashMap<ClipId, ClipRecord> clip_records;
    support::HashMap<ClipId, std::vector<tindra::ScalarValue>> input_defaults;
    support::HashMap<ClipId, HeadDuration> head_durations;  // every clip that compiled
    support::HashSet<ClipId> musical_clips;  // compiled notes and timeline clips
    DeviceParamSlots device_param_slots;
    DepthSlots depth_slots;
    ModulatorParamSlots modulator_param_slots;
    float tempo = 0.0f;
    std::vector<TimingRecord> timing_records;  // a record's index is its id
    std::map<ClipId, std::uint32_t> clip_timings;  // every clip the timing pass timed
    tindra::HirModule hir_module;  // as lowered: functions by id, parameters by slot
    tindra::MirModule mir_module;  // lowered, and optimised when asked
    Exclusions exclusions;
    // What the readers of a clip's events know of its core (the symbols of `clip_records`).
    support::HashMap<ClipId, document::AnyClipCoreSymbols> clip_core_symbols;
};

// Lowering failed; the compiler's error, unchanged.
struct BuildError {
    tindra::LowerError error;
};

// The XOR that turns a clip's function id into its head function's ("HEAD_DUR").
inline constexpr std::uint64_t head_function_xor = 0x484541445f445552ULL;

// The function ids of one build. A clip asks for the low 64 bits of its id; while that id or its
// head id is already given out, the next id is tried (plus 1, wrapping). Both ids are then given
// out, whether the clip later compiles or not.
class FunctionIds {
public:
    struct Pair {
        FunctionId clip;
        FunctionId head;
    };
    Pair claim(ClipId clip);

private:
    support::HashSet<std::uint64_t> given_;
};

// The name of a clip's function: its name in snake case, or the first eight characters of its
// hyphenated id.
std::string clip_function_name(const document::Clip& clip, ClipId id);

// A deep copy of a high-level module (lowering consumes its module; the build keeps its own).
tindra::HirModule clone_hir_module(const tindra::HirModule& module);

// How the driver lowers its module (the compiler's `lower_module`; tests hand in a failing one).
using LowerModule = tindra::LowerResult<tindra::MirModule> (*)(tindra::HirModule);

// Builds `document` with `state`'s options and tables (see above).
std::expected<BuildOutput, BuildError> build_program(BuildState& state, const Document& document,
                                                     LowerModule lower = tindra::lower_module);

}  // namespace kalvo::build
