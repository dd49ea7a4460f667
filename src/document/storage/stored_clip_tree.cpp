/*
 * Implements the stored clip trees without recursion. Nested entries are torn down through one
 * pending list and compared with a stack of paired spans. Each nesting step turns one listed id
 * into a whole subtree, using its own stack of folder frames, while every step shares the cursor's
 * placed set and error slot. nest_flat_clip_tree drives the steps, then looks for unreachable rows
 * and repeated clips, and the repeat check walks nested entries with a stack of levels.
 */
#include "src/document/storage/stored_clip_tree.hpp"

#include <utility>

namespace kalvo::document {

FolderV7::FolderV7() = default;
FolderV7::FolderV7(FolderId id, std::string name, std::vector<TreeEntryV7> entries)
    : id(id), name(std::move(name)), entries(std::move(entries)) {}
// The defaulted move moves the entries vector, which leaves the source folder empty, so the
// destructor below stops at once on moved-from shells.
FolderV7::FolderV7(FolderV7&&) noexcept = default;
FolderV7& FolderV7::operator=(FolderV7&&) noexcept = default;

FolderV7::~FolderV7() {
    // Every folder destroyed inside the loop below has already been emptied, so its destructor
    // returns here and nesting depth never turns into call depth.
    if (entries.empty()) return;
    // Move every subtree into one pending list, so that each folder destroyed on the way holds
    // no entries of its own any more.
    std::vector<TreeEntryV7> pending = std::move(entries);
    while (!pending.empty()) {
        TreeEntryV7 entry = std::move(pending.back());
        pending.pop_back();
        if (auto* folder = std::get_if<FolderV7>(&entry.value)) {
            for (TreeEntryV7& child : folder->entries) pending.push_back(std::move(child));
            // Clearing destroys only moved-from children, which hold no entries, so each of those
            // destructors also returns at once.
            folder->entries.clear();
        }
    }
}

bool same_tree_entries(std::span<const TreeEntryV7> a, std::span<const TreeEntryV7> b) {
    struct Pair {
        std::span<const TreeEntryV7> a, b;
        std::size_t at = 0;
    };
    // Each level's loop indexes both spans with the same position, so lengths must match before a
    // pair is pushed: here for the top level, and at the folder check below for nested levels.
    if (a.size() != b.size()) return false;
    std::vector<Pair> stack{{a, b, 0}};
    while (!stack.empty()) {
        Pair& top = stack.back();
        if (top.at == top.a.size()) {
            stack.pop_back();
            continue;
        }
        const TreeEntryV7& x = top.a[top.at];
        const TreeEntryV7& y = top.b[top.at];
        // Advancing before push_back matters because pushing may reallocate the stack and leave
        // `top` dangling.
        ++top.at;
        if (x.value.index() != y.value.index()) return false;
        if (const auto* clip = std::get_if<ClipId>(&x.value)) {
            if (*clip != std::get<ClipId>(y.value)) return false;
            continue;
        }
        const auto& fx = std::get<FolderV7>(x.value);
        const auto& fy = std::get<FolderV7>(y.value);
        if (fx.id != fy.id || fx.name != fy.name || fx.entries.size() != fy.entries.size())
            return false;
        stack.push_back({fx.entries, fy.entries, 0});  // `top` is not used after this
    }
    return true;
}

bool operator==(const TreeEntryV7& a, const TreeEntryV7& b) {
    return same_tree_entries({&a, 1}, {&b, 1});
}

bool operator==(const FolderV7& a, const FolderV7& b) {
    return a.id == b.id && a.name == b.name && same_tree_entries(a.entries, b.entries);
}

void debug_fmt(support::DebugFormatter& f, const StoredTreeError& error) {
    using E = StoredTreeError;
    if (const auto* v = std::get_if<E::ClipPlacedTwice>(&error.value)) {
        f.record("ClipPlacedTwice").field("clip", v->clip).finish();
    } else if (const auto* v = std::get_if<E::FolderPlacedTwice>(&error.value)) {
        f.record("FolderPlacedTwice").field("folder", v->folder).finish();
    } else if (const auto* v = std::get_if<E::MissingRow>(&error.value)) {
        f.record("MissingRow").field("row", v->row).finish();
    } else {
        f.record("UnreachableRow")
            .field("row", std::get<E::UnreachableRow>(error.value).row)
            .finish();
    }
}

std::optional<TreeEntryV7> next_flat_tree_entry(FlatTreeCursor& cursor) {
    // A failure left in the shared slot by an earlier step ends every later step, even with ids
    // still left in the list.
    if (cursor.error->has_value() || cursor.next == cursor.ids.size()) return std::nullopt;

    // A folder whose children are being nested; the stack stands in for the recursion of a
    // folder's step into its children's list.
    struct Frame {
        support::Uuid id;
        std::string name;
        std::span<const support::Uuid> children;
        std::size_t next = 0;
        std::vector<TreeEntryV7> entries;
    };
    std::vector<Frame> frames;
    support::Uuid id = cursor.ids[cursor.next++];
    while (true) {
        const auto row = cursor.rows->find(id);
        if (row == cursor.rows->end()) {
            *cursor.error = StoredTreeError{StoredTreeError::MissingRow{id}};
            return std::nullopt;  // the partial folders are released with `frames`
        }
        const auto& kind = row->second.kind.value;
        // Clips and folders are both marked placed before their kind is looked at, and a failing
        // second insert is how a repeat or a cycle is found: with folder 2 listing 3 and folder 3
        // listing 2, the walk places 2 and 3, meets 2 again and reports FolderPlacedTwice for
        // folder 2.
        const bool first_time = cursor.placed->insert(id).second;
        std::optional<TreeEntryV7> done;
        if (const auto* clip = std::get_if<TreeNodeKindV1::Clip>(&kind)) {
            if (!first_time) {
                *cursor.error = StoredTreeError{StoredTreeError::ClipPlacedTwice{clip->clip}};
                return std::nullopt;
            }
            done = TreeEntryV7{clip->clip};
        } else {
            if (!first_time) {
                *cursor.error = StoredTreeError{StoredTreeError::FolderPlacedTwice{FolderId{id}}};
                return std::nullopt;
            }
            const auto& folder = std::get<TreeNodeKindV1::Folder>(kind);
            // The frame's children span points into the row's own vector, which stays put because
            // the rows are const for the whole nesting.
            frames.push_back(Frame{id, folder.name, folder.children, 0, {}});
        }
        // Hand finished entries to their folders until a folder has a child left to visit.
        while (true) {
            if (done) {
                if (frames.empty()) return done;
                frames.back().entries.push_back(std::move(*done));
                done.reset();
            }
            // `frames` is not empty here: either `done` was just handed to a parent, or a folder
            // frame was just pushed.
            Frame& top = frames.back();
            if (top.next < top.children.size()) {
                id = top.children[top.next++];
                break;
            }
            done = TreeEntryV7{
                FolderV7{FolderId{top.id}, std::move(top.name), std::move(top.entries)}};
            frames.pop_back();
        }
    }
}

std::expected<std::vector<TreeEntryV7>, StoredTreeError> nest_flat_clip_tree(
    const FlatTreeRows& nodes, std::span<const support::Uuid> roots) {
    std::set<support::Uuid> placed;
    std::optional<StoredTreeError> error;
    FlatTreeCursor cursor{roots, 0, &nodes, &placed, &error};
    std::vector<TreeEntryV7> entries;
    while (auto entry = next_flat_tree_entry(cursor)) entries.push_back(std::move(*entry));
    if (error) return std::unexpected(std::move(*error));
    // The rows map is in id order, so the smallest unreached row id is reported: with rows 1, 3
    // and 5, root 1, and folder 5 listing 3, row 3 is reported although row 5 is its parent.
    for (const auto& [row, node] : nodes) {
        if (!placed.contains(row))
            return std::unexpected(StoredTreeError{StoredTreeError::UnreachableRow{row}});
    }
    // The placed set is keyed by row id, so two different clip rows naming the same ClipId pass
    // the walk and are caught only here.
    if (auto checked = check_clip_tree_entries(entries); !checked)
        return std::unexpected(checked.error());
    return entries;
}

std::expected<void, StoredTreeError> check_clip_tree_entries(std::span<const TreeEntryV7> entries) {
    std::set<ClipId> clips;
    std::set<FolderId> folders;
    if (auto repeat = collect_tree_entry_ids(entries, clips, folders))
        return std::unexpected(std::move(*repeat));
    return {};
}

std::optional<StoredTreeError> collect_tree_entry_ids(std::span<const TreeEntryV7> entries,
                                                      std::set<ClipId>& clips,
                                                      std::set<FolderId>& folders) {
    struct Level {
        std::span<const TreeEntryV7> entries;
        std::size_t at = 0;
    };
    std::vector<Level> stack{{entries, 0}};
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.at == top.entries.size()) {
            stack.pop_back();
            continue;
        }
        const TreeEntryV7& entry = top.entries[top.at++];
        if (const auto* clip = std::get_if<ClipId>(&entry.value)) {
            if (!clips.insert(*clip).second)
                return StoredTreeError{StoredTreeError::ClipPlacedTwice{*clip}};
            continue;
        }
        const auto& folder = std::get<FolderV7>(entry.value);
        // A folder's id is recorded before its entries are pushed, giving pre-order, so a folder
        // nested inside itself fails as soon as the inner copy is met.
        if (!folders.insert(folder.id).second)
            return StoredTreeError{StoredTreeError::FolderPlacedTwice{folder.id}};
        stack.push_back({folder.entries, 0});  // `top` is not used after this
    }
    return std::nullopt;
}

}  // namespace kalvo::document
