/*
 * Places a checked, nested stored clip tree into the document's ClipTree depth-first, using a
 * vector of levels instead of recursion. Each folder is placed before its entries. The folder's
 * level is pushed on top and drained before the parent's remaining siblings, so the stored order
 * is kept.
 */
#include "src/document/storage/tree_placement.hpp"

#include <utility>

#include "src/document/storage/tidy.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {

void place_checked_tree(ClipTree& tree, std::vector<TreeEntryV7> entries, TreeParent parent) {
    // One level per folder being placed, the innermost last.
    struct Level {
        std::vector<TreeEntryV7> entries;
        // Index of the next entry of this level to place; a level whose index equals its size is
        // popped.
        std::size_t at = 0;
        TreeParent parent;
    };
    std::vector<Level> stack;
    stack.push_back(Level{std::move(entries), 0, parent});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.at == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        TreeEntryV7& entry = top.entries[top.at++];
        const TreePosition at_end{top.parent, std::nullopt};
        if (const auto* clip = std::get_if<ClipId>(&entry.value)) {
            if (!place_clip(tree, *clip, at_end))
                support::fatal("a checked tree places each clip once");
            continue;
        }
        auto& folder = std::get<FolderV7>(entry.value);
        // Folder names are trimmed here, logging under "folder name" when that changes them.
        std::string name = tidy_read_text("folder name", std::move(folder.name));
        if (!place_folder(tree, std::move(name), folder.id, at_end))
            support::fatal("a checked tree places each folder once");
        // `top` is not used after this.
        stack.push_back(Level{std::move(folder.entries), 0, TreeParent::folder(folder.id)});
    }
}

}  // namespace kalvo::document
