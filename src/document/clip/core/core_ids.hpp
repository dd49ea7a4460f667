// What a clip core names: the instances it plays and the core inputs it declares.
#pragma once

#include <cstdint>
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

// The most options a choice in selection mode may hold: its "selection" runs from 0 to the count
// less one, and a whole-number input holds at most 2^24 exactly.
inline constexpr std::uint64_t max_selection_options = 16'777'217;

// Whether a choice of `option_count` options can declare its "selection" input.
inline bool choice_selection_fits(std::uint64_t option_count) {
    return option_count <= max_selection_options;
}

}  // namespace kalvo::document
