// What a clip core declares for its inputs and outputs.
//
// Declared so far: the notes core's tempo input "bpm", and the "output" of the audio and notes
// cores. The other kinds' core inputs are declared with their kinds' builds; a core input id
// that `core_input_ids` lists but that has no declaration here yet gets none.
#pragma once

#include <optional>

#include "src/document/asset.hpp"
#include "src/document/clip/core/clip_core.hpp"
#include "src/document/clip/io.hpp"
#include "src/document/keys.hpp"

namespace kalvo::document {

// The declaration of the core input `id`, or none when the core declares no such input.
std::optional<InputDecl> core_input_declaration(const AnyClipCore& core, const CoreInputId& id);

// The declaration of the core output `id` (ids compare byte for byte): "output" of an audio core,
// "Output" of the type of its asset's channel layout (the asset must be registered: "the asset
// is in the registry"), and of a notes core, "Notes" of notes. None otherwise.
std::optional<OutputDecl> core_output_declaration(const AnyClipCore& core, const OutputId& id,
                                                  const AssetRegistry& assets);

}  // namespace kalvo::document
