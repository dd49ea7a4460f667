// The loop clip's machinery inside its clip function: the state it keeps between blocks, its three
// instance slots (iteration n always plays in slot n mod 3), running one slot over a segment of the
// block, opening and closing a slot, the per-iteration instance key, summing the slots' outputs,
// the condition test at a frame, and the body of the segment loop that starts, refuses and hands
// over iterations (`compile_loop_body`).
//
// Slot lifecycle memory (I32): 0 never opened, 1 open (its start event, code 0, was emitted), 2
// closed (its end event, code 1, was emitted). A slot's call and its events carry the label list
// [kind 1, the child's instance id, the slot number]. A slot is called only while it is open.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "src/document/clip/core/build_records.hpp"
#include "src/document/data_type.hpp"
#include "tindra/hir/builder.hpp"

namespace kalvo::document {

inline constexpr std::size_t loop_slot_count = 3;

// One instance slot: its call's state key, its label list and its three memories.
struct LoopSlot {
    std::uint64_t key = 0;
    tindra::LabelList labels;
    tindra::MemoryId iter;       // "loop_slot{}_iter": the iteration it plays, -1 free
    tindra::MemoryId lifecycle;  // "loop_slot{}_lifecycle"
    tindra::MemoryId stage;      // "loop_slot{}_stage": the stage its last call returned
};

// What the parts of one loop's graph share: the child, the loop's fixed inputs and core inputs,
// its outputs' types, silences and accumulators, its memories and slots, and its assignable
// variables.
struct LoopGraph {
    const InstanceInfo* child = nullptr;
    tindra::ExprId body_dist;
    tindra::ExprId trigger_key;
    tindra::ExprId instance_key;
    tindra::ExprId tempo;  // the child's
    std::span<const tindra::ExprId> parent_values;
    std::vector<DataType> output_types;
    std::vector<tindra::ValueType> output_value_types;
    std::vector<tindra::ExprId> silences;     // "loop_silence_out{}"
    std::vector<tindra::VarId> accumulators;  // "loop_acc_out{}"
    tindra::ExprId max;                       // the F32 literal 3.4028235e38
    tindra::ExprId no_tail_left;              // "loop_no_tail_left"
    tindra::ExprId condition;
    std::optional<tindra::ExprId> count;  // count mode only

    std::optional<tindra::MemoryId> last_read_count;  // count mode only
    tindra::MemoryId voice_started;
    tindra::MemoryId last_started_iter;
    tindra::MemoryId current_iter;
    tindra::MemoryId current_slot;
    tindra::MemoryId next_slot;
    tindra::MemoryId prev_slot;
    tindra::MemoryId vetoed;
    tindra::MemoryId pos;
    std::array<LoopSlot, loop_slot_count> slots;

