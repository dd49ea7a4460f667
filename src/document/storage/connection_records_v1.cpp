/*
 * Reads the connection records of formats 1 to 12 and prints their debug texts. Format 1 comes
 * from a parsed value tree through `json::TreeInput`, and formats 2 to 12 come from a `JsonReader`
 * stream through `json::StreamInput`. For each format a `json::Record` spec lists the required
 * fields, each paired with the field reader that parses that part: paths, source lists or whole
 * maps. The specs sit in an unnamed namespace, and the public `read_*` and `*_from_value`
 * functions only pick a spec and an input kind. List formats print field by field; map formats
 * print each map as the list of its entries.
 */
#include "src/document/storage/connection_records_v1.hpp"

#include "src/document/storage/connection_maps.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// ---- format 1, from the tree ----

using TreeTargetV1 = TreeChoiceField<InputPathV1, &input_path_v1_from_value>;
using TreeSourceV1 = TreeChoiceField<ChannelSourceV1, &channel_source_v1_from_value>;

// Format 1 spec: "inputs" is handed whole to `modulation_source_v1_from_value` through
// `TreeField`, and "outputs" is a list of channel-id and source pairs whose source is a choice
// read by `channel_source_v1_from_value`; the tests show both the object form and the two-element
// array form accepted, with extra keys skipped.
struct ConnectionsV1Fields : json::Record<ConnectionsV1Fields, ConnectionsV1> {
    static constexpr std::string_view name = "ConnectionsV1";
    static constexpr auto fields = std::tuple{
        json::required<TreeField<ConnectionInputsV1, &modulation_source_v1_from_value>>(
            "inputs", &ConnectionsV1::inputs),
        json::required<json::PairList<json::IdOf<ChannelId>, TreeSourceV1>>(
            "outputs", &ConnectionsV1::outputs),
    };
};

// ---- formats 2 to 12, from the stream ----

using PathV2 = StreamField<InputPathV2, &read_input_path_v2>;
using SourcesV1 = StreamField<std::vector<ModulationSourceV1>, &read_modulation_source_v1>;
using OutputList = StreamField<ChannelSourceListV1, &read_channel_source_v1>;
using OutputMap = StreamField<ConnectionOutputs, &read_connection_outputs>;

// Formats 2 and 3: each input pair is a path read by `read_input_path_v2` and a whole source list
// read by `read_modulation_source_v1`; a `PairList` keeps every pair in file order, so a target
// given twice stays twice.
struct ConnectionsV2Fields : json::Record<ConnectionsV2Fields, ConnectionsV2> {
    static constexpr std::string_view name = "ConnectionsV2";
    static constexpr auto fields = std::tuple{
        json::required<json::PairList<PathV2, SourcesV1>>("inputs", &ConnectionsV2::inputs),
        json::required<OutputList>("outputs", &ConnectionsV2::outputs),
    };
};

// Format 4 adds "bases" as pairs of a path and a bare modulator id; in the array form the three
// values follow this tuple order, as the tests' `[[], [], []]` shows.
struct ConnectionsV4Fields : json::Record<ConnectionsV4Fields, ConnectionsV4> {
    static constexpr std::string_view name = "ConnectionsV4";
    static constexpr auto fields = std::tuple{
        json::required<json::PairList<PathV2, SourcesV1>>("inputs", &ConnectionsV4::inputs),
        json::required<json::PairList<PathV2, json::IdOf<ModulatorId>>>("bases",
                                                                        &ConnectionsV4::bases),
        json::required<OutputList>("outputs", &ConnectionsV4::outputs),
    };
};

