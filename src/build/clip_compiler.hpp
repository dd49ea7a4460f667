// The context one clip's function is compiled in, and the records the build's parts exchange
// through it: the heads of compiled clips, the live parameters a clip reads, the names the build
// gives inputs, modulators and channels, the clip's position signal and its input variables.
//
// The records a clip core reads and fills (`HeadDuration`, `InstanceInfo`, `CoreBuildContext`,
// `CoreBuildResult`, `ProbeDescriptor`) are the document's, since the clip kinds sit below the
// build; they are used here as they stand.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/build/mod.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core_symbols.hpp"
#include "src/document/data_type.hpp"
#include "src/document/document.hpp"
#include "support/fatal.hpp"
#include "support/hash.hpp"
#include "tindra/hir/builder.hpp"

namespace kalvo::build {

using document::HeadDuration;
using document::InstanceInfo;
using document::ProbeDescriptor;
using document::ProbeList;
using tindra::ExprId;
using tindra::FunctionBuilder;
using tindra::FunctionId;

// The head of a compiled clip and whether it plays nothing at all; a silent clip's head is Zero.
struct HeadRecord {
    HeadDuration head;
    bool silent = false;
    bool operator==(const HeadRecord&) const = default;
};

// A value the clip hands to an input of a clip it places.
struct InstanceInputValue {
    document::InstanceId instance;
    document::ClipInputId input;
    ExprId value;
};

// An output of a placed clip that the clip's mixer uses.
struct InstanceOutputEntry {
    document::InstanceId instance;
    document::OutputId output;
    document::DataType type = document::DataType::MonoAudio;
};

// A live parameter the clip's function reads: its slot and its default (F32 for every entry the
// build makes).
struct LiveParam {
    std::uint64_t slot = 0;
    tindra::ScalarValue default_value = tindra::ScalarValue::of(0.0f);
    bool operator==(const LiveParam&) const = default;
};

// Everything one clip's compile reads and builds up. The build driver fills the references and
// the fixed inputs; the clip compiler and the parts working for it fill the rest as they go.
struct ClipCompileContext {
    FunctionBuilder builder;
    std::vector<InstanceInputValue> instance_input_values;
    std::vector<InstanceOutputEntry> instance_outputs;
    std::map<document::InstanceId, InstanceInfo> instances;
    std::vector<tindra::ScalarValue> input_defaults;  // one per clip input, in declaration order
    std::vector<LiveParam> live_params;                // one per use, in the order of the uses
    std::optional<ExprId> position;                    // `clip_position`'s, once made
    const Document* document = nullptr;
    const support::HashMap<ClipId, HeadRecord>* head_records = nullptr;  // of the clips compiled so far
    HeadDuration own_head;
    const support::HashMap<ClipId, FunctionId>* function_ids = nullptr;
    ProbeList* probes = nullptr;  // when the build collects probes
    const document::AssetRegistry* assets = nullptr;
    LiveParamRegistry* registry = nullptr;
    const document::Clip* clip = nullptr;
    // Each source's value as a modulation source (normalised) and as a base (clamped).
    support::HashMap<document::SourceRef, ExprId> modulation_values;
    support::HashMap<document::SourceRef, ExprId> base_values;
    support::HashMap<document::ClipInputId, ExprId> input_variables;
    // The live slots of the clip's depths (keyed with the clip as owner) and of its modulator
    // parameters.
    support::HashMap<document::PathKey, std::uint64_t> depth_slots;
    // The live slots of the clip's device parameters, by their `DeviceParam` target.
    support::HashMap<document::InputPath, std::uint64_t> device_param_slots;
    support::HashMap<ModulatorSlotKey, std::uint64_t> modulator_param_slots;
    ClipId clip_key;
    ExprId body_dist;     // F32 stream
    ExprId trigger_key;   // I64 stream
    ExprId instance_key;  // I64 stream
    ExprId tempo;         // F32 stream
    // On: LFO frequencies and modulation depths are literals; off: live parameters.
    bool bake_parameters = false;
    bool inputs_bound = false;
};

// What a clip's compile gives the build driver: what the core keeps for the readers of its
// events (its resources, its kind and a choice's option count), the clip's live slots, the
// function's body with its results (the tail distance, the stage, then one value per mixer
// output), the defaults of the clip's inputs and the live parameters the function reads.
struct CompiledClip {
    std::vector<tindra::ContentsRequest> resources;
    document::AnyClipCoreSymbols symbols;
    support::HashMap<document::InputPath, std::uint64_t> device_param_slots;
    support::HashMap<document::PathKey, std::uint64_t> depth_slots;
    support::HashMap<ModulatorSlotKey, std::uint64_t> modulator_param_slots;
    FunctionBuilder builder;
    std::vector<ExprId> outputs;
    std::vector<tindra::ScalarValue> input_defaults;  // one per clip input, in declaration order
    std::vector<LiveParam> live_params;               // one per use, in the order of the uses
};

// Compiles the context's clip into its function: the clip's inputs, the values its sources give,
// its modulators, the inputs and tempos of the clips it places, its core, its mixer, the tail
// gate and the play state. The first fault found, in that order, keeps the clip out; the
// context's tables are then left as they stand.
std::expected<CompiledClip, ClipFault> compile_clip(ClipCompileContext& context);

// The stage that holds a clip at 1 (at least) while a ringing device of its mixer still sounds:
// the `Max` of `stage` and the activity of the audio `outputs` ("clip_stage"), or `stage` itself
// when the mixer has no active device that rings on or no output.
ExprId compile_tail_gate(ClipCompileContext& context, ExprId stage,
                         const std::vector<ExprId>& outputs);

// The `StoppedPlaying` probe (id 5, no value), fired in the first block whose `stage` is not 2,
// once per voice.
void compile_play_state(FunctionBuilder& builder, ExprId stage);

// The probe id of the play state's `StoppedPlaying` event.
inline constexpr std::int32_t stopped_playing_probe = 5;

// The variable name of a clip input, modulator or mixer channel: the snake case of its name, or,
// without one, of `prefix` ("input_", "modulator_", "channel_") and the hyphenated id.
std::string item_variable_name(const std::optional<std::string>& name, std::string_view prefix,
                               const support::Uuid& id);

// The clip's playhead position in frames (F64 stream, "position"): `Position` over the body
// distance and the own head in frames ("own_head_dur"). Made once; later calls return it.
ExprId clip_position(ClipCompileContext& context);

// The input variables of the clip's inputs, in declaration order; the inputs must be bound.
std::vector<ExprId> clip_input_variables(const ClipCompileContext& context);

// The live parameter `slot` read as an F32 stream, bound as "slot_" and the slot number.
ExprId bind_live_param(FunctionBuilder& builder, std::uint64_t slot);

// The value a lookup of the clip's own records must find ("no entry found for key" otherwise).
template <typename Map, typename Key>
const typename Map::mapped_type& entry_of(const Map& map, const Key& key) {
    const auto found = map.find(key);
    if (found == map.end()) support::fatal("no entry found for key");
    return found->second;
}

}  // namespace kalvo::build
