/*
 * Table-driven tests for the connection readers: each case pairs a JSON text written with
 * placeholder ids such as `$A` with the expected debug text or error text. `with_ids` expands the
 * placeholders in both strings, so ids compare the same on each side. `check_stream` feeds a case
 * to a stream reader, and `check_tree` first parses a value tree and then reads from it. The cases
 * cover the object and array forms, extra, missing and duplicate fields, wrong lengths and types,
 * every path variant, repeats kept in formats 1 to 4 and refused from format 5, and truncated
 * input.
 */
#include "src/document/storage/connection_records_v1.hpp"

#include <string>

#include <gtest/gtest.h>

#include "src/document/storage/connection_maps.hpp"
#include "src/document/storage/testing/record_texts.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_text;
using testing::NamedReadCase;
using testing::read_outcome;
using testing::with_ids;

// Takes a plain function pointer, so `T` is deduced from the reader passed in, such as
// `read_connections_v2`.
template <typename T>
void check_stream(std::span<const NamedReadCase> cases,
                  std::expected<T, json::ReadError> (*read)(json::JsonReader&)) {
    for (const NamedReadCase& c : cases) {
        // `read_outcome` turns a value or an error into one string, so one `EXPECT_EQ` covers
        // both; `c.what` names the case when it fails.
        EXPECT_EQ(read_outcome(read_text(with_ids(c.text), read)), with_ids(c.expected)) << c.what;
    }
}

// Reads a tree in two steps, so a text that does not parse still gives a comparable string instead
// of a crash.
template <typename T>
void check_tree(std::span<const NamedReadCase> cases,
                std::expected<T, json::ReadError> (*from_value)(const json::JsonValue&)) {
    for (const NamedReadCase& c : cases) {
        auto tree = json::parse_json(with_ids(c.text));
        // A parse failure is reported as the parse error's text, and a parsed tree as the reader's
        // outcome.
        const std::string got = tree ? read_outcome(from_value(*tree)) : error_text(tree.error());
        EXPECT_EQ(got, with_ids(c.expected)) << c.what;
    }
}

// Shared by the three V2 cases whose fields all end up empty.
constexpr std::string_view empty_v2 = "ConnectionsV2 { inputs: [], outputs: [] }";

