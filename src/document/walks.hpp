// Read-only walks over a document that other parts drive step by step. Each is a state record
// with a `next_*` operation that returns the next item or nothing at the end; the document must
// stay unchanged while a walk over it is in use.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "src/document/document.hpp"
#include "src/document/faults.hpp"
#include "src/document/paths.hpp"
#include "src/document/value.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

// The clips of the document in the iteration order of `clips`.
struct ClipReferencesWalk {
    explicit ClipReferencesWalk(const Document& document)
        : document(&document), at(document.clips.begin()) {}

    const Document* document;
    support::HashMap<ClipId, Clip>::const_iterator at;
};

// The next clip's id with the clip each of its instances plays, one per instance in the
// iteration order of its `instances`, repeats kept.
std::optional<std::pair<ClipId, std::vector<ClipId>>> next_clip_references(
    ClipReferencesWalk& walk);

// The clips of the clip tree in pre-order.
struct TreeClipWalk {
    // Starts at the root: its entries are pushed in reverse, the first on top.
    explicit TreeClipWalk(const ClipTree& tree);

    const ClipTree* tree;
    std::vector<const TreeEntry*> stack;
};

// The next clip id; a folder pushes its entries in reverse so that its first entry comes next,
// and a folder id that `folders` lacks pushes nothing.
const ClipId* next_tree_clip(TreeClipWalk& walk);

// What the kind-mismatch walk needs to know of declarations, which the clip kinds provide.
class ValueKindLookup {
public:
    virtual ~ValueKindLookup() = default;
    // The kind of the target's declaration, or nothing when the target has none.
    virtual std::optional<ValueKind> target_kind(const Document& document, const Clip& clip,
                                                 const InputPath& target) const = 0;
    // The kind of a base source, or nothing when it does not resolve.
    virtual std::optional<ValueKind> source_kind(const Clip& clip,
                                                 const SourceRef& source) const = 0;
};

// A source whose value kind clashes with its target's: one of them is Bool and the other not.
struct KindMismatch {
    SourceRole role = SourceRole::Base;
    SourceRef source;
    ValueKind source_kind = ValueKind::Bool;
    ValueKind target_kind = ValueKind::Bool;
    InputPath target;
    bool operator==(const KindMismatch&) const = default;
};

// The kind mismatches of one clip: every base of its modulations first, then every listed
// source, entry by entry and source by source.
struct KindMismatchWalk {
    KindMismatchWalk(const Document& document, const Clip& clip, const ValueKindLookup& lookup)
        : document(&document),
          clip(&clip),
          lookup(&lookup),
          at(clip.connections.modulations.begin()) {}

    const Document* document;
    const Clip* clip;
    const ValueKindLookup* lookup;
    bool in_sources = false;  // done with the bases
    support::HashMap<InputPath, Modulation>::const_iterator at;
    std::size_t source_at = 0;  // within the current modulation's `sources`
};

std::optional<KindMismatch> next_kind_mismatch(KindMismatchWalk& walk);

// What the program build knows of a played clip: a single mark, or a group of clips.
struct GroupingEntry {
    struct Single {
        bool operator==(const Single&) const = default;
    };
    struct Group {
        std::vector<ClipId> members;
        bool operator==(const Group&) const = default;
    };
    std::variant<Single, Group> value;
};

using GroupingMap = support::HashMap<ClipId, GroupingEntry>;

// The clips one clip depends on through its instances, in the iteration order of `instances`.
struct InstanceDependencyWalk {
    InstanceDependencyWalk(const Clip& clip, const GroupingMap& grouping)
        : clip(&clip), grouping(&grouping), at(clip.instances.begin()) {}

    const Clip* clip;
    const GroupingMap* grouping;
    support::HashMap<InstanceId, Instance>::const_iterator at;
    const std::vector<ClipId>* group = nullptr;  // the group being handed out
    std::size_t group_at = 0;
};

// A group hands out its members in list order, a single mark the played clip's id, a played clip
// that the map lacks nothing.
std::optional<ClipId> next_instance_dependency(InstanceDependencyWalk& walk);

}  // namespace kalvo::document
