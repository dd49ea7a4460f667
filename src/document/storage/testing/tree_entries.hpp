// Nested clip-tree entries built by hand for tests (they are move-only, so no initializer
// lists): clips and folders by the low word of their ids.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "src/document/storage/stored_clip_tree.hpp"

namespace kalvo::document::testing {

inline TreeEntryV7 clip_entry(std::uint64_t n) { return {ClipId::from_u64s(0, n)}; }

template <typename... Entries>
std::vector<TreeEntryV7> entry_list(Entries... items) {
    std::vector<TreeEntryV7> entries;
    (entries.push_back(std::move(items)), ...);
    return entries;
}

template <typename... Entries>
TreeEntryV7 named_folder_entry(std::uint64_t n, std::string name, Entries... children) {
    return {
        FolderV7{FolderId::from_u64s(0, n), std::move(name), entry_list(std::move(children)...)}};
}

// A folder named "f".
template <typename... Entries>
TreeEntryV7 folder_entry(std::uint64_t n, Entries... children) {
    return named_folder_entry(n, "f", std::move(children)...);
}

}  // namespace kalvo::document::testing
