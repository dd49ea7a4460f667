// The inputs and modulators a clip declares (formats 8 to 14): two lists, "inputs" and
// "modulators", kept in file order. After the whole list is read its ids are checked: the first
// id that an earlier record of the same list already has fails with "input {} is listed more
// than once" or "modulator {} is listed more than once" (the id in lower-case hyphenated text).
// Ids compare as their 16 bytes, so two spellings of one id collide; an input and a modulator
// may share an id.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "src/document/ids.hpp"
#include "src/document/storage/input_kind_records.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

// Formats 8 to 13.
struct InputV8 {
    ClipInputId id;
    std::optional<std::string> name;
    InputKindV8 kind;
    bool operator==(const InputV8&) const = default;
};

// Format 14.
struct InputV14 {
    ClipInputId id;
    std::optional<std::string> name;
    std::string description;
    InputKindV8 kind;
    bool operator==(const InputV14&) const = default;
};

// Formats 8 to 14.
struct ModulatorV8 {
    ModulatorId id;
    std::optional<std::string> name;
    ModulatorContentV8 content;
    bool operator==(const ModulatorV8&) const = default;
};

// A "description" key is unknown here and skipped.
struct InputV8Fields : support::json::Record<InputV8Fields, InputV8> {
    static constexpr std::string_view name = "InputV8";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ClipInputId>>("id", &InputV8::id),
        support::json::optional<support::json::Text>("name", &InputV8::name),
        support::json::required<InputKindV8Variants>("kind", &InputV8::kind),
    };
};

struct InputV14Fields : support::json::Record<InputV14Fields, InputV14> {
    static constexpr std::string_view name = "InputV14";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ClipInputId>>("id", &InputV14::id),
        support::json::optional<support::json::Text>("name", &InputV14::name),
        support::json::required<support::json::Text>("description", &InputV14::description),
        support::json::required<InputKindV8Variants>("kind", &InputV14::kind),
    };
};

struct ModulatorV8Fields : support::json::Record<ModulatorV8Fields, ModulatorV8> {
    static constexpr std::string_view name = "ModulatorV8";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ModulatorId>>("id", &ModulatorV8::id),
        support::json::optional<support::json::Text>("name", &ModulatorV8::name),
        support::json::required<ModulatorContentV8Variants>("content", &ModulatorV8::content),
    };
};

// The value of "inputs" (formats 8 to 13, and 14) and of "modulators": an array (else "a
// sequence") of records, then the check for repeated ids.
std::expected<std::vector<InputV8>, support::json::ReadError> read_inputs_v8(
    support::json::JsonReader& reader);
std::expected<std::vector<InputV14>, support::json::ReadError> read_inputs_v14(
    support::json::JsonReader& reader);
std::expected<std::vector<ModulatorV8>, support::json::ReadError> read_modulators_v8(
    support::json::JsonReader& reader);

}  // namespace kalvo::document
