/*
 * Exercises the six connection-map readers through `read_text`, passing each stored text and each
 * expected result through `with_ids` so both sides can name ids by placeholder. `map_text`
 * flattens a result to one line, either the error text or each entry as key=value, so one table of
 * `NamedReadCase`s can be run by `check` against any reader. The tests cover the pair-list shape
 * every map shares, the order of keys, and repeated keys and how they rank against malformed
 * pairs. They also cover each format's rules for repeated sources and that sources keep their
 * stored order.
 */
#include "src/document/storage/connection_maps.hpp"

#include <span>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/testing/record_texts.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_text;
using testing::NamedReadCase;
using testing::with_ids;

// Each entry as "key=value": a list of sources by its length, any other value by its debug text.
template <typename Map>
std::string map_text(const std::expected<Map, json::ReadError>& map) {
    if (!map) return error_text(map.error());
    std::string text;
    for (const auto& [key, value] : *map) {
        if (!text.empty()) text += "; ";
        text += support::debug_text(key) + "=";
        // An inputs map holds a list per target, shown only by its length, so an empty list reads
        // "…=0 sources"; a bases map holds one value, shown by its debug text.
        if constexpr (requires { value.size(); })
            text += std::to_string(value.size()) + " sources";
        else
            text += support::debug_text(value);
    }
    return text;
}

template <typename Map>
void check(std::span<const NamedReadCase> cases,
           std::expected<Map, json::ReadError> (*read)(json::JsonReader&)) {
    for (const NamedReadCase& c : cases) {
        // The case's name is streamed after a failed expectation, so the failing row of a table
        // can be found.
        EXPECT_EQ(map_text(read_text(with_ids(c.text), read)), with_ids(c.expected)) << c.what;
    }
}

// The pair-list rules every map shares, whatever its value.
constexpr NamedReadCase pair_list_cases[] = {
    {"empty", R"([])", ""},
    {"null", R"(null)", "invalid type: null, expected a sequence"},
    {"an object", R"({})", "invalid type: map, expected a sequence"},
    {"a text", R"("inputs")", "invalid type: string \"inputs\", expected a sequence"},
    {"not a pair", R"([{"core_input": "x"}])", "invalid type: map, expected a tuple of size 2"},
    {"empty pair", R"([[]])", "invalid length 0, expected a tuple of size 2"},
    {"pair of one", R"([[{"core_input": "x"}]])", "invalid length 1, expected a tuple of size 2"},
    {"a bare key", R"([["core_input", []]])",
     "invalid type: unit variant, expected newtype variant"},
};

// The same value under every key of a test; `value` is its stored text.
std::string pairs(std::initializer_list<std::string_view> keys, std::string_view value) {
    std::string text = "[";
    for (std::string_view key : keys) {
        // The text starts as "[", so a size above 1 means a pair is already written. Keys {a, b}
        // with value [] give [[a, []], [b, []]], and no keys give [].
        if (text.size() > 1) text += ", ";
        text += "[";
        text += key;
        text += ", ";
        text += value;
        text += "]";
    }
    return text + "]";
}

// Every reader accepts an empty array and rejects the same malformed shapes with the same
// messages, whatever its key and value types.
TEST(ConnectionMaps, PairListsOfEveryMap) {
    check(pair_list_cases, read_connections_v5_inputs);
    check(pair_list_cases, read_connections_v5_bases);
    check(pair_list_cases, read_connections_v8_inputs);
    check(pair_list_cases, read_connections_v8_bases);
    check(pair_list_cases, read_connections_v11_inputs);
    check(pair_list_cases, read_connections_v11_bases);
    // a third element is a syntax error where it stands
    EXPECT_EQ(map_text(read_text(R"([[{"core_input": "x"}, [], 1]])", read_connections_v5_inputs)),
              "syntax: trailing element");
    // The bases reader fails on a third element too, even after a well-formed value.
    EXPECT_EQ(map_text(read_text(with_ids(R"([[{"core_input": "x"}, {"input": "$A"}, 1]])"),
                                 read_connections_v8_bases)),
              "syntax: trailing element");
}

