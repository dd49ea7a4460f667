/*
 * Tests the input path readers of formats 11, 5 and 2, which read from the text stream, and of
 * format 1, which reads from a parsed value tree. Each table row gives one path text and the
 * outcome each form should report, and check_rows feeds it through the four readers in that order.
 * Further tests pin the byte capacities of id keys, the DeviceParamPathV5 record on its own, the
 * mapping of variant names to indices, and building a format-1 path from a name and its content.
 */
#include "src/document/storage/input_path_records.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/testing/record_texts.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::read_stream;
using support::testing::read_text;
using support::testing::read_tree;
using testing::read_outcome;
using testing::with_ids;

// One row: a path text and what each form reads from it ("=" repeats the column to the left).
struct Row {
    std::string text;
    // Outcome expected from the format-11 reader; it can't be "=", since the chain of repeated
    // columns starts from it.
    std::string v11;
    std::string v5;
    std::string v2;
    // Outcome of the format-1 reader, which gets the text as a value tree rather than a stream.
    std::string v1;
};

void check_rows(std::span<const Row> rows) {
    for (const Row& row : rows) {
        // Input and expectations both go through with_ids, so a placeholder such as $A is treated
        // the same way on both sides of the comparison.
        const std::string text = with_ids(row.text);
        std::string expected = with_ids(row.v11);
        // read_outcome reduces either the read record or the error to one text, so a single
        // comparison covers success and failure; the streamed tag names the form in a failure
        // message.
        EXPECT_EQ(read_outcome(read_text(text, read_input_path_v11)), expected) << "V11 " << text;
        // expected only changes on a column that isn't "=", so a row "X", "=", "Y", "=" checks X
        // for V11 and V5 and Y for V2 and V1.
        if (row.v5 != "=") expected = with_ids(row.v5);
        EXPECT_EQ(read_outcome(read_text(text, read_input_path_v5)), expected) << "V5 " << text;
        if (row.v2 != "=") expected = with_ids(row.v2);
        EXPECT_EQ(read_outcome(read_text(text, read_input_path_v2)), expected) << "V2 " << text;
        if (row.v1 != "=") expected = with_ids(row.v1);
        // The format-1 form splits the tree value into id and content, as its list reader does.
        EXPECT_EQ(read_outcome(read_tree<InputPathV1Variants>(text)), expected) << "V1 " << text;
    }
}

// The expected-names list of format 5 and earlier, which have four variants and no
// instance_context; formats 2 and 1 report the same list.
constexpr std::string_view four_ids =
    "one of `core_input`, `instance_input`, `device_param`, `modulator_param`";

