#include "src/document/storage/connection_maps.hpp"

#include <fmt/format.h>

#include "support/debug.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

using PathV5 = StreamField<InputPathV5, &read_input_path_v5>;
using PathV11 = StreamField<InputPathV11, &read_input_path_v11>;

// The pairs read by `Pairs`, inserted in file order; the first key met twice fails.
template <typename Map, typename Pairs>
std::expected<Map, json::ReadError> read_map(json::JsonReader& reader) {
    auto pairs = Pairs::read(json::StreamInput(reader));
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    Map map;
    for (auto& [key, value] : *pairs) {
        if (!map.try_emplace(key, std::move(value)).second) {
            return std::unexpected(reader.fail(json::ReadError::message(
                fmt::format("{} is listed more than once", support::debug_text(key)))));
        }
    }
    return map;
}

}  // namespace

std::expected<ConnectionInputsV5, json::ReadError> read_connections_v5_inputs(
    json::JsonReader& reader) {
    using Sources = StreamField<std::vector<ModulationSourceV1>, &read_modulation_source_v1>;
    return read_map<ConnectionInputsV5, json::PairList<PathV5, Sources>>(reader);
}

std::expected<ConnectionBasesV5, json::ReadError> read_connections_v5_bases(
    json::JsonReader& reader) {
    return read_map<ConnectionBasesV5, json::PairList<PathV5, json::IdOf<ModulatorId>>>(reader);
}

std::expected<ConnectionInputsV8, json::ReadError> read_connections_v8_inputs(
    json::JsonReader& reader) {
    using Sources = json::List<ModulationSourceV8Fields>;
    return read_map<ConnectionInputsV8, json::PairList<PathV5, Sources>>(reader);
}

std::expected<ConnectionBasesV8, json::ReadError> read_connections_v8_bases(
    json::JsonReader& reader) {
    using Kind = StreamField<ModulationSourceKindV8, &read_modulation_source_kind_v8>;
    return read_map<ConnectionBasesV8, json::PairList<PathV5, Kind>>(reader);
}

std::expected<ConnectionInputsV11, json::ReadError> read_connections_v11_inputs(
    json::JsonReader& reader) {
    using Sources = StreamField<std::vector<ModulationSourceV11>, &read_modulation_source_v11>;
    return read_map<ConnectionInputsV11, json::PairList<PathV11, Sources>>(reader);
}

std::expected<ConnectionBasesV11, json::ReadError> read_connections_v11_bases(
    json::JsonReader& reader) {
    using Kind = StreamField<ModulationSourceKindV11, &read_modulation_source_kind_v11>;
    return read_map<ConnectionBasesV11, json::PairList<PathV11, Kind>>(reader);
}

}  // namespace kalvo::document
