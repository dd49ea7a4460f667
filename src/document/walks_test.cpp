/*
 * Tests the walks by draining each into a vector and checking it against hand-built trees,
 * documents, grouping maps and a table-driven lookup. Where a walk follows hash-map order, a test
 * sorts its results, counts them or checks only relative order, so that order cannot make it
 * flaky. The tree test covers pre-order and a dangling folder id. The references test covers
 * repeated and empty instance lists. The dependency test covers group expansion and absent clips,
 * and the kind-mismatch test covers which pairs clash and that bases come before sources.
 */
#include "src/document/walks.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/testing/test_values.hpp"

namespace kalvo::document {
namespace {

using testing::clip;
using testing::folder;
using testing::instance;
// Distinct ids from small numbers, with the high half fixed at 0.
ClipInputId input(std::uint64_t n) { return ClipInputId::from_u64s(0, n); }
ModulatorId modulator(std::uint64_t n) { return ModulatorId::from_u64s(0, n); }

TEST(TreeClipWalk, WalksClipsInPreOrder) {
    ClipTree tree;
    const TreeParent root = TreeParent::root();
    // Going by the expected order below, the root holds folder A then clip 3, A holds clip 1 then
    // folder B, and B holds clip 2.
    ASSERT_TRUE(place_folder(tree, "A", folder(1), {root, {}}));
    ASSERT_TRUE(place_clip(tree, clip(1), {TreeParent::folder(folder(1)), {}}));
    ASSERT_TRUE(place_folder(tree, "B", folder(2), {TreeParent::folder(folder(1)), {}}));
    ASSERT_TRUE(place_clip(tree, clip(2), {TreeParent::folder(folder(2)), {}}));
    ASSERT_TRUE(place_clip(tree, clip(3), {root, {}}));
    // A folder entry whose folder the tree lacks pushes nothing.
    tree.root.push_back(TreeEntry::folder(folder(9)));
    // Placed after the dangling folder to show that the walk carries on past it, giving clip 1, 2,
    // 3, then 4.
    tree.root.push_back(TreeEntry::clip(clip(4)));

    TreeClipWalk walk(tree);
    std::vector<ClipId> seen;
    while (const ClipId* id = next_tree_clip(walk)) seen.push_back(*id);
    EXPECT_EQ(seen, (std::vector{clip(1), clip(2), clip(3), clip(4)}));
    // A drained walk keeps returning nullptr.
    EXPECT_EQ(next_tree_clip(walk), nullptr);
}

TEST(ClipReferencesWalk, ListsEachInstancesClip) {
    Document document;
    Clip a;
    a.instances[instance(1)] = Instance{clip(2), {}, {}};
    // Two instances play clip 2, so it must appear twice in clip 1's list.
    a.instances[instance(2)] = Instance{clip(2), {}, {}};
    a.instances[instance(3)] = Instance{clip(3), {}, {}};
    document.clips[clip(1)] = a;
    // A clip without instances still yields an entry, with an empty list.
    document.clips[clip(2)] = Clip{};

    std::map<ClipId, std::vector<ClipId>> seen;
    ClipReferencesWalk walk(document);
    while (auto item = next_clip_references(walk)) {
        // Sorted because instances follow hash-map order; emplace's flag checks that each clip id
        // comes only once.
        std::sort(item->second.begin(), item->second.end());
        EXPECT_TRUE(seen.emplace(item->first, item->second).second);
    }
    const std::map<ClipId, std::vector<ClipId>> expected = {{clip(1), {clip(2), clip(2), clip(3)}},
                                                            {clip(2), {}}};
    EXPECT_EQ(seen, expected);
}

TEST(InstanceDependencyWalk, HandsOutGroupsMarksAndNothingForAbsentClips) {
    Clip parent;
    parent.instances[instance(1)] = Instance{clip(10), {}, {}};  // a group
    parent.instances[instance(2)] = Instance{clip(20), {}, {}};  // a single mark
    parent.instances[instance(3)] = Instance{clip(30), {}, {}};  // not in the map
    // A second instance of clip 20 yields clip 20 again, so repeats are kept.
    parent.instances[instance(4)] = Instance{clip(20), {}, {}};
    GroupingMap grouping;
    // Members are listed out of id order, so list order can be told apart from sorted order.
    grouping[clip(10)] = GroupingEntry{GroupingEntry::Group{{clip(12), clip(11)}}};
    grouping[clip(20)] = GroupingEntry{GroupingEntry::Single{}};

    InstanceDependencyWalk walk(parent, grouping);
    std::vector<ClipId> seen;
    while (auto id = next_instance_dependency(walk)) seen.push_back(*id);
    // A group's members come one after the other, in list order.
    const auto group = std::find(seen.begin(), seen.end(), clip(12));
    // `group + 1` is checked before it is dereferenced.
    ASSERT_NE(group, seen.end());
    ASSERT_NE(group + 1, seen.end());
    EXPECT_EQ(*(group + 1), clip(11));
    // Sorting then checks the whole multiset: clip 30 absent, clip 20 twice, both group members.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector{clip(11), clip(12), clip(20), clip(20)}));
}

// Declarations from tables, standing in for the clip kinds' own.
class TableLookup final : public ValueKindLookup {
public:
    std::vector<std::pair<InputPath, ValueKind>> targets;
    std::vector<std::pair<SourceRef, ValueKind>> bases;

