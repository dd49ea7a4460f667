// The patches of formats 1 to 7: a clip's modulators by id, and their order.
//
//   PatchV1, ModulatorV1, ModulatorContentV1  formats 1 (tree) to 4 (stream)
//   PatchV5, ModulatorV5, ModulatorContentV5  formats 5 to 7
//
// A modulator is a number input (`DecimalFields`, with its own checks), a bool input, a random
// modulator or an LFO. The two contents differ in `random` only: formats 1 to 4 store the flag
// `bipolar` alone (a `seed` is an unknown key), formats 5 to 7 a `RandomModulatorV5` with its
// required seed. The map is ordered by id and a later modulator of one id replaces the earlier
// (on the tree, later in key byte order); `order` is kept as stored and never compared with it.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/document/ids.hpp"
#include "src/document/storage/input_kind_records.hpp"

namespace kalvo::document {

struct ModulatorContentV1 {
    struct BoolInput {
        bool default_value = false;
        bool operator==(const BoolInput&) const = default;
    };
    struct Random {
        bool bipolar = false;
        bool operator==(const Random&) const = default;
    };
    std::variant<DecimalFields, BoolInput, Random, LfoModulatorV1> value;
    bool operator==(const ModulatorContentV1&) const = default;
};

struct ModulatorContentV5 {
    using BoolInput = ModulatorContentV1::BoolInput;
    std::variant<DecimalFields, BoolInput, RandomModulatorV5, LfoModulatorV1> value;
    bool operator==(const ModulatorContentV5&) const = default;
};

struct ModulatorV1 {
    std::optional<std::string> name;
    ModulatorContentV1 content;
    bool operator==(const ModulatorV1&) const = default;
};

struct ModulatorV5 {
    std::optional<std::string> name;
    ModulatorContentV5 content;
    bool operator==(const ModulatorV5&) const = default;
};

using ModulatorsV1 = std::map<ModulatorId, ModulatorV1>;
using ModulatorsV5 = std::map<ModulatorId, ModulatorV5>;

struct PatchV1 {
    ModulatorsV1 modulators;
    std::vector<ModulatorId> order;  // as stored
    bool operator==(const PatchV1&) const = default;
};

struct PatchV5 {
    ModulatorsV5 modulators;
    std::vector<ModulatorId> order;  // as stored
    bool operator==(const PatchV5&) const = default;
};

// Debug texts: NumberInput(Fields { … }), BoolInput { default_value: true }, Random { bipolar:
// true } or Random(RandomModulatorV5 { … }), Lfo(LfoModulatorV1 { … }); the modulators as a
// list of (id, modulator) pairs in id order.
void debug_fmt(support::DebugFormatter& f, const ModulatorContentV1& content);
void debug_fmt(support::DebugFormatter& f, const ModulatorContentV5& content);
void debug_fmt(support::DebugFormatter& f, const ModulatorV1& modulator);
void debug_fmt(support::DebugFormatter& f, const ModulatorV5& modulator);
void debug_fmt(support::DebugFormatter& f, const PatchV1& patch);
void debug_fmt(support::DebugFormatter& f, const PatchV5& patch);

// ---- Readers ----

// Each reads from a clip file's stream, positioned before its value.
std::expected<PatchV1, support::json::ReadError> read_patch_v1(support::json::JsonReader& reader);
std::expected<PatchV5, support::json::ReadError> read_patch_v5(support::json::JsonReader& reader);
// The whole "modulators" object of a patch.
std::expected<ModulatorsV1, support::json::ReadError> read_modulator_v1(
    support::json::JsonReader& reader);
std::expected<ModulatorsV5, support::json::ReadError> read_modulator_v5(
    support::json::JsonReader& reader);
// One content, {"id": content}.
std::expected<ModulatorContentV1, support::json::ReadError> read_modulator_content_v1(
    support::json::JsonReader& reader);
std::expected<ModulatorContentV5, support::json::ReadError> read_modulator_content_v5(
    support::json::JsonReader& reader);

// The tag 0 to 3 of a content id (`number_input`, `bool_input`, `random`, `lfo`, the same in
// both contents), or the unknown-variant error listing the four.
std::expected<std::size_t, support::json::ReadError> modulator_content_v1_variant_id(
    std::string_view id);

// Format 1, from the value tree of "document.json": a clip's "patch", its "modulators" object,
// and one content from its id and its value (none for an id written alone, which is refused).
// The contents of `bool_input` and `random` must be objects there.
std::expected<PatchV1, support::json::ReadError> patch_v1_from_value(
    const support::json::JsonValue& value);
std::expected<ModulatorsV1, support::json::ReadError> modulator_v1_from_value(
    const support::json::JsonValue& value);
std::expected<ModulatorContentV1, support::json::ReadError> modulator_content_v1_from_value(
    std::string_view id, const support::json::JsonValue* content);

}  // namespace kalvo::document
