/*
 * Tests the instance-map readers of every era. Each row is one "instances" object read by the
 * format-1 tree reader and by the format-1, 8 and 11 stream readers, whose results are reduced to
 * short texts built from the low hex digits of ids. Further tests cover the value-map readers on
 * their own (key capacity, repeated keys, integer range and decimal overflow) and the context key
 * read as a value.
 */
#include "src/document/storage/instance.hpp"

#include <gtest/gtest.h>

#include "src/document/storage/stream_field.hpp"
#include "src/document/storage/testing/record_texts.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_stream;
using testing::c1;

// Ids that differ only in their last digits, which the text helpers print in hex, so these appear
// as a1 and b1.
const std::string i1 = "00000000-0000-0000-0000-0000000000a1";
// The same id as i1 with its hex in upper case; both spellings read as one InstanceId, which lets
// the rows test which of two entries a map keeps.
const std::string i1_upper = "00000000-0000-0000-0000-0000000000A1";
const std::string in1 = "00000000-0000-0000-0000-0000000000b1";

// Prints each map entry as key=value followed by a space, so an empty map prints nothing; a
// context key is printed as "tempo" without reading it, since tempo is the only context key.
template <typename Values>
std::string values_text(const Values& values) {
    std::string text;
    for (const auto& [key, value] : values) {
        if constexpr (std::same_as<std::decay_t<decltype(key)>, ContextKeyV11>)
            text += "tempo=";
        else
            text += fmt::format("{:x}=", key.uuid.low_u64());
        text += support::debug_text(value) + " ";
    }
    return text;
}

std::string instance_text(const InstanceV1& i) {
    return fmt::format("{:x} {}", i.clip.uuid.low_u64(), values_text(i.input_values));
}
std::string instance_text(const InstanceV8& i) {
    return fmt::format("{:x} {}", i.clip.uuid.low_u64(), values_text(i.input_values));
}
// The "| " separates input values from context values, so "a1: c1 | ; " reads as instance a1 of
// clip c1 with both maps empty.
std::string instance_text(const InstanceV11& i) {
    return fmt::format("{:x} {}| {}", i.clip.uuid.low_u64(), values_text(i.input_values),
                       values_text(i.context_values));
}

// Either the error text, or "id: instance; " for each entry in the map's id order.
template <typename Instances>
std::string instances_text(const std::expected<Instances, json::ReadError>& result) {
    if (!result) return error_text(result.error());
    std::string text;
    for (const auto& [id, instance] : *result)
        text += fmt::format("{:x}: {}; ", id.uuid.low_u64(), instance_text(instance));
    return text;
}

// A parse failure returns its own text, so the tree column can also report errors that the record
// readers never see.
std::string v1_tree(std::string_view text) {
    const auto tree = json::parse_json(text);
    if (!tree) return error_text(tree.error());
    return instances_text(instance_v1_from_value(*tree));
}
std::string v1_stream(std::string_view text) {
    return instances_text(read_stream<StreamField<InstancesV1, &read_instance_v1>>(text));
}
std::string v8_stream(std::string_view text) {
    return instances_text(read_stream<StreamField<InstancesV8, &read_instance_v8>>(text));
}
std::string v11_stream(std::string_view text) {
    return instances_text(read_stream<StreamField<InstancesV11, &read_instance_v11>>(text));
}

// Wraps one record under one id key; the doubled braces are literal braces in the fmt pattern.
std::string instances(std::string_view id, std::string_view record) {
    return fmt::format(R"({{"{}": {}}})", id, record);
}

