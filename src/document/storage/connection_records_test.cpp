/*
 * Tests the format-13 connection readers against JSON text. They cover a mapping read in object or
 * array form, on both the stream and the tree path, the float conversion of its depth, and the tag
 * reader. They also cover the source kinds and source lists, then the modulations and outputs maps
 * with their checks and the order in which errors win, then the whole record and every truncation
 * of one. Ids are written as $-names and passed through with_ids in both the input and the
 * expected text, so the two agree.
 */
#include "src/document/storage/connection_records.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "src/document/storage/connection_records_v1.hpp"
#include "src/document/storage/testing/record_texts.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_stream;
using support::testing::read_text;
using support::testing::read_tree;
using testing::read_outcome;
using testing::with_ids;

// Rows where the stream and tree paths differ give the stream outcome second and the tree outcome
// third; an empty third field means the tree outcome matches the stream outcome, as the loop at
// the end shows.
TEST(ModulationMappingV1, InternallyTagged) {
    // Counting the enclosing object, this text nests 127 levels: the object plus 126 arrays. It
    // must read, because "x" is passed over under the same nesting budget a tree would get.
    const std::string nested_ok =
        R"({"type": "bool", "x": )" + std::string(126, '[') + std::string(126, ']') + "}";
    // One level more than nested_ok, 128 in all, so the pass-over of "x" must fail with the
    // nesting error even though the mapping drops that value.
    const std::string nested_deep =
        R"({"type": "bool", "x": )" + std::string(127, '[') + std::string(127, ']') + "}";
    // Duplicate rows show the split: the stream reader fails at the second "type" as it meets it.
    // A repeated "depth" is only held and counted, so it is refused later when the mapping is
    // built, and with "bool" it is not refused at all.
    const support::testing::PathCase cases[] = {
        {R"({"depth": 0.25, "type": "number"})", "Number { depth: 0.25 }", ""},
        {R"({"type": "number", "depth": 3})", "Number { depth: 3.0 }", ""},
        {R"({"type": "number", "x": {"y": [1]}, "depth": 3})", "Number { depth: 3.0 }", ""},
        {R"({"type": "bool", "depth": 1})", "Bool", ""},
        {R"({"type": "bool", "depth": "x", "other": [null]})", "Bool", ""},
        {R"(["number", 0.5])", "Number { depth: 0.5 }", ""},
        {R"(["bool"])", "Bool", ""},
        {R"(["number"])",
         "invalid length 0, expected struct variant ModulationMappingV1::Number with 1 element",
         ""},
        {R"(["number", 1, 2])",
         "invalid length 2, expected struct variant ModulationMappingV1::Number with 1 element",
         ""},
        {R"(["bool", 1])", "invalid length 1, expected unit variant ModulationMappingV1::Bool", ""},
        {R"([])", "missing field `type`", ""},
        {R"({})", "missing field `type`", ""},
        {R"({"depth": 1})", "missing field `type`", ""},
        {R"("bool")",
         "invalid type: string \"bool\", expected internally tagged enum ModulationMappingV1", ""},
        {R"(5)", "invalid type: integer `5`, expected internally tagged enum ModulationMappingV1",
         ""},
        {R"(null)", "invalid type: null, expected internally tagged enum ModulationMappingV1", ""},
        {R"({"type": "Bool"})", "unknown variant `Bool`, expected `number` or `bool`", ""},
        {R"(["Number", 1])", "unknown variant `Number`, expected `number` or `bool`", ""},
        {R"({"type": 1})", "invalid type: integer `1`, expected variant identifier", ""},
        {R"([true])", "invalid type: boolean `true`, expected variant identifier", ""},
        {R"({"type": "number"})", "missing field `depth`", ""},
        {R"({"type": "number", "depth": "1"})",
         "invalid type: string \"1\", expected a single-precision number", ""},
        {R"({"type": "number", "depth": null})",
         "invalid type: null, expected a single-precision number", ""},
        // a repeated "type" fails while reading, a repeated "depth" when the held keys are read
        {R"({"type": "number", "type": "bool", "depth": 1})", "duplicate field `type`", "Bool"},
        {R"({"type": "bool", "type": 5})", "duplicate field `type`",
         "invalid type: integer `5`, expected variant identifier"},
        {R"({"depth": 1, "type": "number", "depth": 2})", "duplicate field `depth`",
         "Number { depth: 2.0 }"},
        {R"({"depth": 1, "depth": 2, "type": "bool"})", "Bool", ""},
        // held values are read, not skipped: their numbers and their nesting count
        {R"({"type": "bool", "x": 1e400})", "syntax: number out of range", ""},
        {nested_ok, "Bool", ""},
        {nested_deep, "syntax: nesting too deep", ""},
        {R"({"type": "number", "depth": 1e400})", "syntax: number out of range", ""},
    };
    // The formatter turns each read mapping into the debug text the rows expect, so depth 3 is
    // shown as "Number { depth: 3.0 }".
    support::testing::check_paths<ModulationMappingV1Reader>(
        cases, [](const ModulationMappingV1& m) { return support::debug_text(m); });
    // The format-1 reader gives every row's tree outcome.
    for (const support::testing::PathCase& c : cases) {
        // The tree outcome comes from parsing first and then reading with the format-1 reader.
        // Rows such as 1e400 or nested_deep already fail in parse_json, and that error text must
        // equal the row's expectation.
        auto tree = json::parse_json(c.text);
        // An empty tree column falls back to the stream text, so only the duplicate-key rows need
        // a third field.
        EXPECT_EQ(
            tree ? read_outcome(modulation_mapping_v1_from_value(*tree)) : error_text(tree.error()),
            c.tree.empty() ? c.stream : c.tree)
            << c.text;
    }
}

