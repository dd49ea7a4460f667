// The audio clip core: one output, "output", of its asset's channel layout; a head of the frames
// before its body at the asset's own rate; and one application of the engine's audio clip
// operator, whose active flag becomes the clip's stage.
#pragma once

#include <expected>
#include <optional>

#include "src/document/asset.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "src/document/clip/io.hpp"
#include "src/ops/clip/audio/audio_operator.hpp"
#include "tindra/std/contents_request.hpp"

namespace kalvo::document {

// "output" only: "Output" of mono or stereo audio as the asset's layout says (the asset must be
// registered: "the asset is in the registry"). Ids compare byte for byte.
std::optional<OutputDecl> audio_output_declaration(const AudioCore& core, const OutputId& id,
                                                   const AssetRegistry& assets);

// Zero when the body starts where the head does (the registry is not read); else the head's
// frames over the asset's own rate, in seconds.
std::expected<HeadDuration, ClipFault> audio_head_duration(const AudioCore& core,
                                                           HeadDurationContext& context);

// What the operator of this core over an asset of `meta` carries.
ops::AudioOperatorFields audio_operator_fields(const AudioCore& core, const AudioAssetMeta& meta);

// The contents this core plays: the whole asset in memory, or for a streamed clip its start from
// the head on ({start_frame = head start, body_frame = body start, prefetch_ms}). The loader of
// asset contents asks the same function.
tindra::ContentsRequest audio_core_contents_request(const AudioCore& core);

// "tail_dist", "active", "output", "position" of the operator (state key: `clip_state_key`), a
// probe of kind 0 with "position" when the build keeps probes, and "leaf_stage" from "active".
CoreBuildResult compile_audio_core(const AudioCore& core, tindra::FunctionBuilder& builder,
                                   CoreBuildContext context, ProbeList* probes);

}  // namespace kalvo::document