// Formats 5 to 7: each field is read whole by its own map reader, and each of those readers
// refuses a repeated key; `OutputMap`, shared with formats 8 and 11, keys the outputs by channel
// source.
struct ConnectionsV5Fields : json::Record<ConnectionsV5Fields, ConnectionsV5> {
    static constexpr std::string_view name = "ConnectionsV5";
    static constexpr auto fields = std::tuple{
        json::required<StreamField<ConnectionInputsV5, &read_connections_v5_inputs>>(
            "inputs", &ConnectionsV5::inputs),
        json::required<StreamField<ConnectionBasesV5, &read_connections_v5_bases>>(
            "bases", &ConnectionsV5::bases),
        json::required<OutputMap>("outputs", &ConnectionsV5::outputs),
    };
};

// Same shape as format 5, with sources that carry a kind and bases that map to a
// `ModulationSourceKindV8` instead of a bare modulator id.
struct ConnectionsV8Fields : json::Record<ConnectionsV8Fields, ConnectionsV8> {
    static constexpr std::string_view name = "ConnectionsV8";
    static constexpr auto fields = std::tuple{
        json::required<StreamField<ConnectionInputsV8, &read_connections_v8_inputs>>(
            "inputs", &ConnectionsV8::inputs),
        json::required<StreamField<ConnectionBasesV8, &read_connections_v8_bases>>(
            "bases", &ConnectionsV8::bases),
        json::required<OutputMap>("outputs", &ConnectionsV8::outputs),
    };
};

// Same shape again, using the input paths and source types of format 11.
struct ConnectionsV11Fields : json::Record<ConnectionsV11Fields, ConnectionsV11> {
    static constexpr std::string_view name = "ConnectionsV11";
    static constexpr auto fields = std::tuple{
        json::required<StreamField<ConnectionInputsV11, &read_connections_v11_inputs>>(
            "inputs", &ConnectionsV11::inputs),
        json::required<StreamField<ConnectionBasesV11, &read_connections_v11_bases>>(
            "bases", &ConnectionsV11::bases),
        json::required<OutputMap>("outputs", &ConnectionsV11::outputs),
    };
};

// ---- debug texts ----

// A map as the list of its entries in key order.
template <typename Map>
struct Entries {
    // Holds a reference only, so an `Entries` must not outlive its map; `debug_maps` builds each
    // one as a temporary inside a single expression.
    const Map& map;
};
template <typename Map>
void debug_fmt(support::DebugFormatter& f, const Entries<Map>& entries) {
    // The tests show each entry printed as a `(key, value)` tuple, in the map's own key order.
    f.list().entries(entries.map).finish();
}

// Shared by formats 1, 2 and 4, whose fields are plain vectors and print directly.
template <typename Connections>
void debug_lists(support::DebugFormatter& f, std::string_view name, const Connections& c) {
    auto record = f.record(name);
    record.field("inputs", c.inputs);
    // Formats 1 and 2 have no `bases` member; this compile-time check lets them share the helper
    // with format 4 instead of failing to compile.
    if constexpr (requires { c.bases; }) record.field("bases", c.bases);
    record.field("outputs", c.outputs).finish();
}

// Every map format has all three fields, so no member check is needed here; wrapping each map in
// `Entries` makes it print as a list.
template <typename Connections>
void debug_maps(support::DebugFormatter& f, std::string_view name, const Connections& c) {
    f.record(name)
        .field("inputs", Entries{c.inputs})
        .field("bases", Entries{c.bases})
        .field("outputs", Entries{c.outputs})
        .finish();
}

}  // namespace

void debug_fmt(support::DebugFormatter& f, const ModulationSourceV1& source) {
    f.record("ModulationSourceV1")
        .field("modulator", source.modulator)
        .field("mapping", source.mapping)
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const ModulationSourceKindV8& kind) {
    // The variant has only two alternatives, so any value that is not `Input` holds `Modulator`,
    // and the `std::get` below is reached only in that case.
    if (const auto* input = std::get_if<ModulationSourceKindV8::Input>(&kind.value)) {
        f.tuple("Input").field(input->input).finish();
        return;
    }
    f.tuple("Modulator")
        .field(std::get<ModulationSourceKindV8::Modulator>(kind.value).modulator)
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const ModulationSourceV8& source) {
    f.record("ModulationSourceV8")
        .field("source", source.source)
        .field("mapping", source.mapping)
        .finish();
}

