// The maps of the connections records of formats 5 to 12, each stored as an array of
// [key, value] pairs: "inputs" (a target to the sources that modulate it) and "bases" (a target
// to its base source). The "outputs" of every format are read by `read_connection_outputs`.
//
// Every pair is read before anything is built, so a malformed pair anywhere in the array is
// what fails. Then the pairs are inserted in stored order into a map ordered by target, and the
// first target that repeats an earlier one fails with "{} is listed more than once" (equal
// values do not excuse it). Then the "inputs" entries are checked in ascending target order,
// each with a fresh set of the sources seen, its sources in stored order: a source met a
// second time fails ("modulator {} drives {} more than once" in formats 5 to 7, "{} drives {}
// more than once" after them). Two sources are the same when kind and id are equal; mappings
// are never compared, and "bases" have no such check. Targets are written in their debug form,
// ids in lower-case hyphenated text.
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
