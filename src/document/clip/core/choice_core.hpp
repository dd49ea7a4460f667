// The choice clip core: exactly one option plays, picked once per voice by the input "selection"
// or at random, weighted by one "weight:" input per option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "src/document/clip/io.hpp"

namespace kalvo::document {

// The most options a choice in selection mode may have: its "selection" ranges over 0 ..= n − 1,
// and an integer input holds exactly at most 2^24.
inline constexpr std::uint64_t max_selection_options = 16'777'217;

// Whether a choice of `options` options in `mode` can declare its inputs: in selection mode at
// most 16,777,217 options; a random choice declares no "selection" and has no limit. The build
// leaves out a choice that does not fit.
bool choice_selection_fits(const ChoiceMode& mode, std::uint64_t options);

// Selection mode: "selection", integer "Selection" 0 ..= n − 1 (0 ..= 0 without options), default
// 0, modulations starting at 1 (0 with at most one option) within ± the span; none when the
// choice does not fit. Random mode: "weight:{option id}", decimal "Option {n} Weight" (n the
// position + 1 of the first option of that id), at least 0 without a maximum, default 1.0,
// modulations starting at 1.0 within −10 ..= 10, the pair (0.1, 20.0). None for any other id.
std::optional<InputDecl> choice_core_inputs(const ChoiceCore& core, const CoreInputId& id);

// The "weight:" input of a random choice's option at `position`: "Option {position + 1} Weight".
InputDecl choice_option_weight_input(std::size_t position);

// Whether every option that can be picked plays nothing. Random mode: each option whose weight
// may exceed 0 (no range, or an upper end not at or below 0; NaN counts as above). Selection
// mode: the options the range of "selection" reaches, its ends raised to 0 (NaN giving 0),
// truncated (2^64 and beyond giving the largest value) and lowered to n − 1; every option without
// a range. A window whose upper end lies below its lower end picks nothing: true.
bool choice_holds_for_children(const ChoiceCore& core, HeadDurationContext& context);

// A switch over the I32 `index`: arm k runs `blocks[k]` for k < n − 1, the last block is the
// default. Fewer than two blocks stop with "a switch covers at least two options".
tindra::ExprId choice_switch(tindra::FunctionBuilder& builder, tindra::ExprId index,
                             std::vector<tindra::Block> blocks);

// "{prefix}_tail" (F32 stream), "{prefix}_stage" (I32 uniform), then "{prefix}_out{k}" of the
// k-th type.
std::vector<tindra::TupleEntry> gated_tuple_names(std::string_view prefix,
                                                  const std::vector<tindra::ValueType>& types);

// The pick ("random_option" in random mode, "selection" otherwise) latched once for the voice as
// "current_option" (state key: the clip's), clamped to the options as "locked_idx"; a probe of
// kind 5 when the build keeps probes; then only the locked option's start detection and call
// run ("selection_lifecycle", "selection_started"), and its tail, stage and outputs are the
// choice's. Once the selection has finished (or, in random mode, no option has a positive
// weight) every option rests at 0.0, 0 and silence. The result carries the option count.
CoreBuildResult compile_choice_core(const ChoiceCore& core, tindra::FunctionBuilder& builder,
                                    CoreBuildContext context, ProbeList* probes);

}  // namespace kalvo::document
