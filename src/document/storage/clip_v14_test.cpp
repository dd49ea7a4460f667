/*
 * Checks read_clip_v14 on one clip file's bytes: each text is fed through a MemorySource and the
 * outcome reduced to "ok" or the error text. v14_object builds the object form with a chosen name
 * member and color, and v14_rest supplies the ten positional values after the name. The cases
 * cover duplicate keys, the color range, array length and trailing text, and that both forms read
 * to equal records. A last check covers the file name built from a clip id.
 */
#include "src/document/storage/clip_v14.hpp"

#include <string>

#include <gtest/gtest.h>

#include "src/document/storage/stored_document.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

// The positional values after "name", in field order.
constexpr std::string_view v14_rest =
    R"("", 255, true, {"loop": {"child": null, "mode": "forever"}}, {"bpm": {"decimal": 1}}, {},
       [], [], [[], []], [[], []])";

// name_member is spliced in before "description" and must bring its own trailing comma when not
// empty. The doubled braces are fmt's escape for literal braces.
std::string v14_object(std::string_view name_member, std::string_view color = "255") {
    return fmt::format(
        R"({{{} "description": "", "color": {}, "public": true,
             "core": {{"loop": {{"child": null, "mode": "forever"}}}},
             "core_input_values": {{"bpm": {{"decimal": 1}}}}, "instances": {{}}, "inputs": [],
             "modulators": [], "mixer": [[], []], "connections": [[], []]}})",
        name_member, color);
}

// Gives "ok" or the error text, so each case compares as one string.
std::string read_text(std::string_view text) {
    support::MemorySource source(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const auto clip = read_clip_v14(source);
    if (!clip) return support::testing::error_text(clip.error());
    return "ok";
}

TEST(ReadClipV14, ReadsEitherFormAndRefusesWhatIsNotOneRecord) {
    // A second "name" fails even when the first was null. 256, -1 and 1.5 all fail the 0-to-255
    // color. Cutting the last value leaves ten of the eleven. White space may surround the record,
    // but any other trailing text fails.
    const std::pair<std::string, std::string> cases[] = {
        {v14_object(""), "ok"},
        {v14_object(R"("name": null,)"), "ok"},
        {v14_object(R"("name": "A", "extra": {"x": [1, 2]},)"), "ok"},
        {v14_object(R"("name": null, "name": "A",)"), "duplicate field `name`"},
        {v14_object("", "256"), "invalid value: integer `256`, expected an unsigned 8-bit integer"},
        {v14_object("", "-1"), "invalid value: integer `-1`, expected an unsigned 8-bit integer"},
        {v14_object("", "1.5"),
         "invalid type: floating point `1.5`, expected an unsigned 8-bit integer"},
        {R"({"name": null, "color": 0})", "missing field `description`"},
        {fmt::format("[null, {}]", v14_rest), "ok"},
        {fmt::format("[null, {}]", v14_rest.substr(0, v14_rest.rfind(", [["))),
         "invalid length 10, expected struct ClipV14 with 11 elements"},
        {fmt::format("[null, {}, 1]", v14_rest), "syntax: trailing element"},
        {"\"clip\"", "invalid type: string \"clip\", expected struct ClipV14"},
        {v14_object("") + " x", "syntax: trailing characters"},
        {"  \n" + v14_object("") + " \n\t", "ok"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(read_text(text), expected) << text;
}

TEST(ReadClipV14, TheArrayFormReadsAsTheObjectForm) {
    const auto read = [](std::string_view text) {
        support::MemorySource source(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return read_clip_v14(source);
    };
    const auto from_object = read(v14_object(R"("name": "Loop",)"));
    const auto from_array = read(fmt::format(R"(["Loop", {}])", v14_rest));
    ASSERT_TRUE(from_object && from_array);
    EXPECT_EQ(*from_object, *from_array);
    EXPECT_EQ(from_array->color, 255);
    EXPECT_EQ(from_array->name, "Loop");
}

// The id's two 64-bit halves print as 32 lower-case hex digits, hyphenated 8-4-4-4-12, under
// "clips/".
TEST(ClipFileName, IsTheLowerCaseHyphenatedId) {
    EXPECT_EQ(clip_file_name(ClipId::from_u64s(0xABCDEF0123456789, 0x0FEDCBA987654321)),
              "clips/abcdef01-2345-6789-0fed-cba987654321.json");
}

}  // namespace
}  // namespace kalvo::document
