/*
 * Tests clip tree placement. Each failure case runs on a fresh fixture and compares the whole tree
 * before and after to show nothing changed. Success cases check the returned index and parent, the
 * resulting display order and the recorded parents. Nested folders are also covered.
 */
#include "src/document/clip_tree.hpp"

#include <gtest/gtest.h>

#include "src/document/testing/test_values.hpp"

namespace kalvo::document {
namespace {

using testing::clip;
using testing::folder;
const TreeParent root = TreeParent::root();

// A tree of three clips at the root and folder 10 holding clip 4.
ClipTree fixture() {
    ClipTree tree;
    // EXPECT_TRUE reads each result through its has_value conversion. The fixture's root ends with
    // four entries and folder 10 with one.
    for (std::uint64_t n = 1; n <= 3; ++n) EXPECT_TRUE(place_clip(tree, clip(n), {root, {}}));
    EXPECT_TRUE(place_folder(tree, "F", folder(10), {root, {}}));
    EXPECT_TRUE(place_clip(tree, clip(4), {TreeParent::folder(folder(10)), {}}));
    return tree;
}

TEST(ClipTreePlacement, FailuresChangeNothing) {
    struct Case {
        const char* what;
        std::expected<TreePlacement, ClipTreeError> (*place)(ClipTree&);
        ClipTreeError expected;
    };
    const Case cases[] = {
        {"clip into a missing folder",
         [](ClipTree& t) {
             return place_clip(t, clip(9), {TreeParent::folder(folder(99)), {}});
         },
         ClipTreeError::ParentNotFound},
        {"clip at length + 1",
         [](ClipTree& t) {
             // The root has 4 entries, so index 5 is one past the end.
             return place_clip(t, clip(9), {root, 5});
         },
         ClipTreeError::IndexOutOrBounds},
        {"clip into a folder at length + 1",
         [](ClipTree& t) {
             // Folder 10 holds one clip, so index 2 is out of range.
             return place_clip(t, clip(9), {TreeParent::folder(folder(10)), 2});
         },
         ClipTreeError::IndexOutOrBounds},
        {"clip placed at the root already",
         [](ClipTree& t) {
             return place_clip(t, clip(2), {root, 0});
         },
         ClipTreeError::ClipAlreadyPlaced},
        {"clip placed in a folder already",
         [](ClipTree& t) {
             // Clip 4 sits in folder 10, yet it is still found in `parents`.
             return place_clip(t, clip(4), {root, {}});
         },
         ClipTreeError::ClipAlreadyPlaced},
        {"folder id taken",
         [](ClipTree& t) {
             return place_folder(t, "G", folder(10), {root, {}});
         },
         ClipTreeError::FolderIdTaken},
        {"folder id taken and parent missing: the id is checked first",
         [](ClipTree& t) {
             return place_folder(t, "G", folder(10), {TreeParent::folder(folder(99)), {}});
         },
         ClipTreeError::FolderIdTaken},
        {"folder into a missing parent",
         [](ClipTree& t) {
             return place_folder(t, "G", folder(11), {TreeParent::folder(folder(99)), {}});
         },
         ClipTreeError::ParentNotFound},
        {"folder into itself",
         [](ClipTree& t) {
             // Folder 11 is not yet in `folders` when its parent is looked up.
             return place_folder(t, "G", folder(11), {TreeParent::folder(folder(11)), {}});
         },
         ClipTreeError::ParentNotFound},
        {"folder past the end",
         [](ClipTree& t) {
             // The root has 4 entries, so index 6 is past the end.
             return place_folder(t, "G", folder(11), {root, 6});
         },
         ClipTreeError::IndexOutOrBounds},
    };
    for (const Case& c : cases) {
        ClipTree tree = fixture();
        // A full copy, so the comparison also covers `folders` and `parents`.
        const ClipTree before = tree;
        const auto result = c.place(tree);
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error(), c.expected) << c.what;
        EXPECT_EQ(tree, before) << c.what;
    }
}

TEST(ClipTreePlacement, InsertsAtTheIndexAndRecordsTheParent) {
    ClipTree tree = fixture();
    // Index 0 of three (root holds clips 1 to 3 and the folder: four).
    EXPECT_EQ(place_clip(tree, clip(5), {root, 0}), (TreePlacement{0, root}));
    // An index equal to the length appends.
    EXPECT_EQ(place_clip(tree, clip(6), {root, 5}), (TreePlacement{5, root}));
    // No index appends.
    EXPECT_EQ(place_clip(tree, clip(7), {root, {}}), (TreePlacement{6, root}));
    // Clip 5 at index 0 shifts every earlier entry one place along.
    const std::vector<TreeEntry> expected_root = {
        TreeEntry::clip(clip(5)), TreeEntry::clip(clip(1)),      TreeEntry::clip(clip(2)),
        TreeEntry::clip(clip(3)), TreeEntry::folder(folder(10)), TreeEntry::clip(clip(6)),
        TreeEntry::clip(clip(7))};
    EXPECT_EQ(tree.root, expected_root);
    EXPECT_EQ(tree.parents.at(TreeEntry::clip(clip(5))), root);
    EXPECT_EQ(tree.parents.at(TreeEntry::clip(clip(4))), TreeParent::folder(folder(10)));
}

TEST(ClipTreePlacement, ANewFolderIsAParentAtOnce) {
    ClipTree tree;
    ASSERT_TRUE(place_folder(tree, "Outer", folder(1), {root, {}}));
    const TreeParent outer = TreeParent::folder(folder(1));
    // A folder accepts entries as soon as it is placed.
    EXPECT_EQ(place_folder(tree, "Inner", folder(2), {outer, 0}), (TreePlacement{0, outer}));
    const TreeParent inner = TreeParent::folder(folder(2));
    EXPECT_EQ(place_clip(tree, clip(1), {inner, {}}), (TreePlacement{0, inner}));
    EXPECT_EQ(tree.folders.at(folder(2)).name, "Inner");
    EXPECT_EQ(tree.folders.at(folder(2)).entries, std::vector{TreeEntry::clip(clip(1))});
    EXPECT_EQ(tree.folders.at(folder(1)).entries, std::vector{TreeEntry::folder(folder(2))});
    EXPECT_EQ(tree.parents.at(TreeEntry::folder(folder(2))), outer);
    // Clip and folder ids are apart.
    EXPECT_TRUE(place_clip(tree, clip(3), {root, {}}));
    // The folder is given the same uuid as clip 3. It still succeeds because the `parents` keys
    // differ by variant alternative.
    EXPECT_TRUE(place_folder(tree, "Same id", FolderId{clip(3).uuid}, {root, {}}));
}

}  // namespace
}  // namespace kalvo::document