    tindra::VarId keep_going;  // "loop_keep_going"
    tindra::VarId shifted;     // "loop_shifted"
    tindra::VarId tail;        // "loop_tail"
};

// The state key of slot `slot` of the loop clip `clip`: the clip id's low 64 bits XOR
// (slot + 1) << 33, `substitute_state_key` in place of a zero, claimed from `keys` (so the three
// stay distinct).
std::uint64_t loop_slot_key(ClipId clip, std::size_t slot, CallKeyRegistry& keys);

// A new variable that `Assign` may set, bound to `value` by a `Let` in `stmts`.
tindra::VarId bind_mutable(tindra::FunctionBuilder& builder, std::vector<tindra::Stmt>& stmts,
                           tindra::ValueType type, std::string name, tindra::ExprId value);
// A read of `var` where the expression is placed.
tindra::ExprId read_var(tindra::FunctionBuilder& builder, tindra::VarId var);

// What a slot's run gives: its tail, its stage and the child's outputs in child order.
struct SlotRun {
    tindra::ExprId tail;
    tindra::ExprId stage;
    std::vector<tindra::ExprId> outputs;
};

// Slot `slot` over the segment [offset, offset + length) of the block: while it is open, a call of
// the child with the slot's key, label and iteration's instance key ("{}_tail", "{}_stage",
// "{}_out{}"), its stage stored, and its own close once the stage reads 0 (code 1, lifecycle 2,
// iter -1, then `extra_close`); else MAX before the offset and 0.0 from it, stage 0 and the
// loop's silences. The results are bound as "{}_tail_gated", "{}_stage_gated", "{}_out{}_gated".
SlotRun run_slot_segment(tindra::FunctionBuilder& builder, std::vector<tindra::Stmt>& stmts,
                         const LoopGraph& loop, std::size_t slot, tindra::ExprId start_distance,
                         tindra::ExprId offset, tindra::ExprId length, std::string_view name,
                         std::vector<tindra::Stmt> extra_close);

// The loop's outputs from the child's: each takes the child output that feeds it, or silence.
// Every child output position must lie below the number of loop outputs.
std::vector<tindra::ExprId> map_slot_outputs(tindra::FunctionBuilder& builder,
                                             const LoopGraph& loop,
                                             std::span<const tindra::ExprId> child_outputs);

// Arm `slot` of a `Switch` on a slot number: `run_slot_segment`, yielding [tail, stage] and the
// loop's outputs.
tindra::SwitchArm slot_switch_arm(tindra::FunctionBuilder& builder, const LoopGraph& loop,
                                  std::size_t slot, tindra::ExprId start_distance,
                                  tindra::ExprId offset, tindra::ExprId length,
                                  std::string_view name);

// The `Switch` default: [MAX, 0, the silences].
tindra::Block default_slot_arm(tindra::FunctionBuilder& builder, const LoopGraph& loop);

// "{}_sw_tail", "{}_sw_stage" and "{}_sw_out{}" per output.
std::vector<tindra::TupleEntry> switch_result_names(std::string_view prefix,
                                                    std::span<const tindra::ValueType> types);

// "{}_lifecycle" (the memory's value) and "{}_is_started" (it is 1), bound in `stmts`; returns the
// latter.
tindra::ExprId read_slot_lifecycle(tindra::FunctionBuilder& builder,
                                   std::vector<tindra::Stmt>& stmts, tindra::MemoryId lifecycle,
                                   std::string_view name);

// If `condition`: code 1 with `labels`, lifecycle 2, then `extra`.
void close_slot_lifecycle(tindra::FunctionBuilder& builder, std::vector<tindra::Stmt>& stmts,
                          const tindra::LabelList& labels, tindra::MemoryId lifecycle,
                          tindra::ExprId condition, std::vector<tindra::Stmt> extra);

// "{}_instance_key": the child instance key (with the prefix "{}_base") plus the iteration, as an
// I64 stream; consecutive iterations get keys one apart.
tindra::ExprId iteration_instance_key(tindra::FunctionBuilder& builder,
                                      std::vector<tindra::Stmt>& stmts, tindra::ExprId parent_key,
                                      InstanceId child, tindra::ExprId iteration,
                                      std::string_view name);

// Adds `values` into `accumulators`, one per output of `types`: notes merged (the event type must
// travel on exactly one wire: "an event stream lowers to exactly one wire"), F32 audio summed
// lane by lane (any other element type: "Loop numeric instance outputs must be float-typed; got
// {}"); each sum bound as "{prefix}_new_acc{i}" and assigned.
void accumulate_outputs(tindra::FunctionBuilder& builder, std::vector<tindra::Stmt>& stmts,
                        std::span<const tindra::VarId> accumulators,
                        std::span<const tindra::ExprId> values,
                        std::span<const tindra::ValueType> types, std::string_view prefix);

// Whether iteration `iteration` may start at frame `frame`: the condition there (a literal as it
// is, else read at the frame, false past the block), and in count mode also iteration < count.
struct LoopCondition {
    bool count_mode = false;
    std::optional<tindra::ExprId> count;  // "{}_count", count mode only
    tindra::ExprId condition;
};
LoopCondition loop_condition_at(tindra::FunctionBuilder& builder, std::vector<tindra::Stmt>& stmts,
                                const LoopGraph& loop, std::string_view name,
                                tindra::ExprId iteration, tindra::ExprId frame);

// Count mode only: if `decision`, store the count read into "loop_last_read_count".
void record_read_count(tindra::FunctionBuilder& builder, std::vector<tindra::Stmt>& stmts,
                       const LoopGraph& loop, const LoopCondition& read, tindra::ExprId decision);

// The previous slot's tail over the whole block, summed into the accumulators; a slot that ends
// clears "loop_prev_slot".
void previous_slot_pass(tindra::FunctionBuilder& builder, std::vector<tindra::Stmt>& stmts,
                        const LoopGraph& loop);

// The body of the loop's `While`: one segment of the block from "loop_pos" on.
std::vector<tindra::Stmt> compile_loop_body(tindra::FunctionBuilder& builder,
                                            const LoopGraph& loop);

}  // namespace kalvo::document
