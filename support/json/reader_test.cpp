/*
 * Tests the JSON reader along two paths and checks that they agree. One path is the tree builder
 * (parse_json, read_value, parse_number). The other is the stream skipper (JsonReader::skip_value
 * followed by finish). Most tests are tables of texts, and each row goes through both paths, with
 * the skipper run under both SkipCheck modes. The paths must agree on which texts they accept,
 * which syntax code they refuse a text with, and the position of the refusal. Further tests pin
 * line and column counting, texts crossing the input buffer, the class and bits of numbers,
 * nesting limits and budgets, object key order and duplicates, copies and moves of trees, and the
 * byte bound on a tree.
 */
#include "support/json/reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/json/value.hpp"
#include "support/testing/json_reading.hpp"

namespace json = support::json;
using json::SyntaxCode;

namespace {

// Skips one value on the stream path and checks the end, as an unknown key's value is read.
std::expected<void, json::ReadError> skip_text(std::string_view text,
                                               json::SkipCheck check = json::SkipCheck::Grammar) {
    // The source sees the text's chars as unsigned bytes and the reader pulls them through a
    // BufferedReader, so a text longer than its capacity crosses a buffer edge.
    support::MemorySource source(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    support::BufferedReader input(source);
    json::JsonReader reader(input);
    // A failed skip is returned unchanged. Only after a whole value was skipped does finish look
    // at what follows, so "{} // c" fails there with TrailingCharacters.
    if (auto skipped = reader.skip_value(check); !skipped) return skipped;
    return reader.finish();
}

// Reads one value into a tree of at most `bound` bytes and checks the end.
std::expected<json::JsonValue, json::ReadError> parse_bounded(std::string_view text,
                                                              std::uint64_t bound) {
    // read_text supplies the JsonReader and the lambda passes `bound` to read_value. Going over
    // the bound gives an error of kind TooLarge, not Syntax.
    return support::testing::read_text(
        text, [&](json::JsonReader& reader) { return json::read_value(reader, bound); });
}

// Renders an error for comparison against a SyntaxCode's text. Any other kind of error is prefixed
// with "not syntax: " and its message, so it does not match an expected code and the failure
// output shows what was raised instead.
std::string code_of(const json::ReadError& error) {
    if (error.kind() != json::ReadErrorKind::Syntax) return "not syntax: " + error.message_text();
    return std::string(json::syntax_code_text(error.syntax_code()));
}

// One table row: the text and the code both readers must refuse it with, or no code when both must
// accept it.
struct SyntaxCase {
    std::string_view text;
    std::optional<SyntaxCode> code;  // none: accepted
};

// Every row is checked by the tree builder and by the skipper alike, under both checks.
TEST(JsonSyntax, AcceptsAndRefusesAlikeOnBothReaders) {
    using enum SyntaxCode;
    // Rows are grouped by theme, and a near-valid text sits next to a valid one so that the exact
    // code is pinned, not just a failure. For example "[1,]" fails at the `]` with UnexpectedByte
    // because a value is expected there, while a trailing comma in an object fails with
    // ExpectedKey.
    const SyntaxCase cases[] = {
        {"{}", {}},
        {" \t\r\n[1, 2.5, \"x\", true, false, null, {\"a\": []}] \t\r\n", {}},
        {"\xEF\xBB\xBF{}", UnexpectedByte},  // byte-order mark
        {"", UnexpectedEnd},
        {"  \n ", UnexpectedEnd},
        {"// c\n{}", UnexpectedByte},
        {"{} // c", TrailingCharacters},
        {"/* c */ {}", UnexpectedByte},
        {"[1,]", UnexpectedByte},
        {"{\"a\": 1,}", ExpectedKey},
        {"[,1]", UnexpectedByte},
        {"[1 2]", ExpectedCommaOrEnd},
        {"{\"a\": 1 \"b\": 2}", ExpectedCommaOrEnd},
        {"{\"a\" 1}", ExpectedColon},
        {"{1: 2}", ExpectedKey},
        {"{a: 2}", ExpectedKey},
        {"01", InvalidNumber},
        {"-01", InvalidNumber},
        {"1.", InvalidNumber},
        {"1.e3", InvalidNumber},
        {".5", UnexpectedByte},
        {"+1", UnexpectedByte},
        {"-", InvalidNumber},
        {"1e", InvalidNumber},
        {"1e+", InvalidNumber},
        {"1-2", InvalidNumber},
        // numbers that end inside the input, which the skipper and the reader decide in place
        {"[0, -0, 10, -10, 0.5, -0.5, 10.25, 0.0, 1e5, 123456789012.345]", {}},
        {"[01]", InvalidNumber},
        {"[-01, 1]", InvalidNumber},
        {"[-]", InvalidNumber},
        {"[1.]", InvalidNumber},
        {"[01.5]", InvalidNumber},
        {"[-.5]", InvalidNumber},
        {"[1.5e]", InvalidNumber},
        {"[1-2]", InvalidNumber},
        {"[1.2.3]", InvalidNumber},
        // single spaces and plain texts, which the skipper passes in a run of its own
        {R"({ "a" : [ 1 , "x" , { } , [ ] , -2 ] , "b":{"c":"\u0041"},"d" :[[]] })", {}},
        {R"({"a" : })", UnexpectedByte},
        {R"({"a" :1 , })", ExpectedKey},
        {R"({ "a":1 "b":2})", ExpectedCommaOrEnd},
        {R"([1 , ])", UnexpectedByte},
        {R"([{"a":1}})", ExpectedCommaOrEnd},
        {R"({"a":[1}})", ExpectedCommaOrEnd},
        {R"(["x" "y"])", ExpectedCommaOrEnd},
        {R"([ -])", InvalidNumber},
        {R"({ 1: 2})", ExpectedKey},
        {R"({"a" "b": 2})", ExpectedColon},
        {"1 2", TrailingCharacters},
        {"{}{}", TrailingCharacters},
        {"\v{}", UnexpectedByte},
        {"tru", UnexpectedEnd},
        {"trUe", InvalidLiteral},
        {"nul", UnexpectedEnd},
        {"[1", UnexpectedEnd},
        {"{\"a\":", UnexpectedEnd},
        {"\"abc", UnexpectedEnd},
        // escapes
        {R"("\" \\ \/ \b \f \n \r \t \u0041 \u00e9 \u20AC")", {}},
        {R"("\x")", InvalidEscape},
        {R"("\'")", InvalidEscape},
        {R"("\U0041")", InvalidEscape},
        {R"("\u12")", InvalidUnicodeEscape},
        {R"("\u12G4")", InvalidUnicodeEscape},
        {"\"\\u12", UnexpectedEnd},
        // surrogates
        {R"("\uD83D\uDE00")", {}},
        {R"("\uD83D")", LoneSurrogate},
        {R"("\uDE00")", LoneSurrogate},
        {R"("\uDE00\uD83D")", LoneSurrogate},
        {R"("\uD83D\u0041")", LoneSurrogate},
        {R"("\uD83D\uD83D")", LoneSurrogate},
        {R"("\uD83Dx")", LoneSurrogate},
        // UTF-8
        {"\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"", {}},
        {"\"\xC0\xAF\"", InvalidUtf8},          // overlong two bytes
        {"\"\xC1\xBF\"", InvalidUtf8},          // overlong two bytes
        {"\"\xE0\x80\xAF\"", InvalidUtf8},      // overlong three bytes
        {"\"\xF0\x80\x80\xAF\"", InvalidUtf8},  // overlong four bytes
        {"\"\xED\xA0\x80\"", InvalidUtf8},      // encoded surrogate
        {"\"\xF4\x90\x80\x80\"", InvalidUtf8},  // past U+10FFFF
        {"\"\xF5\x80\x80\x80\"", InvalidUtf8},
        {"\"\xFF\"", InvalidUtf8},
        {"\"\x80\"", InvalidUtf8},       // continuation without a lead
        {"\"\xC3\"", InvalidUtf8},       // truncated before the quote
        {"\"\xE2\x82\"", InvalidUtf8},   // truncated before the quote
        {"\"\xE2\x82", UnexpectedEnd},   // truncated at the end
        {"{\"\xC3\": 1}", InvalidUtf8},  // in a key
        // control bytes
        {"\"a\x01\"", ControlCharacter},
        {"\"\t\"", ControlCharacter},
        {"\"\n\"", ControlCharacter},
        {"\"\x1F\"", ControlCharacter},
        {"\"\x7F\"", {}},
        {R"("\u0000")", {}},
    };
    // The tree is parsed once per row and compared with the skipper under each check, so each row
    // costs one parse and two skips.
    for (const auto& c : cases) {
        const auto tree = json::parse_json(c.text);
        for (const json::SkipCheck check : {json::SkipCheck::Grammar, json::SkipCheck::AsTree}) {
            const auto skipped = skip_text(c.text, check);
            // For an accepted row the message prints an error code only if a reader failed, so a
            // wrongly refused text shows what it was refused with.
            if (!c.code) {
                EXPECT_TRUE(tree) << c.text << ": " << code_of(tree.error());
                EXPECT_TRUE(skipped) << c.text << ": " << code_of(skipped.error());
                continue;
            }
            const std::string expected(json::syntax_code_text(*c.code));
            // ASSERT ends the test on the first wrongly accepted row, because calling error() on
            // an expected that holds a value would be undefined.
            ASSERT_FALSE(tree) << c.text;
            EXPECT_EQ(code_of(tree.error()), expected) << c.text;
            ASSERT_FALSE(skipped) << c.text;
            EXPECT_EQ(code_of(skipped.error()), expected) << c.text;
            // Both readers must report the same position, not only the same code, so the skipper
            // has to stop on the same byte as the tree builder.
            EXPECT_EQ(skipped.error().position(), tree.error().position()) << c.text;
        }
    }
}

TEST(JsonSyntax, ResolvesEscapes) {
    // The a\0b row needs an explicit length, because a string_view built from a plain literal
    // would stop at the zero byte.
    const struct {
        std::string_view text;
        std::string_view value;
    } cases[] = {
        {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
        {R"("a\u0000b")", std::string_view("a\0b", 3)},
        {"\"\x7F\"", "\x7F"},
        {"\"\xF4\x8F\xBF\xBF\"", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        const auto tree = json::parse_json(c.text);
        ASSERT_TRUE(tree) << c.text;
        EXPECT_EQ(tree->as_string(), c.value) << c.text;
    }
}

TEST(JsonSyntax, ErrorsCarryLineAndColumn) {
    const auto error = json::parse_json("{\n  \"a\": 1,\n  \"b\" 2}").error();
    EXPECT_EQ(error.syntax_code(), SyntaxCode::ExpectedColon);
    EXPECT_EQ(error.position(), (json::TextPosition{3, 7}));
    EXPECT_EQ(json::display_text(error), "expected `:` at line 3 column 7");
    const auto trailing = json::parse_json("[]\r\n\r\n x").error();
    EXPECT_EQ(trailing.position(), (json::TextPosition{3, 2}));
}

TEST(JsonSyntax, LongTextsAcrossTheBuffer) {
    // A text longer than the buffer, with a multi-byte character across its edge.
    std::string text = "\"";
    // The opening quote is byte 0 and the plain bytes fill 1 to capacity - 2. The three-byte
    // character therefore spans bytes capacity - 1 to capacity + 1, across the edge of the first
    // buffer fill.
    text.append(support::BufferedReader::capacity - 2, 'a');
    text += "\xE2\x82\xAC\\u00e9";
    text.append(100, 'b');
    text += "\"";
    const auto tree = json::parse_json(text);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->as_string().size(), text.size() - 2 - 6 + 2);
    // Without the opening quote, the character starts at offset capacity - 2 of the value. Its
    // three bytes are followed by the two decoded from the escape, five bytes in all.
    EXPECT_EQ(tree->as_string().substr(support::BufferedReader::capacity - 2, 5),
              "\xE2\x82\xAC\xC3\xA9");
}

// Texts are scanned eight bytes at a time: every byte that ends a plain run must be found
// wherever it stands in a word, and errors must stand at it.
TEST(JsonSyntax, TextsFindEveryBytePastAPlainRunWhereverItStands) {
    // `before` runs from 0 to 19. This puts the middle bytes at every offset within an eight-byte
    // word, after runs of zero, one and two full words. The 12 trailing b's keep more than a word
    // of plain text after them.
    for (std::size_t before = 0; before < 20; ++before) {
        const std::string plain(before, 'a');
        const std::string after(12, 'b');
        const auto tree_of = [&](std::string_view middle) {
            return json::parse_json("\"" + plain + std::string(middle) + after + "\"");
        };
        // Escapes, valid multi-byte characters and 0x7F must end the plain run without an error
        // and come out decoded or copied exactly.
        const auto escaped = tree_of("\\n");
        ASSERT_TRUE(escaped) << before;
        EXPECT_EQ(escaped->as_string(), plain + "\n" + after);
        const auto accented = tree_of("\xC3\xA9\x7F");
        ASSERT_TRUE(accented) << before;
        EXPECT_EQ(accented->as_string(), plain + "\xC3\xA9\x7F" + after);
        // The opening quote is column 1 and the plain bytes fill columns 2 to before + 1, so the
        // middle starts at before + 2.
        const struct {
            std::string_view middle;
            SyntaxCode code;
            std::uint64_t column;  // of the byte where reading stopped
        } refusals[] = {
            {"\x01", SyntaxCode::ControlCharacter, before + 2},
            {"\x1F", SyntaxCode::ControlCharacter, before + 2},
            {"\xC3!", SyntaxCode::InvalidUtf8, before + 3},
            {"\xFF", SyntaxCode::InvalidUtf8, before + 3},
            {"\"", SyntaxCode::TrailingCharacters, before + 3},
        };
        // A control byte is reported on itself, at before + 2. The pair \xC3! is reported at the
        // `!` that fails as a continuation byte, at before + 3. 0xFF is reported one column past
        // itself. A quote in the middle closes the string early, so the b's at before + 3 are
        // trailing characters.
        for (const auto& r : refusals) {
            const auto refused = tree_of(r.middle);
            ASSERT_FALSE(refused) << before;
            EXPECT_EQ(refused.error().syntax_code(), r.code) << before;
            EXPECT_EQ(refused.error().position(), (json::TextPosition{1, r.column})) << before;
            const std::string text = "\"" + plain + std::string(r.middle) + after + "\"";
            const auto skipped = skip_text(text);
            ASSERT_FALSE(skipped) << before;
            // The skipper must return an error equal as a whole to the tree builder's, not only in
            // code and position.
            EXPECT_EQ(skipped.error(), refused.error()) << before;
        }
    }
}

struct ReaderNumberCase {
    std::string_view text;
    json::Number number;
};

// A number without fraction or exponent is unsigned when non-negative and signed when negative, as
// long as it fits. 2^64 - 1 stays unsigned, but one more becomes a float, and anything below the
// int64 minimum becomes the nearest double. A fraction or exponent makes a float, and so does -0,
// which an integer could not keep negative. Values too small for a double underflow to a signed
// zero instead of being refused.
TEST(JsonNumbers, SpellingDecidesTheClass) {
    using N = json::Number;
    const ReaderNumberCase cases[] = {
        {"0", N::from_unsigned(0)},
        {"-0", N::from_float(-0.0)},
        {"1.0", N::from_float(1.0)},
        {"1e3", N::from_float(1000.0)},
        {"1E+3", N::from_float(1000.0)},
        {"-5", N::from_signed(-5)},
        {"18446744073709551615", N::from_unsigned(18446744073709551615u)},
        {"18446744073709551616", N::from_float(18446744073709551616.0)},
        {"-9223372036854775808", N::from_signed(std::numeric_limits<std::int64_t>::min())},
        {"-9223372036854775809", N::from_float(-9223372036854775808.0)},
        {"9999999999999999999", N::from_unsigned(9999999999999999999u)},
        {"10000000000000000000", N::from_unsigned(10000000000000000000u)},
        {"99999999999999999999", N::from_float(1e20)},
        {"-0.0", N::from_float(-0.0)},
        {"1.7976931348623157e308", N::from_float(1.7976931348623157e308)},
        {"4.9e-324", N::from_float(std::numeric_limits<double>::denorm_min())},
        {"2.2250738585072011e-308", N::from_float(2.2250738585072011e-308)},
        {"1e-400", N::from_float(0.0)},
        {"-1e-400", N::from_float(-0.0)},
        {"0.00000000000000000000000000000000000000000000000000000001e-300", N::from_float(0.0)},
    };
    for (const auto& c : cases) {
        const auto tree = json::parse_json(c.text);
        ASSERT_TRUE(tree) << c.text;
        // Equality compares the class and the bits, so -0.0 differs from 0.0.
        EXPECT_EQ(tree->as_number(), c.number) << c.text;
    }
}

// std::from_chars gives the reference double for each literal. For example 9007199254740993.0 is
// 2^53 + 1, which no double holds, so both readers must round it to the same neighbour that
// from_chars picks.
TEST(JsonNumbers, DecimalsRoundAsFromCharsRoundsThem) {
    // Around the limits of the short way (digits up to 2^53, decimal exponents within 22) and
    // past them, where the long way takes over: the bits must be the same either way.
    // clang-format off
    const char* const literals[] = {
        "60.25", "-60.25", "0.1", "0.3", "1.5e-5", "123456.789e3", "0.000123", "1.05",
        "9007199254740992.0", "9007199254740993.0", "9007199254740993e-3", "1e22", "1e23",
        "1e-22", "1e-23", "4.35e-21", "1234567890123456789e3", "12345678901234567890e-2",
        "0.1000000000000000000000001", "-0.0e5", "0e-30", "8.98846567431158e307",
        "2.718281828459045", "1e0", "1E+22", "5e-22", "100000000000000000000000.0",
        "9007199254740992e-3", "123456789012.345", "1234567890123.456", "0.000000000000001",
        "-0.5", "0.0", "999999999999999.0", "99999999999999.9", "0.30000000000000004",
    };
    // clang-format on
    for (const char* literal : literals) {
        const std::string_view text(literal);
        double expected = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
        ASSERT_EQ(ec, std::errc{}) << text;
        const auto number = json::parse_number(text);
        ASSERT_TRUE(number) << text;
        EXPECT_EQ(*number, json::Number::from_float(expected)) << text;
        // Ended inside the input, short decimals are read in place: the same bits.
        const auto tree = json::parse_json("[" + std::string(text) + "]");
        ASSERT_TRUE(tree) << text;
        EXPECT_EQ(tree->as_array()[0].as_number(), json::Number::from_float(expected)) << text;
    }
}

// Grammar-only skipping accepts these because their spelling is valid; only converting them
// overflows a double. 1.7976931348623159e308 lies above the largest double by more than half a
// step. A 1 followed by 399 zeros is 1e399, and the last text has an exponent too long for any
// integer.
TEST(JsonNumbers, BeyondTheDoubleRangeIsRefusedWhenReadButPassesTheSkipper) {
    const std::string four_hundred_digits = "1" + std::string(399, '0');
    for (const std::string& text :
         {std::string("1e400"), std::string("-1e400"), std::string("1.7976931348623159e308"),
          four_hundred_digits, "-" + four_hundred_digits,
          std::string("[1e99999999999999999999]")}) {
        const auto tree = json::parse_json(text);
        ASSERT_FALSE(tree) << text;
        EXPECT_EQ(tree.error().syntax_code(), SyntaxCode::NumberOutOfRange) << text;
        // The default check is Grammar, which does not convert numbers.
        EXPECT_TRUE(skip_text(text)) << text;
        // Skipped as a tree reads it, it fails alike, where the tree fails.
        const auto as_tree = skip_text(text, json::SkipCheck::AsTree);
        ASSERT_FALSE(as_tree) << text;
        EXPECT_EQ(as_tree.error(), tree.error()) << text;
    }
}

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// 127 nested arrays are read. The 128th `[` opens the level that is refused, so the error stands
// at its column, 128. Each {"a": opens one object level, so 127 of them around 1 pass, and one
// more {} inside makes 128.
TEST(JsonNesting, TreeReads127LevelsAndRefuses128) {
    EXPECT_TRUE(json::parse_json(nested_arrays(127)));
    const auto refused = json::parse_json(nested_arrays(128));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().syntax_code(), SyntaxCode::NestingTooDeep);
    EXPECT_EQ(refused.error().position(), (json::TextPosition{1, 128}));
    // Objects count alike.
    std::string objects;
    for (int i = 0; i < 127; ++i) objects += "{\"a\":";
    EXPECT_TRUE(json::parse_json(objects + "1" + std::string(127, '}')));
    EXPECT_FALSE(json::parse_json(objects + "{}" + std::string(127, '}')));
}

TEST(JsonNesting, SkippedAsATreeReadsIt127LevelsAndRefuses128) {
    EXPECT_TRUE(skip_text(nested_arrays(127), json::SkipCheck::AsTree));
    const auto refused = skip_text(nested_arrays(128), json::SkipCheck::AsTree);
    ASSERT_FALSE(refused);
    // The skipper's error must equal the tree builder's, position included.
    EXPECT_EQ(refused.error(), json::parse_json(nested_arrays(128)).error());
    // Empty containers count too, as entering them does.
    std::string objects;
    for (int i = 0; i < 127; ++i) objects += "{\"a\":";
    EXPECT_TRUE(skip_text(objects + "1" + std::string(127, '}'), json::SkipCheck::AsTree));
    // The [] is the 128th level, even though it holds nothing.
    EXPECT_FALSE(skip_text(objects + "[]" + std::string(127, '}'), json::SkipCheck::AsTree));
}

TEST(JsonNesting, SkipperTakesNoBudgetAndDoesNotRecurse) {
    // Under the default Grammar check the skipper applies no depth limit, so a million nested
    // arrays and a hundred thousand object-and-array pairs pass.
    EXPECT_TRUE(skip_text(nested_arrays(200)));
    EXPECT_TRUE(skip_text(nested_arrays(1'000'000)));
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += "{\"k\":[";
    objects += "1";
    for (int i = 0; i < 100'000; ++i) objects += "]}";
    EXPECT_TRUE(skip_text(objects));
    // Dropping the first `[` leaves one `]` too many, which must still be refused at that depth.
    EXPECT_FALSE(skip_text(nested_arrays(1'000'000).substr(1)));
    // Containers whose kinds repeat in no run of 64 levels: the skipper closes each as it was
    // opened, and refuses a wrong closer at any depth.
    std::string mixed;
    std::string closers;
    // Level i is an object when i is divisible by 3 and an array otherwise. closers is built back
    // to front, so closers[0] closes the innermost level 999, which is an object.
    for (int i = 0; i < 1'000; ++i) {
        mixed += i % 3 == 0 ? "{\"k\": " : "[";
        closers.insert(closers.begin(), i % 3 == 0 ? '}' : ']');
    }
    EXPECT_TRUE(skip_text(mixed + "1" + closers));
    // The flipped positions lie at the innermost and outermost closers and on both sides of index
    // 64, so a wrong closer is tried in several runs of 64 levels.
    const std::size_t wrongs[] = {0, 10, 63, 64, 65, 130, 500, 999};
    for (const std::size_t wrong : wrongs) {
        std::string closed = closers;
        // Flipping swaps } and ]. The skipper reports the mismatch as ExpectedCommaOrEnd because
        // the byte it finds is neither a comma nor the open container's closer.
        closed[wrong] = closed[wrong] == '}' ? ']' : '}';
        const auto refused = skip_text(mixed + "1" + closed);
        ASSERT_FALSE(refused) << wrong;
        EXPECT_EQ(refused.error().syntax_code(), SyntaxCode::ExpectedCommaOrEnd) << wrong;
    }
}

TEST(JsonTree, ObjectsKeepTheLastValueAndSortKeysByUnsignedBytes) {
    // Five members give four keys, since "b" appears twice and keeps 4. Keys compare as unsigned
    // bytes, so "B" (0x42) precedes "a" (0x61), and the escaped key, whose first byte is 0xC3,
    // sorts last.
    const auto tree = json::parse_json(R"({"b": 1, "\u00e9": 2, "a": 3, "b": 4, "B": 5})");
    ASSERT_TRUE(tree);
    const json::JsonObject& members = tree->as_object();
    ASSERT_EQ(members.size(), 4u);
    EXPECT_EQ(members[0].key, "B");
    EXPECT_EQ(members[1].key, "a");
    EXPECT_EQ(members[2].key, "b");
    EXPECT_EQ(members[3].key, "\xC3\xA9");  // above every ASCII byte
    EXPECT_EQ(tree->find("b")->as_number().as_unsigned(), 4u);
    // find returns nullptr for a key the object lacks.
    EXPECT_EQ(tree->find("c"), nullptr);
}

TEST(JsonTree, LargeObjectsKeepTheLastValueAndSortKeys) {
    // Past sixteen members objects are sorted otherwise: keys "k19" down to "k00", each given
    // twice (its later value wins), then "k05" a third time.
    std::string text = "{";
    for (int round = 0; round < 2; ++round) {
        // Round 0 gives k19 down to k00 the values 19 to 0, and round 1 gives them 119 to 100.
        // From 41 members and 20 distinct keys, each keeps 100 + k, except k05, whose third value
        // 7 wins.
        for (int k = 19; k >= 0; --k) text += fmt::format("\"k{:02}\": {}, ", k, round * 100 + k);
    }
    text += "\"k05\": 7}";
    const auto tree = json::parse_json(text);
    ASSERT_TRUE(tree);
    const json::JsonObject& members = tree->as_object();
    ASSERT_EQ(members.size(), 20u);
    for (std::size_t k = 0; k < 20; ++k) {
        EXPECT_EQ(members[k].key, fmt::format("k{:02}", k));
        EXPECT_EQ(members[k].value.as_number().as_unsigned(), k == 5 ? 7u : 100 + k) << k;
    }
}

TEST(JsonTree, CopiesAndMovesOwnTheirContent) {
    // A copy and a moved-to value must outlive the tree they came from and still equal a
    // separately parsed tree. The long text checks that longer strings are carried over too.
    const std::string part =
        R"(["x", {"b": "a text longer than sixteen bytes", "a": [1.5, null]}])";
    const auto expected = json::parse_json(part);
    ASSERT_TRUE(expected);
    json::JsonValue copy;
    json::JsonValue moved;
    {
        auto tree = json::parse_json(R"({"k": )" + part + R"(, "z": true})");
        ASSERT_TRUE(tree);
        copy = *tree->find("k");  // a part of a tree, copied out of it
        json::JsonValue whole = *tree;
        moved = std::move(whole);
        // The moved-from value is left null.
        EXPECT_TRUE(whole.is_null());
    }
    // The trees they came from are gone.
    EXPECT_EQ(copy, *expected);
    EXPECT_EQ(*moved.find("k"), *expected);
    // Built from parts in any order, a key given twice keeping its later value.
    const std::vector<json::JsonMember> members = {
        {"z", json::JsonValue(false)}, {"k", copy}, {"z", json::JsonValue(true)}};
    EXPECT_EQ(json::JsonValue::object(members), moved);
    // An array built from a copy of the elements, and a string built from a copied text, must
    // equal their sources.
    EXPECT_EQ(json::JsonValue(json::JsonArray(copy.as_array())), copy);
    EXPECT_EQ(json::JsonValue(copy.as_array()[0].as_string()).as_string(), "x");
}

TEST(JsonTree, NumbersKeepTheirClass) {
    // Equality compares the class too. 14 is an integer while 14.0 and 1.4e1 are floats, so the
    // first two differ though their values match.
    const auto tree = json::parse_json(R"([14, 14.0, 1.4e1])");
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->as_array()[0].as_number().is_integer());
    EXPECT_FALSE(tree->as_array()[1].as_number().is_integer());
    EXPECT_FALSE(tree->as_array()[2].as_number().is_integer());
    EXPECT_NE(tree->as_array()[0], tree->as_array()[1]);
}

TEST(JsonTree, ATreeOverItsBoundIsRefusedWhereReadingStopped) {
    // Every kind of growth counts: elements, members and their keys, texts.
    std::string numbers = "[0";
    for (int i = 0; i < 1000; ++i) numbers += ",1";
    numbers += "]";
    std::string members = "{";
    for (int i = 0; i < 1000; ++i) members += fmt::format("{}\"k{}\": null", i == 0 ? "" : ",", i);
    members += "}";
    const std::string text = "\"" + std::string(20'000, 'a') + "\"";
    const std::string key = "{\"" + std::string(20'000, 'a') + "\": 1}";
    for (const std::string& value : {numbers, members, text, key}) {
        const auto within = parse_bounded(value, 1 << 20);
        ASSERT_TRUE(within) << value.substr(0, 20) << ": " << within.error().message_text();
        EXPECT_EQ(*within, *json::parse_json(value));
        const auto over = parse_bounded(value, 10'000);
        ASSERT_FALSE(over) << value.substr(0, 20);
        EXPECT_EQ(over.error().kind(), json::ReadErrorKind::TooLarge);
        EXPECT_EQ(over.error().number(), 10'000u);
        EXPECT_TRUE(over.error().position()) << value.substr(0, 20);
    }
    // The message states the bound in the form shown.
    EXPECT_EQ(parse_bounded(numbers, 10'000).error().message_text(),
              "the value is too large to read whole (more than 10000 bytes)");
}

TEST(JsonTree, ReadingOneStreamValueCountsAgainstTheBudget) {
    // The text nests 3 + 125 = 128 arrays. read_value continues from the levels the stream reader
    // already has open instead of starting again at zero.
    const std::string text = "[[[" + nested_arrays(125) + "]]]";
    support::MemorySource source(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    support::BufferedReader input(source);
    json::JsonReader reader(input);
    ASSERT_TRUE(reader.begin_array());
    ASSERT_TRUE(*reader.next_element());
    ASSERT_TRUE(reader.begin_array());
    ASSERT_TRUE(*reader.next_element());
    EXPECT_EQ(reader.budget(), 126);
    // 2 levels are open, so a value of 126 levels makes 128.
    const auto value = json::read_value(reader);
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().syntax_code(), SyntaxCode::NestingTooDeep);
}

}  // namespace
