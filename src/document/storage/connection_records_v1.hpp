// The connections of formats 1 to 12: what modulates each target ("inputs"), from format 4 the
// base source of each target ("bases"), and the channel each output feeds ("outputs").
//
//   ConnectionsV1   format 1 (tree)  inputs, outputs        lists of pairs in file order
//   ConnectionsV2   formats 2, 3     inputs, outputs        lists of pairs in file order
//   ConnectionsV4   format 4         inputs, bases, outputs lists of pairs in file order
//   ConnectionsV5   formats 5 to 7   inputs, bases, outputs maps (connection_maps.hpp)
//   ConnectionsV8   formats 8 to 10  the same, sources with a kind (input or modulator)
//   ConnectionsV11  formats 11, 12   the same, sources of formats 11 to 14
//
// Every field is required. In formats 1 to 4 a target, a base or a channel source given twice
// is kept, every pair in file order; from format 5 the maps refuse it. The targets are the input
// paths of their format; a source of formats 1 to 7 is always a modulator.
#pragma once

#include <array>
#include <expected>
#include <map>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "src/document/storage/channel_source_records.hpp"
#include "src/document/storage/connection_records.hpp"
#include "src/document/storage/input_path_records.hpp"
#include "src/document/storage/stream_field.hpp"

namespace kalvo::document {

// A modulation source of formats 1 to 7.
struct ModulationSourceV1 {
    ModulatorId modulator;
    ModulationMappingV1 mapping;
    bool operator==(const ModulationSourceV1&) const = default;
};

// What drives a target, formats 8 to 10: {"input": id} or {"modulator": id}.
struct ModulationSourceKindV8 {
    struct Input {
        ClipInputId input;
        bool operator==(const Input&) const = default;
    };
    struct Modulator {
        ModulatorId modulator;
        bool operator==(const Modulator&) const = default;
    };
    std::variant<Input, Modulator> value;
    bool operator==(const ModulationSourceKindV8&) const = default;
};
using SourceKindV8 = ModulationSourceKindV8;

struct ModulationSourceV8 {
    ModulationSourceKindV8 source;
    ModulationMappingV1 mapping;
    bool operator==(const ModulationSourceV8&) const = default;
};

// Formats 1 to 4: (target, sources) and (target, base) pairs in file order, repeats kept.
using ConnectionInputsV1 = std::vector<std::pair<InputPathV1, std::vector<ModulationSourceV1>>>;
using ConnectionInputsV2 = std::vector<std::pair<InputPathV2, std::vector<ModulationSourceV1>>>;
using ConnectionBasesV4 = std::vector<std::pair<InputPathV2, ModulatorId>>;

// Formats 5 to 12: maps by target, each list of sources in stored order.
using ConnectionInputsV5 = std::map<InputPathV5, std::vector<ModulationSourceV1>>;
using ConnectionBasesV5 = std::map<InputPathV5, ModulatorId>;
using ConnectionInputsV8 = std::map<InputPathV5, std::vector<ModulationSourceV8>>;
using ConnectionBasesV8 = std::map<InputPathV5, ModulationSourceKindV8>;
using ConnectionInputsV11 = std::map<InputPathV11, std::vector<ModulationSourceV11>>;
using ConnectionBasesV11 = std::map<InputPathV11, ModulationSourceKindV11>;

struct ConnectionsV1 {
    ConnectionInputsV1 inputs;
    ChannelSourceListV1 outputs;
};

struct ConnectionsV2 {
    ConnectionInputsV2 inputs;
    ChannelSourceListV1 outputs;
};

struct ConnectionsV4 {
    ConnectionInputsV2 inputs;
    ConnectionBasesV4 bases;
    ChannelSourceListV1 outputs;
};

struct ConnectionsV5 {
    ConnectionInputsV5 inputs;
    ConnectionBasesV5 bases;
    ConnectionOutputs outputs;
    bool operator==(const ConnectionsV5&) const = default;
};

struct ConnectionsV8 {
    ConnectionInputsV8 inputs;
    ConnectionBasesV8 bases;
    ConnectionOutputs outputs;
    bool operator==(const ConnectionsV8&) const = default;
};

struct ConnectionsV11 {
    ConnectionInputsV11 inputs;
    ConnectionBasesV11 bases;
    ConnectionOutputs outputs;
    bool operator==(const ConnectionsV11&) const = default;
};

// Debug texts: ModulationSourceV1 { modulator: …, mapping: … }; Input(ClipInputId(…)) or
// Modulator(ModulatorId(…)); the connections as records of their lists, a map as the list of
// its entries in key order.
void debug_fmt(support::DebugFormatter& f, const ModulationSourceV1& source);
void debug_fmt(support::DebugFormatter& f, const ModulationSourceKindV8& kind);
void debug_fmt(support::DebugFormatter& f, const ModulationSourceV8& source);
void debug_fmt(support::DebugFormatter& f, const ConnectionsV1& connections);
void debug_fmt(support::DebugFormatter& f, const ConnectionsV2& connections);
void debug_fmt(support::DebugFormatter& f, const ConnectionsV4& connections);
void debug_fmt(support::DebugFormatter& f, const ConnectionsV5& connections);
void debug_fmt(support::DebugFormatter& f, const ConnectionsV8& connections);
void debug_fmt(support::DebugFormatter& f, const ConnectionsV11& connections);

// ---- Readers ----

// Each reads from a clip file's stream, positioned before its value.
std::expected<ConnectionsV2, support::json::ReadError> read_connections_v2(
    support::json::JsonReader& reader);
std::expected<ConnectionsV4, support::json::ReadError> read_connections_v4(
    support::json::JsonReader& reader);
std::expected<ConnectionsV5, support::json::ReadError> read_connections_v5(
    support::json::JsonReader& reader);
std::expected<ConnectionsV8, support::json::ReadError> read_connections_v8(
    support::json::JsonReader& reader);
std::expected<ConnectionsV11, support::json::ReadError> read_connections_v11(
    support::json::JsonReader& reader);
// The whole list of sources of one target, formats 2 to 7.
std::expected<std::vector<ModulationSourceV1>, support::json::ReadError> read_modulation_source_v1(
    support::json::JsonReader& reader);
// One source kind, formats 8 to 10: a one-key object only.
std::expected<ModulationSourceKindV8, support::json::ReadError> read_modulation_source_kind_v8(
    support::json::JsonReader& reader);

// Format 1, from the value tree of "document.json": a clip's "connections"; the whole "inputs"
// of it, each target split as a choice and read as an `InputPathV1`; one mapping, read as the
// stream reads it (its keys in byte order, so no key can come twice).
std::expected<ConnectionsV1, support::json::ReadError> connections_v1_from_value(
    const support::json::JsonValue& value);
std::expected<ConnectionInputsV1, support::json::ReadError> modulation_source_v1_from_value(
    const support::json::JsonValue& value);
std::expected<ModulationMappingV1, support::json::ReadError> modulation_mapping_v1_from_value(
    const support::json::JsonValue& value);

// The record specs that the map readers of formats 5 to 12 read their sources with.
using ModulationMappingV1Field =
    CallField<ModulationMappingV1, &read_modulation_mapping_v1, &modulation_mapping_v1_from_value>;

struct ModulationSourceV1Fields
    : support::json::Record<ModulationSourceV1Fields, ModulationSourceV1> {
    static constexpr std::string_view name = "ModulationSourceV1";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ModulatorId>>("modulator",
                                                                  &ModulationSourceV1::modulator),
        support::json::required<ModulationMappingV1Field>("mapping", &ModulationSourceV1::mapping),
    };
};

struct ModulationSourceKindV8Variants
    : support::json::Enum<ModulationSourceKindV8Variants, ModulationSourceKindV8>,
      support::json::VariantReaders<
          ModulationSourceKindV8,
          support::json::Wrap<ModulationSourceKindV8::Input, support::json::IdOf<ClipInputId>>,
          support::json::Wrap<ModulationSourceKindV8::Modulator,
                              support::json::IdOf<ModulatorId>>> {
    static constexpr std::string_view name = "ModulationSourceKindV8";
    static constexpr std::array variants{support::json::wrapper("input"),
                                         support::json::wrapper("modulator")};
};

struct ModulationSourceV8Fields
    : support::json::Record<ModulationSourceV8Fields, ModulationSourceV8> {
    static constexpr std::string_view name = "ModulationSourceV8";
    static constexpr auto fields = std::tuple{
        support::json::required<
            StreamField<ModulationSourceKindV8, &read_modulation_source_kind_v8>>(
            "source", &ModulationSourceV8::source),
        support::json::required<ModulationMappingV1Field>("mapping", &ModulationSourceV8::mapping),
    };
};

}  // namespace kalvo::document
