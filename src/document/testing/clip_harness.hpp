// Test support for the clip kinds' builds, standing in for the program build: clip functions made
// from cores built in code, each with its four fixed inputs ("body_dist", "trigger_key",
// "instance_key", "tempo") and its core inputs bound to literals or to extra inputs a test sets
// per block; tiny in-memory audio assets bound as the audio clips' contents; head functions that
// return set seconds and emit a marker; a scripted `HeadDurationContext`; and a runner that
// compiles the module plain and optimised and runs the same blocks on a voice of each.
//
//   ClipHarness h;
//   const AudioCore core = h.add_level_asset({.frames = 8, .range = {0, 2, 6, 8}});
//   const FunctionId clip = h.add_clip(clip_id(1), {core});
//   ASSERT_EQ(h.compile(clip), "");
//   const ClipBlock block = h.run_block(4, {.body_dist = 1.0f});
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "tindra/compile/module_compiler.hpp"
#include "tindra/hir/hir.hpp"
#include "tindra/machine/testing/test_voice.hpp"

namespace kalvo::document::testing {

inline constexpr float engine_rate = 48000.0f;
inline constexpr std::uint64_t max_block = 4096;

ClipId clip_id(std::uint64_t low, std::uint64_t high = 0xc1);
InstanceId instance_id(std::uint64_t low, std::uint64_t high = 0x1a);
AssetId asset_id(std::uint64_t low);

// A head duration as one line: "Zero", "Constant {seconds}", "Function bound {bound}" or
// "Function unbounded".
std::string head_text(const HeadDuration& head);

// An asset of constant levels: `head`, `body` and `tail` over the clip range's parts, 0.0 outside;
// channel c of a stereo asset plays (c + 1) × the level.
struct LevelAsset {
    std::uint64_t id = 1;
    bool stereo = false;
    std::uint64_t frames = 16;
    std::uint32_t rate = 48000;
    ClipRange range{0, 4, 12, 16};
    float head = 0.25f;
    float body = 1.0f;
    float tail = 0.5f;
    std::optional<std::uint32_t> stream_prefetch_ms = {};  // streamed instead of held in memory
};

// How a core input of a clip function is bound: a literal, or an extra function input (an F32,
// I32 or Bool stream as the literal's type says) that the test sets per block.
struct CoreBinding {
    CoreInputId id;
    std::variant<float, std::int32_t, bool> literal = 0.0f;
    bool as_input = false;
};

// What one block gave: tail distances, the stage, the text of every other output and of every
// event (tindra::testing's texts), or the failure.
struct ClipBlock {
    std::vector<float> tail;
    std::int32_t stage = -1;
    std::vector<std::string> outputs;
    std::vector<std::vector<float>> f32_outputs;  // the samples of each F32 output beyond the two
    std::vector<std::vector<std::int32_t>> i32_outputs;  // the values of each I32 output
    std::vector<std::string> events;
    // Per event, the labels of the statement that emitted it: "{kind}:{number}" per entry, joined
    // by spaces ("" for none).
    std::vector<std::string> event_labels;
    std::string error;
    bool operator==(const ClipBlock&) const = default;
};

// The events of `block` whose code is `code`, as `ClipBlock::events` writes them.
std::vector<std::string> events_of(const ClipBlock& block, std::int32_t code);

// The inputs of one block of the entry function: "body_dist" starts at `body_dist` and falls by
// one per frame; then `extra`, one host value per extra input, in input order.
struct BlockInputs {
    float body_dist = 0.0f;
    std::int64_t trigger_key = 0;
    std::int64_t instance_key = 0;
    float tempo = 120.0f;
    std::vector<tindra::testing::HostValue> extra = {};
};

// The children a container clip places: what it knows of each instance, and the types of the
// instance outputs its mixer uses (each becomes an output of the clip function, after the core's
// own). Every child plays at the clip's own "tempo"; the instance-input table is empty.
// `own_head` is the clip's own head.
struct ClipChildren {
    std::map<InstanceId, InstanceInfo> instances;
    std::vector<DataType> instance_output_types;
    HeadDuration own_head;
};

class ClipHarness {
public:
    AssetRegistry assets;
    tindra::ContentsResources resources;
    tindra::HirModule module;
    ProbeList probes;
    bool keep_probes = false;
    // Each clip function made from here on also emits, every block, code 7 with the instance key
    // it received (its first frame) and code 8 with a per-voice block count (1 in the first).
    bool mark_clips = false;
    // The bytes of each voice's block arena (set before `compile`).
    std::uint64_t arena_bytes = 1 << 20;

    // Registers the asset and binds its contents; the core that plays it.
    AudioCore add_level_asset(const LevelAsset& asset);

    // The function of a clip of `core`: its fixed inputs, then one input per core binding made an
    // input; its outputs the tail, the stage, for audio the "output", then the instance outputs
    // of `children` (hosts take dense values only: a notes output shows as the 260-lane I32
    // uniform of the engine's note activity meter over it, the level per pitch slot and then 1
    // per slot struck in the block; see src/ops/note_activity.hpp). Returns the function's id.
    tindra::FunctionId add_clip(ClipId clip, const AnyClipCore& core,
                                const std::vector<CoreBinding>& bindings = {},
                                const ClipChildren& children = {});

