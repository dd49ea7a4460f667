// What every clip kind's build shares: stages from flags and their maximum, the call state of a
// child, when a child's head has to begin, the call of a child instance with its own instance key
// and its start and end reports, the gate that holds a child's outputs until it runs, the silent,
// waiting and ended values, the longest head among children, and an asset path's extension.
//
// The helpers only append to a function builder; names are made from the prefix `name` by the
// quoted templates ("{}_head_start" is the prefix followed by "_head_start"). Stages are I32
// uniforms, 2 while playing and 0 once ended; tail distances F32 streams.
//
// Call state memory (I32, starts 0), one per child: 0 not started, 1 started (its start report,
// code 0, was emitted), 2 finished (its end report, code 1, was emitted). A child's call and its
// reports carry the label list [kind 0, the child's instance id].
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/document/asset.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "src/document/data_type.hpp"
#include "tindra/hir/builder.hpp"

namespace kalvo::document {

// `name` followed by "_" and `suffix`.
std::string named(std::string_view name, std::string_view suffix);

// A new variable `name` of `type` bound to `value` in `stmts`.
tindra::ExprId bind_in(tindra::FunctionBuilder& builder, std::vector<tindra::Stmt>& stmts,
                       tindra::ValueType type, std::string name, tindra::ExprId value);

// The largest finite f32, the tail distance of a child that has not started.
inline constexpr float not_started_tail = 3.4028235e38f;

// Silence of a data type: F32 0.0 (mono), the two-lane [0.0, 0.0] (stereo), or an empty notes
// event list.
tindra::ExprId silent_value(DataType type, tindra::FunctionBuilder& builder);

// "{}_flag" = the flag as I32, and `name` = that × 2.
tindra::ExprId stage_from_flag(tindra::FunctionBuilder& builder, tindra::ExprId flag,
                               std::string_view name);

// One stage as it is, with no node; several: `name` = their Max.
tindra::ExprId aggregate_stage(tindra::FunctionBuilder& builder,
                               std::span<const tindra::ExprId> stages, std::string_view name);

// "{}_state_v" = the call state, and "{}_finished_v" = whether it is 2.
tindra::ExprId read_call_finished(tindra::FunctionBuilder& builder, tindra::MemoryId state,
                                  std::string_view name);

// "{}_state" = the call state, bound in `stmts`.
tindra::ExprId read_call_state(tindra::FunctionBuilder& builder, tindra::MemoryId state,
                               std::vector<tindra::Stmt>& stmts, std::string_view name);

// "{name}_is_{suffix}" = value == constant, bound in `stmts`.
tindra::ExprId state_equals(tindra::FunctionBuilder& builder, tindra::ExprId value,
                            std::int32_t constant, std::vector<tindra::Stmt>& stmts,
                            std::string_view name, std::string_view suffix);

// The instance key a child receives: "{}_instance_key" = parent key × 0x9e3779b97f4a7c15 + (the
// instance id's high half XOR its low half), wrapping, through "{}_ik_multiplier",
// "{}_ik_scaled" and "{}_ik_id"; all I64 streams bound in `stmts`.
tindra::ExprId child_instance_key(tindra::FunctionBuilder& builder,
                                  std::vector<tindra::Stmt>& stmts, tindra::ExprId parent_key,
                                  InstanceId instance, std::string_view name);

// "{}_head_start": the first frame of the segment at which the child's head has to begin, given
// the distance to its body; at or past the segment length when it does not begin in this
// segment. A bounded head function is called only when the bound's first frame lies inside.
tindra::ExprId child_head_start(tindra::FunctionBuilder& builder, std::vector<tindra::Stmt>& stmts,
                                tindra::ExprId start_distance, tindra::ExprId trigger_key,
                                tindra::ExprId child_key, tindra::ExprId tempo,
                                const InstanceInfo& child,
                                std::span<const tindra::ExprId> parent_values,
                                std::string_view name);

// "{}_is_running": true once the child's head start has fallen inside a block, which sets the
// started memory; from then on the head start is not evaluated again.
tindra::ExprId child_is_running(tindra::FunctionBuilder& builder, std::vector<tindra::Stmt>& stmts,
                                tindra::MemoryId started, tindra::ExprId start_distance,
                                tindra::ExprId trigger_key, tindra::ExprId parent_key,
                                tindra::ExprId tempo, const InstanceInfo& child,
                                std::span<const tindra::ExprId> parent_values,
                                std::string_view name);

// The part of the block a call runs over.
struct ChildSegment {
    tindra::ExprId offset;  // I32 uniform
    tindra::ExprId length;  // I32 uniform
};

// A call of a child instance: its statements, tail, stage, one value per child output, and the
// label list its call and reports carry.
struct ChildCall {
    std::vector<tindra::Stmt> stmts;
    tindra::ExprId tail;
    tindra::ExprId stage;
    std::vector<tindra::ExprId> outputs;
    tindra::LabelList labels;
};

// Calls the child's function with the distance, the trigger key, the child's instance key, the
// tempo and the parent values at the child's input positions; its state key is claimed from
// `keys` (the instance id's low half, moved on when taken). Binds "{}_call_tail",
// "{}_call_stage" and "{}_call_out{}" (typed by `parent_output_types` at the child's output
// positions), then reports the end (code 1) and stores 2 once the stage reads 0 while the call
// state reads 1.
ChildCall invoke_child_instance(tindra::FunctionBuilder& builder, CallKeyRegistry& keys,
                                const InstanceInfo& child,
                                std::span<const tindra::ExprId> parent_values,
                                std::span<const DataType> parent_output_types,
                                tindra::ExprId start_distance, tindra::ExprId trigger_key,
                                tindra::ExprId parent_key, tindra::ExprId tempo,
                                std::string_view name, std::optional<ChildSegment> segment,
                                tindra::MemoryId state);

// Puts the start report ahead of the call's statements: while the call state reads 0, emit code 0
// and store 1.
void report_child_start(tindra::FunctionBuilder& builder, tindra::MemoryId state, ChildCall& call,
                        std::string_view name);

// The child's contribution to its parent, running or not: "{}_gate_tail", "{}_gate_stage" and
// one "{}_gate_out{}" per instance-output table entry (the child's output where it feeds that
// entry, silence elsewhere; the waiting values until it runs). Makes the memory "{}_started".
std::vector<tindra::ExprId> gate_child_instance(tindra::FunctionBuilder& builder,
                                                std::vector<tindra::Stmt>& stmts,
                                                CoreBuildContext& context,
                                                const InstanceInfo& child,
                                                tindra::ExprId start_distance,
                                                tindra::MemoryId state, std::string_view name);

// [F32 3.4028235e38, I32 2, silence per output]: a child that has not started.
std::vector<tindra::ExprId> waiting_outputs(tindra::FunctionBuilder& builder,
                                            std::span<const DataType> types);
// [F32 0.0, I32 0, silence per output]: a child that has ended.
std::vector<tindra::ExprId> ended_outputs(tindra::FunctionBuilder& builder,
                                          std::span<const DataType> types);

// The head of a core that waits for the longest head among `children`: Zero without children;
// without a Function child the largest Constant (Zero when none); else a head function of their
// maximum, bounded when every Function child is.
std::expected<HeadDuration, ClipFault> children_head_max(HeadDurationContext& context,
                                                         std::span<const InstanceId> children);

// The lower-case extension of the asset's path, for the decoder: none for an unregistered asset,
// a name without a '.' or one whose only '.' leads it; "x." gives an empty text.
std::optional<std::string> asset_path_extension(const AssetRegistry& assets, AssetId asset);

}  // namespace kalvo::document
