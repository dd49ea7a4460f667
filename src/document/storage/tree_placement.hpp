// Placing a checked stored clip tree into the document's clip tree.
#pragma once

#include <vector>

#include "src/document/clip_tree.hpp"
#include "src/document/storage/stored_clip_tree.hpp"

namespace kalvo::document {

// Places the entries under `parent`, in stored order, each at the end of its parent: a clip as
// it is (whether or not the document holds it), a folder with its name tidied under the label
// "folder name", followed by its own entries. The entries must have passed
// `check_clip_tree_entries`; a placement that fails anyway stops with "a checked tree places
// each clip once" or "a checked tree places each folder once". Nesting of any depth is walked
// with an explicit stack.
void place_checked_tree(ClipTree& tree, std::vector<TreeEntryV7> entries, TreeParent parent);

}  // namespace kalvo::document
