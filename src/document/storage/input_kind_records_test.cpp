/*
 * Checks how input kinds and modulator contents are read from JSON text. Each case feeds its text
 * through read_text with a reader, and outcome turns the result into one line to compare with the
 * expected string: either a description from show or the error's text. The tables pin down which
 * forms are accepted (object with keys in any order, or positional array), the order in which
 * checks fail, and how numbers are bounded or rounded. The show overloads print floats through
 * support::float_text, so expected strings such as 0.0, 16777216.0 and 3.4028235e38 depend on that
 * formatting.
 */
#include "src/document/storage/input_kind_records.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/testing/record_texts.hpp"
#include "support/float_text.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_text;
using testing::ReadCase;

// Prints a kind in the form the expected strings use. Any alternative that is neither Bool nor
// IntegerFields is taken as DecimalFields by std::get.
std::string show(const InputKindV8& kind) {
    if (const auto* b = std::get_if<InputKindV8::Bool>(&kind.value))
        return fmt::format("bool {}", b->default_value);
    if (const auto* i = std::get_if<IntegerFields>(&kind.value))
        return fmt::format("integer {} {} [{}, {}]", i->bipolar, i->default_value, i->min, i->max);
    const auto& d = std::get<DecimalFields>(kind.value);
    return fmt::format("decimal {} {} [{}, {}]", d.bipolar, support::float_text(d.default_value),
                       support::float_text(d.min), support::float_text(d.max));
}

// Random is tested first, and any other content is taken as LfoModulatorV1 by std::get.
std::string show(const ModulatorContentV8& content) {
    if (const auto* r = std::get_if<RandomModulatorV5>(&content.value))
        return fmt::format("random bipolar={} seed={}", r->bipolar, r->seed);
    const auto& lfo = std::get<LfoModulatorV1>(content.value);
    return fmt::format("lfo frequency={} bipolar={}", support::float_text(lfo.frequency),
                       lfo.bipolar);
}

// Serves both readers because each result type has a show overload. A failure becomes its error
// text, so one table can mix successful reads and messages.
template <typename T>
std::string outcome(const std::expected<T, json::ReadError>& result) {
    return result ? show(*result) : error_text(result.error());
}

// Integer bounds are inclusive: ±16777216 passes, and one beyond on either side fails with the
// offending value named in the message.
TEST(InputKindV8, IntegerRanges) {
    // In the fifth case the keys are written as max, min, bipolar, default_value, yet the error
    // names min's 30000000 rather than max's -20000000. So the range checks follow field order,
    // not the order of keys in the text.
    const ReadCase cases[] = {
        {R"({"integer": {"bipolar": false, "default_value": 0, "min": -16777216, "max": 16777216}})",
         "integer false 0 [-16777216, 16777216]"},
        {R"({"integer": {"bipolar": false, "default_value": 0, "min": -16777217, "max": 0}})",
         "expected a whole number within \u00b116777216, got -16777217"},
        {R"({"integer": {"bipolar": false, "default_value": 0, "min": 0, "max": 16777217}})",
         "expected a whole number within \u00b116777216, got 16777217"},
        // default_value is tested first, then min, then max
        {R"({"integer": {"bipolar": true, "default_value": 20000000, "min": 30000000, "max": 0}})",
         "expected a whole number within \u00b116777216, got 20000000"},
        {R"({"integer": {"max": -20000000, "min": 30000000, "bipolar": true, "default_value": 0}})",
         "expected a whole number within \u00b116777216, got 30000000"},
        // no order of the range is required
        {R"({"integer": {"bipolar": true, "default_value": 50, "min": 10, "max": 0}})",
         "integer true 50 [10, 0]"},
        {R"({"integer": [true, 5, 0, 10]})", "integer true 5 [0, 10]"},
        {R"({"integer": [5, 0, 10]})", "invalid type: integer `5`, expected a boolean"},
        {R"({"integer": [true, 0, 10]})",
         "invalid length 3, expected struct Fields with 4 elements"},
        // number errors come while reading, before the range check
        {R"({"integer": {"bipolar": false, "default_value": 5.0, "min": 0, "max": 10}})",
         "invalid type: floating point `5.0`, expected a signed 32-bit integer"},
        {R"({"integer": {"bipolar": false, "default_value": 5e0, "min": 0, "max": 10}})",
         "invalid type: floating point `5.0`, expected a signed 32-bit integer"},
        {R"({"integer": {"bipolar": false, "default_value": 0, "min": -0, "max": 10}})",
         "invalid type: floating point `-0.0`, expected a signed 32-bit integer"},
        {R"({"integer": {"bipolar": false, "default_value": 3000000000, "min": 0, "max": 10}})",
         "invalid value: integer `3000000000`, expected a signed 32-bit integer"},
        // the missing-field check comes before the range check
        {R"({"integer": {"default_value": 99999999, "min": 0, "max": 10}})",
         "missing field `bipolar`"},
        {R"({"integer": {"bipolar": true, "max": 10}})", "missing field `default_value`"},
        {R"("integer")", "invalid type: unit variant, expected newtype variant"},
        {R"({"integer": 5})", "invalid type: integer `5`, expected struct Fields"},
    };
    // Streaming c.text into the failure message names the row that broke.
    for (const ReadCase& c : cases)
        EXPECT_EQ(outcome(read_text(c.text, read_input_kind_v8)), c.expected) << c.text;
    // The sign is U+00B1, two bytes in UTF-8.
    const auto error = read_text(cases[1].text, read_input_kind_v8).error();
    EXPECT_EQ(error.kind(), json::ReadErrorKind::Message);
    EXPECT_NE(error.subject().find("\xC2\xB1"), std::string::npos);
}

