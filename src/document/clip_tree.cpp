/*
 * Places clips and folders into a clip tree. Each placement finds the parent's list, checks the
 * index, inserts the entry and records its parent in `parents`. `place_clip` and `place_folder`
 * run their own duplicate checks before handing off to `place_entry`. Every check precedes any
 * change, so a failed placement leaves the tree untouched.
 */
#include "src/document/clip_tree.hpp"

namespace kalvo::document {
namespace {

// The list a parent names, or nothing when the folder is not in the tree.
std::vector<TreeEntry>* parent_list(ClipTree& tree, const TreeParent& parent) {
    // The root always exists. A folder parent exists only if it is in `folders`.
    if (std::holds_alternative<TreeParent::Root>(parent.value)) return &tree.root;
    const auto found = tree.folders.find(std::get<FolderId>(parent.value));
    return found == tree.folders.end() ? nullptr : &found->second.entries;
}

}  // namespace

void hash_append(support::SipHasher& h, const TreeEntry& entry) {
    // The alternative's index is hashed first, keeping a clip and a folder with the same id apart
    // in the hash input.
    hash_append(h, static_cast<std::uint8_t>(entry.value.index()));
    std::visit([&](const auto& id) { hash_append(h, id); }, entry.value);
}

void debug_fmt(support::DebugFormatter& f, ClipTreeError error) {
    switch (error) {
        case ClipTreeError::ParentNotFound: f.write("ParentNotFound"); return;
        case ClipTreeError::IndexOutOrBounds: f.write("IndexOutOrBounds"); return;
        case ClipTreeError::FolderIdTaken: f.write("FolderIdTaken"); return;
        case ClipTreeError::ClipAlreadyPlaced: f.write("ClipAlreadyPlaced"); return;
    }
}

std::expected<TreePlacement, ClipTreeError> place_entry(ClipTree& tree, TreeEntry entry,
                                                        const TreePosition& position) {
    std::vector<TreeEntry>* list = parent_list(tree, position.parent);
    if (list == nullptr) return std::unexpected(ClipTreeError::ParentNotFound);
    // For a list of 4, no index or index 4 appends, and index 5 fails.
    const std::size_t index = position.index.value_or(list->size());
    if (index > list->size()) return std::unexpected(ClipTreeError::IndexOutOrBounds);
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(index), entry);
    // `place_entry` does not refuse an entry already in `parents`, so callers check for duplicates
    // first.
    tree.parents.insert_or_assign(entry, position.parent);
    return TreePlacement{index, position.parent};
}

std::expected<TreePlacement, ClipTreeError> place_clip(ClipTree& tree, ClipId clip,
                                                       const TreePosition& position) {
    const TreeEntry entry = TreeEntry::clip(clip);
    // `parents` holds clips placed anywhere in the tree, at the root or inside folders.
    if (tree.parents.contains(entry)) return std::unexpected(ClipTreeError::ClipAlreadyPlaced);
    return place_entry(tree, entry, position);
}

std::expected<TreePlacement, ClipTreeError> place_folder(ClipTree& tree, std::string name,
                                                         FolderId folder,
                                                         const TreePosition& position) {
    // Checked before the parent lookup, so FolderIdTaken wins over ParentNotFound.
    if (tree.folders.contains(folder)) return std::unexpected(ClipTreeError::FolderIdTaken);
    auto placed = place_entry(tree, TreeEntry::folder(folder), position);
    if (!placed) return placed;
    // The folder joins `folders` only after its placement succeeds. So a folder can never be its
    // own parent: placing folder 11 into folder 11 gives ParentNotFound.
    tree.folders.emplace(folder, ClipFolder{std::move(name), {}});
    return placed;
}

}  // namespace kalvo::document
