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

// A project of one of the formats 1 to 13. Their loaders are not written yet: reading refuses
// these formats, so these alternatives hold nothing.
template <std::uint32_t Version>
struct OlderStoredFormat {};

// One alternative per format version, tagged with the version minus one.
struct StoredDocument {
    std::variant<OlderStoredFormat<1>, OlderStoredFormat<2>, OlderStoredFormat<3>,
                 OlderStoredFormat<4>, OlderStoredFormat<5>, OlderStoredFormat<6>,
                 OlderStoredFormat<7>, OlderStoredFormat<8>, OlderStoredFormat<9>,
                 OlderStoredFormat<10>, OlderStoredFormat<11>, OlderStoredFormat<12>,
                 OlderStoredFormat<13>, StoredDocumentV14>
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
// the version, reads the version's metadata record and releases the value tree, then lets the
// loader of the version read the other files. The first failure is the result.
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

// Reads "clips.json", "assets.json" and "clip_tree.json" in this order, then the file of each
// listed clip in list order (one whose file is not found is left out; one listed twice is read
// twice, the later record kept), then checks the clip tree.
std::expected<StoredDocumentV14, StorageError> read_document_v14(support::DocumentFileSystem& files,
                                                                 DocumentMetaV13 meta);

}  // namespace kalvo::document