// The keys are stored in reverse of the expected order. The output shows the map sorting by path
// variant first and by contents within a variant, not keeping stored order.
TEST(ConnectionMaps, KeysInTheirOrder) {
    // every variant of the formats' paths, stored against the key order
    const std::string every_v5 = pairs(
        {R"({"modulator_param": ["$C", "rate"]})", R"({"device_param": ["$A", "$B", "cutoff"]})",
         R"({"instance_input": {"instance": "$D", "input": "$E"}})", R"({"core_input": "b"})",
         R"({"core_input": "a"})"},
        "[]");
    EXPECT_EQ(
        map_text(read_text(with_ids(every_v5), read_connections_v5_inputs)),
        with_ids(R"(CoreInput(CoreInputId("a"))=0 sources; )"
                 R"(CoreInput(CoreInputId("b"))=0 sources; )"
                 R"(InstanceInput { instance: InstanceId($D), input: ClipInputId($E) }=0 )"
                 R"(sources; DeviceParam(DeviceParamPathV5 { channel: ChannelId($A), step: )"
                 R"(StepId($B), param: DeviceParamId("cutoff") })=0 sources; ModulatorParam )"
                 R"({ modulator: ModulatorId($C), param: ModulatorParamId("rate") }=0 sources)"));
    // formats 11 to 14 put instance_context at tag 2, before device_param
    const std::string every_v11 =
        pairs({R"({"device_param": ["$A", "$B", "mix"]})",
               R"({"instance_context": ["$D", "tempo"]})", R"({"instance_input": ["$D", "$E"]})"},
              "[]");
    EXPECT_EQ(map_text(read_text(with_ids(every_v11), read_connections_v11_inputs)),
              with_ids(R"(InstanceInput { instance: InstanceId($D), input: ClipInputId($E) }=0 )"
                       R"(sources; InstanceContext { instance: InstanceId($D), context: Tempo }=0 )"
                       R"(sources; DeviceParam(DeviceParamPathV5 { channel: ChannelId($A), step: )"
                       R"(StepId($B), param: DeviceParamId("mix") })=0 sources)"));
    // The format 8 path type has no instance_context variant, so the same text fails at that key
    // and lists the four variants it does know.
    EXPECT_EQ(map_text(read_text(with_ids(every_v11), read_connections_v8_inputs)),
              "unknown variant `instance_context`, expected one of `core_input`, "
              "`instance_input`, `device_param`, `modulator_param`");
    // ids compare as big-endian numbers, texts bytewise with the shorter first
    EXPECT_EQ(
        map_text(read_text(with_ids(pairs({R"({"core_input": "ab"})", R"({"core_input": "a"})",
                                           R"({"core_input": "B"})"},
                                          R"({"modulator": "$A"})")),
                           read_connections_v8_bases)),
        with_ids(R"(CoreInput(CoreInputId("B"))=Modulator(ModulatorId($A)); )"
                 R"(CoreInput(CoreInputId("a"))=Modulator(ModulatorId($A)); )"
                 R"(CoreInput(CoreInputId("ab"))=Modulator(ModulatorId($A)))"));
}

