/*
 * Tests the stored clip tree code through readable texts. Flat cases go through
 * nest_flat_clip_tree and are compared as either the error's debug text or the nested entries'
 * text, with one case for each ordering rule between failures. Further tests cover single steps
 * after a failure, the pre-order repeat check, tree comparison, and a 200,000-level chain that
 * must nest, check, compare and be destroyed without recursion.
 */
#include "src/document/storage/stored_clip_tree.hpp"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/storage/testing/record_texts.hpp"
#include "src/document/storage/testing/tree_entries.hpp"
#include "src/document/testing/test_values.hpp"

namespace kalvo::document {
namespace {

using testing::clip;
using testing::folder;

// The cases give clip rows clip numbers distinct from their row numbers, such as row 1 holding
// clip 11, so an error text shows whether it names the row or the clip.
support::Uuid r(std::uint64_t n) { return support::Uuid::from_u64s(0, n); }

TreeNodeV1 clip_row(std::uint64_t n) { return {{TreeNodeKindV1::Clip{clip(n)}}}; }
TreeNodeV1 folder_row(std::string name, std::vector<support::Uuid> children) {
    return {{TreeNodeKindV1::Folder{std::move(name), std::move(children)}}};
}

// Folding both outcomes into one string lets each case state a success or a failure in the same
// `expected` field.
std::string outcome(const std::expected<std::vector<TreeEntryV7>, StoredTreeError>& result) {
    if (!result) return support::debug_text(result.error());
    return testing::nested_entries_text(*result);
}

std::string row_text(std::uint64_t n) { return support::uuid_text(r(n)); }
std::string clip_text(std::uint64_t n) { return support::debug_text(clip(n)); }
std::string folder_text(std::uint64_t n) { return support::debug_text(folder(n)); }

TEST(NestFlatClipTree, NestsAndChecksInTheSpecifiedOrder) {
    struct Case {
        const char* what;
        FlatTreeRows rows;
        std::vector<support::Uuid> roots;
        std::string expected;
    };
    // In the display-order case the roots 5, 2, 1 yield clip 15, then folder 2, whose children
    // r(4) and r(3) give the empty folder 4 before clip 13, then clip 11; folder rows keep their
    // row ids as folder ids, so row 2 becomes folder 2.
    const Case cases[] = {
        {"empty", {}, {}, "[]"},
        {"display order, folders after their children",
         {{r(1), clip_row(11)},
          {r(2), folder_row("F", {r(4), r(3)})},
          {r(3), clip_row(13)},
          {r(4), folder_row("G", {})},
          {r(5), clip_row(15)}},
         {r(5), r(2), r(1)},
         "[C15, F2 \"F\" [F4 \"G\" [], C13], C11]"},
        {"names are copied as they are",
         {{r(1), folder_row("  spaced ", {})}},
         {r(1)},
         "[F1 \"  spaced \" []]"},
        {"missing root, first in walk order",
         {{r(1), clip_row(11)}},
         {r(1), r(9), r(8)},
         "MissingRow { row: " + row_text(9) + " }"},
        {"missing child",
         {{r(1), folder_row("F", {r(7)})}},
         {r(1)},
         "MissingRow { row: " + row_text(7) + " }"},
        {"missing row before a later repeat",
         {{r(1), clip_row(11)}},
         {r(1), r(9), r(1)},
         "MissingRow { row: " + row_text(9) + " }"},
        {"repeat before a later missing row",
         {{r(1), clip_row(11)}},
         {r(1), r(1), r(9)},
         "ClipPlacedTwice { clip: " + clip_text(11) + " }"},
        {"clip row at top level and in a folder names the clip, not the row",
         {{r(1), clip_row(11)}, {r(2), folder_row("F", {r(1)})}},
         {r(1), r(2)},
         "ClipPlacedTwice { clip: " + clip_text(11) + " }"},
        {"folder listed twice",
         {{r(2), folder_row("F", {})}},
         {r(2), r(2)},
         "FolderPlacedTwice { folder: " + folder_text(2) + " }"},
        {"folder listing itself",
         {{r(2), folder_row("F", {r(2)})}},
         {r(2)},
         "FolderPlacedTwice { folder: " + folder_text(2) + " }"},
        {"cycle of folders names the first folder met again",
         {{r(2), folder_row("F", {r(3)})}, {r(3), folder_row("G", {r(2)})}},
         {r(2)},
         "FolderPlacedTwice { folder: " + folder_text(2) + " }"},
        {"two unlisted rows, the smaller a child of the other",
         {{r(1), clip_row(11)}, {r(3), clip_row(13)}, {r(5), folder_row("F", {r(3)})}},
         {r(1)},
         "UnreachableRow { row: " + row_text(3) + " }"},
        {"two unlisted rows, the smaller the parent",
         {{r(3), folder_row("F", {r(5)})}, {r(5), clip_row(15)}},
         {},
         "UnreachableRow { row: " + row_text(3) + " }"},
        {"listed twice before unreachable",
         {{r(1), clip_row(11)}, {r(2), clip_row(12)}},
         {r(2), r(2)},
         "ClipPlacedTwice { clip: " + clip_text(12) + " }"},
        {"missing before unreachable",
         {{r(1), clip_row(11)}},
         {r(9)},
         "MissingRow { row: " + row_text(9) + " }"},
        {"unreachable before two rows naming one clip",
         {{r(1), clip_row(11)}, {r(2), clip_row(11)}, {r(3), clip_row(13)}},
         {r(1), r(2)},
         "UnreachableRow { row: " + row_text(3) + " }"},
        {"two rows naming one clip fail the final check",
         {{r(1), clip_row(11)}, {r(2), folder_row("F", {r(3)})}, {r(3), clip_row(11)}},
         {r(1), r(2)},
         "ClipPlacedTwice { clip: " + clip_text(11) + " }"},
        {"a clip row and a folder row of equal ids pass",
         {{r(1), clip_row(2)}, {r(2), folder_row("F", {})}},
         {r(1), r(2)},
         "[C2, F2 \"F\" []]"},
    };
    // Each case runs a fresh nesting, so no placed set or error slot carries over from one case
    // into the next; `what` names the failing case.
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(nest_flat_clip_tree(c.rows, c.roots)), c.expected) << c.what;
    }
}