TEST(Instances, EveryVersion) {
    struct Row {
        std::string text;
        std::string v1_tree, v1, v8, v11;  // "=" repeats the column before
    };
    const std::string clip = fmt::format(R"("clip": "{}")", c1);
    const std::string ctx = R"("context_values": {"tempo": {"decimal": 96}})";
    // clip2 has all three fields with empty maps, so every form accepts it; formats 1 and 8 skip
    // its context_values key.
    const std::string clip2 =
        R"({"clip": "00000000-0000-0000-0000-0000000000c2", "input_values": {}, "context_values": {}})";
    // Format 11 requires context_values and three positional elements, where 1 and 8 want two. A
    // third element fails on the tree as too long, fails on the stream as a trailing-element
    // syntax error, and is read by format 11. A repeated "clip" is a duplicate field on the
    // stream, while the tree reports the bad UUID of the later "x". Format 1 values are bool or
    // number; later formats use bool, integer or decimal.
    const Row rows[] = {
        {"{}", "", "=", "=", "="},
        {"[]", "invalid type: sequence, expected a map", "=", "=", "="},
        {instances(i1, "{" + clip + R"(, "input_values": {}})"), "a1: c1 ; ", "=", "=",
         "missing field `context_values`"},
        {instances(i1, "{" + clip + R"(, "input_values": {}, )" + ctx + "}"), "a1: c1 ; ", "=", "=",
         "a1: c1 | tempo=Decimal(96.0) ; "},
        {instances(i1, fmt::format(R"(["{}", {{}}])", c1)), "a1: c1 ; ", "=", "=",
         "invalid length 2, expected struct InstanceV11 with 3 elements"},
        {instances(i1, fmt::format(R"(["{}", {{}}, {{}}])", c1)),
         "invalid length 3, expected fewer elements in array", "syntax: trailing element", "=",
         "a1: c1 | ; "},
        {instances(i1, fmt::format(R"(["{}"])", c1)),
         "invalid length 1, expected struct InstanceV1 with 2 elements", "=",
         "invalid length 1, expected struct InstanceV8 with 2 elements",
         "invalid length 1, expected struct InstanceV11 with 3 elements"},
        {instances(i1, R"({"input_values": {}})"), "missing field `clip`", "=", "=", "="},
        {instances(i1, "{" + clip + "}"), "missing field `input_values`", "=", "=", "="},
        {instances(i1, "5"), "invalid type: integer `5`, expected struct InstanceV1", "=",
         "invalid type: integer `5`, expected struct InstanceV8",
         "invalid type: integer `5`, expected struct InstanceV11"},
        {instances(i1, "{" + clip + R"(, "clip": "x", "input_values": {}})"),
         "UUID parsing failed: invalid length: found 1", "duplicate field `clip`", "=", "="},
        // the value kinds of each era
        {instances(i1, "{" + clip +
                           fmt::format(R"(, "input_values": {{"{}": {{"number": 1}}}}, )", in1) +
                           ctx + "}"),
         "a1: c1 b1=Number(1.0) ; ", "=",
         "unknown variant `number`, expected one of `bool`, `integer`, `decimal`", "="},
        {instances(i1, "{" + clip +
                           fmt::format(R"(, "input_values": {{"{}": {{"integer": -3}}}}, )", in1) +
                           ctx + "}"),
         "unknown variant `integer`, expected `bool` or `number`", "=", "a1: c1 b1=Integer(-3) ; ",
         "a1: c1 b1=Integer(-3) | tempo=Decimal(96.0) ; "},
        {instances(i1, "{" + clip + fmt::format(R"(, "input_values": {{"{}": "bool"}}}})", in1)),
         "invalid type: unit variant, expected newtype variant", "=", "=", "="},
        {instances(i1, "{" + clip + R"(, "input_values": {"x": {"bool": true}}})"),
         "UUID parsing failed: invalid length: found 1", "=", "=", "="},
        {instances(i1, "{" + clip + R"(, "input_values": []})"),
         "invalid type: sequence, expected a map", "=", "=", "="},
        // one id in two hex cases: the stream keeps the later in the file, the tree the later
        // in key byte order (the lower-case spelling)
        {fmt::format(R"({{"{}": {{{}, "input_values": {{}}, {}}}, "{}": {}}})", i1, clip, ctx,
                     i1_upper, clip2),
         "a1: c1 ; ", "a1: c2 ; ", "=", "a1: c2 | ; "},
        {fmt::format(R"({{"{}": {}, "{}": {{{}, "input_values": {{}}, {}}}}})", i1_upper, clip2, i1,
                     clip, ctx),
         "a1: c1 ; ", "=", "=", "a1: c1 | tempo=Decimal(96.0) ; "},
        // repeated input ids inside one map: the later value
        {instances(i1, "{" + clip +
                           fmt::format(R"(, "input_values": {{"{}": {{"bool": true}},
                   "{}": {{"bool": false}}}}, {}}})",
                                       in1, in1, ctx)),
         "a1: c1 b1=Bool(false) ; ", "=", "=", "a1: c1 b1=Bool(false) | tempo=Decimal(96.0) ; "},
        // context values: "Tempo" is unknown, a repeated "tempo" keeps the later value
        {instances(
             i1,
             "{" + clip + R"(, "input_values": {}, "context_values": {"Tempo": {"decimal": 96}}})"),
         "a1: c1 ; ", "=", "=", "unknown variant `Tempo`, expected `tempo`"},
        {instances(
             i1,
             "{" + clip +
                 R"(, "input_values": {}, "context_values": {"tempo": {"bool": true}, "tempo": {"decimal": 96}}})"),
         "a1: c1 ; ", "=", "=", "a1: c1 | tempo=Decimal(96.0) ; "},
        {instances(i1,
                   "{" + clip + R"(, "input_values": {}, "context_values": {"tempo": "decimal"}})"),
         "a1: c1 ; ", "=", "=", "invalid type: unit variant, expected newtype variant"},
        {instances(i1, "{" + clip + R"(, "input_values": {}, "context_values": []})"), "a1: c1 ; ",
         "=", "=", "invalid type: sequence, expected a map"},
    };
    for (const Row& row : rows) {
        // previous starts on the tree column and moves only on a column that isn't "=".
        const std::string* previous = &row.v1_tree;
        // Each entry pairs a reader with a pointer to its expected text, so one loop serves all
        // four forms.
        const std::pair<std::string (*)(std::string_view), const std::string*> columns[] = {
            {v1_tree, &row.v1_tree},
            {v1_stream, &row.v1},
            {v8_stream, &row.v8},
            {v11_stream, &row.v11}};
        int column = 0;
        for (const auto& [read, expected] : columns) {
            if (*expected != "=") previous = expected;
            // column numbers the form in the failure message, from 0 for the tree to 3 for format
            // 11.
            EXPECT_EQ(read(row.text), *previous) << "column " << column << ": " << row.text;
            ++column;
        }
    }
}