// A repeated key fails in stored order, after every pair has been read, and before any check
// of an entry; equal values do not excuse it.
TEST(ConnectionMaps, RepeatedKeys) {
    // A format 5 base is a bare modulator id, and any id is accepted. A device_param path written
    // as an array and as an object with its members reordered is one key.
    const NamedReadCase bases_v5[] = {
        {"equal values", R"([[{"core_input": "x"}, "$A"], [{"core_input": "x"}, "$A"]])",
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        {"the first key repeated in stored order",
         R"([[{"core_input": "y"}, "$A"], [{"core_input": "x"}, "$A"], [{"core_input": "x"}, "$B"],
             [{"core_input": "y"}, "$B"]])",
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        {"A, B, A' and a malformed fourth pair",
         R"([[{"core_input": "x"}, "$A"], [{"core_input": "y"}, "$A"], [{"core_input": "x"}, "$B"],
             [{"core_input": "z"}, 5]])",
         "invalid type: integer `5`, expected a formatted UUID string"},
        {"one path in two forms",
         R"([[{"device_param": ["$A", "$B", "k"]}, "$A"],
             [{"device_param": {"param": "k", "step": "$B", "channel": "$A"}}, "$A"]])",
         R"(DeviceParam(DeviceParamPathV5 { channel: ChannelId($A), step: StepId($B), param: )"
         R"(DeviceParamId("k") }) is listed more than once)"},
        {"a base may name anything", R"([[{"core_input": "x"}, "$F"]])",
         R"(CoreInput(CoreInputId("x"))=ModulatorId($F))"},
    };
    check(bases_v5, read_connections_v5_bases);

    // Format 11 keys also accept an object form with the context as {"tempo": null}, and it equals
    // the array form. Bases stored under c, b, a come out under a, b, c.
    const NamedReadCase bases_v11[] = {
        {"two instance_context paths of one instance",
         R"([[{"instance_context": ["$D", "tempo"]}, {"context": "tempo"}],
             [{"instance_context": {"instance": "$D", "context": {"tempo": null}}},
              {"input": "$A"}]])",
         "InstanceContext { instance: InstanceId($D), context: Tempo } is listed more than once"},
        {"bases of every kind",
         R"([[{"core_input": "c"}, {"context": "tempo"}], [{"core_input": "b"}, {"input": "$A"}],
             [{"core_input": "a"}, {"modulator": "$A"}]])",
         R"(CoreInput(CoreInputId("a"))=Modulator(ModulatorId($A)); )"
         R"(CoreInput(CoreInputId("b"))=Input(ClipInputId($A)); )"
         R"(CoreInput(CoreInputId("c"))=Context(Tempo))"},
        {"a bare source kind", R"([[{"core_input": "x"}, "context"]])",
         "invalid type: unit variant, expected newtype variant"},
    };
    check(bases_v11, read_connections_v11_bases);

    // Format 8 to 10 bases know only `input` and `modulator`, and a repeated key fails even when
    // its two sources differ.
    const NamedReadCase bases_v8[] = {
        {"context is unknown before format 11", R"([[{"core_input": "x"}, {"context": "tempo"}]])",
         "unknown variant `context`, expected `input` or `modulator`"},
        {"repeated",
         R"([[{"core_input": "x"}, {"input": "$A"}], [{"core_input": "x"}, {"input": "$B"}]])",
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
    };
    check(bases_v8, read_connections_v8_bases);
}

// What every map shares about its pairs, with a well-formed and a malformed value of the map.
template <typename Map>
void check_pair_precedence(std::expected<Map, json::ReadError> (*read)(json::JsonReader&),
                           std::string_view value, std::string_view malformed,
                           std::string_view malformed_error) {
    const std::string x = R"({"core_input": "x"})";
    const std::string y = R"({"core_input": "y"})";
    // Text a repeats x with equal values, which must still fail.
    const std::string text_a = fmt::format("[[{}, {}], [{}, {}]]", x, value, x, value);
    // Text b holds x, y, x and then a malformed y. The malformed value must be reported rather
    // than the repeated x, since every pair is read first.
    const std::string text_b = fmt::format("[[{}, {}], [{}, {}], [{}, {}], [{}, {}]]", x, value,
                                           y, value, x, value, y, malformed);
    // Text c adds a third element to a single pair.
    const std::string text_c = fmt::format("[[{}, {}, 1]]", x, value);
    const std::string text_d = fmt::format(R"([[{{"core_input": "a\"b\t"}}, {}],
                                             [{{"core_input": "a\u0022b\u0009"}}, {}]])",
                                           value, value);
    const NamedReadCase cases[] = {
        {"equal values", text_a, R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        {"A, B, A' and a malformed fourth pair", text_b, malformed_error},
        {"a third element", text_c, "syntax: trailing element"},
        {"a key in its debug text", text_d,
         R"(CoreInput(CoreInputId("a\"b\t")) is listed more than once)"},
    };
    check(cases, read);
}