// Drives the steps by hand: the first yields clip 11, the second fails on the missing r(9) and
// fills the slot, and the third returns nothing although r(2) is still listed.
TEST(NestFlatClipTree, StepsStopAfterAFailure) {
    const FlatTreeRows rows = {{r(1), clip_row(11)}, {r(2), clip_row(12)}};
    const std::vector<support::Uuid> roots = {r(1), r(9), r(2)};
    std::set<support::Uuid> placed;
    std::optional<StoredTreeError> error;
    FlatTreeCursor cursor{roots, 0, &rows, &placed, &error};
    EXPECT_TRUE(next_flat_tree_entry(cursor).has_value());
    EXPECT_FALSE(next_flat_tree_entry(cursor).has_value());
    EXPECT_EQ(error, StoredTreeError{StoredTreeError::MissingRow{r(9)}});
    EXPECT_FALSE(next_flat_tree_entry(cursor).has_value());
    // r(2) never entering the placed set shows that the third step did not walk it at all.
    EXPECT_FALSE(placed.contains(r(2)));
}

using testing::clip_entry;
using testing::entry_list;
using testing::folder_entry;

// In the second case the pre-order walk meets folder 5, clip 1, then folder 5 again, so the folder
// repeat is reported before the top-level clip 1 that follows.
TEST(CheckClipTreeEntries, ReportsTheFirstRepeatInPreOrder) {
    struct Case {
        const char* what;
        std::vector<TreeEntryV7> entries;
        std::optional<StoredTreeError> expected;
    };
    // Cases are pushed one by one because each holds move-only entries, and an initializer list's
    // elements can only be copied from.
    std::vector<Case> cases;
    cases.push_back({"empty", entry_list(), std::nullopt});
    cases.push_back({"the folder repeat comes first",
                     entry_list(folder_entry(5, clip_entry(1), folder_entry(5)), clip_entry(1)),
                     StoredTreeError{StoredTreeError::FolderPlacedTwice{folder(5)}}});
    cases.push_back({"a clip at top level and in a folder",
                     entry_list(clip_entry(1), folder_entry(5, clip_entry(1))),
                     StoredTreeError{StoredTreeError::ClipPlacedTwice{clip(1)}}});
    cases.push_back({"a folder inside itself", entry_list(folder_entry(5, folder_entry(5))),
                     StoredTreeError{StoredTreeError::FolderPlacedTwice{folder(5)}}});
    cases.push_back({"a clip and a folder sharing an id",
                     entry_list(clip_entry(5), folder_entry(5, clip_entry(6))), std::nullopt});
    cases.push_back({"one clip in two folders",
                     entry_list(folder_entry(5, clip_entry(1)), folder_entry(6, clip_entry(1))),
                     StoredTreeError{StoredTreeError::ClipPlacedTwice{clip(1)}}});
    for (const Case& c : cases) {
        const auto result = check_clip_tree_entries(c.entries);
        EXPECT_EQ(result.has_value(), !c.expected.has_value()) << c.what;
        if (!result && c.expected) {
            EXPECT_EQ(result.error(), *c.expected) << c.what;
        }
    }
}

