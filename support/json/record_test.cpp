/*
 * Exercises the record and enumeration readers of record.hpp on both input paths: a stream read
 * from bytes and a tree parsed first. Most tests hand a table of cases to `check_paths`, which
 * reads each text on both paths and compares the outcomes. In each case the second text is the
 * stream's outcome, and also the tree's when the third is empty; a non-empty third is the tree's
 * own outcome. The cases cover the object and positional forms, the order in which errors are
 * found, nesting limits, and every form of an externally tagged enumeration.
 */
#include "support/json/record.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/testing/json_reading.hpp"

namespace json = support::json;
using support::testing::outcome;
using support::testing::read_stream;
using support::testing::read_tree;

namespace {

// The member initialisers matter: `settle` leaves an absent field that is not defaulted at its
// `T{}` value, so `label` stays empty.
struct TestRecord {
    std::uint32_t id = 0;
    std::optional<std::string> label;
    bool enabled = false;
    std::uint8_t count = 0;
};

std::string text_of(const TestRecord& r) {
    return fmt::format("id={} label={} enabled={} count={}", r.id, r.label.value_or("none"),
                       r.enabled, r.count);
}

// Has one required, one optional and two defaulted fields. `enabled` defaults to the given `true`;
// `count` has no given default, so it is value-initialised to 0.
struct TestRecordFields : json::Record<TestRecordFields, TestRecord> {
    static constexpr std::string_view name = "TestRecord";
    static constexpr auto fields = std::tuple{
        json::required<json::U32>("id", &TestRecord::id),
        json::optional<json::Text>("label", &TestRecord::label),
        json::defaulted<json::Bool>("enabled", &TestRecord::enabled, true),
        json::defaulted<json::U8>("count", &TestRecord::count),
    };
    // Runs only after every field is settled, so it sees defaults too. With `enabled` defaulting
    // to true, an absent `enabled` can never trip it.
    static std::expected<void, json::ReadError> check(const TestRecord& r) {
        if (!r.enabled && r.count != 0)
            return std::unexpected(json::ReadError::message("a disabled record counts nothing"));
        return {};
    }
};

using Case = support::testing::PathCase;

TEST(Records, ObjectAndPositionalForms) {
    const Case cases[] = {
        {R"({"id": 1})", "id=1 label=none enabled=true count=0", ""},
        {R"({"label": "x", "id": 2, "enabled": false, "extra": [1, {"a": 1e400}], "count": 0})",
         "id=2 label=x enabled=false count=0",
         "syntax: number out of range"},  // the tree reads every number
        {R"({"id": 1, "label": null, "count": 9})", "id=1 label=none enabled=true count=9", ""},
        {R"({"\u0069d": 3})", "id=3 label=none enabled=true count=0", ""},
        {R"({"ID": 3})", "missing field `id`", ""},
        {R"({})", "missing field `id`", ""},
        {R"({"label": "x"})", "missing field `id`", ""},
        // a value error beats a missing field
        {R"({"label": 5})", "invalid type: integer `5`, expected a string", ""},
        // the stream reports in file order, the tree in key order
        {R"({"label": 5, "id": "x"})", "invalid type: integer `5`, expected a string",
         "invalid type: string \"x\", expected an unsigned 32-bit integer"},
        {R"({"id": 1, "id": 2})", "duplicate field `id`", "id=2 label=none enabled=true count=0"},
        {R"({"id": 1, "label": null, "label": "x"})", "duplicate field `label`",
         "id=1 label=x enabled=true count=0"},
        // the duplicate fails before its value is read
        {R"({"id": 1, "id": tru})", "duplicate field `id`", "syntax: invalid literal"},
        {R"({"id": 1, "x": 1, "x": 2})", "id=1 label=none enabled=true count=0", ""},
        {R"({"id": 1, "enabled": false, "count": 3})", "a disabled record counts nothing", ""},
        {R"([1, "x", false, 0])", "id=1 label=x enabled=false count=0", ""},
        {R"([1, null])", "id=1 label=none enabled=true count=0", ""},
        {R"([1, null, false])", "id=1 label=none enabled=false count=0", ""},
        {R"([1])", "invalid length 1, expected struct TestRecord with 4 elements", ""},
        {R"([])", "invalid length 0, expected struct TestRecord with 4 elements", ""},
        {R"([1, null, true, 2, 9])", "syntax: trailing element",
         "invalid length 5, expected fewer elements in array"},
        {R"([1, null, true, 300, 9])",
         "invalid value: integer `300`, expected an unsigned 8-bit integer", ""},
        {R"([1, null, true, 2, ])", "syntax: trailing element", "syntax: expected a value"},
        {R"([1, null, false, 3])", "a disabled record counts nothing", ""},
        {R"("x")", "invalid type: string \"x\", expected struct TestRecord", ""},
        {R"(5)", "invalid type: integer `5`, expected struct TestRecord", ""},
        {R"(null)", "invalid type: null, expected struct TestRecord", ""},
        {R"(true)", "invalid type: boolean `true`, expected struct TestRecord", ""},
    };
    // `text_of` renders a successful record so that it compares as text against the expected
    // outcome.
    support::testing::check_paths<TestRecordFields>(cases, text_of);
}

TEST(Records, StreamErrorsCarryTheirPosition) {
    // The duplicate sits on the second line, so the error's position points there rather than at
    // the first `id`.
    const auto error = read_stream<TestRecordFields>("{\"id\": 1,\n \"id\": 2}").error();
    EXPECT_EQ(error.position(), (json::TextPosition{2, 7}));
    // `display_text` appends the position to the message in this form.
    EXPECT_EQ(json::display_text(error), "duplicate field `id` at line 2 column 7");
}

// The members are declared `z` then `e`, but the spec lists `é` first. Field order, and so bit
// order in `given`, follows the spec, not the struct.
struct TwoKeys {
    std::uint8_t z = 0;
    std::uint8_t e = 0;
};

struct TwoKeysFields : json::Record<TwoKeysFields, TwoKeys> {
    static constexpr std::string_view name = "TwoKeys";
    static constexpr auto fields = std::tuple{
        json::required<json::U8>("\xC3\xA9", &TwoKeys::e),
        json::required<json::U8>("z", &TwoKeys::z),
    };
};

TEST(Records, TheTreeVisitsKeysInUnsignedByteOrder) {
    // "z" (0x7A) sorts before "é" (0xC3 0xA9) as unsigned bytes, so its error is the one found.
    const std::string_view text = R"({"\u00e9": -1, "z": -2})";
    EXPECT_EQ(outcome(read_tree<TwoKeysFields>(text)),
              "invalid value: integer `-2`, expected an unsigned 8-bit integer");
    // The stream meets `é` first in the file, so its value `-1` is the error reported.
    EXPECT_EQ(outcome(read_stream<TwoKeysFields>(text)),
              "invalid value: integer `-1`, expected an unsigned 8-bit integer");
}

// A record of exactly one optional field, to check the singular wording and that the optional must
// still stand positionally.
struct One {
    std::optional<bool> flag;
};

struct OneFields : json::Record<OneFields, One> {
    static constexpr std::string_view name = "One";
    static constexpr auto fields = std::tuple{json::optional<json::Bool>("flag", &One::flag)};
};

TEST(Records, APositionalOptionalMustStandAndOneFieldIsAnElement) {
    // Both paths agree here: an empty array leaves out a field that is not defaulted.
    for (const auto& read : {outcome<One>(read_stream<OneFields>("[]")),
                             outcome<One>(read_tree<OneFields>("[]"))}) {
        EXPECT_EQ(read, "invalid length 0, expected struct One with 1 element");
    }
    // An explicit null fills the positional slot and leaves the optional empty.
    EXPECT_EQ(read_stream<OneFields>("[null]")->flag, std::nullopt);
    // In the object form the optional may simply be absent.
    EXPECT_EQ(read_tree<OneFields>("{}")->flag, std::nullopt);
    EXPECT_EQ(read_tree<OneFields>("[true]")->flag, true);
}

// Reads `inner` inside `depth` arrays, on either path.
template <typename F>
std::string read_at_depth(std::size_t depth, std::string_view inner, bool stream) {
    // For example, depth 2 and inner `x` give `[[x]]`.
    const std::string text = std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
    if (stream) {
        support::MemorySource source(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        support::BufferedReader input(source);
        json::JsonReader reader(input);
        // Enters each enclosing array and steps to its first element, so the reader starts at
        // nesting `depth` before `F::read` opens its own container.
        for (std::size_t i = 0; i < depth; ++i) {
            if (!reader.begin_array() || !*reader.next_element()) return "bad fixture";
        }
        return outcome(F::read(json::StreamInput(reader)));
    }
    const auto tree = json::parse_json(text);
    if (!tree) return outcome(tree);
    const json::JsonValue* node = &*tree;
    // The tree path walks the first element of each level to reach the same inner value.
    for (std::size_t i = 0; i < depth; ++i) node = &node->as_array()[0];
    return outcome(F::read(json::TreeInput(*node)));
}

// 126 enclosing arrays plus the record's own object make 127 containers and pass. One more array
// fails, so the record's own container counts toward the budget.
TEST(Records, OwnContainerCountsAgainstTheBudget) {
    for (const bool stream : {true, false}) {
        EXPECT_EQ(read_at_depth<TestRecordFields>(126, R"({"id": 1})", stream), "ok");
        EXPECT_EQ(read_at_depth<TestRecordFields>(127, R"({"id": 1})", stream),
                  "syntax: nesting too deep");
        // The positional form's array costs the same one level as the object form.
        EXPECT_EQ(read_at_depth<TestRecordFields>(127, R"([1, null])", stream),
                  "syntax: nesting too deep");
    }
}

// The stream skips the unknown `deep` value without nesting against the budget, even at a million
// levels. The tree must parse the whole text first, so it hits the limit.
TEST(Records, DeepUnknownValuesAreSkippedOnTheStreamOnly) {
    for (const std::size_t depth : {200u, 1'000'000u}) {
        const std::string text =
            R"({"id": 1, "deep": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
        EXPECT_EQ(outcome(read_stream<TestRecordFields>(text)), "ok") << depth;
        EXPECT_EQ(outcome(read_tree<TestRecordFields>(text)), "syntax: nesting too deep") << depth;
    }
}

// ---- enumerations ----

struct Range {
    // The content of the record variant `range`, read through `RangeFields`.
    std::int32_t lo = 0;
    std::int32_t hi = 0;
};

// Holds a tag plus the data of every variant. Only the fields the tag names carry meaning.
struct TestEnum {
    enum class Tag { Off, Level, Range } tag;
    std::uint8_t level = 0;
    Range range;
    // Orders the keys of a map keyed by the enumeration.
    friend bool operator<(const TestEnum& a, const TestEnum& b) { return a.tag < b.tag; }
};

// `variant = true` makes error texts name it `struct variant TestEnum::Range`, as the enumeration
// cases show.
struct RangeFields : json::Record<RangeFields, Range> {
    static constexpr std::string_view name = "TestEnum::Range";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        json::required<json::I32>("lo", &Range::lo),
        json::required<json::I32>("hi", &Range::hi),
    };
};

// Covers all three variant shapes: `off` is a unit, `level` a wrapper around a `U8`, `range` a
// variant record.
struct TestEnumVariants : json::Enum<TestEnumVariants, TestEnum> {
    static constexpr std::string_view name = "TestEnum";
    static constexpr std::array variants{json::unit("off"), json::wrapper("level"),
                                         json::record_variant("range")};
    // The index is ignored because `off` is the only unit variant, and `unit_value` is reached
    // only for unit variants.
    static TestEnum unit(std::size_t) { return {TestEnum::Tag::Off, 0, {}}; }
    template <json::ValueInput In>
    static std::expected<TestEnum, json::ReadError> content(std::size_t index, In in) {
        // Index 1 is `level`. `read_content` sends only data variants here, so every other index
        // reaching this function is `range`.
        if (index == 1) {
            auto level = json::U8::read(in);
            if (!level) return std::unexpected(std::move(level.error()));
            return TestEnum{TestEnum::Tag::Level, *level, {}};
        }
        // `RangeFields::read` accepts an object or a positional array. On the tree path,
        // `read_content` has already rejected anything but an object for this record variant.
        auto range = RangeFields::read(in);
        if (!range) return std::unexpected(std::move(range.error()));
        return TestEnum{TestEnum::Tag::Range, 0, *range};
    }
};

// Renders a read value as text for comparison in `check_paths`.
std::string enum_text(const TestEnum& e) {
    switch (e.tag) {
        case TestEnum::Tag::Off: return "off";
        case TestEnum::Tag::Level: return fmt::format("level {}", e.level);
        case TestEnum::Tag::Range: return fmt::format("range {}..{}", e.range.lo, e.range.hi);
    }
    return {};
}

// Traced cases: a bare `"level"` names a data variant without content and fails in `from_key`.
// `{"range": [1, 2]}` passes on the stream, where a record may be positional, but fails on the
// tree, which requires an object. `{"level": 1, "level": 1}` fails on the stream at the second
// key, while the tree sees a single key.
TEST(Enums, EveryForm) {
    const Case cases[] = {
        {R"("off")", "off", ""},
        {R"({"off": null})", "off", ""},
        {R"({"off": 0})", "invalid type: integer `0`, expected unit variant", ""},
        {R"({"off": {}})", "invalid type: map, expected unit variant", ""},
        {R"("level")", "invalid type: unit variant, expected newtype variant", ""},
        {R"("range")", "invalid type: unit variant, expected struct variant", ""},
        {R"({"level": 7})", "level 7", ""},
        {R"({"level": "x"})", "invalid type: string \"x\", expected an unsigned 8-bit integer", ""},
        {R"({"range": {"hi": 2, "lo": 1}})", "range 1..2", ""},
        {R"({"range": [1, 2]})", "range 1..2", "invalid type: sequence, expected struct variant"},
        {R"({"range": {"lo": 1}})", "missing field `hi`", ""},
        {R"({"range": [1]})",
         "invalid length 1, expected struct variant TestEnum::Range with 2 elements",
         "invalid type: sequence, expected struct variant"},
        {R"({"range": 5})", "invalid type: integer `5`, expected struct variant TestEnum::Range",
         "invalid type: integer `5`, expected struct variant"},
        {R"("other")", "unknown variant `other`, expected one of `off`, `level`, `range`", ""},
        {R"("Off")", "unknown variant `Off`, expected one of `off`, `level`, `range`", ""},
        {R"({"\u006ff\u0066": null})", "off", ""},
        // an unknown id fails before its content is read
        {R"({"other": tru})", "unknown variant `other`, expected one of `off`, `level`, `range`",
         "syntax: invalid literal"},
        {R"({})", "syntax: expected a variant key",
         "invalid value: map, expected map with a single key"},
        {R"({"off": null, "level": 1})", "syntax: expected `}` after the variant",
         "invalid value: map, expected map with a single key"},
        // the second key is found after the first content has been read
        {R"({"level": 300, "off": null})",
         "invalid value: integer `300`, expected an unsigned 8-bit integer",
         "invalid value: map, expected map with a single key"},
        {R"({"level": 1, "level": 1})", "syntax: expected `}` after the variant", "level 1"},
        {R"(5)", "syntax: expected a string or an object for an enumeration",
         "invalid type: integer `5`, expected string or map"},
        {R"([])", "syntax: expected a string or an object for an enumeration",
         "invalid type: sequence, expected string or map"},
        {R"(null)", "syntax: expected a string or an object for an enumeration",
         "invalid type: null, expected string or map"},
    };
    // Each case is read on both paths and compared through `enum_text`.
    support::testing::check_paths<TestEnumVariants>(cases, enum_text);
}

// 125 arrays plus the enumeration's object plus the range object make 127 containers and pass. 126
// arrays fail. A `level` whose content is a number passes at 126, since its content opens no
// container.
TEST(Enums, ObjectAndContentEachTakeAUnit) {
    for (const bool stream : {true, false}) {
        EXPECT_EQ(read_at_depth<TestEnumVariants>(125, R"({"range": {"lo": 1, "hi": 2}})", stream),
                  "ok");
        EXPECT_EQ(read_at_depth<TestEnumVariants>(126, R"({"range": {"lo": 1, "hi": 2}})", stream),
                  "syntax: nesting too deep");
        EXPECT_EQ(read_at_depth<TestEnumVariants>(126, R"({"level": 1})", stream), "ok");
    }
}

// Drives the same steps `Enum::read` takes on the stream path: open the object, read the variant
// key, read the content, close the object. `finish` then confirms that nothing remains in the
// input.
TEST(Enums, ACallerMayCloseTheVariantObjectItself) {
    const std::string text = R"({"level": 4 })";
    support::MemorySource source(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    support::BufferedReader input(source);
    json::JsonReader reader(input);
    ASSERT_TRUE(reader.begin_object());
    const auto index = TestEnumVariants::read_variant_key(reader);
    ASSERT_TRUE(index);
    EXPECT_EQ(*index, 1u);
    const auto value = TestEnumVariants::read_content(*index, json::StreamInput(reader));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->level, 4);
    EXPECT_TRUE(reader.end_object(json::SyntaxCode::ExpectedVariantEnd));
    EXPECT_TRUE(reader.finish());
}

// The wording depends on the count of ids: one is named alone, two are joined by "or", and three
// or more are listed after "one of".
TEST(Enums, UnknownVariantLists) {
    EXPECT_EQ(json::variant_list_text(std::array{"tempo"}), "`tempo`");
    EXPECT_EQ(json::variant_list_text(std::array{"send", "device"}), "`send` or `device`");
    EXPECT_EQ(json::variant_list_text(std::array{"bool", "integer", "decimal"}),
              "one of `bool`, `integer`, `decimal`");
}

// Map keys are read through `from_key`, so only unit variants may key the map. On the tree,
// `"Off"` (0x4F) sorts before `"off"` (0x6F) as unsigned bytes, so it is visited first and its
// error is the one reported.
TEST(Enums, UnitVariantsKeyMaps) {
    using Keyed = json::Map<TestEnumVariants, json::U8>;
    EXPECT_EQ(outcome(read_stream<Keyed>(R"({"off": 1})")), "ok");
    EXPECT_EQ(outcome(read_tree<Keyed>(R"({"Off": "x", "off": 1})")),
              "unknown variant `Off`, expected one of `off`, `level`, `range`");
    EXPECT_EQ(outcome(read_stream<Keyed>(R"({"level": 1})")),
              "invalid type: unit variant, expected newtype variant");
}

}  // namespace