// Each map gets one well-formed value and 5 as a malformed one. The expected errors show how each
// value type rejects an integer.
TEST(ConnectionMaps, PairsOfEveryMap) {
    constexpr std::string_view not_a_sequence = "invalid type: integer `5`, expected a sequence";
    // Format 8 and 11 bases read their source kind as an enumeration, which rejects a bare integer
    // with this syntax error rather than a type error.
    constexpr std::string_view not_a_choice =
        "syntax: expected a string or an object for an enumeration";
    check_pair_precedence(read_connections_v5_inputs, "[]", "5", not_a_sequence);
    check_pair_precedence(read_connections_v5_bases, R"("$A")", "5",
                          "invalid type: integer `5`, expected a formatted UUID string");
    check_pair_precedence(read_connections_v8_inputs, "[]", "5", not_a_sequence);
    check_pair_precedence(read_connections_v8_bases, R"({"input": "$A"})", "5", not_a_choice);
    check_pair_precedence(read_connections_v11_inputs, "[]", "5", not_a_sequence);
    check_pair_precedence(read_connections_v11_bases, R"({"context": "tempo"})", "5",
                          not_a_choice);
}

// Format 5 to 7 sources may be written as objects or as [id, mapping] arrays, and they are
// compared only by modulator id.
TEST(ConnectionMaps, SourcesOfFormats5To7) {
    // The repeated key y wins over the earlier repeated source under x, because keys are checked
    // first. device_param sorts before modulator_param, so its modulator $A is reported although
    // it is stored second. An upper-case bare id and a urn form are one id.
    const NamedReadCase cases[] = {
        {"an empty list is kept", R"([[{"core_input": "x"}, []]])",
         R"(CoreInput(CoreInputId("x"))=0 sources)"},
        {"one modulator twice, the mappings differing",
         R"([[{"core_input": "volume"}, [{"modulator": "$A", "mapping": {"type": "bool"}},
             ["$A", ["number", 0.5]]]]])",
         R"(modulator $A drives CoreInput(CoreInputId("volume")) more than once)"},
        {"one modulator under two targets",
         R"([[{"core_input": "x"}, [["$A", ["bool"]]]], [{"core_input": "y"}, [["$A", ["bool"]]]]])",
         R"(CoreInput(CoreInputId("x"))=1 sources; CoreInput(CoreInputId("y"))=1 sources)"},
        {"a repeated key before a repeated source",
         R"([[{"core_input": "x"}, [["$A", ["bool"]], ["$A", ["bool"]]]], [{"core_input": "y"}, []],
             [{"core_input": "y"}, []]])",
         R"(CoreInput(CoreInputId("y")) is listed more than once)"},
        {"of two faulty entries the smaller key",
         R"([[{"modulator_param": ["$C", "rate"]}, [["$B", ["bool"]], ["$B", ["bool"]]]],
             [{"device_param": ["$A", "$B", "cutoff"]}, [["$A", ["bool"]], ["$A", ["bool"]]]]])",
         R"(modulator $A drives DeviceParam(DeviceParamPathV5 { channel: ChannelId($A), step: )"
         R"(StepId($B), param: DeviceParamId("cutoff") }) more than once)"},
        {"an upper-case id in lower case",
         R"([[{"core_input": "x"}, [["0000000000000000000000000000000A", ["bool"]],
             ["urn:uuid:00000000-0000-0000-0000-00000000000a", ["bool"]]]]])",
         R"(modulator $A drives CoreInput(CoreInputId("x")) more than once)"},
        {"a malformed source", R"([[{"core_input": "x"}, [["$A"]]]])",
         "invalid length 1, expected struct ModulationSourceV1 with 2 elements"},
        {"sources not a list", R"([[{"core_input": "x"}, {}]])",
         "invalid type: map, expected a sequence"},
    };
    check(cases, read_connections_v5_inputs);
    // the exact text, with the id as it is written
    const auto repeated = read_text(
        R"([[{"core_input": "volume"}, [["01234567-89AB-CDEF-0123-456789ABCDEF", ["bool"]],
            ["0123456789abcdef0123456789abcdef", ["number", 1]]]]])",
        read_connections_v5_inputs);
    // The result must hold an error before `error()` is read; the assertion stops the test
    // otherwise.
    ASSERT_FALSE(repeated.has_value());
    // The id stored in upper-case hyphenated form is printed in lower case. The repeat is found
    // against the unhyphenated form of the same id.
    EXPECT_EQ(repeated.error().message_text(),
              "modulator 01234567-89ab-cdef-0123-456789abcdef drives "
              "CoreInput(CoreInputId(\"volume\")) more than once");
    // A fault found by the entry check still carries a position, added by `reader.fail`.
    EXPECT_TRUE(repeated.error().position().has_value());
}

