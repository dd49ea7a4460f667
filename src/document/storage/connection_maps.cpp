/*
 * Reads the "inputs" and "bases" pair arrays of connection formats 5 to 12 into maps keyed by
 * target. Each public reader picks the stream field types for its format's keys and values and
 * passes them to `read_map`. `read_map` reads every pair, builds the map with `insert_pairs`, then
 * runs a per-map check. For "inputs" that check is `first_repeated_source`, given a key that
 * decides when two sources count as the same and a text for the message. "Bases" pass `no_check`.
 * Faults found after reading go through `reader.fail`, and the tests show such a fault carries a
 * position.
 */
#include "src/document/storage/connection_maps.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

using PathV5 = StreamField<InputPathV5, &read_input_path_v5>;
using PathV11 = StreamField<InputPathV11, &read_input_path_v11>;

// The pairs in stored order into a map; the first key that repeats an earlier one fails.
template <typename Map, typename Pairs>
std::expected<Map, json::ReadError> insert_pairs(Pairs pairs) {
    Map map;
    for (auto& [key, value] : pairs) {
        // `try_emplace` leaves the value untouched when the key is already present, and the pairs
        // are walked in stored order. So for keys y, x, x, y the third pair fails naming x, even
        // though y is repeated later.
        if (!map.try_emplace(key, std::move(value)).second) {
            return std::unexpected(json::ReadError::message(
                fmt::format("{} is listed more than once", support::debug_text(key))));
        }
    }
    return map;
}

// Reads every pair with `Pairs`, then builds the map and runs `check` on it, which yields the
// first fault of an entry or nothing.
template <typename Map, typename Pairs, typename Check>
std::expected<Map, json::ReadError> read_map(json::JsonReader& reader, Check check) {
    // The whole array is read before any map is built, so a malformed pair anywhere wins over a
    // repeated key earlier in it. For x, y, x and then a fourth pair with a bad value, the read
    // error is what comes back.
    auto pairs = Pairs::read(json::StreamInput(reader));
    // A read error is passed on unchanged; only the faults found below go through `reader.fail`.
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    auto map = insert_pairs<Map>(std::move(*pairs));
    // Repeated targets are looked for before `check` runs, so a repeated target is reported even
    // when another entry holds a repeated source.
    if (!map) return std::unexpected(reader.fail(std::move(map.error())));
    if (std::optional<std::string> fault = check(*map))
        return std::unexpected(reader.fail(json::ReadError::message(std::move(*fault))));
    return map;
}

// A base maps each target to a single source, so there is nothing within an entry to repeat, and
// this check never yields a fault.
constexpr auto no_check = [](const auto&) { return std::optional<std::string>(); };

// The first source of an entry met twice, in ascending target order: `key` gives what
// a source is remembered by, `text` the words for it in the message.
template <typename Map, typename Seen, typename Key, typename Text>
std::optional<std::string> first_repeated_source(const Map& map, Key key, Text text) {
    Seen seen;
    for (const auto& [target, sources] : map) {
        // Cleared for each target, so one source may drive several targets; only a repeat within
        // one entry's list fails.
        seen.clear();
        for (const auto& source : sources) {
            // Entries come in the map's target order, not stored order, so of two faulty entries
            // the one with the smaller target is reported.
            if (!seen.insert(key(source)).second)
                return fmt::format("{} drives {} more than once", text(source),
                                   support::debug_text(target));
        }
    }
    return std::nullopt;
}

// Formats 8 to 10 name a source by its kind and id, as formats 11 to 14 do.
SourceRef source_ref(const ModulationSourceKindV8& kind) {
    if (const auto* input = std::get_if<ModulationSourceKindV8::Input>(&kind.value))
        return SourceRef{SourceRef::Input{input->input}};
    return SourceRef{
        SourceRef::Modulator{std::get<ModulationSourceKindV8::Modulator>(kind.value).modulator}};
}

}  // namespace

std::expected<ConnectionInputsV5, json::ReadError> read_connections_v5_inputs(
    json::JsonReader& reader) {
    using Sources = StreamField<std::vector<ModulationSourceV1>, &read_modulation_source_v1>;
    return read_map<ConnectionInputsV5, json::PairList<PathV5, Sources>>(
        reader, [](const ConnectionInputsV5& map) {
            // Formats 5 to 7 remember a source only by its modulator id, so two sources of one
            // modulator fail even when their mappings differ.
            return first_repeated_source<ConnectionInputsV5, support::HashSet<ModulatorId>>(
                map, [](const ModulationSourceV1& s) { return s.modulator; },
                [](const ModulationSourceV1& s) {
                    return fmt::format("modulator {}", s.modulator);
                });
        });
}

std::expected<ConnectionBasesV5, json::ReadError> read_connections_v5_bases(
    json::JsonReader& reader) {
    return read_map<ConnectionBasesV5, json::PairList<PathV5, json::IdOf<ModulatorId>>>(reader,
                                                                                        no_check);
}

std::expected<ConnectionInputsV8, json::ReadError> read_connections_v8_inputs(
    json::JsonReader& reader) {
    using Sources = json::List<ModulationSourceV8Fields>;
    return read_map<ConnectionInputsV8, json::PairList<PathV5, Sources>>(
        reader, [](const ConnectionInputsV8& map) {
            // Going through `source_ref` keeps the kind in the key, so an input and a modulator
            // with the same id are two different sources.
            return first_repeated_source<ConnectionInputsV8, support::HashSet<SourceRef>>(
                map, [](const ModulationSourceV8& s) { return source_ref(s.source); },
                [](const ModulationSourceV8& s) {
                    // The message names the kind before the id, as in "input" or "modulator"
                    // followed by the id and "drives … more than once".
                    if (const auto* input =
                            std::get_if<ModulationSourceKindV8::Input>(&s.source.value))
                        return fmt::format("input {}", input->input);
                    return fmt::format(
                        "modulator {}",
                        std::get<ModulationSourceKindV8::Modulator>(s.source.value).modulator);
                });
        });
}

std::expected<ConnectionBasesV8, json::ReadError> read_connections_v8_bases(
    json::JsonReader& reader) {
    using Kind = StreamField<ModulationSourceKindV8, &read_modulation_source_kind_v8>;
    // This base kind knows only input and modulator, so a context base, accepted by the format 11
    // reader below, fails here as an unknown variant.
    return read_map<ConnectionBasesV8, json::PairList<PathV5, Kind>>(reader, no_check);
}

std::expected<ConnectionInputsV11, json::ReadError> read_connections_v11_inputs(
    json::JsonReader& reader) {
    using Sources = StreamField<std::vector<ModulationSourceV11>, &read_modulation_source_v11>;
    return read_map<ConnectionInputsV11, json::PairList<PathV11, Sources>>(
        reader, [](const ConnectionInputsV11& map) {
            // Here the source itself is the key and its debug text the message, so a repeated
            // context reads "Context(Tempo) drives … more than once".
            return first_repeated_source<ConnectionInputsV11, support::HashSet<SourceRef>>(
                map, [](const ModulationSourceV11& s) { return s.source; },
                [](const ModulationSourceV11& s) { return support::debug_text(s.source); });
        });
}

std::expected<ConnectionBasesV11, json::ReadError> read_connections_v11_bases(
    json::JsonReader& reader) {
    using Kind = StreamField<ModulationSourceKindV11, &read_modulation_source_kind_v11>;
    return read_map<ConnectionBasesV11, json::PairList<PathV11, Kind>>(reader, no_check);
}

}  // namespace kalvo::document
