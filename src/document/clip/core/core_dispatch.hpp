// What a clip core answers, by kind: its share of the clip's function, its head, the
// declarations of its core inputs and outputs, and whether it plays nothing at all. Each
// operation answers inline or forwards to its kind (audio_core.hpp, notes_core.hpp,
// stack_core.hpp, sequence_core.hpp, choice_core.hpp, timeline_core.hpp, loop_core.hpp). The
// instances and core input ids a core names are in core_ids.hpp.
#pragma once

#include <expected>
#include <optional>
#include <utility>

#include "src/document/asset.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "src/document/clip/io.hpp"
#include "src/document/keys.hpp"

namespace kalvo::document {

// The core's share of the clip function, emitted into `builder`; `probes` is the build's probe
// list when it keeps one. No kind fails.
std::pair<ClipKind, CoreBuildResult> compile_clip_core(const AnyClipCore& core,
                                                       tindra::FunctionBuilder& builder,
                                                       CoreBuildContext context, ProbeList* probes);

// The core's head: a stack's and a choice's the longest of their children's.
std::expected<HeadDuration, ClipFault> core_head_duration(const AnyClipCore& core,
                                                          HeadDurationContext& context);

// The declaration of the core input `id`, or none when the core declares no such input.
std::optional<InputDecl> core_input_declaration(const AnyClipCore& core, const CoreInputId& id);

// The same for an id that stands at `place` among `core_input_ids(core)` (its first place there):
// a stack's and a random choice's declaration follows from the place, without a search of the
// layers or options for the id.
std::optional<InputDecl> core_input_declaration_at(const AnyClipCore& core, const CoreInputId& id,
                                                   std::size_t place);

// The declaration of the core output `id` (ids compare byte for byte): an audio core's "output"
// (its asset must be registered: "the asset is in the registry"), a notes core's "output",
// "Notes" of notes. None otherwise.
std::optional<OutputDecl> core_output_declaration(const AnyClipCore& core, const OutputId& id,
                                                  const AssetRegistry& assets);

// Whether the core plays nothing: an audio range of one point; a stack whose every layer is known
// off or plays nothing; a sequence whose every stage plays nothing; a choice whose every option
// that can be picked plays nothing; a loop without a child, whose child plays nothing, whose
// "condition" is known off, or that repeats a count whose range ends below 1; a notes core
// without notes and body; a timeline without a body whose every item starts at 0 and plays
// nothing.
bool core_holds_for_children(const AnyClipCore& core, HeadDurationContext& context);

}  // namespace kalvo::document