// The tree reader's errors differ from the stream reader's: a record that is too long reports
// "expected fewer elements in array" rather than "trailing element". Format 1 also takes
// `instance_input`, `modulator_param` and `instance_output` only as objects, where format 2
// accepts arrays. A device parameter names its step by an unsigned index, so a step id there is
// refused.
TEST(ConnectionsV1, FromTheTree) {
    const NamedReadCase cases[] = {
        {"object", R"({"inputs": [], "outputs": []})", "ConnectionsV1 { inputs: [], outputs: [] }"},
        {"array", R"([[], []])", "ConnectionsV1 { inputs: [], outputs: [] }"},
        {"extra key", R"({"bases": 5, "inputs": [], "outputs": []})",
         "ConnectionsV1 { inputs: [], outputs: [] }"},
        {"short", R"([[]])", "invalid length 1, expected struct ConnectionsV1 with 2 elements"},
        {"long", R"([[], [], []])", "invalid length 3, expected fewer elements in array"},
        {"no outputs", R"({"inputs": []})", "missing field `outputs`"},
        {"inputs an object", R"({"inputs": {}, "outputs": []})",
         "invalid type: map, expected a sequence"},
        {"a pair an object", R"({"inputs": [{"core_input": "x"}], "outputs": []})",
         "invalid type: map, expected a tuple of size 2"},
        {"outputs an object", R"({"inputs": [], "outputs": {}})",
         "invalid type: map, expected a sequence"},
        // every path variant; a repeated target is kept
        {"paths",
         R"({"inputs": [
             [{"core_input": "x"}, [["$A", {"type": "bool"}]]],
             [{"instance_input": {"input": "$C", "instance": "$B"}}, []],
             [{"device_param": ["$A", 0, 3]}, []],
             [{"modulator_param": {"modulator": "$A", "param_index": 1}}, []],
             [{"core_input": "x"}, []]], "outputs": []})",
         R"(ConnectionsV1 { inputs: [(CoreInput(CoreInputId("x")), [)"
         R"(ModulationSourceV1 { modulator: ModulatorId($A), mapping: Bool }]), )"
         R"((InstanceInput { instance: InstanceId($B), input: ClipInputId($C) }, []), )"
         R"((DeviceParam(DeviceParamPathV1 { channel: ChannelId($A), step_index: 0, )"
         R"(param_index: 3 }), []), (ModulatorParam { modulator: ModulatorId($A), )"
         R"(param_index: 1 }, []), (CoreInput(CoreInputId("x")), [])], outputs: [] })"},
        {"device_param object",
         R"({"inputs": [[{"device_param": {"channel": "$A", "step_index": 2,
             "param_index": 0}}, []]], "outputs": []})",
         "ConnectionsV1 { inputs: [(DeviceParam(DeviceParamPathV1 { channel: ChannelId($A), "
         "step_index: 2, param_index: 0 }), [])], outputs: [] }"},
        // record variants must be objects in format 1
        {"instance_input array", R"([[[{"instance_input": ["$B", "$C"]}, []]], []])",
         "invalid type: sequence, expected struct variant"},
        {"modulator_param array", R"([[[{"modulator_param": ["$A", 1]}, []]], []])",
         "invalid type: sequence, expected struct variant"},
        {"a step by its id", R"([[[{"device_param": ["$A", "$B", 3]}, []]], []])",
         "invalid type: string \"$B\", expected an unsigned 64-bit integer"},
        {"target alone", R"([[["core_input", []]], []])",
         "invalid type: unit variant, expected newtype variant"},
        {"target of two keys", R"([[[{"core_input": "x", "device_param": [1]}, []]], []])",
         "invalid value: map, expected map with a single key"},
        {"target a number", R"([[[5, []]], []])",
         "invalid type: integer `5`, expected string or map"},
        {"unknown target", R"([[[{"instance_context": {}}, []]], []])",
         "unknown variant `instance_context`, expected one of `core_input`, `instance_input`, "
         "`device_param`, `modulator_param`"},
        // sources: keys in any order, a positional pair, no modulator
        {"sources",
         R"([[[{"core_input": "x"}, [{"mapping": ["number", 0.5], "modulator": "$A"},
             ["$B", {"type": "bool", "depth": 2}], {"modulator": "$C", "mapping":
             {"type": "number", "depth": 2}}]]], []])",
         R"(ConnectionsV1 { inputs: [(CoreInput(CoreInputId("x")), [ModulationSourceV1 { )"
         R"(modulator: ModulatorId($A), mapping: Number { depth: 0.5 } }, ModulationSourceV1 { )"
         R"(modulator: ModulatorId($B), mapping: Bool }, ModulationSourceV1 { modulator: )"
         R"(ModulatorId($C), mapping: Number { depth: 2.0 } }])], outputs: [] })"},
        {"no modulator", R"([[[{"core_input": "x"}, [{"mapping": ["bool"]}]]], []])",
         "missing field `modulator`"},
        {"source of one", R"([[[{"core_input": "x"}, [["$A"]]]], []])",
         "invalid length 1, expected struct ModulationSourceV1 with 2 elements"},
        {"sources an object", R"([[[{"core_input": "x"}, {}]], []])",
         "invalid type: map, expected a sequence"},
        // outputs: instance outputs as objects only; repeats kept
        {"outputs",
         R"([[], [["$A", {"core_output": "out"}], ["$A", {"instance_output": {"output": "o",
             "instance": "$B"}}], ["$C", {"core_output": "out"}]]])",
         R"(ConnectionsV1 { inputs: [], outputs: [(ChannelId($A), CoreOutput(OutputId("out"))), )"
         R"((ChannelId($A), InstanceOutput { instance: InstanceId($B), output: OutputId("o") }), )"
         R"((ChannelId($C), CoreOutput(OutputId("out")))] })"},
        {"instance output array", R"([[], [["$A", {"instance_output": ["$B", "o"]}]]])",
         "invalid type: sequence, expected struct variant"},
        {"output pair of one", R"([[], [["$A"]]])", "invalid length 1, expected a tuple of size 2"},
        {"output pair of three", R"([[], [["$A", {"core_output": "o"}, 1]]])",
         "invalid length 3, expected fewer elements in array"},
        {"output alone", R"([[], [["$A", "core_output"]]])",
         "invalid type: unit variant, expected newtype variant"},
    };
    // Runs every case through `connections_v1_from_value`, parsing each text into a tree first.
    check_tree(cases, connections_v1_from_value);
}

