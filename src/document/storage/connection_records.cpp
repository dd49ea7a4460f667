/*
 * Builds the maps of format 13 modulations and of connection outputs from pairs already read. It
 * also turns a stored mapping tag plus its depth into a `ModulationMappingV1`, and gives debug
 * text for mappings and format 11 sources. The build functions insert pairs in stored order so the
 * first repeated key fails, and only then check each entry of the map. The mapping helpers serve
 * two stored forms: object members, where depth may be absent or repeated, and array elements,
 * where only their count decides. The remaining functions wrap a `JsonReader` in `StreamInput` and
 * return a field reader's result.
 */
#include "src/document/storage/connection_records.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace stored_connections {

std::expected<ModulationsV13, json::ReadError> build_modulations_v13(
    std::vector<std::pair<InputPathV11, ModulationV13>> pairs) {
    ModulationsV13 map;
    for (auto& [target, modulation] : pairs) {
        // Every pair is inserted before any entry is checked, so a repeated target is reported
        // ahead of an empty or faulty entry elsewhere.
        const auto [at, inserted] = map.try_emplace(target, std::move(modulation));
        if (!inserted) {
            return std::unexpected(json::ReadError::message(
                fmt::format("{} is listed more than once", support::debug_text(target))));
        }
    }
    // One set is reused across entries and cleared for each target, so a source may drive many
    // targets.
    support::HashSet<ModulationSourceKindV11> seen;
    for (const auto& [target, modulation] : map) {
        // An entry needs a base or at least one source; an entry with neither fails even though
        // its key is valid.
        if (!modulation.base && modulation.sources.empty()) {
            return std::unexpected(json::ReadError::message(
                fmt::format("nothing drives {}, but it is listed", support::debug_text(target))));
        }
        seen.clear();
        for (const ModulationSourceV11& source : modulation.sources) {
            // Sources are compared by kind alone, so two sources of one kind with different
            // mappings still fail.
            if (!seen.insert(source.source).second) {
                return std::unexpected(json::ReadError::message(
                    fmt::format("{} drives {} more than once", support::debug_text(source.source),
                                support::debug_text(target))));
            }
        }
    }
    return map;
}

std::expected<ConnectionOutputs, json::ReadError> build_connection_outputs(
    ChannelSourceListV1 pairs) {
    ConnectionOutputs map;
    for (const auto& [channel, source] : pairs) {
        // Keyed by source, so a source may be listed against only one channel, while two sources
        // on one channel are both kept.
        if (!map.try_emplace(source, channel).second) {
            return std::unexpected(json::ReadError::message(
                fmt::format("{} is listed more than once", support::debug_text(source))));
        }
    }
    return map;
}

namespace {
// These are the expected-shape texts for the invalid-length errors of the array form.
constexpr std::string_view number_length =
    "struct variant ModulationMappingV1::Number with 1 element";
constexpr std::string_view bool_length = "unit variant ModulationMappingV1::Bool";

ModulationMappingV1 bool_mapping() { return ModulationMappingV1{ModulationMappingV1::Bool{}}; }

std::expected<ModulationMappingV1, json::ReadError> number_mapping(const json::JsonValue& depth) {
    auto read = json::F32::read(json::TreeInput(depth));
    if (!read) return std::unexpected(std::move(read.error()));
    return ModulationMappingV1{ModulationMappingV1::Number{*read}};
}
}  // namespace

std::expected<ModulationMappingV1, json::ReadError> mapping_from_members(std::size_t tag,
                                                                         const HeldDepth& depth) {
    // Tag 1 is Bool and any depth member is ignored; every other tag is read as Number.
    if (tag == 1) return bool_mapping();
    if (!depth.first) return std::unexpected(json::ReadError::missing_field("depth"));
    // The first depth is read before a repeat is noticed, as the members come in order.
    auto number = number_mapping(*depth.first);
    if (!number) return std::unexpected(std::move(number.error()));
    // `count` counts every depth member, so two depth members fail here, after the first value has
    // been read.
    if (depth.count > 1) return std::unexpected(json::ReadError::duplicate_field("depth"));
    return *number;
}

std::expected<ModulationMappingV1, json::ReadError> mapping_from_elements(std::size_t tag,
                                                                          const HeldDepth& values) {
    // In array form ["bool"] has no elements after the tag, so count is 0; any extra element fails
    // with its count and `bool_length`.
    if (tag == 1) {
        if (values.count != 0)
            return std::unexpected(json::ReadError::invalid_length(values.count, bool_length));
        return bool_mapping();
    }
    // ["number", 0.5] gives count 1, while ["number"] fails with invalid length 0 and ["number",
    // 1, 2] with 2.
    if (values.count != 1)
        return std::unexpected(json::ReadError::invalid_length(values.count, number_length));
    return number_mapping(*values.first);
}

}  // namespace stored_connections

// Writes Number { depth: … } for a number mapping and plain Bool otherwise.
void debug_fmt(support::DebugFormatter& f, const ModulationMappingV1& mapping) {
    if (const auto* number = std::get_if<ModulationMappingV1::Number>(&mapping.value)) {
        f.record("Number").field("depth", number->depth).finish();
        return;
    }
    f.write("Bool");
}

void debug_fmt(support::DebugFormatter& f, const ModulationSourceV11& source) {
    f.record("ModulationSourceV11")
        .field("source", source.source)
        .field("mapping", source.mapping)
        .finish();
}

// Each reader below wraps the stream in `StreamInput` and returns the field reader's result
// unchanged.
std::expected<ConnectionsV13, json::ReadError> read_connections_v13(json::JsonReader& reader) {
    return ConnectionsV13Fields::read(json::StreamInput(reader));
}

std::expected<ModulationsV13, json::ReadError> read_connections_v13_modulations(
    json::JsonReader& reader) {
    return ModulationsV13Field::read(json::StreamInput(reader));
}

std::expected<ConnectionOutputs, json::ReadError> read_connection_outputs(
    json::JsonReader& reader) {
    return ConnectionOutputsField::read(json::StreamInput(reader));
}

std::expected<std::vector<ModulationSourceV11>, json::ReadError> read_modulation_source_v11(
    json::JsonReader& reader) {
    return json::List<ModulationSourceV11Fields>::read(json::StreamInput(reader));
}

std::expected<ModulationSourceKindV11, json::ReadError> read_modulation_source_kind_v11(
    json::JsonReader& reader) {
    return ModulationSourceKindV11Variants::read(json::StreamInput(reader));
}

std::expected<ModulationMappingV1, json::ReadError> read_modulation_mapping_v1(
    json::JsonReader& reader) {
    return ModulationMappingV1Reader::read(json::StreamInput(reader));
}

std::expected<std::size_t, json::ReadError> modulation_mapping_v1_variant_id(
    json::JsonReader& reader) {
    return stored_connections::read_mapping_tag(json::StreamInput(reader));
}

}  // namespace kalvo::document