// Decimals narrow to f32. Each of default_value, min and max must be finite, and only then is max
// minus min checked. Example: min -3e38 and max 3e38 are each finite, but their span of 6e38
// exceeds the largest f32, 3.4028235e38, so the span error follows. Swapping the two gives -6e38,
// which fails the same way.
TEST(InputKindV8, DecimalRanges) {
    // Narrowing rounds rather than rejects. 16777217 has no exact f32 and is read as 16777216.0,
    // 1e-400 underflows to 0.0, and -0 keeps its sign. An inverted range such as min 10 and max 0
    // is kept as written.
    const ReadCase cases[] = {
        {R"({"decimal": {"bipolar": false, "default_value": 0, "min": -3e38, "max": 3e38}})",
         "the span between `min` and `max` overflows f32"},
        {R"({"decimal": {"bipolar": false, "default_value": 0, "min": 3e38, "max": -3e38}})",
         "the span between `min` and `max` overflows f32"},
        {R"({"decimal": {"bipolar": false, "default_value": 0, "min": 0, "max": 1e39}})",
         "expected a finite number within f32 range"},
        {R"({"decimal": {"bipolar": false, "default_value": -1e39, "min": 0, "max": 1}})",
         "expected a finite number within f32 range"},
        // finiteness of all three before the span
        {R"({"decimal": {"bipolar": false, "default_value": 1e39, "min": -3e38, "max": 3e38}})",
         "expected a finite number within f32 range"},
        {R"({"decimal": {"bipolar": false, "default_value": 0, "min": 0, "max": 3.4e38}})",
         "decimal false 0.0 [0.0, 3.4e38]"},
        // the largest f32 is read; the next decimal rounds to infinity
        {R"({"decimal": {"bipolar": false, "default_value": 0, "min": 0, "max": 3.4028235e38}})",
         "decimal false 0.0 [0.0, 3.4028235e38]"},
        {R"({"decimal": {"bipolar": false, "default_value": 0, "min": 0, "max": 3.4028236e38}})",
         "expected a finite number within f32 range"},
        {R"({"decimal": {"bipolar": false, "default_value": 0, "min": -1e38, "max": 3.4028235e38}})",
         "the span between `min` and `max` overflows f32"},
        {R"({"decimal": {"bipolar": true, "default_value": 7.5, "min": 10, "max": 0}})",
         "decimal true 7.5 [10.0, 0.0]"},
        {R"({"decimal": {"bipolar": false, "default_value": 16777217, "min": -0, "max": 1e-400}})",
         "decimal false 16777216.0 [-0.0, 0.0]"},
        {R"({"decimal": [true, 1, 0, 2]})", "decimal true 1.0 [0.0, 2.0]"},
        {R"({"decimal": [true, 1, 0]})",
         "invalid length 3, expected struct Fields with 4 elements"},
        {R"({"decimal": {"bipolar": false, "default_value": 1e400, "min": 0, "max": 1}})",
         "syntax: number out of range"},
        {R"({"decimal": {"min": 0, "max": 1e39}})", "missing field `bipolar`"},
    };
    // 1e400 fails in the JSON reader itself as a syntax error, before any f32 check. 1e39 is a
    // valid double and fails only the finiteness check.
    for (const ReadCase& c : cases)
        EXPECT_EQ(outcome(read_text(c.text, read_input_kind_v8)), c.expected) << c.text;
    // read_decimal_fields, called on its own without the decimal variant around it, gives the same
    // fields and applies the same span check.
    EXPECT_EQ(read_text(R"({"bipolar": true, "default_value": 1, "min": 0, "max": 2})",
                        read_decimal_fields),
              (DecimalFields{true, 1.0f, 0.0f, 2.0f}));
    EXPECT_EQ(error_text(read_text(R"({"bipolar": true, "default_value": 1, "min": -3e38,
                                      "max": 3e38})",
                                   read_decimal_fields)
                             .error()),
              "the span between `min` and `max` overflows f32");
}