// Stream forms of formats 2 and 3. Unlike the tree reader, the stream reader refuses a field given
// twice. A device parameter names its step by id. An index must be an unsigned integer, so `-0`
// and `2.0` fail. `instance_context` is not yet a known target, and a source must be a bare
// modulator id, so a `{"modulator": …}` kind is refused.
TEST(ConnectionsV2, Forms) {
    // The "paths and repeats" case keeps the second `core_input` "x" target and both outputs of
    // `core_output` "o" in file order, where the map formats would refuse each repeat.
    const NamedReadCase cases[] = {
        {"object", R"({"inputs": [], "outputs": []})", empty_v2},
        {"array", R"([[], []])", empty_v2},
        {"extra key", R"({"inputs": [], "bases": [[1]], "outputs": []})", empty_v2},
        {"short", R"([[]])", "invalid length 1, expected struct ConnectionsV2 with 2 elements"},
        {"long", R"([[], [], []])", "syntax: trailing element"},
        {"no inputs", R"({"outputs": []})", "missing field `inputs`"},
        {"twice", R"({"inputs": [], "inputs": [], "outputs": []})", "duplicate field `inputs`"},
        {"inputs an object", R"({"inputs": {}, "outputs": []})",
         "invalid type: map, expected a sequence"},
        {"a pair an object", R"({"inputs": [{"core_input": "x"}], "outputs": []})",
         "invalid type: map, expected a tuple of size 2"},
        {"pair of one", R"({"inputs": [[{"core_input": "x"}]], "outputs": []})",
         "invalid length 1, expected a tuple of size 2"},
        {"pair of three", R"({"inputs": [[{"core_input": "x"}, [], []]], "outputs": []})",
         "syntax: trailing element"},
        {"outputs an object", R"({"inputs": [], "outputs": {}})",
         "invalid type: map, expected a sequence"},
        // every path variant; a repeated target and a repeated channel source are kept
        {"paths and repeats",
         R"({"inputs": [
             [{"core_input": "x"}, [["$A", {"type": "bool"}]]],
             [{"instance_input": ["$B", "$C"]}, []],
             [{"device_param": ["$A", "$B", 3]}, []],
             [{"modulator_param": {"modulator": "$A", "param_index": 1}}, []],
             [{"core_input": "x"}, []]],
             "outputs": [["$A", {"core_output": "o"}], ["$B", {"core_output": "o"}]]})",
         R"(ConnectionsV2 { inputs: [(CoreInput(CoreInputId("x")), [ModulationSourceV1 { )"
         R"(modulator: ModulatorId($A), mapping: Bool }]), (InstanceInput { instance: )"
         R"(InstanceId($B), input: ClipInputId($C) }, []), (DeviceParam(DeviceParamPathV2 { )"
         R"(channel: ChannelId($A), step: StepId($B), param_index: 3 }), []), (ModulatorParam { )"
         R"(modulator: ModulatorId($A), param_index: 1 }, []), (CoreInput(CoreInputId("x")), )"
         R"([])], outputs: [(ChannelId($A), CoreOutput(OutputId("o"))), (ChannelId($B), )"
         R"(CoreOutput(OutputId("o")))] })"},
        {"an index of -0", R"([[[{"device_param": ["$A", "$B", -0]}, []]], []])",
         "invalid type: floating point `-0.0`, expected an unsigned 64-bit integer"},
        {"an index of 2.0", R"([[[{"modulator_param": ["$A", 2.0]}, []]], []])",
         "invalid type: floating point `2.0`, expected an unsigned 64-bit integer"},
        {"instance_context", R"([[[{"instance_context": ["$B", "tempo"]}, []]], []])",
         "unknown variant `instance_context`, expected one of `core_input`, `instance_input`, "
         "`device_param`, `modulator_param`"},
        // sources
        {"source keys reversed",
         R"([[[{"core_input": "x"}, [{"mapping": ["number", 0.5], "modulator": "$A"}]]], []])",
         R"(ConnectionsV2 { inputs: [(CoreInput(CoreInputId("x")), [ModulationSourceV1 { )"
         R"(modulator: ModulatorId($A), mapping: Number { depth: 0.5 } }])], outputs: [] })"},
        {"no modulator", R"([[[{"core_input": "x"}, [{"mapping": ["bool"]}]]], []])",
         "missing field `modulator`"},
        {"modulator twice",
         R"([[[{"core_input": "x"}, [{"modulator": "$A", "modulator": "$A"}]]], []])",
         "duplicate field `modulator`"},
        {"source of one", R"([[[{"core_input": "x"}, [["$A"]]]], []])",
         "invalid length 1, expected struct ModulationSourceV1 with 2 elements"},
        {"source of three", R"([[[{"core_input": "x"}, [["$A", ["bool"], 1]]]], []])",
         "syntax: trailing element"},
        {"sources an object", R"([[[{"core_input": "x"}, {}]], []])",
         "invalid type: map, expected a sequence"},
        {"a source kind", R"([[[{"core_input": "x"}, [[{"modulator": "$A"}, ["bool"]]]]], []])",
         "invalid type: map, expected a formatted UUID string"},
    };
    // Each case's text is read by `read_connections_v2` from a stream.
    check_stream(cases, read_connections_v2);
}

