/*
 * Steps the document's read-only walks one item per call. Each `next_*` function reads the
 * iterator or stack kept in its walk record and advances it, so a caller loops until it gets
 * nothing. The kind-mismatch walk goes over the clip's modulations twice: first it checks the
 * bases through the lookup, then it rewinds the same iterator to check the listed sources.
 * `in_sources` and `source_at` carry its place between calls. The instance-dependency walk keeps a
 * pointer into a group's member list, so one group can be handed out over several calls.
 */
#include "src/document/walks.hpp"

#include "src/document/target_declaration.hpp"

namespace kalvo::document {
namespace {

// Differing kinds clash only when one of them is Bool: Integer into Decimal passes, while Bool
// into Decimal and Decimal into Bool clash.
bool kinds_clash(ValueKind source, ValueKind target) {
    return source != target && (source == ValueKind::Bool || target == ValueKind::Bool);
}

}  // namespace

std::optional<std::pair<ClipId, std::vector<ClipId>>> next_clip_references(
    ClipReferencesWalk& walk) {
    if (walk.at == walk.document->clips.end()) return std::nullopt;
    // The iterator moves on before the result is built, so the next call starts at the following
    // clip.
    const auto& [id, clip] = *walk.at++;
    std::vector<ClipId> played;
    played.reserve(clip.instances.size());
    // Repeats are kept: two instances playing the same clip push its id twice.
    for (const auto& [instance_id, instance] : clip.instances) played.push_back(instance.clip);
    return std::pair{id, std::move(played)};
}

TreeClipWalk::TreeClipWalk(const ClipTree& tree) : tree(&tree) {
    stack.reserve(tree.root.size());
    // Pushed from the back, so the root's first entry ends on top of the stack and pops first.
    for (auto it = tree.root.rbegin(); it != tree.root.rend(); ++it) stack.push_back(&*it);
}

const ClipId* next_tree_clip(TreeClipWalk& walk) {
    while (!walk.stack.empty()) {
        const TreeEntry* entry = walk.stack.back();
        walk.stack.pop_back();
        // A clip entry is returned as a pointer into the tree itself; any other entry is taken as
        // a folder id.
        if (const auto* clip = std::get_if<ClipId>(&entry->value)) return clip;
        const auto found = walk.tree->folders.find(std::get<FolderId>(entry->value));
        // A folder id that `folders` lacks adds nothing, and the loop goes on with what is left on
        // the stack.
        if (found == walk.tree->folders.end()) continue;
        const std::vector<TreeEntry>& entries = found->second.entries;
        // Reversed pushes give pre-order: root [A, clip 3] with A holding [clip 1, B] yields clip
        // 1, then B's clips, then clip 3.
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) walk.stack.push_back(&*it);
    }
    return nullptr;
}

std::optional<KindMismatch> next_kind_mismatch(KindMismatchWalk& walk) {
    const auto& modulations = walk.clip->connections.modulations;
    // The bases, in the map's iteration order.
    while (!walk.in_sources) {
        // When the bases run out, the iterator is rewound and `source_at` cleared; `in_sources`
        // stays true, so this switch happens once.
        if (walk.at == modulations.end()) {
            walk.in_sources = true;
            walk.at = modulations.begin();
            walk.source_at = 0;
            break;
        }
        // The iterator advances before the checks, so a returned mismatch resumes at the next
        // modulation.
        const auto& [target, modulation] = *walk.at++;
        if (!modulation.base) continue;
        // Bases go through the lookup, while listed sources below use `source_value_kind`; an
        // unresolved base or an undeclared target yields no mismatch.
        const auto source_kind = walk.lookup->source_kind(*walk.clip, *modulation.base);
        if (!source_kind) continue;
        const auto target_kind = walk.lookup->target_kind(*walk.document, *walk.clip, target);
        if (!target_kind || !kinds_clash(*source_kind, *target_kind)) continue;
        return KindMismatch{SourceRole::Base, *modulation.base, *source_kind, *target_kind, target};
    }
    // Then the listed sources of every modulation, in list order.
    while (walk.at != modulations.end()) {
        const auto& [target, modulation] = *walk.at;
        // Once `source_at` passes the end of this modulation's list, the walk moves to the next
        // modulation, which also skips an empty list.
        if (walk.source_at >= modulation.sources.size()) {
            ++walk.at;
            walk.source_at = 0;
            continue;
        }
        // `source_at` is bumped before the checks, so a returned mismatch resumes at the following
        // source.
        const SourceRef& source = modulation.sources[walk.source_at++].source;
        const auto source_kind = source_value_kind(*walk.clip, source);
        if (!source_kind) continue;
        const auto target_kind = walk.lookup->target_kind(*walk.document, *walk.clip, target);
        if (!target_kind || !kinds_clash(*source_kind, *target_kind)) continue;
        return KindMismatch{SourceRole::Modulation, source, *source_kind, *target_kind, target};
    }
    return std::nullopt;
}

std::optional<ClipId> next_instance_dependency(InstanceDependencyWalk& walk) {
    while (true) {
        if (walk.group != nullptr) {
            // A pending group is drained first, one member per call, before the instance iterator
            // moves.
            if (walk.group_at < walk.group->size()) return (*walk.group)[walk.group_at++];
            walk.group = nullptr;
        }
        if (walk.at == walk.clip->instances.end()) return std::nullopt;
        const ClipId played = walk.at->second.clip;
        ++walk.at;
        // A played clip missing from `grouping` yields nothing; a Single entry falls through and
        // returns the played clip itself.
        const auto found = walk.grouping->find(played);
        if (found == walk.grouping->end()) continue;
        if (const auto* group = std::get_if<GroupingEntry::Group>(&found->second.value)) {
            walk.group = &group->members;
            walk.group_at = 0;
            continue;
        }
        return played;
    }
}

}  // namespace kalvo::document