    // Linear search where the first matching pair wins and a missing entry gives nothing; the
    // document and clip are ignored.
    std::optional<ValueKind> target_kind(const Document&, const Clip&,
                                         const InputPath& target) const override {
        for (const auto& [path, kind] : targets)
            if (path == target) return kind;
        return std::nullopt;
    }
    std::optional<ValueKind> source_kind(const Clip&, const SourceRef& source) const override {
        for (const auto& [ref, kind] : bases)
            if (ref == source) return kind;
        return std::nullopt;
    }
};

TEST(KindMismatchWalk, FindsBoolClashesBasesFirst) {
    const InputPath cutoff{
        InputPath::DeviceParam{{ChannelId::from_u64s(0, 1), StepId::from_u64s(0, 1),
                                *DeviceParamId::from_text("cutoff")}}};
    const InputPath gain{InputPath::CoreInput{*CoreInputId::from_text("gain")}};
    const InputPath enabled{InputPath::CoreInput{*CoreInputId::from_text("enabled")}};
    const InputPath undeclared{InputPath::CoreInput{*CoreInputId::from_text("nothing")}};
    const InputPath unresolved{InputPath::CoreInput{*CoreInputId::from_text("unresolved")}};
    const SourceRef on_off{SourceRef::Input{input(1)}};
    const SourceRef whole{SourceRef::Input{input(2)}};
    const SourceRef missing_input{SourceRef::Input{input(9)}};
    const SourceRef lfo{SourceRef::Modulator{modulator(1)}};
    const SourceRef missing_modulator{SourceRef::Modulator{modulator(9)}};
    const SourceRef tempo{SourceRef::Context{}};
    // The mapping's value plays no part in the kinds compared.
    const ModulationMapping depth{ModulationMapping::Number{0.5f}};

    Clip c;
    // Input 9 and modulator 9 are left undeclared, so the sources naming them are passed over, as
    // the expected list shows.
    c.inputs[input(1)] = ClipInput{std::nullopt, "", ClipInput::Bool{}};
    c.inputs[input(2)] = ClipInput{std::nullopt, "", ClipInput::Integer{}};
    c.modulators[modulator(1)] = ClipModulator{std::nullopt, ClipModulator::Lfo{}};
    auto& modulations = c.connections.modulations;
    // A bool base of a decimal device parameter clashes; the bool source too.
    modulations[cutoff] =
        Modulation{on_off, {{on_off, depth}, {lfo, depth}, {missing_input, depth}}};
    // Integer into decimal is no clash.
    modulations[gain] = Modulation{whole, {{whole, depth}, {tempo, depth}}};
    // Into a bool target the tempo clashes as base and as source; a missing modulator is skipped.
    modulations[enabled] = Modulation{tempo, {{missing_modulator, depth}, {tempo, depth}}};
    // Targets without a declaration are passed over.
    modulations[undeclared] = Modulation{on_off, {{on_off, depth}}};
    // A base the lookup cannot resolve is passed over.
    modulations[unresolved] = Modulation{missing_input, {}};

    TableLookup lookup;
    // `unresolved` has a declared target, so only its unresolved base keeps it out; `undeclared`
    // has no entry.
    lookup.targets = {{cutoff, ValueKind::Decimal},
                      {gain, ValueKind::Decimal},
                      {enabled, ValueKind::Bool},
                      {unresolved, ValueKind::Decimal}};
    // Base kinds come only from this table, and `missing_input` is absent from it.
    lookup.bases = {
        {on_off, ValueKind::Bool}, {whole, ValueKind::Integer}, {tempo, ValueKind::Decimal}};

    // An empty document suffices because the table lookup ignores it.
    const Document document;
    KindMismatchWalk walk(document, c, lookup);
    std::vector<KindMismatch> seen;
    while (auto m = next_kind_mismatch(walk)) seen.push_back(*m);
    // A finished walk stays finished.
    EXPECT_FALSE(next_kind_mismatch(walk).has_value());

    // Bases come first: from the first Modulation-role item on, every item must be Modulation.
    const auto first_source = std::find_if(seen.begin(), seen.end(), [](const KindMismatch& m) {
        return m.role == SourceRole::Modulation;
    });
    EXPECT_TRUE(std::all_of(first_source, seen.end(), [](const KindMismatch& m) {
        return m.role == SourceRole::Modulation;
    }));

    const std::vector<KindMismatch> expected = {
        {SourceRole::Base, on_off, ValueKind::Bool, ValueKind::Decimal, cutoff},
        {SourceRole::Base, tempo, ValueKind::Decimal, ValueKind::Bool, enabled},
        {SourceRole::Modulation, on_off, ValueKind::Bool, ValueKind::Decimal, cutoff},
        {SourceRole::Modulation, tempo, ValueKind::Decimal, ValueKind::Bool, enabled},
    };
    // Counted rather than compared in sequence, because modulations iterate in hash-map order.
    // Expected: on_off into cutoff as base and source, tempo into enabled as base and source;
    // Integer into gain does not clash.
    ASSERT_EQ(seen.size(), expected.size());
    for (const KindMismatch& m : expected)
        EXPECT_EQ(std::count(seen.begin(), seen.end(), m), 1) << support::debug_text(m.target);
}

}  // namespace
}  // namespace kalvo::document
