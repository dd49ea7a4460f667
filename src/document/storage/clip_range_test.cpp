/*
 * Tests both range forms on two reading paths through check_paths, using rows of input text, the
 * expected rendering or message, and, where filled, a differing message. It also tests the two
 * stream readers and the key classifier. Successful results render as the four boundaries
 * separated by spaces, so an error message and a value can share one column.
 */
#include "src/document/storage/clip_range.hpp"

#include <gtest/gtest.h>

#include "src/document/storage/stream_field.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using Case = support::testing::PathCase;

std::string frames_text(const ClipRange& r) {
    return fmt::format("{} {} {} {}", r.head_start, r.body_start, r.tail_start, r.tail_end);
}

std::string ticks_text(const ClipRangeBeats& r) {
    return fmt::format("{} {} {} {}", r.head_start.ticks, r.body_start.ticks, r.tail_start.ticks,
                       r.tail_end.ticks);
}

// The message is written out in full here, so any change to clip_range_order_message makes these
// cases fail.
constexpr std::string_view out_of_order =
    "clip range boundaries are out of order: expected head_start <= body_start <= tail_start <= "
    "tail_end";

TEST(ClipRange, FramesOnBothPaths) {
    const std::string order(out_of_order);
    // Keys in any order and an unknown key (gain) still read. 18446744073709551615 is the largest
    // frame count and reads, while one more is read as a floating-point number and rejected.
    const Case cases[] = {
        {"[0, 0, 0, 0]", "0 0 0 0", ""},
        {R"({"head_start": 0, "body_start": 0, "tail_start": 0, "tail_end": 0})", "0 0 0 0", ""},
        {R"({"tail_end": 4, "tail_start": 3, "body_start": 2, "head_start": 1, "gain": 3})",
         "1 2 3 4", ""},
        {"[0, 100, 50, 200]", order, ""},
        {"[0, 10, 20, 19]", order, ""},
        {R"({"head_start": 0, "body_start": 10, "tail_start": 20, "tail_end": 19})", order, ""},
        {"[0, 0, 0, 18446744073709551615]", "0 0 0 18446744073709551615", ""},
        {"[18446744073709551615, 0, 0, 0]", order, ""},
        {"[-500, 0, 1000, 1000]",
         "invalid value: integer `-500`, expected an unsigned 64-bit integer", ""},
        {"[0, 1.0, 2, 3]",
         "invalid type: floating point `1.0`, expected an unsigned 64-bit integer", ""},
        {"[0, 0, 0, 18446744073709551616]",
         "invalid type: floating point `1.8446744073709552e19`, expected an unsigned 64-bit "
         "integer",
         ""},
        {"[0, 10, 20]", "invalid length 3, expected struct Fields with 4 elements", ""},
        {"[]", "invalid length 0, expected struct Fields with 4 elements", ""},
        {"[0, 0, 0, 0, 0]", "syntax: trailing element",
         "invalid length 5, expected fewer elements in array"},
        // a missing field is found before the order check
        {R"({"head_start": 30, "body_start": 10, "tail_start": 20})", "missing field `tail_end`",
         ""},
        {R"({"head_start": 0, "head_start": 0})", "duplicate field `head_start`",
         "missing field `body_start`"},
        {"null", "invalid type: null, expected struct Fields", ""},
        {R"("0")", "invalid type: string \"0\", expected struct Fields", ""},
    };
    support::testing::check_paths<ClipRangeFields>(cases, frames_text);
}

TEST(ClipRange, TicksOnBothPaths) {
    const std::string order(out_of_order);
    // The same shapes with signed ticks: negatives read and are ordered as signed numbers, and
    // 18446744073709551615 is out of range.
    const Case cases[] = {
        {"[-500, 0, 1000, 1000]", "-500 0 1000 1000", ""},
        {R"({"head_start": -1, "body_start": -1, "tail_start": -1, "tail_end": -1})", "-1 -1 -1 -1",
         ""},
        // compared signed: -1 comes before 0
        {"[-1, 0, 0, 0]", "-1 0 0 0", ""},
        {"[0, -1, 0, 0]", order, ""},
        {"[0, 0, 0, 18446744073709551615]",
         "invalid value: integer `18446744073709551615`, expected a signed 64-bit integer", ""},
        {"[-9223372036854775808, 0, 0, 9223372036854775807]",
         "-9223372036854775808 0 0 9223372036854775807", ""},
        {"[0, 1.0, 2, 3]", "invalid type: floating point `1.0`, expected a signed 64-bit integer",
         ""},
        {"[0, 10, 20]", "invalid length 3, expected struct Fields with 4 elements", ""},
        {R"({"head_start": 30, "body_start": 10, "tail_start": 20})", "missing field `tail_end`",
         ""},
        {"true", "invalid type: boolean `true`, expected struct Fields", ""},
    };
    support::testing::check_paths<ClipRangeBeatsFields>(cases, ticks_text);
}

TEST(ClipRange, StreamReaders) {
    using support::testing::read_stream;
    EXPECT_EQ(frames_text(*read_stream<StreamField<ClipRange, &read_clip_range>>("[1, 2, 3, 4]")),
              "1 2 3 4");
    EXPECT_EQ(ticks_text(*read_stream<StreamField<ClipRangeBeats, &read_clip_range_beats>>(
                  "[-2, -1, 0, 1]")),
              "-2 -1 0 1");
}

TEST(ClipRange, FieldIds) {
    // The keys mix an unknown key, head_start with one letter escaped, and HEAD_START. HEAD_START
    // is Other because keys compare byte for byte once their escapes are resolved.
    const std::string text = R"({"tail_end": 1, "gain": [], "head_st\u0061rt": 2, "body_start": 0,
                                 "tail_start": 0, "HEAD_START": 0})";
    support::testing::TextReader text_reader(text);
    json::JsonReader& reader = text_reader.reader();
    ASSERT_TRUE(reader.begin_object());
    std::vector<ClipRangeField> fields;
    // Each key is classified and its value skipped, until an empty result reports the closing
    // brace.
    for (;;) {
        auto field = clip_range_field_id(reader);
        ASSERT_TRUE(field);
        if (!*field) break;
        fields.push_back(**field);
        ASSERT_TRUE(reader.skip_value());
    }
    EXPECT_EQ(fields, (std::vector{ClipRangeField::TailEnd, ClipRangeField::Other,
                                   ClipRangeField::HeadStart, ClipRangeField::BodyStart,
                                   ClipRangeField::TailStart, ClipRangeField::Other}));
    // After the loop has consumed the closing brace, the reader must be able to finish.
    EXPECT_TRUE(reader.finish());
}

}  // namespace
}  // namespace kalvo::document
