// The single steps of the upgrade chain (migrate.hpp runs them in order). Each takes the whole
// stored document of one format over and returns that of the next; what a step does not change
// it moves, and it walks clips in ascending id order.
#pragma once

#include <expected>

#include "src/document/storage/stored_document.hpp"
#include "support/random_bytes.hpp"

namespace kalvo::document {

// Splits the single record of format 1: metadata, assets and the flat tree ("top_level" becomes
// "roots") move over; every mixer step gets a fresh id from `ids`, and every device parameter
// path names its step by that id instead of its position ((channel id, position) per clip, the
// later of two channels sharing an id replacing the earlier's entries position by position);
// a path whose step is not found gets a fresh id that names no step. Ids are drawn clip by clip
// in ascending id order: the steps in list order first, then the unresolved paths in "inputs"
// order.
StoredDocumentV2 upgrade_v1_to_v2(DocumentV1 document, support::UuidSource& ids);

// Nests the flat clip tree; reading has refused every tree that would not nest, so a failure is
// an invariant broken ("reading checks every flat clip tree").
StoredDocumentV7 upgrade_v6_to_v7(StoredDocumentV6 document);

// Fits each notes clip's notes to the range they played in: with the range [h, b, t, e], a note
// starting at s is kept when h <= s < e and then starts at s - b, its length L becoming e - s
// when L > e - s; the body is t - b long. A clip where notes were dropped or shortened logs
// INFO "fitted a notes clip's notes to the range they played in" {clip, dropped, shortened}.
// A difference that overflows refuses the project with `Parse` of the clip's file ("a notes
// clip's note times overflow when fitted to its range"); clips before it have logged already.
std::expected<StoredDocumentV10, StorageError> upgrade_v9_to_v10(StoredDocumentV9 document);

// Gives the document a fresh version-4 id from `ids` and an empty description, every instance
// empty context values, and re-types the target paths of the connections.
StoredDocumentV11 upgrade_v10_to_v11(StoredDocumentV10 document, support::UuidSource& ids);

// A loop repeats forever; a choice in random mode gets the core input value decimal 1.0 under
// "weight:" and each option's id (replacing a stored value).
StoredDocumentV12 upgrade_v11_to_v12(StoredDocumentV11 document);

// The metadata gains the context values {tempo: decimal 120.0}; each clip's modulation inputs
// and bases merge into modulations, and a modulation with neither a base nor a source goes.
StoredDocumentV13 upgrade_v12_to_v13(StoredDocumentV12 document);

// Clips and their inputs gain empty descriptions; each mixer turns into the format-14 mixer.
StoredDocumentV14 upgrade_v13_to_v14(StoredDocumentV13 document);

// The same channels, steps and outputs; each device becomes the format-14 device of its kind.
MixerV14 upgrade_mixer_v9_to_v14(MixerV9 mixer);

}  // namespace kalvo::document