// The depth is stored as a float, so the JSON number is narrowed: 1e39 exceeds the float range and
// becomes ±infinity, 1e-400 becomes 0, and 16777217 (2^24 + 1) has no float form and rounds to
// 16777216.
TEST(ModulationMappingV1, DepthIsF32) {
    // Builds a number mapping around the given literal and returns its depth.
    const auto depth = [](std::string_view number) {
        const std::string text = R"({"type": "number", "depth": )" + std::string(number) + "}";
        auto mapping = read_text(text, read_modulation_mapping_v1);
        EXPECT_TRUE(mapping.has_value()) << text;
        // On a failed read this yields 0.0f after the EXPECT has already reported it, so the
        // comparisons below fail instead of reading an empty result.
        return mapping ? std::get<ModulationMappingV1::Number>(mapping->value).depth : 0.0f;
    };
    EXPECT_EQ(depth("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(depth("-1e39"), -std::numeric_limits<float>::infinity());
    // Both the float and the integer spelling of negative zero must keep the sign bit, which
    // EXPECT_EQ with 0.0f could not tell apart.
    EXPECT_TRUE(std::signbit(depth("-0.0")));
    EXPECT_TRUE(std::signbit(depth("-0")));
    EXPECT_EQ(depth("1e-400"), 0.0f);
    EXPECT_EQ(depth("16777217"), 16777216.0f);
    EXPECT_EQ(depth("-3"), -3.0f);
}

// The tag reader checks the kind before anything else, so an object is refused as "map" without
// its keys being looked at.
TEST(ModulationMappingV1, TagReader) {
    EXPECT_EQ(read_text(R"("number")", modulation_mapping_v1_variant_id), 0u);
    EXPECT_EQ(read_text(R"("bool")", modulation_mapping_v1_variant_id), 1u);
    EXPECT_EQ(error_text(read_text(R"({"bool": null})", modulation_mapping_v1_variant_id).error()),
              "invalid type: map, expected variant identifier");
}

// A source kind is an object with exactly one variant key. The context variant accepts both the
// string "tempo" and the object {"tempo": null}, and both read as Context(Tempo).
TEST(ModulationSourceKindV11, Forms) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // A bare variant name is refused because every variant here carries a value. A second key
    // fails as a syntax error after the first variant has been read.
    const Case cases[] = {
        {R"({"input": "$A"})", "Input(ClipInputId($A))"},
        {R"({"modulator": "$B"})", "Modulator(ModulatorId($B))"},
        {R"({"context": "tempo"})", "Context(Tempo)"},
        {R"({"context": {"tempo": null}})", "Context(Tempo)"},
        {R"("input")", "invalid type: unit variant, expected newtype variant"},
        {R"("context")", "invalid type: unit variant, expected newtype variant"},
        {R"({"context": "bpm"})", "unknown variant `bpm`, expected `tempo`"},
        {R"({"base": "$A"})",
         "unknown variant `base`, expected one of `input`, `modulator`, `context`"},
        {R"({"input": "$A", "modulator": "$B"})", "syntax: expected `}` after the variant"},
    };
    // with_ids is applied to both sides so the ids in the text and in the expected debug text
    // match.
    for (const Case& c : cases) {
        const std::string text = with_ids(c.text);
        EXPECT_EQ(read_outcome(read_text(text, read_modulation_source_kind_v11)),
                  with_ids(c.expected))
            << text;
    }
}

// A source list mixes the object form, with keys in any order, and the array form [source,
// mapping]; the mapping inside each may itself be in either form.
TEST(ModulationSourceV11, Lists) {
    auto sources = read_text(with_ids(R"([{"mapping": ["bool"], "source": {"input": "$A"}},
                                            [{"context": "tempo"}, {"type": "number", "depth": 2}]])"),
                             read_modulation_source_v11);
    ASSERT_TRUE(sources.has_value()) << error_text(sources.error());
    ASSERT_EQ(sources->size(), 2u);
    EXPECT_EQ(support::debug_text((*sources)[0].source), with_ids("Input(ClipInputId($A))"));
    EXPECT_EQ((*sources)[0].mapping, ModulationMappingV1{ModulationMappingV1::Bool{}});
    EXPECT_EQ((*sources)[1].mapping, ModulationMappingV1{ModulationMappingV1::Number{2.0f}});
    // An empty array is a valid, empty list, not an error.
    EXPECT_EQ(read_text("[]", read_modulation_source_v11)->size(), 0u);
    EXPECT_EQ(error_text(read_text("{}", read_modulation_source_v11).error()),
              "invalid type: map, expected a sequence");
    EXPECT_EQ(error_text(read_text(with_ids(R"([{"source": {"input": "$A"}}])"),
                                   read_modulation_source_v11)
                             .error()),
              "missing field `mapping`");
    // The array form of a source needs both elements, so a one-element array fails on length
    // rather than with a missing field.
    EXPECT_EQ(
        error_text(read_text(R"([[{"context": "tempo"}]])", read_modulation_source_v11).error()),
        "invalid length 1, expected struct ModulationSourceV11 with 2 elements");
}