    // What a parent knows of an instance of the clip function `function` (made by `add_clip`):
    // its head and silent flag as given, no inputs, its outputs at `output_positions`.
    static InstanceInfo instance_of(InstanceId instance, tindra::FunctionId function,
                                    HeadDuration head, std::vector<std::uint64_t> output_positions,
                                    bool silent = false);

    // `add_clip` of a container clip of `core` placing `children`, its instance-output table
    // `outputs`, its own head `own_head`.
    tindra::FunctionId add_container(ClipId clip, const AnyClipCore& core,
                                     const std::vector<InstanceInfo>& children,
                                     const std::vector<DataType>& outputs,
                                     const std::vector<CoreBinding>& bindings = {},
                                     HeadDuration own_head = HeadDuration{HeadDuration::Zero{}});

    // An instance of an audio clip (its clip id the asset's id) over a new level asset, its one
    // output feeding table entry `output`; its head and silent flag those of the audio core.
    InstanceInfo add_audio_instance(InstanceId instance, const LevelAsset& asset,
                                    std::uint64_t output = 0);

    // An instance of a notes clip `clip` of `core` at a fixed `bpm`, its notes feeding table entry
    // `output`; its head Zero (no note may start before the body).
    InstanceInfo add_notes_instance(InstanceId instance, ClipId clip, const NotesCore& core,
                                    float bpm, std::uint64_t output = 0);

    // A head function that emits code 99 and returns `seconds` for every frame, as a `Function`
    // head bounded by `bound`.
    HeadDuration add_marker_head(float seconds, std::optional<double> bound);

    // A function id not used yet.
    tindra::FunctionId next_function_id() { return tindra::FunctionId{next_id_++}; }

    // Lowers the module (taking it over) and compiles it plain and optimised, the voices running
    // `entry`; "" or what failed.
    std::string compile(tindra::FunctionId entry);
    // The output types of `entry` beyond tail and stage, as the host reads them.
    void set_outputs(tindra::FunctionId entry, std::vector<tindra::ValueType> extra);

    // Marks `entry` as a head function: its one output (seconds) is read into `ClipBlock::tail`.
    void set_head_entry(tindra::FunctionId entry) { head_entries_.push_back(entry); }

    // One block of `frames` frames on both voices; a difference between them fails the test.
    // The plain voice's outcome.
    ClipBlock run_block(std::uint64_t frames, const BlockInputs& inputs);

    // The compiled plain program (after `compile`).
    const tindra::Program& program() const { return plain_->program; }
    // The most bytes the plain voice's arena has held at once (after `compile`).
    std::uint64_t arena_high_water() const { return plain_->arena.high_water(); }

private:
    std::uint64_t next_id_ = 1;
    std::map<tindra::FunctionId, std::vector<tindra::ValueType>> extra_outputs_;
    std::vector<tindra::ValueType> entry_outputs_;
    std::vector<tindra::FunctionId> head_entries_;
    bool head_entry_ = false;
    std::optional<tindra::testing::TestVoice> plain_;
    std::optional<tindra::testing::TestVoice> optimised_;
};

// A `HeadDurationContext` answered from tables; its head builder makes real head functions into
// a harness's module.
class ScriptedHeadContext final : public HeadDurationContext {
public:
    explicit ScriptedHeadContext(ClipHarness& harness) : harness_(harness) {}

    std::map<InstanceId, HeadDuration> timings;
    std::map<InstanceId, bool> silent;
    std::map<CoreInputId, ValueRange> ranges;
    std::map<CoreInputId, HeadInputState> input_states;  // Unknown when absent
    // Core inputs bound to an F32 literal inside head functions; the others become inputs.
    std::map<CoreInputId, float> literal_inputs;
    // Core inputs and instances whose binding fails, with a dependency-cycle fault.
    std::vector<CoreInputId> failing_inputs;
    std::vector<InstanceId> failing_instances;
    // Every question asked, in order ("flag {instance low}", "input {id}", "range {id}").
    mutable std::vector<std::string> asked;
    // The last head function finished, and how many were begun.
    std::optional<tindra::FunctionId> finished;
    int begun = 0;

    HeadDuration head_instance_timing(InstanceId instance) const override;
    bool head_instance_flag(InstanceId instance) const override;
    const AssetRegistry& head_context_document() const override;
    std::optional<ValueRange> head_core_input_range(const CoreInputId& key) const override;
    HeadInputState head_core_input(const CoreInputId& key) const override;
    std::unique_ptr<HeadBuilder> begin_head_function() override;
    HeadDuration finish_head_function(std::unique_ptr<HeadBuilder> builder, tindra::ExprId result,
                                      std::optional<double> bound) override;

private:
    ClipHarness& harness_;
};

}  // namespace kalvo::document::testing
