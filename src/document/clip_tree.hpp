// The clip tree: the clips and folders of a document in display order, and their placement.
//
// Placement changes nothing on failure: every check comes before the lists and maps are touched.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/document/ids.hpp"
#include "support/debug.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

// A clip or a folder standing in the tree. Clip and folder ids are apart: a clip and a folder
// may share an id.
struct TreeEntry {
    std::variant<ClipId, FolderId> value;

    static TreeEntry clip(ClipId id) { return {id}; }
    static TreeEntry folder(FolderId id) { return {id}; }
    bool operator==(const TreeEntry&) const = default;
};

void hash_append(support::SipHasher& h, const TreeEntry& entry);

// Where an entry stands: at the root or in a folder.
struct TreeParent {
    struct Root {
        bool operator==(const Root&) const = default;
    };
    std::variant<Root, FolderId> value;

    static TreeParent root() { return {Root{}}; }
    static TreeParent folder(FolderId id) { return {id}; }
    bool operator==(const TreeParent&) const = default;
};

struct ClipFolder {
    std::string name;
    std::vector<TreeEntry> entries;  // in display order
    bool operator==(const ClipFolder&) const = default;
};

struct ClipTree {
    std::vector<TreeEntry> root;  // the top level in display order
    support::HashMap<FolderId, ClipFolder> folders;
    support::HashMap<TreeEntry, TreeParent> parents;  // one per placed clip or folder
    bool operator==(const ClipTree&) const = default;
};

// Why a placement failed; fieldless, in tag order.
enum class ClipTreeError : std::uint8_t {
    ParentNotFound,
    IndexOutOrBounds,
    FolderIdTaken,
    ClipAlreadyPlaced,
};

// The bare variant name: ParentNotFound, IndexOutOrBounds, FolderIdTaken, ClipAlreadyPlaced.
void debug_fmt(support::DebugFormatter& f, ClipTreeError error);

// A place in a parent's list; no index means at the end.
struct TreePosition {
    TreeParent parent;
    std::optional<std::size_t> index;
};

// Where a placed entry now stands.
struct TreePlacement {
    std::size_t index = 0;
    TreeParent parent;
    bool operator==(const TreePlacement&) const = default;
};

// Inserts `entry` at the position (an index equal to the length appends; a greater one fails
// with IndexOutOrBounds; a missing folder with ParentNotFound) and records its parent. The common
// step of the two below.
std::expected<TreePlacement, ClipTreeError> place_entry(ClipTree& tree, TreeEntry entry,
                                                        const TreePosition& position);

// Places a clip that stands nowhere in the tree yet (else ClipAlreadyPlaced).
std::expected<TreePlacement, ClipTreeError> place_clip(ClipTree& tree, ClipId clip,
                                                       const TreePosition& position);

// Places a new, empty folder under an id the tree does not have yet (else FolderIdTaken, checked
// before the parent). The name is released on failure.
std::expected<TreePlacement, ClipTreeError> place_folder(ClipTree& tree, std::string name,
                                                         FolderId folder,
                                                         const TreePosition& position);

}  // namespace kalvo::document
