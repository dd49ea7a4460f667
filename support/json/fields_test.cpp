/*
 * Tests the field readers by reading each JSON text through both the stream path (`read_stream`)
 * and the tree path (`read_tree`) and comparing the results as short texts. `value_text` renders
 * values and `short_error` renders errors, and `both` joins the two paths' texts into one string.
 * The number tests cover each type's range limits, the split between integers and floats, rounding
 * to float and double, and the expectation text each type puts in its errors. The other tests
 * cover Text, Bool, List, Optional, the stream list fast path against a general reader, UUID forms
 * and refusals, inline key capacity, map duplicates and order, pair lengths, and Tree.
 */
#include "support/json/fields.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/float_text.hpp"
#include "support/testing/json_reading.hpp"

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_stream;
using support::testing::read_tree;

namespace {

// Renders a successful read as text so that values of every field type compare as strings. Floats
// go through `float_text`, strings and anything with `view()` (such as InlineString) go in double
// quotes, ids use their formatted text, and the rest use fmt.
template <typename T>
std::string value_text(const T& value) {
    if constexpr (std::is_floating_point_v<T>)
        return support::float_text(static_cast<double>(value));  // exact, widened
    else if constexpr (std::same_as<T, bool>)
        return value ? "true" : "false";
    else if constexpr (std::same_as<T, std::string>)
        return "\"" + value + "\"";
    else if constexpr (std::same_as<T, support::Uuid>)
        return support::uuid_text(value);
    else if constexpr (requires { value.view(); })
        return "\"" + std::string(value.view()) + "\"";
    else
        return fmt::format("{}", value);
}

// The short text of an error: the message without its expectation, which the field type
// fixes and `Expectations` checks.
std::string short_error(const json::ReadError& error) {
    // Invalid-type and invalid-value errors keep only their kind and subject and drop the ",
    // expected …" tail. Any other kind, such as syntax, length or capacity errors, keeps its full
    // text from `error_text`.
    if (error.kind() == json::ReadErrorKind::InvalidType) return "invalid type: " + error.subject();
    if (error.kind() == json::ReadErrorKind::InvalidValue)
        return "invalid value: " + error.subject();
    return error_text(error);
}

// A row's expected text can therefore be either a value or an error, and one string type covers
// both.
template <typename T>
std::string result_text(const std::expected<T, json::ReadError>& result) {
    return result ? value_text(*result) : short_error(result.error());
}

// Both paths' results: one text when they agree, "stream | tree" when they differ.
template <json::FieldReader F>
std::string both(std::string_view text) {
    // Each path reads the text afresh. No row in `OneRowPerFieldType` uses the "stream | tree"
    // form, so every row there also asserts that the paths agree.
    const std::string stream = result_text(read_stream<F>(text));
    const std::string tree = result_text(read_tree<F>(text));
    return stream == tree ? stream : stream + " | " + tree;
}

// `read` points at one `both<F>` instantiation, so rows of different field types fit in one array.
struct NumberCase {
    std::string (*read)(std::string_view);
    std::string_view text;
    std::string_view expected;
};

TEST(NumberFields, OneRowPerFieldType) {
    using namespace json;
    // `-0`, `1.0` and `1e3` are floats to the number reader, so integer types refuse them as an
    // invalid type, not an invalid value. `18446744073709551616` is one past the u64 maximum and
    // is kept as a double, so U64 reports a float. `-1` is Signed class, and for an unsigned T
    // that branch of `integer_from_number` falls through to invalid value. For F32,
    // `1.7976931348623157e308` becomes inf, but `1.7976931348623159e308` does not fit a double, so
    // the number itself fails before any rounding.
    const NumberCase cases[] = {
        // unsigned
        {both<U8>, "0", "0"},
        {both<U8>, "-0", "invalid type: floating point `-0.0`"},
        {both<U8>, "1.0", "invalid type: floating point `1.0`"},
        {both<U8>, "1e3", "invalid type: floating point `1000.0`"},
        {both<U8>, "255", "255"},
        {both<U8>, "256", "invalid value: integer `256`"},
        {both<U8>, "-1", "invalid value: integer `-1`"},
        {both<U16>, "65535", "65535"},
        {both<U16>, "65536", "invalid value: integer `65536`"},
        {both<U32>, "4294967295", "4294967295"},
        {both<U32>, "4294967296", "invalid value: integer `4294967296`"},
        {both<U32>, "44100.0", "invalid type: floating point `44100.0`"},
        {both<U32>, "4.41e4", "invalid type: floating point `44100.0`"},
        {both<U32>, "\"5\"", "invalid type: string \"5\""},
        {both<U64>, "18446744073709551615", "18446744073709551615"},
        {both<U64>, "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`"},
        {both<U64>, "-1", "invalid value: integer `-1`"},
        // signed
        {both<I32>, "-0", "invalid type: floating point `-0.0`"},
        {both<I32>, "-2147483648", "-2147483648"},
        {both<I32>, "-2147483649", "invalid value: integer `-2147483649`"},
        {both<I32>, "2147483647", "2147483647"},
        {both<I32>, "2147483648", "invalid value: integer `2147483648`"},
        {both<I32>, "1.5", "invalid type: floating point `1.5`"},
        {both<I64>, "-9223372036854775808", "-9223372036854775808"},
        {both<I64>, "-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`"},
        {both<I64>, "9223372036854775807", "9223372036854775807"},
        {both<I64>, "9223372036854775808", "invalid value: integer `9223372036854775808`"},
        {both<I64>, "true", "invalid type: boolean `true`"},
        // nonzero
        {both<NonZeroU32>, "0", "invalid value: integer `0`"},
        {both<NonZeroU32>, "1", "1"},
        {both<NonZeroU32>, "4294967295", "4294967295"},
        {both<NonZeroU32>, "4294967296", "invalid value: integer `4294967296`"},
        {both<NonZeroU32>, "-1", "invalid value: integer `-1`"},
        {both<NonZeroU32>, "1.0", "invalid type: floating point `1.0`"},
        {both<NonZeroU64>, "0", "invalid value: integer `0`"},
        {both<NonZeroU64>, "18446744073709551615", "18446744073709551615"},
        {both<NonZeroU64>, "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`"},
        // single precision
        {both<F32>, "0", "0.0"},
        {both<F32>, "-0", "-0.0"},
        {both<F32>, "1.0", "1.0"},
        {both<F32>, "1e3", "1000.0"},
        {both<F32>, "5", "5.0"},
        {both<F32>, "16777217", "16777216.0"},
        {both<F32>, "9007199791611905", "9007200328482816.0"},  // through a double: ...740992
        {both<F32>, "-9007199791611905", "-9007200328482816.0"},
        {both<F32>, "1.000000059604644775390625000001", "1.0"},
        {both<F32>, "0.1", "0.10000000149011612"},
        {both<F32>, "3.4028235e38", "3.4028234663852886e38"},
        {both<F32>, "3.4028236e38", "inf"},
        {both<F32>, "-3.4028236e38", "-inf"},
        {both<F32>, "1e39", "inf"},
        {both<F32>, "1.7976931348623157e308", "inf"},
        {both<F32>, "1.7976931348623159e308", "syntax: number out of range"},
        {both<F32>, "1e400", "syntax: number out of range"},
        {both<F32>, "1e-400", "0.0"},
        {both<F32>, "-1e-400", "-0.0"},
        {both<F32>, "1e-45", "1.401298464324817e-45"},  // the smallest subnormal float
        {both<F32>, "null", "invalid type: null"},
        {both<F32>, "[]", "invalid type: sequence"},
        {both<F32>, "{}", "invalid type: map"},
        {both<F32>, "\"1\"", "invalid type: string \"1\""},
        // double precision
        {both<F64>, "-0", "-0.0"},
        {both<F64>, "9007199254740993", "9007199254740992.0"},
        {both<F64>, "18446744073709551616", "1.8446744073709552e19"},
        {both<F64>, "1.7976931348623157e308", "1.7976931348623157e308"},
        {both<F64>, "1.7976931348623159e308", "syntax: number out of range"},
        {both<F64>, "1e400", "syntax: number out of range"},
        {both<F64>, "-1e-400", "-0.0"},
        {both<F64>, "4.9e-324", "5e-324"},
        {both<F64>, "false", "invalid type: boolean `false`"},
    };
    // The row's text is streamed on failure to name the row.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

// Whatever made the read fail, whether a float, bool, null, array, object, out-of-range integer or
// zero, the message must end with the field type's own expectation.
TEST(NumberFields, Expectations) {
    using namespace json;
    const std::pair<std::string, std::string_view> cases[] = {
        {error_text(read_tree<U8>("1.5").error()), "an unsigned 8-bit integer"},
        {error_text(read_tree<U16>("-1").error()), "an unsigned 16-bit integer"},
        {error_text(read_tree<U32>("true").error()), "an unsigned 32-bit integer"},
        {error_text(read_tree<U64>("null").error()), "an unsigned 64-bit integer"},
        {error_text(read_tree<I32>("[]").error()), "a signed 32-bit integer"},
        {error_text(read_tree<I64>("{}").error()), "a signed 64-bit integer"},
        {error_text(read_tree<NonZeroU32>("0").error()), "a nonzero unsigned 32-bit integer"},
        {error_text(read_tree<NonZeroU64>("0").error()), "a nonzero unsigned 64-bit integer"},
        {error_text(read_tree<F32>("\"x\"").error()), "a single-precision number"},
    };
    for (const auto& [text, expectation] : cases) {
        EXPECT_TRUE(text.ends_with(fmt::format(", expected {}", expectation))) << text;
    }
    // 4294967296 is an integer out of range, so the error is an invalid value. 5.0 is Float class,
    // so the error is an invalid type even though the value is whole.
    EXPECT_EQ(error_text(read_tree<U32>("4294967296").error()),
              "invalid value: integer `4294967296`, expected an unsigned 32-bit integer");
    EXPECT_EQ(error_text(read_tree<U32>("5.0").error()),
              "invalid type: floating point `5.0`, expected an unsigned 32-bit integer");
}

TEST(NumberFields, StreamErrorsCarryWhereReadingStopped) {
    const auto error = read_stream<json::U8>("\n  300").error();
    EXPECT_EQ(error.position(), (json::TextPosition{2, 6}));
    EXPECT_FALSE(read_tree<json::U8>("\n  300").error().position());
}

TEST(OtherFields, TextBoolListOptional) {
    using namespace json;
    EXPECT_EQ(both<Text>(R"("a\u0062c")"), "\"abc\"");
    EXPECT_EQ(error_text(read_tree<Text>("5").error()),
              "invalid type: integer `5`, expected a string");
    EXPECT_EQ(both<Bool>("true"), "true");
    // Bool takes only JSON true or false: a quoted "true" and the number 1 are both refused by
    // `expect_kind`.
    EXPECT_EQ(error_text(read_stream<Bool>("\"true\"").error()),
              "invalid type: string \"true\", expected a boolean");
    EXPECT_EQ(error_text(read_stream<Bool>("1").error()),
              "invalid type: integer `1`, expected a boolean");

    // An empty stream list returns before any reserve, and the result is an empty vector.
    EXPECT_EQ(read_stream<List<U8>>("[]"), std::vector<std::uint8_t>{});
    EXPECT_EQ(read_tree<List<U8>>("[1, 2, 1]"), (std::vector<std::uint8_t>{1, 2, 1}));
    EXPECT_EQ(read_stream<List<U8>>("[1, 2, 1]"), (std::vector<std::uint8_t>{1, 2, 1}));
    EXPECT_EQ(error_text(read_stream<List<U8>>("{}").error()),
              "invalid type: map, expected a sequence");
    // The second element's error comes from U8's own read, and List returns it unchanged.
    EXPECT_EQ(short_error(read_tree<List<U8>>("[1, \"x\"]").error()), "invalid type: string \"x\"");

    // Optional consumes `null` with `read_null` and gives an empty optional. Any other value goes
    // to U8, whose errors pass through.
    EXPECT_EQ(read_stream<Optional<U8>>("null").value(), std::optional<std::uint8_t>());
    EXPECT_EQ(read_tree<Optional<U8>>("7").value(), std::optional<std::uint8_t>(7));
    EXPECT_EQ(short_error(read_tree<Optional<U8>>("\"7\"").error()), "invalid type: string \"7\"");
}

// U32 read through a reader of another type, so that its lists take the general reads.
struct GeneralU32 {
    using Value = std::uint32_t;
    // Forwarding to `U32::read` keeps values and errors identical. Because the type is not
    // `Integer<uint32_t>`, `detail::plain_unsigned_reader` is false and List takes the per-element
    // reads.
    template <json::ValueInput In>
    static std::expected<std::uint32_t, json::ReadError> read(In in) {
        return json::U32::read(in);
    }
};

// Stream lists of unsigned integers take plain elements in a loop of their own: each list reads
// as it does through the general reads, values and errors (with their positions) alike, also
// where an element stands across the end of the buffer.
TEST(OtherFields, IntegerListsReadAsTheGeneralReadsDo) {
    // clang-format off
    const char* const listed[] = {
        "[]", "[ ]", "[0]", "[1,22 ,333,  4444]", "[ 7, 0, 4294967295]", "[4294967296]",
        "[1, 01]", "[00]", "[1, -1]", "[1, -0]", "[1, 2.5]", "[1, 2e3]", "[1, 2x]", "[1 2]",
        "[1,]", "[1, \"2\"]", "[1, null]", "[1,\n 2]", "[18446744073709551615]",
        "[99999999999999999999]", "[1, 2"};
    // clang-format on
    std::vector<std::string> texts(std::begin(listed), std::end(listed));
    // The last element, 4294967296, is one past U32's maximum, so each padded text reads three
    // values and then fails. The error and its position must match on both paths.
    const std::string elements = "7, 4294967295, 12, 4294967296]";
    // Twenty gap widths one byte apart slide the same elements over successive offsets in the
    // text.
    for (std::size_t gap = 65'520; gap < 65'540; ++gap)
        texts.push_back("[" + std::string(gap, ' ') + elements);
    for (const std::string& text : texts) {
        // Comparing the whole expected results compares errors too, not just values.
        const auto fast = read_stream<json::List<json::U32>>(text);
        const auto general = read_stream<json::List<GeneralU32>>(text);
        // A short text prints whole. A text of 80 bytes or more prints only its last 40 bytes,
        // past the padding.
        EXPECT_EQ(fast, general) << text.substr(text.size() < 80 ? 0 : text.size() - 40);
    }
    // Checks the fast path's values directly, not only that they equal the general path's.
    EXPECT_EQ(read_stream<json::List<json::U32>>("[1,22 ,333,  4444]"),
              (std::vector<std::uint32_t>{1, 22, 333, 4444}));
}

constexpr std::string_view id_text = "01234567-89ab-cdef-0123-456789abcdef";
const support::Uuid id_value = support::Uuid::from_u64s(0x0123456789abcdef, 0x0123456789abcdef);

TEST(IdField, FourFormsInEitherCase) {
    // Each of the four forms appears in lower and upper case: bare digits, hyphenated, braced, and
    // with the `urn:uuid:` prefix. The last text escapes its first digit, and it parses because
    // the UUID parser sees the decoded string.
    for (std::string_view text : {
             "\"0123456789abcdef0123456789abcdef\"",
             "\"0123456789ABCDEF0123456789ABCDEF\"",
             "\"01234567-89ab-cdef-0123-456789abcdef\"",
             "\"01234567-89AB-CDEF-0123-456789ABCDEF\"",
             "\"{01234567-89ab-cdef-0123-456789abcdef}\"",
             "\"{01234567-89AB-CDEF-0123-456789ABCDEF}\"",
             "\"urn:uuid:01234567-89ab-cdef-0123-456789abcdef\"",
             "\"urn:uuid:01234567-89AB-CDEF-0123-456789ABCDEF\"",
             "\"\\u0030123456789abcdef0123456789abcdef\"",
         }) {
        EXPECT_EQ(read_stream<json::Id>(text), id_value) << text;
        EXPECT_EQ(read_tree<json::Id>(text), id_value) << text;
    }
    // `id_value`, built from two 64-bit halves, formats back to exactly `id_text`, in lower case
    // with hyphens.
    EXPECT_EQ(support::uuid_text(id_value), id_text);
}

TEST(IdField, Refusals) {
    // Messages come from `parse_uuid`, wrapped by `ReadError::uuid`. A position is a byte offset
    // in the decoded text, counting any brace or prefix: the `X` after a brace is at 36, not 35. A
    // multi-byte character is shown whole at its first byte's offset. The last two rows are not
    // strings, so `expect_kind` refuses them before any parsing.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\"0123456-789ab-cdef-0123-456789abcdef\"",
         "UUID parsing failed: invalid group length in group 1: expected 8, found 7"},
        {"\"01234567-89ab-cdef-01234-56789abcdef\"",
         "UUID parsing failed: invalid group length in group 4: expected 4, found 5"},
        {"\"0123-567-89ab-cdef-0123-456789abcdef\"",
         "UUID parsing failed: invalid group count: expected 5, found 6"},
        {"\"01234567-89ab-cdef-0123-4567-9abcdef\"",
         "UUID parsing failed: invalid group count: expected 5, found 6"},
        {"\"0123456789abcdef0123456789abcde\"", "UUID parsing failed: invalid length: found 31"},
        {"\"0123456789abcdef0123456789abcdef0\"", "UUID parsing failed: invalid length: found 33"},
        {"\"01234567-89ab-cdef-0123-456789abcdef0\"",
         "UUID parsing failed: invalid length: found 37"},
        {"\"\"", "UUID parsing failed: invalid length: found 0"},
        {"\"0123456789abcdeg0123456789abcdef\"",
         "UUID parsing failed: invalid character: found `g` at 15"},
        {"\"01234567-89ab-cdef-0123-456789abcdeX\"",
         "UUID parsing failed: invalid character: found `X` at 35"},
        // bytes just outside each range of digits, in each eight the common form is read by
        {"\"012/4567-89ab-cdef-0123-456789abcdef\"",
         "UUID parsing failed: invalid character: found `/` at 3"},
        {"\"01234567-89:b-cdef-0123-456789abcdef\"",
         "UUID parsing failed: invalid character: found `:` at 11"},
        {"\"01234567-89ab-cd`f-0123-456789abcdef\"",
         "UUID parsing failed: invalid character: found ``` at 16"},
        {"\"01234567-89ab-cdef-0@23-456789abcdef\"",
         "UUID parsing failed: invalid character: found `@` at 20"},
        {"\"01234567-89ab-cdef-0123-4G6789abcdef\"",
         "UUID parsing failed: invalid character: found `G` at 25"},
        {"\"01234567-89ab-cdef-0123-456789abcgef\"",
         "UUID parsing failed: invalid character: found `g` at 33"},
        {"\"0123\xC3\xA9"
         "67-89ab-cdef-0123-456789abcdef\"",
         "UUID parsing failed: invalid character: found `\xC3\xA9` at 4"},
        {"\"01234567-89ab-cdef-0123-4567\xC3\xA9"
         "abcdef\"",
         "UUID parsing failed: invalid character: found `\xC3\xA9` at 28"},
        {"\"01234567-89ab-cdef-0123-4567\x7F"
         "9abcdef\"",
         "UUID parsing failed: invalid character: found `\x7F` at 28"},
        {"\"{01234567-89ab-cdef-0123-456789abcdeX}\"",
         "UUID parsing failed: invalid character: found `X` at 36"},
        {"\"(01234567-89ab-cdef-0123-456789abcdef)\"",
         "UUID parsing failed: invalid character: found `(` at 0"},
        {"\"{01234567-89ab-cdef-0123-456789abcdef)\"",
         "UUID parsing failed: invalid character: found `)` at 37"},
        {"\"URN:UUID:01234567-89ab-cdef-0123-456789abcdef\"",
         "UUID parsing failed: invalid character: found `U` at 0"},
        {"\"urn:uuid:01234567-89ab-cdef-0123-456789abcdeg\"",
         "UUID parsing failed: invalid character: found `g` at 44"},
        {"\"0123456789abcdef0123456789abcd\xC3\xA9\"",
         "UUID parsing failed: invalid character: found `\xC3\xA9` at 30"},
        {"5", "invalid type: integer `5`, expected a formatted UUID string"},
        {"null", "invalid type: null, expected a formatted UUID string"},
    };
    for (const auto& [text, expected] : cases) {
        // Both paths call `from_key` on the decoded string, so every row expects one text for
        // both.
        EXPECT_EQ(support::testing::outcome(read_stream<json::Id>(text)), expected) << text;
        EXPECT_EQ(support::testing::outcome(read_tree<json::Id>(text)), expected) << text;
    }
}

