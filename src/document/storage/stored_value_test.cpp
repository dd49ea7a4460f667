/*
 * Tests for the stored value readers. Each JSON text is read along both the stream path and the
 * tree path, and the result is compared as a debug text or an error text. Where the two paths fail
 * differently, a case carries a separate tree text.
 */
#include "src/document/storage/stored_value.hpp"

#include <gtest/gtest.h>

#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::read_stream;
using support::testing::read_tree;

using Case = support::testing::PathCase;

// Each successfully read value is turned into its `debug_fmt` text, so expectations read like
// "Integer(3)".
template <typename F>
void check_cases(std::span<const Case> cases) {
    support::testing::check_paths<F>(cases, [](const auto& v) { return support::debug_text(v); });
}

TEST(StoredValueV8, Forms) {
    // The integer kind takes exactly the signed 32-bit range and refuses any floating point token,
    // even 3.0. The decimal kind widens integers (3 to 3.0) and overflows past the float range to
    // inf (1e39). A two-key or empty object fails as syntax on the stream but as a map shape on
    // the tree.
    const Case cases[] = {
        {R"({"bool": true})", "Bool(true)", ""},
        {R"({"integer": -2147483648})", "Integer(-2147483648)", ""},
        {R"({"integer": 2147483647})", "Integer(2147483647)", ""},
        {R"({"integer": 2147483648})",
         "invalid value: integer `2147483648`, expected a signed 32-bit integer", ""},
        {R"({"integer": 3.0})",
         "invalid type: floating point `3.0`, expected a signed 32-bit integer", ""},
        {R"({"integer": 1.5})",
         "invalid type: floating point `1.5`, expected a signed 32-bit integer", ""},
        {R"({"decimal": 3})", "Decimal(3.0)", ""},
        {R"({"decimal": 120})", "Decimal(120.0)", ""},
        {R"({"decimal": 0.1})", "Decimal(0.1)", ""},
        {R"({"decimal": 1e39})", "Decimal(inf)", ""},
        {R"({"decimal": "x"})", "invalid type: string \"x\", expected a single-precision number",
         ""},
        {R"({"bool": 1})", "invalid type: integer `1`, expected a boolean", ""},
        {R"({"number": 1})",
         "unknown variant `number`, expected one of `bool`, `integer`, `decimal`", ""},
        {R"("bool")", "invalid type: unit variant, expected newtype variant", ""},
        {R"("on")", "unknown variant `on`, expected one of `bool`, `integer`, `decimal`", ""},
        {R"({"bool": true, "integer": 1})", "syntax: expected `}` after the variant",
         "invalid value: map, expected map with a single key"},
        {R"({})", "syntax: expected a variant key",
         "invalid value: map, expected map with a single key"},
        {R"(5)", "syntax: expected a string or an object for an enumeration",
         "invalid type: integer `5`, expected string or map"},
    };
    check_cases<StoredValueV8Variants>(cases);
    // 0.1 is kept as the nearest float, so it compares equal to 0.1f rather than to the double
    // 0.1.
    EXPECT_EQ(std::get<float>(read_tree<StoredValueV8Variants>(R"({"decimal": 0.1})")->value),
              0.1f);
}

TEST(StoredValueV1, Forms) {
    // 16777217 is 2^24 + 1, which a float cannot hold, so it reads as the nearest float 16777216.
    // The format 8 id "integer" is unknown here.
    const Case cases[] = {
        {R"({"bool": false})", "Bool(false)", ""},
        {R"({"number": 0.5})", "Number(0.5)", ""},
        {R"({"number": 16777217})", "Number(16777216.0)", ""},
        {R"({"integer": 1})", "unknown variant `integer`, expected `bool` or `number`", ""},
        {R"("number")", "invalid type: unit variant, expected newtype variant", ""},
        {R"({"number": true})", "invalid type: boolean `true`, expected a single-precision number",
         ""},
    };
    check_cases<StoredValueV1Variants>(cases);
}

TEST(StoredValues, NamedReaders) {
    const auto tree = json::parse_json(R"({"integer": 3})");
    EXPECT_EQ(stored_value_v8_from_value(*tree), (StoredValueV8{std::int32_t{3}}));
    EXPECT_EQ(value_v8_from_value(*tree), (StoredValueV8{std::int32_t{3}}));
    // The format 1 reader has no "integer" kind, so the same node fails.
    EXPECT_FALSE(value_v1_from_value(*tree));

    const std::string text = R"( {"number": 2} )";
    // The span only views the bytes of `text`, which must outlive the source and the reader.
    support::MemorySource source(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    support::BufferedReader input(source);
    json::JsonReader reader(input);
    // Leading spaces do not stop the read, and the number 2 becomes the float 2.0.
    EXPECT_EQ(read_stored_value_v1(reader), (StoredValueV1{2.0f}));
}

TEST(ContextValues, TempoOnly) {
    const Case cases[] = {
        {R"({"tempo": {"decimal": 96}})", "[(Tempo, Decimal(96.0))]", ""},
        {R"({})", "[]", ""},
        {R"({"tempo": {"bool": true}, "tempo": {"decimal": 96}})", "[(Tempo, Decimal(96.0))]", ""},
        {R"({"Tempo": {"decimal": 96}})", "unknown variant `Tempo`, expected `tempo`", ""},
        // the key is checked before its value; "Tempo" sorts before "tempo"
        {R"({"tempo": {"decimal": 96}, "Tempo": 5})", "unknown variant `Tempo`, expected `tempo`",
         ""},
        {R"({"tempo": "decimal"})", "invalid type: unit variant, expected newtype variant", ""},
        {R"([])", "invalid type: sequence, expected a map", ""},
    };
    for (const Case& c : cases) {
        // Renders a result as its error text, or as "[(key, value), ...]" in the map's key order.
        const auto show = [](const auto& result) {
            if (!result) return support::testing::error_text(result.error());
            std::string text = "[";
            for (const auto& [key, value] : *result) {
                // A length over one means an entry already follows the opening bracket, so a
                // separator is needed.
                if (text.size() > 1) text += ", ";
                text += "(" + support::debug_text(key) + ", " + support::debug_text(value) + ")";
            }
            return text + "]";
        };
        EXPECT_EQ(show(read_stream<ContextValuesV11Field>(c.text)), c.stream) << c.text;
        // An empty tree expectation means the tree path must give the same text as the stream.
        EXPECT_EQ(show(context_values_from_value(*json::parse_json(c.text))),
                  c.tree.empty() ? c.stream : c.tree)
            << c.text;
    }
}

}  // namespace
}  // namespace kalvo::document