TEST(InputPathRecords, EveryForm) {
    // What formats 5, 2 and 1 report for instance_context, which only format 11 knows.
    const std::string unknown_in_four =
        fmt::format("unknown variant `instance_context`, expected {}", four_ids);
    // A bare variant name fails with the kind that variant needs: newtype for core_input and
    // device_param, struct for the other two. Names are case-sensitive. Only format 1 refuses the
    // positional array of instance_input. device_param differs most: formats 11 and 5 take a step
    // id and a param text, 2 a step id and param_index, 1 a step_index and param_index. For
    // modulator_param, 11 and 5 take a param text, 2 and 1 a param_index.
    const Row rows[] = {
        {R"({"core_input": "bpm"})", R"(CoreInput(CoreInputId("bpm")))", "=", "=", "="},
        {R"({"core_input": ""})", R"(CoreInput(CoreInputId("")))", "=", "=", "="},
        {R"({"core_input": "enabled:$A"})", R"(CoreInput(CoreInputId("enabled:$A")))", "=", "=",
         "="},
        {R"({"core_input": "a\"b"})", R"(CoreInput(CoreInputId("a\"b")))", "=", "=", "="},
        {R"({"core_input": 5})", "invalid type: integer `5`, expected a string", "=", "=", "="},
        {R"({"core_input": null})", "invalid type: null, expected a string", "=", "=", "="},
        {R"("core_input")", "invalid type: unit variant, expected newtype variant", "=", "=", "="},
        {R"("device_param")", "invalid type: unit variant, expected newtype variant", "=", "=",
         "="},
        {R"("instance_input")", "invalid type: unit variant, expected struct variant", "=", "=",
         "="},
        {R"("modulator_param")", "invalid type: unit variant, expected struct variant", "=", "=",
         "="},
        {R"("Core_input")",
         "unknown variant `Core_input`, expected one of `core_input`, `instance_input`, "
         "`instance_context`, `device_param`, `modulator_param`",
         fmt::format("unknown variant `Core_input`, expected {}", four_ids), "=", "="},
        {R"({"instance_input": {"instance": "$A", "input": "$B"}})",
         "InstanceInput { instance: InstanceId($A), input: ClipInputId($B) }", "=", "=", "="},
        {R"({"instance_input": {"input": "$B", "x": [1], "instance": "$A"}})",
         "InstanceInput { instance: InstanceId($A), input: ClipInputId($B) }", "=", "=", "="},
        {R"({"instance_input": ["$A", "$B"]})",
         "InstanceInput { instance: InstanceId($A), input: ClipInputId($B) }", "=", "=",
         "invalid type: sequence, expected struct variant"},
        {R"({"instance_input": ["$A"]})",
         "invalid length 1, expected struct variant InputPathV11::InstanceInput with 2 elements",
         "invalid length 1, expected struct variant InputPathV5::InstanceInput with 2 elements",
         "invalid length 1, expected struct variant InputPathV2::InstanceInput with 2 elements",
         "invalid type: sequence, expected struct variant"},
        {R"({"instance_input": {"instance": "$A"}})", "missing field `input`", "=", "=", "="},
        {R"({"instance_context": {"instance": "$A", "context": "tempo"}})",
         "InstanceContext { instance: InstanceId($A), context: Tempo }", unknown_in_four, "=", "="},
        {R"({"instance_context": ["$A", {"tempo": null}]})",
         "InstanceContext { instance: InstanceId($A), context: Tempo }", unknown_in_four, "=", "="},
        {R"({"instance_context": ["$A", "bpm"]})", "unknown variant `bpm`, expected `tempo`",
         unknown_in_four, "=", "="},
        {R"({"device_param": ["$A", "$B", "mix"]})",
         "DeviceParam(DeviceParamPathV5 { channel: ChannelId($A), step: StepId($B), param: "
         "DeviceParamId(\"mix\") })",
         "=", R"(invalid type: string "mix", expected an unsigned 64-bit integer)",
         R"(invalid type: string "$B", expected an unsigned 64-bit integer)"},
        {R"({"device_param": ["$A", 0, 3]})",
         "invalid type: integer `0`, expected a formatted UUID string", "=", "=",
         "DeviceParam(DeviceParamPathV1 { channel: ChannelId($A), step_index: 0, param_index: 3 "
         "})"},
        {R"({"device_param": {"channel": "$A", "step": "$B", "param_index": 3}})",
         "missing field `param`", "=",
         "DeviceParam(DeviceParamPathV2 { channel: ChannelId($A), step: StepId($B), param_index: 3 "
         "})",
         "missing field `step_index`"},
        {R"({"device_param": ["$A", "$B"]})",
         "invalid length 2, expected struct DeviceParamPathV5 with 3 elements", "=",
         "invalid length 2, expected struct DeviceParamPathV2 with 3 elements",
         R"(invalid type: string "$B", expected an unsigned 64-bit integer)"},
        {R"({"device_param": ["$A", 1, 2, 3]})",
         "invalid type: integer `1`, expected a formatted UUID string", "=", "=",
         "invalid length 4, expected fewer elements in array"},
        {R"({"modulator_param": {"modulator": "$A", "param": "rate"}})",
         "ModulatorParam { modulator: ModulatorId($A), param: ModulatorParamId(\"rate\") }", "=",
         "missing field `param_index`", "="},
        {R"({"modulator_param": ["$A", "rate"]})",
         "ModulatorParam { modulator: ModulatorId($A), param: ModulatorParamId(\"rate\") }", "=",
         R"(invalid type: string "rate", expected an unsigned 64-bit integer)",
         "invalid type: sequence, expected struct variant"},
        {R"({"modulator_param": {"modulator": "$A", "param_index": 0}})", "missing field `param`",
         "=", "ModulatorParam { modulator: ModulatorId($A), param_index: 0 }", "="},
        // indices
        {R"({"modulator_param": {"modulator": "$A", "param_index": 18446744073709551615}})",
         "missing field `param`", "=",
         "ModulatorParam { modulator: ModulatorId($A), param_index: 18446744073709551615 }", "="},
        {R"({"modulator_param": {"modulator": "$A", "param_index": -1}})", "missing field `param`",
         "=", "invalid value: integer `-1`, expected an unsigned 64-bit integer", "="},
        {R"({"modulator_param": {"modulator": "$A", "param_index": 2.0}})", "missing field `param`",
         "=", "invalid type: floating point `2.0`, expected an unsigned 64-bit integer", "="},
        {R"({"modulator_param": {"modulator": "$A", "param_index": 1e3}})", "missing field `param`",
         "=", "invalid type: floating point `1000.0`, expected an unsigned 64-bit integer", "="},
        {R"({"modulator_param": {"modulator": "$A", "param_index": 18446744073709551616}})",
         "missing field `param`", "=",
         "invalid type: floating point `1.8446744073709552e19`, expected an unsigned 64-bit "
         "integer",
         "="},
        // two variant keys fail after the first variant has been read
        {R"({"core_input": "a", "device_param": ["$A", "$B", "x"]})",
         "syntax: expected `}` after the variant", "=", "=",
         "invalid value: map, expected map with a single key"},
        {R"({"core_input": 1, "device_param": 2})", "invalid type: integer `1`, expected a string",
         "=", "=", "invalid value: map, expected map with a single key"},
        {R"({})", "syntax: expected a variant key", "=", "=",
         "invalid value: map, expected map with a single key"},
        {R"(null)", "syntax: expected a string or an object for an enumeration", "=", "=",
         "invalid type: null, expected string or map"},
    };
    // In these rows format 2 reads param_index over the full unsigned 64-bit range, up to
    // 18446744073709551615, and refuses -1, 2.0 and 1e3; one past the maximum arrives as the float
    // 1.8446744073709552e19. Each stream form stops at a second variant key, or earlier at a bad
    // first value, while format 1 refuses any map without exactly one key.
    check_rows(rows);
}