// "modulations" maps, their order and checks.
TEST(ConnectionsV13, Modulations) {
    // A source driven by modulator $A with a number mapping of depth 1, pasted wherever a case
    // writes @LFO.
    constexpr std::string_view lfo = R"({"source": {"modulator": "$A"}, "mapping": ["number", 1]})";
    const auto with_lfo = [&](std::string_view pattern) {
        std::string text;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            // On a match the marker's four characters are replaced: i += 3 plus the loop's ++i
            // lands just past the "O".
            if (pattern.substr(i, 4) == "@LFO") {
                text += lfo;
                i += 3;
            } else {
                text += pattern[i];
            }
        }
        // Ids are substituted after the expansion, so the $A inside lfo is rewritten too.
        return with_ids(text);
    };
    struct Case {
        std::string_view what;
        std::string_view text;  // "@LFO" stands for a source driven by modulator $A
        std::string_view expected;
    };
    // A successful case expects the map in key order as "target=…" entries joined by "; ". The
    // stored order does not matter: the modulator_param pair is stored first yet is listed second.
    // The error cases pin the order of the checks: a malformed pair anywhere beats a repeated
    // target, and a repeated target beats "nothing drives". Among the per-target checks the
    // smaller key is reported, and within one target "nothing drives" comes before a repeated
    // source.
    const Case cases[] = {
        {"empty", R"([])", ""},
        {"an object", R"({})", "invalid type: map, expected a sequence"},
        {"null", R"(null)", "invalid type: null, expected a sequence"},
        {"stored order, key order out",
         R"([[{"modulator_param": ["$B", "rate"]}, {"sources": [@LFO]}],
             [{"core_input": "bpm"}, {"base": {"input": "$C"}, "sources": []}]])",
         R"(CoreInput(CoreInputId("bpm"))=base Input(ClipInputId($C)), 0 sources; )"
         R"(ModulatorParam { modulator: ModulatorId($B), param: ModulatorParamId("rate") }=1 sources)"},
        {"array form with a base", R"([[{"core_input": "x"}, [{"context": "tempo"}, []]]])",
         R"(CoreInput(CoreInputId("x"))=base Context(Tempo), 0 sources)"},
        {"pair of one", R"([[{"core_input": "x"}]])",
         "invalid length 1, expected a tuple of size 2"},
        {"empty pair", R"([[]])", "invalid length 0, expected a tuple of size 2"},
        {"pair of three", R"([[{"core_input": "x"}, {"sources": [@LFO]}, 1]])",
         "syntax: trailing element"},
        {"not a pair", R"([{"core_input": "x"}])", "invalid type: map, expected a tuple of size 2"},
        {"modulation of one", R"([[{"core_input": "x"}, [null]]])",
         "invalid length 1, expected struct ModulationV13 with 2 elements"},
        {"modulation not a record", R"([[{"core_input": "x"}, "x"]])",
         "invalid type: string \"x\", expected struct ModulationV13"},
        {"no sources", R"([[{"core_input": "x"}, {"base": null}]])", "missing field `sources`"},
        // [null, []] reads, then nothing drives its target
        {"nothing drives", R"([[{"core_input": "x"}, [null, []]]])",
         R"(nothing drives CoreInput(CoreInputId("x")), but it is listed)"},
        {"nothing drives, object", R"([[{"core_input": "x"}, {"sources": []}]])",
         R"(nothing drives CoreInput(CoreInputId("x")), but it is listed)"},
        {"a base alone", R"([[{"core_input": "x"}, {"base": {"modulator": "$A"}, "sources": []}]])",
         R"(CoreInput(CoreInputId("x"))=base Modulator(ModulatorId($A)), 0 sources)"},
        // a repeated target, even with an equal value
        {"repeated target",
         R"([[{"core_input": "x"}, {"sources": [@LFO]}], [{"core_input": "y"}, {"sources": [@LFO]}],
             [{"core_input": "x"}, {"sources": [@LFO]}]])",
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        {"two instance_context paths of one instance are one target",
         R"([[{"instance_context": ["$B", "tempo"]}, {"sources": [@LFO]}],
             [{"instance_context": {"context": "tempo", "instance": "$B"}}, {"sources": [@LFO]}]])",
         "InstanceContext { instance: InstanceId($B), context: Tempo } is listed more than once"},
        // a malformed fourth pair beats a repeated target
        {"malformed fourth pair",
         R"([[{"core_input": "x"}, {"sources": [@LFO]}], [{"core_input": "y"}, {"sources": [@LFO]}],
             [{"core_input": "x"}, {"sources": [@LFO]}], [{"core_input": "z"}]])",
         "invalid length 1, expected a tuple of size 2"},
        // a repeated target beats "nothing drives"
        {"repeated beats nothing drives",
         R"([[{"core_input": "x"}, {"sources": []}], [{"core_input": "x"}, {"sources": []}]])",
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        // of two faulty entries the one with the smaller key is reported
        {"smaller key first",
         R"([[{"modulator_param": ["$B", "rate"]}, {"sources": [@LFO, @LFO]}],
             [{"core_input": "x"}, {"sources": []}]])",
         R"(nothing drives CoreInput(CoreInputId("x")), but it is listed)"},
        {"smaller key first, both repeat",
         R"([[{"core_input": "z"}, {"sources": [{"source": {"input": "$C"}, "mapping": ["bool"]},
             {"source": {"input": "$C"}, "mapping": ["bool"]}]}],
             [{"core_input": "y"}, {"sources": [@LFO, @LFO]}]])",
         R"(Modulator(ModulatorId($A)) drives CoreInput(CoreInputId("y")) more than once)"},
        // mappings are not compared
        {"same source, other mapping",
         R"([[{"core_input": "x"}, {"sources": [@LFO,
             {"source": {"modulator": "$A"}, "mapping": ["bool"]}]}]])",
         R"(Modulator(ModulatorId($A)) drives CoreInput(CoreInputId("x")) more than once)"},
        {"two context sources",
         R"([[{"core_input": "x"}, {"sources": [{"source": {"context": "tempo"}, "mapping": ["bool"]},
             {"source": {"context": {"tempo": null}}, "mapping": ["number", 2]}]}]])",
         R"(Context(Tempo) drives CoreInput(CoreInputId("x")) more than once)"},
        // an id written in upper case is shown in lower case
        {"upper-case id",
         R"([[{"core_input": "x"}, {"sources": [
             {"source": {"input": "0000000000000000000000000000000D"}, "mapping": ["bool"]},
             {"source": {"input": "{00000000-0000-0000-0000-00000000000d}"}, "mapping": ["bool"]}]}]])",
         R"(Input(ClipInputId($D)) drives CoreInput(CoreInputId("x")) more than once)"},
        // the base is not among the seen sources; one source under two targets is fine
        {"base also a source",
         R"([[{"core_input": "x"}, {"base": {"modulator": "$A"}, "sources": [@LFO]}],
             [{"core_input": "y"}, {"sources": [@LFO]}]])",
         R"(CoreInput(CoreInputId("x"))=base Modulator(ModulatorId($A)), 1 sources; )"
         R"(CoreInput(CoreInputId("y"))=1 sources)"},
    };
    // Each case is expanded, read from text, and summarised or turned into its error text, so one
    // string comparison covers both outcomes.
    for (const Case& c : cases) {
        const std::string text = with_lfo(c.text);
        auto map = read_text(text, read_connections_v13_modulations);
        std::string got;
        if (!map) {
            got = error_text(map.error());
        } else {
            // The loop walks the map, so the summary follows key order.
            for (const auto& [target, modulation] : *map) {
                if (!got.empty()) got += "; ";
                got += support::debug_text(target) + "=";
                // The base is shown only when present; the count covers the listed sources alone,
                // and the base is not among them.
                if (modulation.base) got += "base " + support::debug_text(*modulation.base) + ", ";
                got += std::to_string(modulation.sources.size()) + " sources";
            }
        }
        EXPECT_EQ(got, with_ids(c.expected)) << c.what;
    }
}