TEST(ConnectionsV4, Forms) {
    // Every case with no error and no content expects this same text.
    constexpr std::string_view empty = "ConnectionsV4 { inputs: [], bases: [], outputs: [] }";
    // Format 4 adds "bases": the target given twice with `$A` and then `$B` is kept twice, in file
    // order. A base must be UUID text, so "lfo" fails the UUID parse and a `{"modulator": …}`
    // object fails as a map.
    const NamedReadCase cases[] = {
        {"object", R"({"inputs": [], "bases": [], "outputs": []})", empty},
        {"array", R"([[], [], []])", empty},
        {"extra key", R"({"inputs": [], "bases": [], "outputs": [], "x": {}})", empty},
        {"short", R"([[], []])", "invalid length 2, expected struct ConnectionsV4 with 3 elements"},
        {"long", R"([[], [], [], []])", "syntax: trailing element"},
        {"no bases", R"({"inputs": [], "outputs": []})", "missing field `bases`"},
        {"bases an object", R"({"inputs": [], "bases": {}, "outputs": []})",
         "invalid type: map, expected a sequence"},
        {"a base pair an object", R"([[], [{"core_input": "x"}], []])",
         "invalid type: map, expected a tuple of size 2"},
        // a repeated base target is kept
        {"bases", R"([[], [[{"core_input": "x"}, "$A"], [{"core_input": "x"}, "$B"]], []])",
         R"(ConnectionsV4 { inputs: [], bases: [(CoreInput(CoreInputId("x")), ModulatorId($A)), )"
         R"((CoreInput(CoreInputId("x")), ModulatorId($B))], outputs: [] })"},
        {"a base not UUID text", R"([[], [[{"core_input": "x"}, "lfo"]], []])",
         "UUID parsing failed: invalid length: found 3"},
        {"a base not a text", R"([[], [[{"core_input": "x"}, {"modulator": "$A"}]], []])",
         "invalid type: map, expected a formatted UUID string"},
        {"inputs", R"([[[{"core_input": "x"}, [["$A", ["bool"]]]]], [], []])",
         R"(ConnectionsV4 { inputs: [(CoreInput(CoreInputId("x")), [)"
         R"(ModulationSourceV1 { modulator: ModulatorId($A), mapping: Bool }])], bases: [], )"
         R"(outputs: [] })"},
    };
    // Each case's text is read by `read_connections_v4`.
    check_stream(cases, read_connections_v4);
}

