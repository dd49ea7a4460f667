/*
 * Checks normalisation against a table in which each input expects either the normalised text or
 * the debug name of its error. It also checks that both function names refer to one function and
 * that each error maps to its message.
 */
#include "src/document/storage/bundle_path.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/debug.hpp"

namespace kalvo::document {
namespace {

// Puts success and failure into one string, so a single table can hold both.
std::string bundle_outcome(std::string_view text) {
    auto path = normalize_bundle_path(text);
    return path ? path->text : support::debug_text(path.error());
}

TEST(BundlePath, Normalises) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // The NUL case passes its length explicitly, because a plain literal would end at the NUL.
    const Case cases[] = {
        {"a\\b.wav", "a/b.wav"},
        {"./a//b/../c.wav", "a/c.wav"},
        {"a/b/", "a/b"},
        {"Audio\\Drums\\kick.wav", "Audio/Drums/kick.wav"},
        {"./Audio//Drums/../kick.wav", "Audio/kick.wav"},
        {"a/../b/kick.wav", "b/kick.wav"},
        {"", "Empty"},
        {".", "Empty"},
        {"./", "Empty"},
        {"a/..", "Empty"},
        {"/a", "NotRelative"},
        {"\\a", "NotRelative"},
        {"\\\\server\\share\\x.wav", "NotRelative"},
        {"C:", "NotRelative"},
        {"c:x", "NotRelative"},
        {"C:kick.wav", "NotRelative"},
        {"c:/kick.wav", "NotRelative"},
        {"1:x", "1:x"},
        {"1:/kick.wav", "1:/kick.wav"},
        {"C", "C"},
        {"..", "EscapesRoot"},
        {"a/../..", "EscapesRoot"},
        {"../kick.wav", "EscapesRoot"},
        {"a/../../kick.wav", "EscapesRoot"},
        {"..x", "..x"},
        {"...", "..."},
        {"a b/ c ", "a b/ c "},
        // the drive-letter test also runs on the result
        {"./C:/x.wav", "NotRelative"},
        {"a/../c:x", "NotRelative"},
        {"a/../1:x", "1:x"},
        // a backslash is replaced before the prefix test
        {"C:\\x", "NotRelative"},
        {"a\\..\\..", "EscapesRoot"},
        // bytes the folder file system refuses are kept here
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    // The input is printed with any mismatch.
    for (const Case& c : cases) EXPECT_EQ(bundle_outcome(c.text), c.expected) << c.text;
}

TEST(BundlePath, OneFunctionUnderBothNames) {
    EXPECT_EQ(&parse_bundle_path, &normalize_bundle_path);
}

TEST(BundlePath, Messages) {
    EXPECT_EQ(bundle_path_error_message(BundlePathError::Empty).message_text(),
              "bundle path is empty");
    EXPECT_EQ(bundle_path_error_message(BundlePathError::NotRelative).message_text(),
              "bundle path must be relative (got leading separator or Windows drive-letter "
              "prefix)");
    EXPECT_EQ(bundle_path_error_message(BundlePathError::EscapesRoot).message_text(),
              "bundle path escapes the bundle root via `..`");
    // 7 lies past the declared values and reads as the escape message.
    EXPECT_EQ(bundle_path_error_message(static_cast<BundlePathError>(7)).message_text(),
              "bundle path escapes the bundle root via `..`");
    EXPECT_EQ(bundle_path_error_message(BundlePathError::Empty).kind(),
              support::json::ReadErrorKind::Message);
}

}  // namespace
}  // namespace kalvo::document
