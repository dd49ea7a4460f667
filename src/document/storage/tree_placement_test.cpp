/*
 * Exercises place_checked_tree on hand-built entries and on a deep chain nested from flat rows. It
 * checks the order and parents the placement records, the tidying of folder names, and the fatal
 * stops when unchecked entries repeat an id.
 */
#include "src/document/storage/tree_placement.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/storage/testing/tree_entries.hpp"
#include "src/document/testing/test_values.hpp"
#include "support/testing/fatal_capture.hpp"
#include "support/testing/log_capture.hpp"

namespace kalvo::document {
namespace {

using testing::clip;
using testing::clip_entry;
using testing::entry_list;
using testing::folder;
using testing::named_folder_entry;

TEST(PlaceCheckedTree, PlacesInStoredOrderWithTidiedFolderNames) {
    support::testing::LogCapture capture;
    ClipTree tree;
    // Clip 5 and folder 5 share an id; clip 9 stands in the tree although no clip file has it.
    place_checked_tree(
        tree,
        entry_list(clip_entry(1),
                   named_folder_entry(5, " Drums ", clip_entry(2), named_folder_entry(6, "Kits")),
                   clip_entry(5), clip_entry(9)),
        TreeParent::root());

    const auto f = [](std::uint64_t n) { return TreeEntry::folder(folder(n)); };
    const auto c = [](std::uint64_t n) { return TreeEntry::clip(clip(n)); };
    // There are six parents: clips 1, 2, 5 and 9 and folders 5 and 6. Clip 2 and folder 6 sit in
    // folder 5 in stored order, and only " Drums " needed tidying, so there is one event.
    EXPECT_EQ(tree.root, (std::vector<TreeEntry>{c(1), f(5), c(5), c(9)}));
    ASSERT_EQ(tree.folders.size(), 2u);
    EXPECT_EQ(tree.folders.at(folder(5)), (ClipFolder{"Drums", {c(2), f(6)}}));
    EXPECT_EQ(tree.folders.at(folder(6)), (ClipFolder{"Kits", {}}));
    EXPECT_EQ(tree.parents.size(), 6u);
    EXPECT_EQ(tree.parents.at(c(2)), TreeParent::folder(folder(5)));
    EXPECT_EQ(tree.parents.at(f(6)), TreeParent::folder(folder(5)));
    EXPECT_EQ(tree.parents.at(c(5)), TreeParent::root());

    const std::vector<support::testing::CapturedEvent> expected = {
        {support::LogLevel::Info,
         "kalvo::document::storage",
         {{"message", "Tidied whitespace around read text"},
          {"field", "folder name"},
          {"was", R"(" Drums ")"}}}};
    EXPECT_EQ(capture.events(), expected);
}

TEST(PlaceCheckedTree, UncheckedRepeatsAreDefectsOfTheCaller) {
    const auto place = [](std::vector<TreeEntryV7> entries) {
        ClipTree tree;
        place_checked_tree(tree, std::move(entries), TreeParent::root());
    };
    // Clip 1 is placed at the root and then again inside folder 5, so the second place_clip fails.
    // Folder 5 nested in itself fails the same way for folders.
    EXPECT_FATAL(place(entry_list(clip_entry(1), named_folder_entry(5, "F", clip_entry(1)))),
                 "a checked tree places each clip once");
    EXPECT_FATAL(place(entry_list(named_folder_entry(5, "F", named_folder_entry(5, "G")))),
                 "a checked tree places each folder once");
}

TEST(PlaceCheckedTree, AFlatChainOfAHundredThousandFoldersNestsChecksAndPlaces) {
    constexpr std::uint64_t depth = 100'000;
    FlatTreeRows rows;
    const auto row = [](std::uint64_t n) { return support::Uuid::from_u64s(0, n); };
    // Rows 1 to 99,999 are folders, each holding the next row, and row 100,000 holds clip 7.
    // Nesting therefore gives 99,999 folders in one chain, with the clip in the innermost.
    for (std::uint64_t i = 1; i < depth; ++i)
        rows.emplace(row(i), TreeNodeV1{{TreeNodeKindV1::Folder{"f", {row(i + 1)}}}});
    rows.emplace(row(depth), TreeNodeV1{{TreeNodeKindV1::Clip{clip(7)}}});
    const std::vector<support::Uuid> roots = {row(1)};

    auto nested = nest_flat_clip_tree(rows, roots);
    ASSERT_TRUE(nested);
    ASSERT_TRUE(check_clip_tree_entries(*nested));
    ClipTree tree;
    // The chain exercises the explicit stack of place_checked_tree at a depth of 99,999 folders.
    // Folder ids follow the row ids, so the root holds folder 1.
    place_checked_tree(tree, std::move(*nested), TreeParent::root());
    EXPECT_EQ(tree.root, (std::vector<TreeEntry>{TreeEntry::folder(folder(1))}));
    EXPECT_EQ(tree.folders.size(), depth - 1);
    EXPECT_EQ(tree.parents.at(TreeEntry::clip(clip(7))), TreeParent::folder(folder(depth - 1)));
}

}  // namespace
}  // namespace kalvo::document