// Format 8 to 10 sources are compared by kind and id, so one id as an input and as a modulator
// counts as two sources, and a context kind is unknown here.
TEST(ConnectionMaps, SourcesOfFormats8To10) {
    // In the last case z is stored first but y is the smaller key, so the repeated input $C under
    // y is reported.
    const NamedReadCase cases[] = {
        {"an input and a modulator of one id differ",
         R"([[{"core_input": "x"}, [{"source": {"input": "$A"}, "mapping": ["bool"]},
             [{"modulator": "$A"}, ["bool"]]]]])",
         R"(CoreInput(CoreInputId("x"))=2 sources)"},
        {"an input twice",
         R"([[{"core_input": "x"}, [{"source": {"input": "$A"}, "mapping": ["bool"]},
             {"mapping": ["number", 3], "source": {"input": "$A"}}]]])",
         R"(input $A drives CoreInput(CoreInputId("x")) more than once)"},
        {"a modulator twice",
         R"([[{"instance_input": ["$D", "$E"]}, [[{"modulator": "$B"}, ["bool"]],
             [{"modulator": "$B"}, ["bool"]]]]])",
         R"(modulator $B drives InstanceInput { instance: InstanceId($D), input: ClipInputId($E) } )"
         R"(more than once)"},
        {"an empty list is kept", R"([[{"core_input": "x"}, []]])",
         R"(CoreInput(CoreInputId("x"))=0 sources)"},
        {"one input under two targets",
         R"([[{"core_input": "x"}, [[{"input": "$A"}, ["bool"]]]],
             [{"core_input": "y"}, [[{"input": "$A"}, ["bool"]]]]])",
         R"(CoreInput(CoreInputId("x"))=1 sources; CoreInput(CoreInputId("y"))=1 sources)"},
        {"an upper-case id in lower case",
         R"([[{"core_input": "x"}, [[{"modulator": "0000000000000000000000000000000A"}, ["bool"]],
             [{"modulator": "{00000000-0000-0000-0000-00000000000a}"}, ["bool"]]]]])",
         R"(modulator $A drives CoreInput(CoreInputId("x")) more than once)"},
        {"a source without its mapping",
         R"([[{"core_input": "x"}, [{"source": {"input": "$A"}}]]])", "missing field `mapping`"},
        {"a source of one element", R"([[{"core_input": "x"}, [[{"input": "$A"}]]]])",
         "invalid length 1, expected struct ModulationSourceV8 with 2 elements"},
        {"a source that is no record", R"([[{"core_input": "x"}, ["input"]]])",
         "invalid type: string \"input\", expected struct ModulationSourceV8"},
        {"a context source", R"([[{"core_input": "x"}, [[{"context": "tempo"}, ["bool"]]]]])",
         "unknown variant `context`, expected `input` or `modulator`"},
        {"of two faulty entries the smaller key",
         R"([[{"core_input": "z"}, [[{"modulator": "$B"}, ["bool"]], [{"modulator": "$B"}, ["bool"]]]],
             [{"core_input": "y"}, [[{"input": "$C"}, ["bool"]], [{"input": "$C"}, ["bool"]]]]])",
         R"(input $C drives CoreInput(CoreInputId("y")) more than once)"},
    };
    check(cases, read_connections_v8_inputs);
}