// bool is a struct variant with one field, so it takes an object or a one-element array. integer
// and decimal are newtype variants, which is why their bare-string forms name a different expected
// variant kind. An object holding two variant keys fails once the first variant has been read.
TEST(InputKindV8, BoolsAndIds) {
    const ReadCase cases[] = {
        {R"({"bool": {"default_value": true}})", "bool true"},
        {R"({"bool": [true]})", "bool true"},
        {R"({"bool": [false, true]})", "syntax: trailing element"},
        {R"({"bool": []})",
         "invalid length 0, expected struct variant InputKindV8::Bool with 1 element"},
        {R"({"bool": {"default_value": 1}})", "invalid type: integer `1`, expected a boolean"},
        {R"({"bool": {}})", "missing field `default_value`"},
        {R"("bool")", "invalid type: unit variant, expected struct variant"},
        {R"("decimal")", "invalid type: unit variant, expected newtype variant"},
        {R"({"float": {}})",
         "unknown variant `float`, expected one of `bool`, `integer`, `decimal`"},
        {R"({"bool": [true], "integer": [true, 0, 0, 0]})",
         "syntax: expected `}` after the variant"},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(outcome(read_text(c.text, read_input_kind_v8)), c.expected) << c.text;
}

// Seeds are unsigned 64-bit, so 18446744073709551615 passes while -1 and 1.5 fail. The lfo
// frequency has no finiteness check: 1e39 narrows to inf, and negative or zero frequencies are
// kept. The unknown-variant message lists only random and lfo.
TEST(ModulatorContentV8, RandomAndLfo) {
    const ReadCase cases[] = {
        {R"({"random": {"seed": 42, "bipolar": true}})", "random bipolar=true seed=42"},
        {R"({"random": [true, 42]})", "random bipolar=true seed=42"},
        {R"({"random": [42, true]})", "invalid type: integer `42`, expected a boolean"},
        {R"({"random": [true, 18446744073709551615]})",
         "random bipolar=true seed=18446744073709551615"},
        {R"({"random": [true, -1]})",
         "invalid value: integer `-1`, expected an unsigned 64-bit integer"},
        {R"({"random": [true, 1.5]})",
         "invalid type: floating point `1.5`, expected an unsigned 64-bit integer"},
        {R"({"random": {"bipolar": true}})", "missing field `seed`"},
        {R"({"random": [true]})",
         "invalid length 1, expected struct RandomModulatorV5 with 2 elements"},
        {R"({"lfo": [0.25, false]})", "lfo frequency=0.25 bipolar=false"},
        {R"({"lfo": {"frequency": -1, "bipolar": true}})", "lfo frequency=-1.0 bipolar=true"},
        {R"({"lfo": {"frequency": 0, "bipolar": true}})", "lfo frequency=0.0 bipolar=true"},
        {R"({"lfo": {"frequency": 1e39, "bipolar": true}})", "lfo frequency=inf bipolar=true"},
        {R"({"lfo": [false, 0.25]})",
         "invalid type: boolean `false`, expected a single-precision number"},
        {R"({"lfo": [0.25]})", "invalid length 1, expected struct LfoModulatorV1 with 2 elements"},
        {R"({"lfo": {"bipolar": true}})", "missing field `frequency`"},
        {R"("lfo")", "invalid type: unit variant, expected newtype variant"},
        {R"({"number_input": {}})", "unknown variant `number_input`, expected `random` or `lfo`"},
        {R"({"bool_input": {}})", "unknown variant `bool_input`, expected `random` or `lfo`"},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(outcome(read_text(c.text, read_modulator_content_v8)), c.expected) << c.text;
    // The inner readers accept the object form with keys in any order, and the positional array
    // form, just as the variant readers do.
    EXPECT_EQ(read_text(R"({"seed": 7, "bipolar": false})", read_random_modulator_v5),
              (RandomModulatorV5{false, 7}));
    EXPECT_EQ(read_text(R"([2, true])", read_lfo_modulator_v1), (LfoModulatorV1{2.0f, true}));
}

}  // namespace
}  // namespace kalvo::document
