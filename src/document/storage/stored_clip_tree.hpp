// The stored clip trees: the flat rows of formats 1 to 6, the nested entries of formats 7 to 14,
// the nesting of the one into the other, and the check of nested entries.
//
// A stored tree can nest as deep as it has rows, so nothing here recurses: the nesting and the
// check keep explicit stacks, and nested entries are destroyed and compared iteratively. Nested
// entries are move-only for the same reason (a copy would recurse).
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "src/document/ids.hpp"
#include "support/debug.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {

// A flat row: a clip, or a folder listing the row ids of its children in display order.
struct TreeNodeKindV1 {
    struct Clip {
        ClipId clip;
        bool operator==(const Clip&) const = default;
    };
    struct Folder {
        std::string name;
        std::vector<support::Uuid> children;
        bool operator==(const Folder&) const = default;
    };
    std::variant<Clip, Folder> value;
    bool operator==(const TreeNodeKindV1&) const = default;
};

struct TreeNodeV1 {
    TreeNodeKindV1 kind;
    bool operator==(const TreeNodeV1&) const = default;
};

// The rows by row id, in id order. A clip row's id is only an address inside the flat form; a
// folder row's id becomes the folder's id.
using FlatTreeRows = std::map<support::Uuid, TreeNodeV1>;

// Format 1.
struct ClipTreeV1 {
    FlatTreeRows nodes;
    std::vector<support::Uuid> top_level;
};

// Formats 2 to 6.
struct ClipTreeV2 {
    FlatTreeRows nodes;
    std::vector<support::Uuid> roots;
};

struct TreeEntryV7;

struct FolderV7 {
    FolderId id;
    std::string name;
    std::vector<TreeEntryV7> entries;

    FolderV7();
    FolderV7(FolderId id, std::string name, std::vector<TreeEntryV7> entries);
    FolderV7(FolderV7&&) noexcept;
    FolderV7& operator=(FolderV7&&) noexcept;
    FolderV7(const FolderV7&) = delete;
    FolderV7& operator=(const FolderV7&) = delete;
    // Tears the folder's subtree down with an explicit stack.
    ~FolderV7();
};

// A nested entry: a clip, or a folder with its own entries.
struct TreeEntryV7 {
    std::variant<ClipId, FolderV7> value;
};

// Whole trees compared without recursion.
bool same_tree_entries(std::span<const TreeEntryV7> a, std::span<const TreeEntryV7> b);
bool operator==(const TreeEntryV7& a, const TreeEntryV7& b);
bool operator==(const FolderV7& a, const FolderV7& b);

// Formats 7 to 14.
struct ClipTreeV7 {
    std::vector<TreeEntryV7> entries;
};

// Why a stored clip tree is invalid.
struct StoredTreeError {
    // A clip would stand in the tree twice.
    struct ClipPlacedTwice {
        ClipId clip;
        bool operator==(const ClipPlacedTwice&) const = default;
    };
    // A folder would stand in the tree twice.
    struct FolderPlacedTwice {
        FolderId folder;
        bool operator==(const FolderPlacedTwice&) const = default;
    };
    // A row id is listed, at top level or as a child, but no row has it.
    struct MissingRow {
        support::Uuid row;
        bool operator==(const MissingRow&) const = default;
    };
    // A row exists that no top-level id or folder reaches.
    struct UnreachableRow {
        support::Uuid row;
        bool operator==(const UnreachableRow&) const = default;
    };
    std::variant<ClipPlacedTwice, FolderPlacedTwice, MissingRow, UnreachableRow> value;
    bool operator==(const StoredTreeError&) const = default;
};

// ClipPlacedTwice { clip: ClipId(…) }, FolderPlacedTwice { folder: FolderId(…) },
// MissingRow { row: … }, UnreachableRow { row: … }.
void debug_fmt(support::DebugFormatter& f, const StoredTreeError& error);

// The step of the nesting: one list of row ids (the roots, or a folder's children), the rows,
// and the placed set and error slot shared by the whole nesting.
struct FlatTreeCursor {
    std::span<const support::Uuid> ids;
    std::size_t next = 0;
    const FlatTreeRows* rows = nullptr;
    std::set<support::Uuid>* placed = nullptr;
    std::optional<StoredTreeError>* error = nullptr;
};

// The next nested entry of the cursor's list, or nothing at its end or on a failure, which is
// left in the error slot (and ends every later step): MissingRow for an id without a row, or a
// row reached a second time, ClipPlacedTwice naming the clip row's ClipId or FolderPlacedTwice
// naming the folder row's id. A folder is yielded after its children, in display order.
std::optional<TreeEntryV7> next_flat_tree_entry(FlatTreeCursor& cursor);

// Turns flat rows into nested entries, checking them on the way, in this order: a missing row or
// a row reached twice in walk order; then the smallest row id that nothing reaches
// (UnreachableRow); then `check_clip_tree_entries` (two rows naming one clip).
std::expected<std::vector<TreeEntryV7>, StoredTreeError> nest_flat_clip_tree(
    const FlatTreeRows& nodes, std::span<const support::Uuid> roots);

// Walks the entries depth first in stored order, a folder's own id before its entries, and
// reports the first clip id or folder id met a second time. Clip ids and folder ids are kept
// apart, so a clip and a folder may share an id.
std::expected<void, StoredTreeError> check_clip_tree_entries(std::span<const TreeEntryV7> entries);

// The walk of `check_clip_tree_entries` with the sets it fills: the first id found twice, or
// nothing.
std::optional<StoredTreeError> collect_tree_entry_ids(std::span<const TreeEntryV7> entries,
                                                      std::set<ClipId>& clips,
                                                      std::set<FolderId>& folders);

}  // namespace kalvo::document