// The cases differ in a nested clip, in a folder's child count, in the kind of an entry with the
// same number, and in the top-level length.
TEST(NestedEntries, CompareWithoutRecursion) {
    EXPECT_EQ(entry_list(clip_entry(1), folder_entry(2, clip_entry(3))),
              entry_list(clip_entry(1), folder_entry(2, clip_entry(3))));
    // Clip 3 against clip 4 differs only one level down, so the stack has to reach the folder's
    // children to find it.
    EXPECT_FALSE(same_tree_entries(entry_list(folder_entry(2, clip_entry(3))),
                                   entry_list(folder_entry(2, clip_entry(4)))));
    EXPECT_FALSE(
        same_tree_entries(entry_list(folder_entry(2)), entry_list(folder_entry(2, clip_entry(4)))));
    EXPECT_FALSE(same_tree_entries(entry_list(clip_entry(2)), entry_list(folder_entry(2))));
    EXPECT_FALSE(
        same_tree_entries(entry_list(clip_entry(2)), entry_list(clip_entry(2), clip_entry(3))));
}

TEST(NestFlatClipTree, DeepChainsNestCheckCompareAndTearDownIteratively) {
    // A chain this deep makes any recursive nesting, check, comparison or destruction need one
    // call frame per level.
    constexpr std::uint64_t depth = 200'000;
    FlatTreeRows rows;
    // Row i is a folder named "f" whose only child is row i + 1, and the last row holds clip 7, so
    // depth - 1 folders sit above the clip.
    for (std::uint64_t i = 1; i < depth; ++i) rows.emplace(r(i), folder_row("f", {r(i + 1)}));
    rows.emplace(r(depth), clip_row(7));
    const std::vector<support::Uuid> roots = {r(1)};

    auto nested = nest_flat_clip_tree(rows, roots);
    ASSERT_TRUE(nested.has_value());
    EXPECT_TRUE(check_clip_tree_entries(*nested).has_value());
    auto again = nest_flat_clip_tree(rows, roots);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(same_tree_entries(*nested, *again));

    // The innermost entry is the clip.
    const std::vector<TreeEntryV7>* level = &*nested;
    for (std::uint64_t i = 1; i < depth; ++i) {
        ASSERT_EQ(level->size(), 1u);
        level = &std::get<FolderV7>((*level)[0].value).entries;
    }
    ASSERT_EQ(level->size(), 1u);
    EXPECT_EQ(std::get<ClipId>((*level)[0].value), clip(7));

    // A failure at the bottom releases the partial chain.
    rows.erase(r(depth));
    EXPECT_EQ(nest_flat_clip_tree(rows, roots).error(),
              StoredTreeError{StoredTreeError::MissingRow{r(depth)}});
    // Both trees are destroyed here.
}

}  // namespace
}  // namespace kalvo::document
