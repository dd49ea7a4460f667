// The loop clip core: one child instance played over and over, forever or a "count" of times,
// while its "condition" is on where an iteration would begin. Consecutive iterations overlap: the
// next starts early enough for its head to sound before the current one's tail begins, and the
// previous one's tail rings out while the current one plays; three instance slots carry them
// (loop_slots.hpp holds the machinery).
#pragma once

#include <expected>
#include <optional>

#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "src/document/clip/io.hpp"

namespace kalvo::document {

// "condition": on/off, "Condition", default on. "count" (count mode only): whole number, "Count",
// at least 0, default 2, modulations starting at 1 within -32..=32. None otherwise.
std::optional<InputDecl> loop_core_inputs(const LoopCore& core, const CoreInputId& id);

// Zero without a child; the child's head when it is Zero or Constant; else a head function that
// calls the child's, with the child's bound.
std::expected<HeadDuration, ClipFault> loop_head_duration(const LoopCore& core,
                                                          HeadDurationContext& context);

// Without a child: tail 0.0, stage 0 and silence. Otherwise the loop's memories, the previous
// slot's tail, the segment loop over the block, the stage of the three slots (2 while nothing is
// decided in an empty block), and the probes of kinds 6, 7 (per slot) and 8 when the build keeps
// them. The instance outputs are the sums over the slots.
CoreBuildResult compile_loop_core(const LoopCore& core, tindra::FunctionBuilder& builder,
                                  CoreBuildContext context, ProbeList* probes);

}  // namespace kalvo::document