// Keys of 47 and 31 bytes are read and one byte more fails; two-byte characters and escapes count
// their UTF-8 bytes.
TEST(InputPathRecords, KeyCapacities) {
    // Concatenates n copies of piece; the rows below use it to build keys right at, and one byte
    // past, a capacity.
    const auto repeat = [](std::string_view piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    const std::string e_acute = "\xC3\xA9";
    // Modulator and device param ids hold 31 bytes: 15 é plus "x", or 31 "a", fit; 16 é or 32 "a"
    // fail. Format 2 reports no capacity in those rows because it never reads a param text. It
    // fails on the string where it wants an index, or skips the unknown "param" key and then
    // misses param_index.
    const Row rows[] = {
        {R"({"core_input": ")" + repeat(e_acute, 23) + R"(x"})",
         R"(CoreInput(CoreInputId(")" + repeat(e_acute, 23) + R"(x")))", "=", "=", "="},
        {R"({"core_input": ")" + repeat(R"(\u00e9)", 23) + R"(x"})",
         R"(CoreInput(CoreInputId(")" + repeat(e_acute, 23) + R"(x")))", "=", "=", "="},
        {R"({"core_input": ")" + repeat(e_acute, 24) + R"("})", "Exceeds buffer capacity(47 bytes)",
         "=", "=", "="},
        {R"({"core_input": ")" + repeat(R"(\u00e9)", 24) + R"("})",
         "Exceeds buffer capacity(47 bytes)", "=", "=", "="},
        {R"({"modulator_param": ["$A", ")" + repeat(e_acute, 15) + R"(x"]})",
         R"(ModulatorParam { modulator: ModulatorId($A), param: ModulatorParamId(")" +
             repeat(e_acute, 15) + R"(x") })",
         "=",
         "invalid type: string \"" + repeat(e_acute, 15) +
             "x\", expected an unsigned 64-bit integer",
         "invalid type: sequence, expected struct variant"},
        {R"({"modulator_param": {"modulator": "$A", "param": ")" + repeat(R"(\u00e9)", 16) +
             R"("}})",
         "Exceeds buffer capacity(31 bytes)", "=", "missing field `param_index`", "="},
        {R"({"device_param": ["$A", "$B", ")" + repeat("a", 31) + R"("]})",
         R"(DeviceParam(DeviceParamPathV5 { channel: ChannelId($A), step: StepId($B), param: DeviceParamId(")" +
             repeat("a", 31) + R"(") }))",
         "=",
         R"(invalid type: string ")" + repeat("a", 31) +
             R"(", expected an unsigned 64-bit integer)",
         R"(invalid type: string "$B", expected an unsigned 64-bit integer)"},
        {R"({"device_param": {"channel": "$A", "step": "$B", "param": ")" + repeat("a", 32) +
             R"("}})",
         "Exceeds buffer capacity(31 bytes)", "=", "missing field `param_index`",
         "missing field `step_index`"},
    };
    check_rows(rows);
}