// The record name is passed explicitly because the shared helpers cannot derive it from the type.
void debug_fmt(support::DebugFormatter& f, const ConnectionsV1& c) {
    debug_lists(f, "ConnectionsV1", c);
}
void debug_fmt(support::DebugFormatter& f, const ConnectionsV2& c) {
    debug_lists(f, "ConnectionsV2", c);
}
void debug_fmt(support::DebugFormatter& f, const ConnectionsV4& c) {
    debug_lists(f, "ConnectionsV4", c);
}
void debug_fmt(support::DebugFormatter& f, const ConnectionsV5& c) {
    debug_maps(f, "ConnectionsV5", c);
}
void debug_fmt(support::DebugFormatter& f, const ConnectionsV8& c) {
    debug_maps(f, "ConnectionsV8", c);
}
void debug_fmt(support::DebugFormatter& f, const ConnectionsV11& c) {
    debug_maps(f, "ConnectionsV11", c);
}

// Each stream reader wraps the reader in `StreamInput` and reads one whole record, returning
// failures as a `ReadError` value; format 1 has no stream reader and is read only from the tree.
std::expected<ConnectionsV2, json::ReadError> read_connections_v2(json::JsonReader& reader) {
    return ConnectionsV2Fields::read(json::StreamInput(reader));
}
std::expected<ConnectionsV4, json::ReadError> read_connections_v4(json::JsonReader& reader) {
    return ConnectionsV4Fields::read(json::StreamInput(reader));
}
std::expected<ConnectionsV5, json::ReadError> read_connections_v5(json::JsonReader& reader) {
    return ConnectionsV5Fields::read(json::StreamInput(reader));
}
std::expected<ConnectionsV8, json::ReadError> read_connections_v8(json::JsonReader& reader) {
    return ConnectionsV8Fields::read(json::StreamInput(reader));
}
std::expected<ConnectionsV11, json::ReadError> read_connections_v11(json::JsonReader& reader) {
    return ConnectionsV11Fields::read(json::StreamInput(reader));
}

// Reads a whole list of sources, not a single one: the tests show a lone source object refused as
// a map where a sequence is expected.
std::expected<std::vector<ModulationSourceV1>, json::ReadError> read_modulation_source_v1(
    json::JsonReader& reader) {
    return json::List<ModulationSourceV1Fields>::read(json::StreamInput(reader));
}

std::expected<ModulationSourceKindV8, json::ReadError> read_modulation_source_kind_v8(
    json::JsonReader& reader) {
    // The `Enum`/`VariantReaders` spec takes a one-key object whose key picks `Input` or
    // `Modulator` and whose value is the id.
    return ModulationSourceKindV8Variants::read(json::StreamInput(reader));
}

std::expected<ConnectionsV1, json::ReadError> connections_v1_from_value(
    const json::JsonValue& value) {
    return ConnectionsV1Fields::read(json::TreeInput(value));
}

// Each target is read as the `TreeTargetV1` choice, and each source list uses the same
// `ModulationSourceV1Fields` spec as the stream readers.
std::expected<ConnectionInputsV1, json::ReadError> modulation_source_v1_from_value(
    const json::JsonValue& value) {
    using Pairs = json::PairList<TreeTargetV1, json::List<ModulationSourceV1Fields>>;
    return Pairs::read(json::TreeInput(value));
}

std::expected<ModulationMappingV1, json::ReadError> modulation_mapping_v1_from_value(
    const json::JsonValue& value) {
    // Goes through `ModulationMappingV1Reader` over a tree, so a mapping inside a format 1 source
    // reads the same way as one read from the stream.
    return ModulationMappingV1Reader::read(json::TreeInput(value));
}

}  // namespace kalvo::document
