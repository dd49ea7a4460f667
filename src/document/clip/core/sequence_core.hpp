// The sequence clip core: stages that play one after another, each started by the one before it
// at the frame where its head has to begin so that it follows on; a stage's tail may still sound
// while the next plays.
#pragma once

#include <expected>

#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core.hpp"

namespace kalvo::document {

// The head of the first stage whose clip plays something (Zero when none does); a head function
// is rebuilt as the sequence's own, with the same bound.
std::expected<HeadDuration, ClipFault> sequence_head_duration(const SequenceCore& core,
                                                              HeadDurationContext& context);

// Per playable stage p ("l{p}"; stages whose clip plays nothing are left out): the call of its
// child while it has started and its call state is not 2; while it runs, the frame at which the
// next stage's head must begin, from its own tail distance, which is the next stage's distance.
// A stage not started gives tail 3.4028235e38 and stage 0, one finished 0.0 and 0. The tail is
// the last stage's, the stage the largest ("seq_stage"); entries fed by several stages mix
// ("mix_out{}": Add, or EventMerge in stage order for notes). With a probe list, a probe of kind
// 3 reports the list index of the stage started last.
CoreBuildResult compile_sequence_core(const SequenceCore& core, tindra::FunctionBuilder& builder,
                                      CoreBuildContext context, ProbeList* probes);

}  // namespace kalvo::document
