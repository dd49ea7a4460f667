// Stand-ins for element readers that are still to be written: the input kinds, the modulator
// contents, the asset kinds and import times, and the clip-tree rows and entries. Each has the
// name and the signature of the reader it stands for and reads the stream positioned before its
// value.
//
// The input kinds, modulator contents and asset kinds are read whole into a value tree, which
// the stand-in's result keeps; an import time is kept as its text. The clip-tree readers yield
// their final records.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "src/document/storage/stored_clip_tree.hpp"
#include "support/json/value.hpp"

namespace kalvo::document {

// The "kind" of an input of formats 8 to 14, kept as read.
struct InputKindV8 {
    support::json::JsonValue tree;
    bool operator==(const InputKindV8&) const = default;
};

// The "content" of a modulator of formats 8 to 14, kept as read.
struct ModulatorContentV8 {
    support::json::JsonValue tree;
    bool operator==(const ModulatorContentV8&) const = default;
};

// The "kind" of an asset entry of formats 1 to 8 and of formats 9 to 14, kept as read.
struct AssetKindV1 {
    support::json::JsonValue tree;
    bool operator==(const AssetKindV1&) const = default;
};
struct AssetKindV9 {
    support::json::JsonValue tree;
    bool operator==(const AssetKindV9&) const = default;
};

std::expected<InputKindV8, support::json::ReadError> read_input_kind_v8(
    support::json::JsonReader& reader);
std::expected<ModulatorContentV8, support::json::ReadError> read_modulator_content_v8(
    support::json::JsonReader& reader);
std::expected<AssetKindV9, support::json::ReadError> read_audio_asset_meta_v9(
    support::json::JsonReader& reader);
std::expected<AssetKindV1, support::json::ReadError> read_audio_asset_meta_v1(
    support::json::JsonReader& reader);

// An asset's "imported_at": a JSON string (else "a string"), its text kept as written.
std::expected<std::string, support::json::ReadError> read_imported_at(
    support::json::JsonReader& reader);

// The "nodes" of a `ClipTreeV2`: an object (else "a map") keyed by row id whose values are
// `TreeNodeV1` records {"kind": {"clip": id} or {"folder": {"name", "children"}}}.
std::expected<FlatTreeRows, support::json::ReadError> read_tree_node_v1(
    support::json::JsonReader& reader);

// An array of `TreeEntryV7` entries: {"clip": id} or {"folder": {"id", "name", "entries"}},
// folders read recursively (each level takes three units of the nesting budget).
std::expected<std::vector<TreeEntryV7>, support::json::ReadError> read_folder_entries_v7(
    support::json::JsonReader& reader);

}  // namespace kalvo::document