// Format 11 and 12 add the context kind, whose string form and object form are one source, and
// messages give the source in its debug form.
TEST(ConnectionMaps, SourcesOfFormats11And12) {
    // In the last case instance_context sorts before modulator_param, so its repeated input is the
    // one reported.
    const NamedReadCase cases[] = {
        {"two context sources",
         R"([[{"core_input": "x"}, [{"source": {"context": "tempo"}, "mapping": ["bool"]},
             [{"context": {"tempo": null}}, ["number", 2]]]]])",
         R"(Context(Tempo) drives CoreInput(CoreInputId("x")) more than once)"},
        {"a modulator twice",
         R"([[{"instance_context": ["$D", "tempo"]}, [[{"modulator": "$A"}, ["bool"]],
             [{"modulator": "0000000000000000000000000000000A"}, ["bool"]]]]])",
         R"(Modulator(ModulatorId($A)) drives InstanceContext { instance: InstanceId($D), context: )"
         R"(Tempo } more than once)"},
        {"an input, a modulator and the context",
         R"([[{"core_input": "x"}, [[{"input": "$A"}, ["bool"]], [{"modulator": "$A"}, ["bool"]],
             [{"context": "tempo"}, ["bool"]]]]])",
         R"(CoreInput(CoreInputId("x"))=3 sources)"},
        {"an empty list is kept", R"([[{"core_input": "x"}, []]])",
         R"(CoreInput(CoreInputId("x"))=0 sources)"},
        {"the context under two targets",
         R"([[{"core_input": "x"}, [[{"context": "tempo"}, ["bool"]]]],
             [{"core_input": "y"}, [[{"context": "tempo"}, ["bool"]]]]])",
         R"(CoreInput(CoreInputId("x"))=1 sources; CoreInput(CoreInputId("y"))=1 sources)"},
        {"of two faulty entries the smaller key",
         R"([[{"modulator_param": ["$C", "rate"]}, [[{"input": "$C"}, ["bool"]], [{"input": "$C"}, ["bool"]]]],
             [{"instance_context": ["$D", "tempo"]}, [[{"input": "$C"}, ["bool"]], [{"input": "$C"}, ["bool"]]]]])",
         R"(Input(ClipInputId($C)) drives InstanceContext { instance: InstanceId($D), context: )"
         R"(Tempo } more than once)"},
    };
    check(cases, read_connections_v11_inputs);
}

// A modulation_param entry stored before a core_input entry comes out after it, with its
// sources in stored order.
TEST(ConnectionMaps, SourcesKeepTheirOrder) {
    // The modulator_param entry is stored first with sources $B then $A; the core_input entry is
    // stored second with no sources.
    const auto map = read_text(
        with_ids(R"([[{"modulator_param": ["$C", "rate"]}, [["$B", ["bool"]], ["$A", ["bool"]]]],
                     [{"core_input": "x"}, []]])"),
        read_connections_v5_inputs);
    ASSERT_TRUE(map.has_value()) << error_text(map.error());
    ASSERT_EQ(map->size(), 2u);
    const auto& [first_key, first_sources] = *map->begin();
    // Index 0 is the core_input alternative, the first path variant, so its entry leads the map.
    EXPECT_EQ(first_key.value.index(), 0u);
    EXPECT_TRUE(first_sources.empty());
    // The last entry is the modulator_param one, and its sources are not sorted.
    const auto& sources = map->rbegin()->second;
    ASSERT_EQ(sources.size(), 2u);
    // $B was written first and the expectations show it as from_u64s(0, 11) and $A as from_u64s(0,
    // 10), so stored order is kept.
    EXPECT_EQ(sources[0].modulator, ModulatorId::from_u64s(0, 11));
    EXPECT_EQ(sources[1].modulator, ModulatorId::from_u64s(0, 10));
}

}  // namespace
}  // namespace kalvo::document