// From format 5 each field is a map sorted by key, whatever the file order. Inputs come out as
// `CoreInput`, `InstanceInput`, `DeviceParam` then `ModulatorParam`; bases as "x" before "y";
// outputs are keyed by channel source, so "a" prints before "z" as `(source, channel)`. Device and
// modulator parameters are now named by strings, so an integer index is refused.
TEST(ConnectionsV5, Maps) {
    constexpr std::string_view empty = "ConnectionsV5 { inputs: [], bases: [], outputs: [] }";
    // "a pair read after a repeat fails first" shows that a repeated target is not reported when
    // it is seen: the malformed third pair's length error comes out instead.
    const NamedReadCase cases[] = {
        {"object", R"({"inputs": [], "bases": [], "outputs": []})", empty},
        {"array", R"([[], [], []])", empty},
        {"extra key", R"({"inputs": [], "bases": [], "outputs": [], "x": 1})", empty},
        {"short", R"([[], []])", "invalid length 2, expected struct ConnectionsV5 with 3 elements"},
        {"long", R"([[], [], [], []])", "syntax: trailing element"},
        {"no outputs", R"({"inputs": [], "bases": []})", "missing field `outputs`"},
        {"inputs an object", R"([{}, [], []])", "invalid type: map, expected a sequence"},
        {"a pair an object", R"([[], [{"core_input": "x"}], []])",
         "invalid type: map, expected a tuple of size 2"},
        // maps in key order; every path variant
        {"key order",
         R"([[[{"modulator_param": ["$A", "rate"]}, []], [{"device_param": ["$A", "$B", "mix"]},
             [["$A", ["bool"]]]], [{"instance_input": ["$B", "$C"]}, []],
             [{"core_input": "x"}, []]],
             [[{"core_input": "y"}, "$B"], [{"core_input": "x"}, "$A"]],
             [["$A", {"core_output": "z"}], ["$B", {"core_output": "a"}]]])",
         R"(ConnectionsV5 { inputs: [(CoreInput(CoreInputId("x")), []), (InstanceInput { )"
         R"(instance: InstanceId($B), input: ClipInputId($C) }, []), (DeviceParam()"
         R"(DeviceParamPathV5 { channel: ChannelId($A), step: StepId($B), param: )"
         R"(DeviceParamId("mix") }), [ModulationSourceV1 { modulator: ModulatorId($A), mapping: )"
         R"(Bool }]), (ModulatorParam { modulator: ModulatorId($A), param: )"
         R"(ModulatorParamId("rate") }, [])], bases: [(CoreInput(CoreInputId("x")), )"
         R"(ModulatorId($A)), (CoreInput(CoreInputId("y")), ModulatorId($B))], outputs: [()"
         R"(CoreOutput(OutputId("a")), ChannelId($B)), (CoreOutput(OutputId("z")), ChannelId($A))] })"},
        // a key given twice is refused in each map
        {"repeated target",
         R"([[[{"core_input": "x"}, []], [{"core_input": "y"}, []], [{"core_input": "x"}, []]],
             [], []])",
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        {"repeated base target", R"([[], [[{"core_input": "x"}, "$A"], [{"core_input": "x"}, "$A"]],
             []])",
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        {"repeated channel source",
         R"([[], [], [["$A", {"core_output": "o"}], ["$B", {"core_output": "o"}]]])",
         R"(CoreOutput(OutputId("o")) is listed more than once)"},
        {"a pair read after a repeat fails first",
         R"([[[{"core_input": "x"}, []], [{"core_input": "x"}, []], [{"core_input": "z"}]], [],
             []])",
         "invalid length 1, expected a tuple of size 2"},
        {"instance_context", R"([[[{"instance_context": ["$B", "tempo"]}, []]], [], []])",
         "unknown variant `instance_context`, expected one of `core_input`, `instance_input`, "
         "`device_param`, `modulator_param`"},
        {"an index of -0", R"([[[{"device_param": ["$A", "$B", -0]}, []]], [], []])",
         "invalid type: floating point `-0.0`, expected a string"},
        {"a parameter by index", R"([[[{"device_param": ["$A", "$B", 3]}, []]], [], []])",
         "invalid type: integer `3`, expected a string"},
        {"a base kind", R"([[], [[{"core_input": "x"}, {"modulator": "$A"}]], []])",
         "invalid type: map, expected a formatted UUID string"},
    };
    // Each case's text is read by `read_connections_v5`.
    check_stream(cases, read_connections_v5);
}

