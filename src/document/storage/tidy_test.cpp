/*
 * Checks the trimming rules through tables: which code points count as white space, how names and
 * required texts are tidied, and that each repair emits exactly one INFO event with the value as
 * read in its debug text. LogCapture scopes collect the events. One test confirms the results stay
 * the same when Info is not wanted or no capture is alive.
 */
#include "src/document/storage/tidy.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log.hpp"
#include "support/testing/log_capture.hpp"

namespace kalvo::document {
namespace {

using support::LogLevel;
using support::testing::CapturedEvent;
using support::testing::LogCapture;

struct NameCase {
    std::optional<std::string> name;
    std::optional<std::string> tidied;
    const char* was;  // the event's `was`, or nullptr for no event
};

const std::vector<NameCase>& name_cases() {
    // An empty or all-space name becomes no name, yet it still logs. Control characters and U+0085
    // appear escaped in was, while U+00A0 and U+3000 appear raw. U+200B, U+FEFF and U+180E are
    // kept, and in the last row only the spaces around U+200B go.
    static const std::vector<NameCase> cases = {
        {std::nullopt, std::nullopt, nullptr},
        {"", std::nullopt, R"(Some(""))"},
        {"   ", std::nullopt, R"(Some("   "))"},
        {" word ", "word", R"(Some(" word "))"},
        {"word", "word", nullptr},
        {"two  words", "two  words", nullptr},
        {"\tname\n", "name", R"(Some("\tname\n"))"},
        {"\r\x0b\x0cname", "name", R"(Some("\r\u{b}\u{c}name"))"},
        {"\xC2\xA0name\xC2\xA0", "name", "Some(\"\xC2\xA0name\xC2\xA0\")"},  // U+00A0
        {"\xE3\x80\x80name\xE3\x80\x80", "name",
         "Some(\"\xE3\x80\x80name\xE3\x80\x80\")"},                                 // U+3000
        {"\xC2\x85name\xC2\x85", "name", R"(Some("\u{85}name\u{85}"))"},            // U+0085
        {"\xE2\x80\x8Bname\xE2\x80\x8B", "\xE2\x80\x8Bname\xE2\x80\x8B", nullptr},  // U+200B
        {"\xEF\xBB\xBFname\xEF\xBB\xBF", "\xEF\xBB\xBFname\xEF\xBB\xBF", nullptr},  // U+FEFF
        {"\xE1\xA0\x8Ename\xE1\xA0\x8E", "\xE1\xA0\x8Ename\xE1\xA0\x8E", nullptr},  // U+180E
        {"a\xE2\x80\xA8"
         "b",
         "a\xE2\x80\xA8"
         "b",
         nullptr},  // interior U+2028 stays
        {" \xE2\x80\x8B ", "\xE2\x80\x8B", "Some(\" \xE2\x80\x8B \")"},
    };
    return cases;
}

// The one tidy event of `message`, or none when `was` is null.
std::vector<CapturedEvent> tidy_events(const char* message, const char* field, const char* was) {
    // A null was means the row expects no event, so the comparison is against an empty list.
    if (was == nullptr) return {};
    return {{LogLevel::Info,
             "kalvo::document::storage",
             {{"message", message}, {"field", field}, {"was", was}}}};
}

TEST(TidyReadName, TrimsAndLogsEachRepair) {
    for (const NameCase& c : name_cases()) {
        // A fresh capture per row keeps each row's events apart.
        LogCapture capture;
        EXPECT_EQ(tidy_read_name("clip name", c.name), c.tidied) << c.name.value_or("(none)");
        EXPECT_EQ(capture.events(),
                  tidy_events("Tidied whitespace around a read name", "clip name", c.was))
            << c.name.value_or("(none)");
    }
}

TEST(TidyReadName, ResultsDoNotDependOnTheEventBeingWanted) {
    for (const NameCase& c : name_cases()) {
        {
            // A capture at Warn leaves Info disabled, so the event is neither built nor recorded,
            // yet the name is tidied the same way.
            LogCapture warnings_only(LogLevel::Warn);
            EXPECT_EQ(tidy_read_name("step label", c.name), c.tidied);
            EXPECT_TRUE(warnings_only.events().empty());
        }
        // Once the capture's scope ends nothing listens, so Info is off for the storage target.
        EXPECT_FALSE(support::log_enabled(LogLevel::Info, storage_log_target));
        EXPECT_EQ(tidy_read_name("step label", c.name), c.tidied);  // no sink at all
    }
}

TEST(TidyReadText, TrimsAndLogsEachRepairButNeverDropsTheText) {
    struct TextCase {
        std::string text;
        std::string tidied;
        const char* was;  // the event's `was`, or nullptr for no event
    };
    // Unlike a name, an empty or all-space text stays an empty string. The empty input emits no
    // event because nothing changed.
    const TextCase cases[] = {
        {"", "", nullptr},
        {"Intro", "Intro", nullptr},
        {"  two  words ", "two  words", R"("  two  words ")"},
        {"   ", "", R"("   ")"},
        {"\"quoted\"\n", "\"quoted\"", R"("\"quoted\"\n")"},
        {"\xE2\x80\x8Bkept", "\xE2\x80\x8Bkept", nullptr},  // U+200B is no white space
    };
    for (const TextCase& c : cases) {
        LogCapture capture;
        EXPECT_EQ(tidy_read_text("folder name", c.text), c.tidied) << c.text;
        EXPECT_EQ(capture.events(),
                  tidy_events("Tidied whitespace around read text", "folder name", c.was))
            << c.text;
    }
    EXPECT_EQ(tidy_read_text("project title", " quiet "), "quiet");  // no sink at all
}

TEST(TidyWhitespace, TrimsExactlyTheWhiteSpaceProperty) {
    // Each entry is one White_Space code point in UTF-8. It must be trimmed from around x and,
    // when doubled, reduce to the empty text.
    const char* white[] = {"\t",           "\n",           "\x0b",         "\x0c", "\r", " ",
                           "\xC2\x85",     "\xC2\xA0",
                           "\xE1\x9A\x80",                                  // U+1680
                           "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",  // U+2000, 2005, 200A
                           "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",  // U+2028, 2029, 202F
                           "\xE2\x81\x9F", "\xE3\x80\x80"};                 // U+205F, U+3000
    for (const char* w : white) {
        EXPECT_EQ(tidy_whitespace(std::string(w) + "x" + w), "x") << w;
        EXPECT_EQ(tidy_whitespace(std::string(w) + w), "") << w;
    }
    // U+00A1 and 0x1F are valid but are not white space. With E3 80 x E3 80, the front decode
    // meets x as a third byte and the back decode gets two bytes for a three-byte lead, so both
    // ends stay.
    const char* not_white[] = {
        "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", "\xC2\xA1",
        "\x1f",         "\xFF",         "\xE3\x80"};  // the last two are not UTF-8
    for (const char* w : not_white) {
        const std::string text = std::string(w) + "x" + w;
        EXPECT_EQ(tidy_whitespace(text), text) << w;
    }
    EXPECT_EQ(tidy_whitespace(""), "");
    EXPECT_EQ(tidy_whitespace(" a  b "), "a  b");
}

TEST(TidyWhitespace, HandsBackAnUnchangedTextWithoutCopying) {
    // A hundred bytes are too many for the usual small-string storage, so equal data pointers show
    // the buffer was moved rather than copied.
    std::string text(100, 'x');
    const char* bytes = text.data();
    const std::string same = tidy_whitespace(std::move(text));
    EXPECT_EQ(same.data(), bytes);
    EXPECT_EQ(same, std::string(100, 'x'));
}

}  // namespace
}  // namespace kalvo::document
