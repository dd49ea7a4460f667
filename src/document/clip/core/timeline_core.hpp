// The timeline clip core: items placed at beats on lanes, started by the engine's timeline clock
// from the tempo input "bpm"; the timeline lasts until its body's end and its items' ends.
#pragma once

#include <expected>
#include <optional>

#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "src/document/clip/io.hpp"

namespace kalvo::document {

// "bpm": "BPM", 20 to 999, default 120, modulations starting at 30 within ±979 (unlike a notes
// clip's, without the decimal pair). None otherwise.
std::optional<InputDecl> timeline_core_inputs(const TimelineCore& core, const CoreInputId& id);

// Whether the timeline plays nothing: a body of 0 whose every item starts at 0 and places a clip
// that plays nothing (true without items).
bool timeline_holds_for_children(const TimelineCore& core, HeadDurationContext& context);

// The longest lead of an item's head before the timeline's start. Zero when no item has a head
// and none starts before 0. Constant when every item's head is Zero or Constant and either every
// start is 0 or "bpm" is one F32 literal (clamped to 20..999): the largest h − s × 60 ÷ tempo
// above 0. Otherwise a head function ("head_max", the largest lead and 0) bounded through the
// bpm range (20..999 without one; none when a child's head function has no bound).
std::expected<HeadDuration, ClipFault> timeline_head_duration(const TimelineCore& core,
                                                              HeadDurationContext& context);

// "own_head_dur" (the clip's own head in frames), the clock over "body_dist", it and "bpm"
// (state key: the clip's), a probe of kind 2 with "beat_position" when the build keeps probes,
// and per item j ("p{j}", in placement order) its child gated on its own body distance until
// its call state reaches 2. The tail is the clock's; the stage the largest of "clock_stage" and
// the items' ("agg_stage"). Each instance output takes the last item that feeds it ("every
// instance output is routed from an item").
CoreBuildResult compile_timeline_core(const TimelineCore& core, tindra::FunctionBuilder& builder,
                                      CoreBuildContext context, ProbeList* probes);

}  // namespace kalvo::document