// Format 8 sources carry a kind, given either positionally or as an object with its keys in any
// order. A bare modulator id, accepted before format 8, now fails as an unknown variant. `context`
// is not a kind in formats 8 to 10, and a base must also be a kind object.
TEST(ConnectionsV8, Maps) {
    constexpr std::string_view empty = "ConnectionsV8 { inputs: [], bases: [], outputs: [] }";
    // In "sources of both kinds and bases", the base for "x" sorts ahead of "y" although "y" comes
    // first in the file.
    const NamedReadCase cases[] = {
        {"object", R"({"inputs": [], "bases": [], "outputs": []})", empty},
        {"array", R"([[], [], []])", empty},
        {"short", R"([[], []])", "invalid length 2, expected struct ConnectionsV8 with 3 elements"},
        {"long", R"([[], [], [], []])", "syntax: trailing element"},
        {"no bases", R"({"inputs": [], "outputs": []})", "missing field `bases`"},
        {"extra key", R"({"inputs": [], "bases": [], "outputs": [], "modulations": []})", empty},
        {"bases an object", R"({"inputs": [], "bases": {}, "outputs": []})",
         "invalid type: map, expected a sequence"},
        {"sources of both kinds and bases",
         R"([[[{"core_input": "x"}, [{"mapping": ["bool"], "source": {"input": "$A"}},
             [{"modulator": "$B"}, {"type": "number", "depth": -1}]]]],
             [[{"core_input": "y"}, {"modulator": "$B"}], [{"core_input": "x"}, {"input": "$A"}]],
             []])",
         R"(ConnectionsV8 { inputs: [(CoreInput(CoreInputId("x")), [ModulationSourceV8 { )"
         R"(source: Input(ClipInputId($A)), mapping: Bool }, ModulationSourceV8 { source: )"
         R"(Modulator(ModulatorId($B)), mapping: Number { depth: -1.0 } }])], bases: [()"
         R"(CoreInput(CoreInputId("x")), Input(ClipInputId($A))), (CoreInput(CoreInputId("y")), )"
         R"(Modulator(ModulatorId($B)))], outputs: [] })"},
        {"source of one", R"([[[{"core_input": "x"}, [[{"input": "$A"}]]]], [], []])",
         "invalid length 1, expected struct ModulationSourceV8 with 2 elements"},
        {"no mapping", R"([[[{"core_input": "x"}, [{"source": {"input": "$A"}}]]], [], []])",
         "missing field `mapping`"},
        {"a modulator id for a kind", R"([[[{"core_input": "x"}, [["$A", ["bool"]]]]], [], []])",
         "unknown variant `$A`, expected `input` or `modulator`"},
        {"repeated target", R"([[[{"core_input": "x"}, []], [{"core_input": "x"}, []]], [], []])",
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        {"repeated base target",
         R"([[], [[{"core_input": "x"}, {"input": "$A"}], [{"core_input": "x"}, {"input": "$B"}]],
             []])",
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        {"a context base", R"([[], [[{"core_input": "x"}, {"context": "tempo"}]], []])",
         "unknown variant `context`, expected `input` or `modulator`"},
        {"a plain base", R"([[], [[{"core_input": "x"}, "$A"]], []])",
         "unknown variant `$A`, expected `input` or `modulator`"},
    };
    // Each case's text is read by `read_connections_v8`.
    check_stream(cases, read_connections_v8);
}

// Format 11 adds `instance_context` targets and `context` sources and bases, and accepts
// `instance_output` as an array.
TEST(ConnectionsV11, Maps) {
    // In "repeated target", the array form and the object form of the same `instance_context` read
    // to the same key, so the second one is refused as a repeat.
    const NamedReadCase cases[] = {
        {"object", R"({"inputs": [], "bases": [], "outputs": []})",
         "ConnectionsV11 { inputs: [], bases: [], outputs: [] }"},
        {"array", R"([[], [], []])", "ConnectionsV11 { inputs: [], bases: [], outputs: [] }"},
        {"extra key", R"({"inputs": [], "bases": [], "outputs": [], "x": null})",
         "ConnectionsV11 { inputs: [], bases: [], outputs: [] }"},
        {"short", R"([[], []])",
         "invalid length 2, expected struct ConnectionsV11 with 3 elements"},
        {"long", R"([[], [], [], []])", "syntax: trailing element"},
        {"a pair an object", R"([[{"core_input": "x"}], [], []])",
         "invalid type: map, expected a tuple of size 2"},
        {"every source kind and an instance context",
         R"([[[{"instance_context": ["$B", "tempo"]}, [[{"context": "tempo"}, ["bool"]],
             {"source": {"input": "$A"}, "mapping": ["number", 2]}]]],
             [[{"core_input": "x"}, {"context": "tempo"}], [{"core_input": "y"},
             {"modulator": "$C"}]], [["$A", {"instance_output": ["$B", "o"]}]]])",
         R"(ConnectionsV11 { inputs: [(InstanceContext { instance: InstanceId($B), context: )"
         R"(Tempo }, [ModulationSourceV11 { source: Context(Tempo), mapping: Bool }, )"
         R"(ModulationSourceV11 { source: Input(ClipInputId($A)), mapping: Number { depth: 2.0 } )"
         R"(}])], bases: [(CoreInput(CoreInputId("x")), Context(Tempo)), (CoreInput()"
         R"(CoreInputId("y")), Modulator(ModulatorId($C)))], outputs: [(InstanceOutput { )"
         R"(instance: InstanceId($B), output: OutputId("o") }, ChannelId($A))] })"},
        {"repeated target",
         R"([[[{"instance_context": ["$B", "tempo"]}, []], [{"instance_context": {"instance":
             "$B", "context": "tempo"}}, []]], [], []])",
         "InstanceContext { instance: InstanceId($B), context: Tempo } is listed more than once"},
        {"repeated base target",
         R"([[], [[{"core_input": "x"}, {"input": "$A"}], [{"core_input": "x"}, {"input": "$A"}]],
             []])",
         R"(CoreInput(CoreInputId("x")) is listed more than once)"},
        {"a base alone", R"([[], [[{"core_input": "x"}, "input"]], []])",
         "invalid type: unit variant, expected newtype variant"},
    };
    // Each case's text is read by `read_connections_v11`.
    check_stream(cases, read_connections_v11);
}