// The format-5 device param record read on its own: fields may come in any order, param_index does
// not stand in for param, and a bare string is refused with the struct's name.
TEST(InputPathRecords, DeviceParamPathV5) {
    EXPECT_EQ(read_outcome(read_text(with_ids(R"({"param": "mix", "step": "$B", "channel": "$A"})"),
                                     read_device_param_path_v5)),
              with_ids("DeviceParamPathV5 { channel: ChannelId($A), step: StepId($B), param: "
                       "DeviceParamId(\"mix\") }"));
    EXPECT_EQ(
        read_outcome(read_text(with_ids(R"({"channel": "$A", "step": "$B", "param_index": 1})"),
                               read_device_param_path_v5)),
        "missing field `param`");
    EXPECT_EQ(read_outcome(read_text(R"("mix")", read_device_param_path_v5)),
              "invalid type: string \"mix\", expected struct DeviceParamPathV5");
}

// Variant names map to their position in each format's list, so device_param is 2 in format 5 but
// 3 in format 11, where instance_context sits at 2. An unknown or differently cased name yields an
// UnknownVariant error.
TEST(InputPathRecords, VariantIds) {
    const std::string_view v11[] = {"core_input", "instance_input", "instance_context",
                                    "device_param", "modulator_param"};
    for (std::size_t tag = 0; tag < std::size(v11); ++tag)
        EXPECT_EQ(input_path_v11_variant_id(v11[tag]), tag);
    EXPECT_EQ(input_path_v5_variant_id("core_input"), 0u);
    EXPECT_EQ(input_path_v5_variant_id("instance_input"), 1u);
    EXPECT_EQ(input_path_v5_variant_id("device_param"), 2u);
    EXPECT_EQ(input_path_v5_variant_id("modulator_param"), 3u);
    const auto unknown = input_path_v5_variant_id("instance_context");
    // ASSERT ends the test here, so error() below is never read from a result that holds a value.
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind(), json::ReadErrorKind::UnknownVariant);
    EXPECT_EQ(unknown.error().expected(), four_ids);
    EXPECT_EQ(input_path_v11_variant_id("Device_param").error().kind(),
              json::ReadErrorKind::UnknownVariant);
}

// The format-1 path is built from a variant name and a pointer to its content. A null pointer
// stands for a unit variant, which core_input and modulator_param refuse. instance_context stays
// unknown even when content is given.
TEST(InputPathRecords, FormatOneFromIdAndContent) {
    auto content = json::parse_json(with_ids(R"({"modulator": "$A", "param_index": 4})"));
    // ASSERT stops here so the &*content below is never taken from a failed parse.
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(read_outcome(input_path_v1_from_value("modulator_param", &*content)),
              with_ids("ModulatorParam { modulator: ModulatorId($A), param_index: 4 }"));
    EXPECT_EQ(read_outcome(input_path_v1_from_value("modulator_param", nullptr)),
              "invalid type: unit variant, expected struct variant");
    EXPECT_EQ(read_outcome(input_path_v1_from_value("core_input", nullptr)),
              "invalid type: unit variant, expected newtype variant");
    EXPECT_EQ(read_outcome(input_path_v1_from_value("instance_context", &*content)),
              fmt::format("unknown variant `instance_context`, expected {}", four_ids));
}

}  // namespace
}  // namespace kalvo::document