// Each pair is stored as [channel, source] but the map is keyed by source. Several sources may
// share channel $A, while one source listed twice fails, even when its two spellings differ.
TEST(ConnectionsV13, Outputs) {
    struct Case {
        std::string_view what;
        std::string_view text;
        std::string_view expected;
    };
    // In the malformed-pair row the repeated source comes earlier, yet the length error wins
    // because all pairs are read before any key is checked.
    const Case cases[] = {
        {"empty", R"([])", ""},
        {"an object", R"({})", "invalid type: map, expected a sequence"},
        {"two sources into one channel, keyed by source",
         R"([["$A", {"instance_output": ["$B", "out"]}], ["$A", {"core_output": "z"}],
             ["$C", {"core_output": "a"}]])",
         R"(CoreOutput(OutputId("a"))->ChannelId($C); CoreOutput(OutputId("z"))->ChannelId($A); )"
         R"(InstanceOutput { instance: InstanceId($B), output: OutputId("out") }->ChannelId($A))"},
        {"repeated source", R"([["$A", {"core_output": "out"}], ["$C", {"core_output": "out"}]])",
         R"(CoreOutput(OutputId("out")) is listed more than once)"},
        {"repeated instance output",
         R"([["$A", {"instance_output": ["$B", "o\n"]}], ["$A", {"instance_output": {"instance": "$B", "output": "o\n"}}]])",
         R"(InstanceOutput { instance: InstanceId($B), output: OutputId("o\n") } is listed more than once)"},
        {"output first", R"([[{"core_output": "out"}, "$A"]])",
         "invalid type: map, expected a formatted UUID string"},
        {"malformed pair after a repeat",
         R"([["$A", {"core_output": "out"}], ["$C", {"core_output": "out"}], ["$A"]])",
         "invalid length 1, expected a tuple of size 2"},
    };
    // The summary prints the map in source order: CoreOutput "a" before "z", then the instance
    // output.
    for (const Case& c : cases) {
        const std::string text = with_ids(c.text);
        auto map = read_text(text, read_connection_outputs);
        std::string got;
        if (!map) {
            got = error_text(map.error());
        } else {
            // Joins the entries as "source->channel" with "; " between them, matching the expected
            // texts.
            for (const auto& [source, channel] : *map) {
                if (!got.empty()) got += "; ";
                got += support::debug_text(source) + "->" + support::debug_text(channel);
            }
        }
        EXPECT_EQ(got, with_ids(c.expected)) << c.what;
    }
}