// One source kind on its own: a key of `input` or `modulator` with a UUID value.
TEST(ModulationSourceKindV8, Forms) {
    // "upper case" shows that a braced upper-case UUID text reads as the same id as `$B`. A second
    // key fails as a syntax error after the variant, a bare "input" lacks its id, and an array is
    // not an accepted form of an enumeration.
    const NamedReadCase cases[] = {
        {"input", R"({"input": "$A"})", "Input(ClipInputId($A))"},
        {"modulator", R"({"modulator": "$B"})", "Modulator(ModulatorId($B))"},
        {"upper case", R"({"modulator": "{00000000-0000-0000-0000-00000000000B}"})",
         "Modulator(ModulatorId($B))"},
        {"context", R"({"context": "tempo"})",
         "unknown variant `context`, expected `input` or `modulator`"},
        {"bare input", R"("input")", "invalid type: unit variant, expected newtype variant"},
        {"bare other", R"("base")", "unknown variant `base`, expected `input` or `modulator`"},
        {"two keys", R"({"input": "$A", "modulator": "$B"})",
         "syntax: expected `}` after the variant"},
        {"not an id", R"({"input": 1})",
         "invalid type: integer `1`, expected a formatted UUID string"},
        {"array", R"(["input", "$A"])",
         "syntax: expected a string or an object for an enumeration"},
    };
    // Each case's text is read by `read_modulation_source_kind_v8`.
    check_stream(cases, read_modulation_source_kind_v8);
}

// The list reader mixes positional and object sources in one list; an empty list reads as empty.
TEST(ModulationSourceV1, Lists) {
    const NamedReadCase cases[] = {
        {"empty", "[]", "[]"},
        {"forms", R"([["$A", {"type": "bool"}], {"mapping": ["bool"], "modulator": "$A"}])",
         "[ModulationSourceV1 { modulator: ModulatorId($A), mapping: Bool }, "
         "ModulationSourceV1 { modulator: ModulatorId($A), mapping: Bool }]"},
        {"an object", "{}", "invalid type: map, expected a sequence"},
        {"one source", R"({"modulator": "$A", "mapping": ["bool"]})",
         "invalid type: map, expected a sequence"},
    };
    // Each case's text is read by `read_modulation_source_v1`.
    check_stream(cases, read_modulation_source_v1);
}

// Every proper prefix of a valid record fails with an error, never a stop.
TEST(ConnectionsV11, EveryProperPrefixFails) {
    // Uses object forms, reversed mapping keys, an `instance_context` base and an `input` kind, so
    // the truncation reaches many different reader paths.
    const std::string text = with_ids(R"({"inputs": [[{"device_param": ["$A", "$B", "mix"]},
        [{"source": {"modulator": "$C"}, "mapping": {"depth": -0.5, "type": "number"}}]]],
        "bases": [[{"instance_context": {"instance": "$E", "context": "tempo"}}, {"input": "$D"}]],
        "outputs": [["$A", {"core_output": "out"}]]})");
    // The full text must read first, so every failure in the loop comes from truncation alone and
    // not from a bad record.
    ASSERT_TRUE(read_text(text, read_connections_v11).has_value());
    // `n` runs from the empty text up to one byte short of the whole, and each prefix must yield
    // an error rather than a value; `<< n` reports which prefix length failed the check.
    for (std::size_t n = 0; n < text.size(); ++n)
        EXPECT_FALSE(read_text(std::string_view(text).substr(0, n), read_connections_v11)) << n;
}

}  // namespace
}  // namespace kalvo::document
