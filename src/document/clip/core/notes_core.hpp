// The notes clip core: its tempo input "bpm", its head (the notes before beat 0, in seconds at the
// clip's tempo clamped to 20..999 beats per minute), and one application of the engine's notes
// clip operator over the sorted note table, whose active flag becomes the clip's stage.
#pragma once

#include <expected>
#include <optional>

#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "src/document/clip/io.hpp"

namespace kalvo::document {

// "bpm": "BPM", 20 to 999, default 120, modulations starting at 30 within ±979; none otherwise.
std::optional<InputDecl> notes_core_inputs(const NotesCore& core, const CoreInputId& id);

// Zero without notes before beat 0. Otherwise c = the head's beats × 60 as an f32 (rounded up):
// a constant c ÷ clamp(bpm, 20, 999) when "bpm" is bound to one F32 literal, else a head function
// "head_seconds" = c ÷ "bpm_clamped", bounded by c over the lowest tempo "bpm" can take (20
// without a range).
std::expected<HeadDuration, ClipFault> notes_head_duration(const NotesCore& core,
                                                           HeadDurationContext& context);

// "tail_dist", "active", "notes", "beat_position" of the operator over "body_dist", "bpm" and
// "instance_key" (state key: `clip_state_key`), a probe of kind 1 with "beat_position" when the
// build keeps probes, and "leaf_stage" from "active".
CoreBuildResult compile_notes_core(const NotesCore& core, tindra::FunctionBuilder& builder,
                                   CoreBuildContext context, ProbeList* probes);

}  // namespace kalvo::document
