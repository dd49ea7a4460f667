// What a clip core names: the instances it plays and the core inputs it declares.
#pragma once

#include <string_view>
#include <vector>

#include "src/document/clip/core/clip_core.hpp"
#include "src/document/keys.hpp"

namespace kalvo::document {

// The instances the core names, in its order: a stack's layers, a sequence's stages, a choice's
// options (in every mode), a loop's child when it has one, a timeline's placed instances in
// placement order (by start, then id). Audio and notes cores name none.
std::vector<InstanceId> core_instance_ids(const AnyClipCore& core);

// The core inputs the core declares, in order: a stack's "enabled:" id per layer; a choice's
// "selection", or in random mode one "weight:" id per option; a loop's "condition" and, when
// it repeats a count, "count"; "bpm" for notes and timelines; none for audio and sequences.
// The ids carry the instance id's lower-case hyphenated text.
std::vector<CoreInputId> core_input_ids(const AnyClipCore& core);

// `prefix` followed by the instance id's lower-case hyphenated text ("enabled:…", "weight:…").
CoreInputId instance_input_id(std::string_view prefix, InstanceId instance);

// A timeline's placed instances, in placement order (by start, then id).
std::vector<InstanceId> timeline_instance_ids(const TimelineCore& core);

// A stack's core inputs: one "enabled:" id per layer, in layer order.
std::vector<CoreInputId> stack_core_input_ids(const StackCore& core);

}  // namespace kalvo::document
