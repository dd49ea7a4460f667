// The single steps of the upgrade chain (migrate.hpp runs them in order). Each takes the whole
// stored document of one format over and returns that of the next; what a step does not change
// it moves, and it walks clips in ascending id order.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "src/document/storage/step_index.hpp"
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

// Every audio core loads its asset "in_memory".
StoredDocumentV3 upgrade_v2_to_v3(StoredDocumentV2 document);

// Every clip's connections gain empty "bases".
StoredDocumentV4 upgrade_v3_to_v4(StoredDocumentV3 document);

// The parameter keys of a format-4 device kind and modulator kind, by position (a chorus has
// four keys for its five values, mono_to_stereo none).
std::span<const std::string_view> device_param_keys_v1(const DeviceV1& device);
std::span<const std::string_view> modulator_param_keys_v1(const ModulatorContentV1& content);

// The seed a format-4 random modulator gets: its id's bytes 0 to 7 and 8 to 15, each read as a
// big-endian u64, exclusive-ored.
std::uint64_t random_seed_v5(ModulatorId id);

// The key tables of one format-4 clip: each device step by (channel, step), the last in mixer
// order winning (sends enter nothing), and each modulator of its patch.
struct ParamKeyLookupsV4 {
    support::HashMap<StepKey, std::span<const std::string_view>> steps;
    support::HashMap<ModulatorId, std::span<const std::string_view>> modulators;
};
ParamKeyLookupsV4 param_key_lookups_v4(const ClipV4& clip);

// A parameter index becomes the key at that position of its owner's table in `lookups`, or the
// index in plain decimal when the owner is not found or its table is shorter.
InputPathV5 upgrade_input_path_v2(const InputPathV2& path, const ParamKeyLookupsV4& lookups);

// Parameter indices become keys, connection lists become maps sorted by key (of equal keys the
// later stays, silently; outputs become source to channel), random modulators gain their seed,
// filters the mode "low_pass", and the other records are re-typed.
StoredDocumentV5 upgrade_v4_to_v5(StoredDocumentV4 document);

// The compressor's ratio becomes a compression amount (and "ratio" paths "compression"), an
// instrument the subtractive synthesiser, mono_to_stereo to_stereo, and filter cutoff depths
// count octaves instead of cents. A NaN instrument sustain gives sustain 0 %.
StoredDocumentV6 upgrade_v5_to_v6(StoredDocumentV5 document);

// Nests the flat clip tree; reading has refused every tree that would not nest, so a failure is
// an invariant broken ("reading checks every flat clip tree").
StoredDocumentV7 upgrade_v6_to_v7(StoredDocumentV6 document);

// Splits each patch into inputs and modulators, re-types values, sources, choice cores and the
// mixer (`upgrade_mixer_v6_to_v8`). Refuses a modulation or base of a former input's parameter
// (`InputModulatorParam`) and a modulator-fed channel (`ModulatorChannel`); the first failing
// clip in id order ends the step.
std::expected<StoredDocumentV8, StorageError> upgrade_v7_to_v8(StoredDocumentV7 document);

// Channels take audio of a layout (modulator-fed ones are refused with `ModulatorChannel`
// {clip, channel}), and a subtractive's stored picks become options, each one that was not a
// whole index in range logging WARN "Subtractive pick was not a whole index in range; upgraded
// to the option it played" {clip, channel, step, param, stored}.
std::expected<MixerV8, StorageError> upgrade_mixer_v6_to_v8(ClipId clip, MixerV6 mixer);

// Checks every asset in id order (rate 0, channels other than 1 or 2, no duration, duration
// 0: `AssetSampleRateZero`, `AssetChannelCount`, `AssetDurationUnknown`, `AssetDurationZero`)
// before any clip, converts devices and the depths of chorus, flanger and delay modulations,
// then runs the steps 9 to 10, 10 to 11 (drawing from `ids`) and 11 to 12.
std::expected<StoredDocumentV12, StorageError> upgrade_v8_to_v9(StoredDocumentV8 document,
                                                                support::UuidSource& ids);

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
