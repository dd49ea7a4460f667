// Reading a stored project: "document.json" settles the format version, and the loader of that
// version reads the rest into the `StoredDocument`, the project exactly as stored.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "src/document/storage/clip_v14.hpp"
#include "src/document/storage/clip_v2_v13.hpp"
#include "src/document/storage/clip_v6.hpp"
#include "src/document/storage/document_meta.hpp"
#include "src/document/storage/index_files.hpp"
#include "src/document/storage/storage_error.hpp"
#include "src/document/storage/stored_clip_tree.hpp"
#include "support/io/document_file_system.hpp"
#include "support/json/value.hpp"

namespace kalvo::document {

inline constexpr std::string_view document_file = "document.json";

// A project of format 14 as stored.
struct StoredDocumentV14 {
    DocumentMetaV13 meta;
    std::map<ClipId, ClipV14> clips;  // under the ids "clips.json" lists
    std::vector<TreeEntryV7> clip_tree;
    AssetsV9 assets;
};

// A project of one of the formats 2 to 13 as stored: its metadata, its clips under the ids
// "clips.json" lists (in id order), its clip tree exactly as "clip_tree.json" held it, and its
// assets. Each format is a type of its own, so that an upgrade step handed the wrong format does
// not compile.
template <std::uint32_t Version, typename Meta, typename Clip, typename Tree, typename Assets>
struct StoredFormat {
    static constexpr std::uint32_t version = Version;
    using Clips = std::map<ClipId, Clip>;
    Meta meta;
    Clips clips;
    Tree clip_tree;
    Assets assets;
};

using NestedTreeV7 = std::vector<TreeEntryV7>;

using StoredDocumentV2 = StoredFormat<2, DocumentMetaV2, ClipV2, ClipTreeV2, AssetsV1>;
using StoredDocumentV3 = StoredFormat<3, DocumentMetaV2, ClipV3, ClipTreeV2, AssetsV1>;
using StoredDocumentV4 = StoredFormat<4, DocumentMetaV2, ClipV4, ClipTreeV2, AssetsV1>;
using StoredDocumentV5 = StoredFormat<5, DocumentMetaV2, ClipV5, ClipTreeV2, AssetsV1>;
using StoredDocumentV6 = StoredFormat<6, DocumentMetaV2, ClipV6, ClipTreeV2, AssetsV1>;
using StoredDocumentV7 = StoredFormat<7, DocumentMetaV2, ClipV6, NestedTreeV7, AssetsV1>;
using StoredDocumentV8 = StoredFormat<8, DocumentMetaV2, ClipV8, NestedTreeV7, AssetsV1>;
using StoredDocumentV9 = StoredFormat<9, DocumentMetaV2, ClipV9, NestedTreeV7, AssetsV9>;
using StoredDocumentV10 = StoredFormat<10, DocumentMetaV2, ClipV10, NestedTreeV7, AssetsV9>;
using StoredDocumentV11 = StoredFormat<11, DocumentMetaV11, ClipV11, NestedTreeV7, AssetsV9>;
using StoredDocumentV12 = StoredFormat<12, DocumentMetaV11, ClipV12, NestedTreeV7, AssetsV9>;
using StoredDocumentV13 = StoredFormat<13, DocumentMetaV13, ClipV13, NestedTreeV7, AssetsV9>;

// One alternative per format version, tagged with the version minus one; format 1 holds its
// whole project in `DocumentV1`.
struct StoredDocument {
    std::variant<DocumentV1, StoredDocumentV2, StoredDocumentV3, StoredDocumentV4, StoredDocumentV5,
                 StoredDocumentV6, StoredDocumentV7, StoredDocumentV8, StoredDocumentV9,
                 StoredDocumentV10, StoredDocumentV11, StoredDocumentV12, StoredDocumentV13,
                 StoredDocumentV14>
        value;