// The core input map keeps the later of two "bpm" values and prints in key order, so bpm comes
// before count. Keys hold up to 47 bytes and an empty key is allowed. 2147483648, one past the
// largest signed 32-bit value, is refused as an integer.
TEST(StoredValues, MapValueReaders) {
    const auto v8_map = [](std::string_view text) {
        const auto read =
            read_stream<StreamField<CoreInputValuesV8, &read_core_input_values_v8>>(text);
        if (!read) return error_text(read.error());
        std::string out;
        for (const auto& [key, value] : *read)
            out += fmt::format("{}={} ", key.view(), support::debug_text(value));
        return out;
    };
    const std::string key47(47, 'k');
    const std::string key48(48, 'k');
    EXPECT_EQ(
        v8_map(R"({"bpm": {"decimal": 120}, "count": {"integer": 3}, "bpm": {"bool": true}})"),
        "bpm=Bool(true) count=Integer(3) ");
    EXPECT_EQ(v8_map("{\"" + key47 + R"(": {"bool": true}})"), key47 + "=Bool(true) ");
    EXPECT_EQ(v8_map("{\"" + key48 + R"(": {"bool": true}})"), "Exceeds buffer capacity(47 bytes)");
    // the key is refused before its value is looked at
    EXPECT_EQ(v8_map("{\"" + key48 + R"(": tru})"), "Exceeds buffer capacity(47 bytes)");
    EXPECT_EQ(v8_map(R"({"": {"integer": 2147483648}})"),
              "invalid value: integer `2147483648`, expected a signed 32-bit integer");
    EXPECT_EQ(v8_map("[]"), "invalid type: sequence, expected a map");

    const auto v1_map = read_stream<StreamField<CoreInputValuesV1, &read_core_input_values_v1>>(
        R"({"bpm": {"number": 120}})");
    ASSERT_TRUE(v1_map);
    EXPECT_EQ(support::debug_text(v1_map->begin()->second), "Number(120.0)");

    // An out-of-range decimal does not fail: 1e39 comes back as inf.
    const auto inputs = read_stream<StreamField<InputValuesV8, &read_input_values_v8>>(
        fmt::format(R"({{"{}": {{"decimal": 1e39}}}})", in1));
    ASSERT_TRUE(inputs);
    EXPECT_EQ(support::debug_text(inputs->begin()->second), "Decimal(inf)");
    // Format-1 input values know only bool and number, so an integer kind is an unknown variant.
    const auto old_inputs = read_stream<StreamField<InputValuesV1, &read_input_values_v1>>(
        fmt::format(R"({{"{}": {{"integer": 1}}}})", in1));
    EXPECT_EQ(support::testing::outcome(old_inputs),
              "unknown variant `integer`, expected `bool` or `number`");

    const auto context = read_stream<StreamField<ContextValuesV11, &read_context_values_v11>>(
        R"({"tempo": {"decimal": 96}})");
    ASSERT_TRUE(context);
    EXPECT_EQ(context->size(), 1u);
}

// A context key may be the string "tempo" or a one-key object whose value is null. Any other value
// in the object is refused as not a unit variant, and the name is case-sensitive.
TEST(StoredValues, ContextKeyAsAValue) {
    using Key = StreamField<ContextKeyV11, &context_id>;
    EXPECT_EQ(support::testing::outcome(read_stream<Key>(R"("tempo")")), "ok");
    EXPECT_EQ(support::testing::outcome(read_stream<Key>(R"({"tempo": null})")), "ok");
    EXPECT_EQ(support::testing::outcome(read_stream<Key>(R"("Tempo")")),
              "unknown variant `Tempo`, expected `tempo`");
    EXPECT_EQ(support::testing::outcome(read_stream<Key>(R"({"tempo": 1})")),
              "invalid type: integer `1`, expected unit variant");
    // the map-value readers are the stored-value readers
    EXPECT_EQ(&read_value_v8, &read_stored_value_v8);
    EXPECT_EQ(&read_value_v1, &read_stored_value_v1);
}

}  // namespace
}  // namespace kalvo::document
