// The maps of the connections records of formats 5 to 12, each stored as an array of
// [key, value] pairs: "inputs" (target to its sources), "bases" (target to its base source).
//
// All pairs are read first, then inserted in file order into a map ordered by key; a key given
// twice fails with "{} is listed more than once", the key in its debug form.
#pragma once

#include <expected>

#include "src/document/storage/connection_records_v1.hpp"

namespace kalvo::document {

// Each reads the whole array from a clip file's stream, positioned before it.
std::expected<ConnectionInputsV5, support::json::ReadError> read_connections_v5_inputs(
    support::json::JsonReader& reader);
std::expected<ConnectionBasesV5, support::json::ReadError> read_connections_v5_bases(
    support::json::JsonReader& reader);
std::expected<ConnectionInputsV8, support::json::ReadError> read_connections_v8_inputs(
    support::json::JsonReader& reader);
std::expected<ConnectionBasesV8, support::json::ReadError> read_connections_v8_bases(
    support::json::JsonReader& reader);
std::expected<ConnectionInputsV11, support::json::ReadError> read_connections_v11_inputs(
    support::json::JsonReader& reader);
std::expected<ConnectionBasesV11, support::json::ReadError> read_connections_v11_bases(
    support::json::JsonReader& reader);

}  // namespace kalvo::document