    std::uint32_t version() const { return static_cast<std::uint32_t>(value.index()) + 1; }
};

// The format version of the value tree of "document.json": its top level must be an object
// whose "version" (the last one given) is an integer literal without sign, fraction or exponent
// that fits 32 bits and is not 0 (else `MissingVersion`), and at most the newest (else
// `NewerVersion`).
std::expected<std::uint32_t, StorageError> stored_format_version(
    const support::json::JsonValue& document_json);

// Reads "document.json" whole (its stream is released before any other file opens), settles
// the version, reads the version's record and releases the value tree. Format 1's record is the
// whole project, whose flat clip tree must nest (`Tree`; the nested entries are released, the
// record keeps its flat tree); from format 2 the loader of the version reads the other files.
// The first failure is the result.
//
// Of "document.json" only "version" and "document" are built into the value tree; its other
// members are checked as the tree would read them (nesting budget, number range) and skipped.
// The tree of "document" takes at most `json::max_tree_bytes` (else `Parse` with a too-large
// error). The files are opened through one session of `files` (`open_session`), dropped at
// the end. An allocation that fails while reading ends the read with `Parse` {the file being
// read, an out-of-memory error} instead of an exception.
std::expected<StoredDocument, StorageError> read_stored_document(
    support::DocumentFileSystem& files);
// The same with another bound on the tree of "document" (for tests of the bound).
std::expected<StoredDocument, StorageError> read_stored_document(support::DocumentFileSystem& files,
                                                                 std::uint64_t tree_bound);

// "clips/<id>.json", the id in lower-case hyphenated text.
std::string clip_file_name(ClipId clip);

// The loaders of formats 2 to 14, each given the project's file system and the metadata record
// read from "document.json" (released when the load fails). Each reads "clips.json",
// "assets.json" and "clip_tree.json" in this order (any failure, a missing file included, is
// the result), then the file of each listed clip in list order, at most one open at a time (one
// whose file is not found is left out silently; any other open failure is `Open` and a reading
// failure `Parse`, both naming the clip file; one listed twice is read twice, the later record
// kept), then checks the clip tree (`Tree`): formats 2 to 6 nest their flat rows with
// `nest_flat_clip_tree` and drop the result, later formats run `check_clip_tree_entries`.
std::expected<StoredDocumentV2, StorageError> read_document_v2(support::DocumentFileSystem& files,
                                                               DocumentMetaV2 meta);
std::expected<StoredDocumentV3, StorageError> read_document_v3(support::DocumentFileSystem& files,
                                                               DocumentMetaV2 meta);
std::expected<StoredDocumentV4, StorageError> read_document_v4(support::DocumentFileSystem& files,
                                                               DocumentMetaV2 meta);
std::expected<StoredDocumentV5, StorageError> read_document_v5(support::DocumentFileSystem& files,
                                                               DocumentMetaV2 meta);
std::expected<StoredDocumentV6, StorageError> read_document_v6(support::DocumentFileSystem& files,
                                                               DocumentMetaV2 meta);
std::expected<StoredDocumentV7, StorageError> read_document_v7(support::DocumentFileSystem& files,
                                                               DocumentMetaV2 meta);
std::expected<StoredDocumentV8, StorageError> read_document_v8(support::DocumentFileSystem& files,
                                                               DocumentMetaV2 meta);
std::expected<StoredDocumentV9, StorageError> read_document_v9(support::DocumentFileSystem& files,
                                                               DocumentMetaV2 meta);
std::expected<StoredDocumentV10, StorageError> read_document_v10(support::DocumentFileSystem& files,
                                                                 DocumentMetaV2 meta);
std::expected<StoredDocumentV11, StorageError> read_document_v11(support::DocumentFileSystem& files,
                                                                 DocumentMetaV11 meta);
std::expected<StoredDocumentV12, StorageError> read_document_v12(support::DocumentFileSystem& files,
                                                                 DocumentMetaV11 meta);
std::expected<StoredDocumentV13, StorageError> read_document_v13(support::DocumentFileSystem& files,
                                                                 DocumentMetaV13 meta);
std::expected<StoredDocumentV14, StorageError> read_document_v14(support::DocumentFileSystem& files,
                                                                 DocumentMetaV13 meta);

}  // namespace kalvo::document