// A record is accepted as an object with both fields or as a two-element array. A missing or
// duplicated field, or a wrong kind for either map, must surface with the reader's own error text.
TEST(ConnectionsV13, Records) {
    struct Case {
        std::string_view text;
        std::string_view expected;  // "ok" or the error
    };
    // The last row stores "outputs" as 5, but the modulations check fails first, so that type
    // error is never reached.
    const Case cases[] = {
        {R"({"modulations": [], "outputs": []})", "ok"},
        {R"([[], []])", "ok"},
        {R"({"modulations": []})", "missing field `outputs`"},
        {R"({"outputs": []})", "missing field `modulations`"},
        {R"({"modulations": {}, "outputs": []})", "invalid type: map, expected a sequence"},
        {R"({"modulations": [], "outputs": {}})", "invalid type: map, expected a sequence"},
        {R"({"modulations": [], "modulations": [], "outputs": []})",
         "duplicate field `modulations`"},
        {R"([[]])", "invalid length 1, expected struct ConnectionsV13 with 2 elements"},
        // a check of the first map fails before the second map is read
        {R"({"modulations": [[{"core_input": "x"}, [null, []]]], "outputs": 5})",
         R"(nothing drives CoreInput(CoreInputId("x")), but it is listed)"},
    };
    // A success is reduced to "ok" so that one column holds either outcome.
    for (const Case& c : cases) {
        auto connections = read_text(c.text, read_connections_v13);
        EXPECT_EQ(connections ? "ok" : error_text(connections.error()), c.expected) << c.text;
    }
    // The own checks stand where the map's array ended.
    auto error = read_text(
                     "{\"modulations\": [\n[{\"core_input\": \"x\"}, [null, []]]\n],\n"
                     " \"outputs\": []}",
                     read_connections_v13)
                     .error();
    // The error is placed at {3, 2}, on the third text line where the modulations array closes,
    // not at the target's pair on line two, because the map checks run once the whole array has
    // been read.
    EXPECT_EQ(error.position(), (json::TextPosition{3, 2}));
}