// A count of zero or less gives an empty string.
std::string repeat(std::string_view piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(InlineKeyField, CountsUtf8BytesAfterEscapes) {
    const std::string e = "\xC3\xA9";  // é, two bytes
    const struct {
        std::string text;
        std::string_view expected31;
        std::string_view expected47;
    } cases[] = {
        {"\"" + repeat(e, 15) + "a\"", "ok", "ok"},                                // 31 bytes
        {"\"" + repeat(e, 16) + "\"", "Exceeds buffer capacity(31 bytes)", "ok"},  // 32
        {"\"" + repeat("\\u00e9", 16) + "\"", "Exceeds buffer capacity(31 bytes)", "ok"},
        {"\"" + repeat("\\u00e9", 15) + "\\u0061\"", "ok", "ok"},
        {"\"" + repeat(e, 23) + "a\"", "Exceeds buffer capacity(31 bytes)", "ok"},  // 47
        {"\"" + repeat(e, 24) + "\"", "Exceeds buffer capacity(31 bytes)",
         "Exceeds buffer capacity(47 bytes)"},  // 48
        {"\"\"", "ok", "ok"},
        {"7", "invalid type: integer `7`, expected a string",
         "invalid type: integer `7`, expected a string"},
    };
    // Each case is read on both paths at both capacities, so 31 and 47 are each tested at and one
    // past their limit.
    for (const auto& c : cases) {
        EXPECT_EQ(support::testing::outcome(read_stream<json::InlineKey<31>>(c.text)), c.expected31)
            << c.text;
        EXPECT_EQ(support::testing::outcome(read_tree<json::InlineKey<31>>(c.text)), c.expected31)
            << c.text;
        EXPECT_EQ(support::testing::outcome(read_stream<json::InlineKey<47>>(c.text)), c.expected47)
            << c.text;
        EXPECT_EQ(support::testing::outcome(read_tree<json::InlineKey<47>>(c.text)), c.expected47)
            << c.text;
    }
    // The escape decodes to the same two bytes as the literal character, and the leading and inner
    // spaces and the case are kept.
    EXPECT_EQ(read_stream<json::InlineKey<31>>("\" Ab \\u00e9\"")->view(), " Ab \xC3\xA9");
}

TEST(MapField, LaterValueWinsAndKeysAreOrdered) {
    using IdMap = json::Map<json::Id, json::U8>;
    // `lower` and `upper` spell the same id, so the map holds one entry for them, whose value
    // depends on the path's key order.
    const std::string lower = "01234567-89ab-cdef-0123-456789abcdef";
    const std::string upper = "01234567-89AB-CDEF-0123-456789ABCDEF";
    const std::string other = "00000000-0000-0000-0000-000000000001";
    const std::string text = "{\"" + lower + "\": 1, \"" + other + "\": 3, \"" + upper + "\": 2}";
    // The stream keeps the one given later in the file; the tree the one whose key text
    // sorts later (the upper-case text sorts first).
    const auto stream = read_stream<IdMap>(text);
    ASSERT_TRUE(stream);
    // `insert_or_assign` replaces earlier values, so on the stream the later `upper` value 2 wins.
    EXPECT_EQ(*stream, (std::map<support::Uuid, std::uint8_t>{{id_value, 2},
                                                              {*support::parse_uuid(other), 3}}));
    const auto tree = read_tree<IdMap>(text);
    ASSERT_TRUE(tree);
    // Upper-case hex letters have smaller byte values than lower-case ones, so `lower` comes last
    // on the tree and its 1 wins.
    EXPECT_EQ(tree->at(id_value), 1);
    // `std::map` orders entries by id, not by key text or file order, so `other` is the first
    // entry.
    EXPECT_EQ(tree->begin()->first, *support::parse_uuid(other));

    using TextMap = json::Map<json::Text, json::U8>;
    // The repeated key "b" keeps its later value 3, and the map puts "a" first.
    EXPECT_EQ(read_stream<TextMap>(R"({"b": 1, "a": 2, "b": 3})"),
              (std::map<std::string, std::uint8_t>{{"a", 2}, {"b", 3}}));
    EXPECT_EQ(read_stream<TextMap>("{}"), (std::map<std::string, std::uint8_t>{}));
    EXPECT_EQ(error_text(read_stream<TextMap>("[]").error()),
              "invalid type: sequence, expected a map");
    EXPECT_EQ(error_text(read_tree<TextMap>("[]").error()),
              "invalid type: sequence, expected a map");
    // The value "not read" would fail U8, but `Map::read` checks the key first, so the UUID error
    // is reported.
    EXPECT_EQ(error_text(read_stream<IdMap>(R"({"zz": "not read"})").error()),
              "UUID parsing failed: invalid length: found 2");
    // 32 one-byte characters are one past the key's capacity of 31.
    EXPECT_EQ(error_text(read_stream<json::Map<json::InlineKey<31>, json::U8>>(
                             "{\"" + std::string(32, 'k') + "\": 1}")
                             .error()),
              "Exceeds buffer capacity(31 bytes)");
}

TEST(PairListField, PairsInOrderWithTheirLength) {
    using Pairs = json::PairList<json::Text, json::U8>;
    using Result = std::vector<std::pair<std::string, std::uint8_t>>;
    // Unlike Map, a pair list keeps duplicate keys, in the order they appear in the file.
    EXPECT_EQ(read_stream<Pairs>(R"([["a", 1], ["a", 2], ["b", 0]])"),
              (Result{{"a", 1}, {"a", 2}, {"b", 0}}));
    // The tree path reads the same pairs in the same order.
    EXPECT_EQ(read_tree<Pairs>(R"([["a", 1], ["a", 2]])"), (Result{{"a", 1}, {"a", 2}}));
    const struct {
        std::string_view text;
        std::string_view stream;
        std::string_view tree;
    } cases[] = {
        {R"([[]])", "invalid length 0, expected a tuple of size 2",
         "invalid length 0, expected a tuple of size 2"},
        {R"([["a"]])", "invalid length 1, expected a tuple of size 2",
         "invalid length 1, expected a tuple of size 2"},
        {R"([["a", 1, 2]])", "syntax: trailing element",
         "invalid length 3, expected fewer elements in array"},
        {R"([5])", "invalid type: integer `5`, expected a tuple of size 2",
         "invalid type: integer `5`, expected a tuple of size 2"},
        {R"({})", "invalid type: map, expected a sequence",
         "invalid type: map, expected a sequence"},
    };
    // An empty or one-element pair fails in `Pair::element` with the number of elements found. A
    // third element fails differently on each path, as `end_fixed_array` chooses. `[5]` fails at
    // the inner pair, and `{}` at the outer List.
    for (const auto& c : cases) {
        EXPECT_EQ(support::testing::outcome(read_stream<Pairs>(c.text)), c.stream) << c.text;
        EXPECT_EQ(support::testing::outcome(read_tree<Pairs>(c.text)), c.tree) << c.text;
    }
}

TEST(TreeField, KeepsAnyValue) {
    // On the stream path the whole object is kept as a JsonValue read under the nesting budget.
    const auto stream = read_stream<json::Tree>(R"({"b": [1, 2.0], "a": null})");
    ASSERT_TRUE(stream);
    // The two texts list their members in different orders and still compare equal.
    EXPECT_EQ(*stream, *json::parse_json(R"({"a": null, "b": [1, 2.0]})"));
}

}  // namespace
