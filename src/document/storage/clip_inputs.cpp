/*
 * Reads a clip's input lists and modulator list through one template, which reads the whole list
 * first and then rejects any repeated id.
 */
#include "src/document/storage/clip_inputs.hpp"

#include <set>
#include <string_view>

#include <fmt/format.h>

namespace kalvo::document {

namespace json = support::json;

namespace {

// Reads the list, then refuses the first id that an earlier record already has.
template <typename Fields>
std::expected<std::vector<typename Fields::Value>, json::ReadError> read_unique_list(
    json::JsonReader& reader, std::string_view what) {
    auto list = json::List<Fields>::read(json::StreamInput(reader));
    if (!list) return list;
    // The set is keyed by the record's id type. list->front() appears only inside decltype and is
    // never evaluated, so an empty list is fine. Ids go in in list order, so the error names the
    // first id whose second occurrence is met.
    std::set<decltype(list->front().id)> seen;
    for (const auto& record : *list) {
        if (!seen.insert(record.id).second) {
            // The failure is raised only after the whole list has been read. Its position is
            // therefore the end of the list, not the repeated record.
            return std::unexpected(reader.fail(json::ReadError::message(
                fmt::format("{} {} is listed more than once", what, record.id))));
        }
    }
    return list;
}

}  // namespace

std::expected<std::vector<InputV8>, json::ReadError> read_inputs_v8(json::JsonReader& reader) {
    return read_unique_list<InputV8Fields>(reader, "input");
}

std::expected<std::vector<InputV14>, json::ReadError> read_inputs_v14(json::JsonReader& reader) {
    return read_unique_list<InputV14Fields>(reader, "input");
}

std::expected<std::vector<ModulatorV8>, json::ReadError> read_modulators_v8(
    json::JsonReader& reader) {
    return read_unique_list<ModulatorV8Fields>(reader, "modulator");
}

}  // namespace kalvo::document