// Every proper prefix of a valid connections record fails with an error, never a stop.
TEST(ConnectionsV13, EveryProperPrefixFails) {
    // The record mixes object and array forms at each level, a base, a mapping with an extra key,
    // an instance_context path and two outputs, so a cut can fall inside any of these readers.
    const std::string text = with_ids(R"({"modulations": [
        [{"device_param": ["$A", "$B", "mix"]}, {"base": {"context": "tempo"}, "sources": [
            {"source": {"modulator": "$C"}, "mapping": {"depth": -0.5, "type": "number", "x": [1]}},
            [{"input": "$D"}, ["bool"]]]}],
        [{"instance_context": {"instance": "$E", "context": "tempo"}}, [null, [
            [{"modulator": "$C"}, {"type": "bool"}]]]]],
        "outputs": [["$A", {"core_output": "out"}], ["$B", {"instance_output": ["$E", "x"]}]]})");
    // Guards the loop: the full text must read, so each failure below comes from the truncation
    // alone.
    ASSERT_TRUE(read_text(text, read_connections_v13).has_value());
    // Every length from 0, which is the empty text, up to one short of the full text must fail to
    // read.
    for (std::size_t n = 0; n < text.size(); ++n) {
        EXPECT_FALSE(
            read_text(std::string_view(text).substr(0, n), read_connections_v13).has_value())
            << n;
    }
}

}  // namespace
}  // namespace kalvo::document
