// The connections of format-13 and format-14 clip files: what drives each target of the clip
// (an optional base and a list of modulating sources, each with its mapping) and which mixer
// channel each output feeds; and the modulation sources, source kinds and mappings that the
// older connections records share.
//
// Both maps are stored as arrays of [key, value] pairs. All pairs are read first; then a key
// given twice fails with "{} is listed more than once"; then the modulations are checked in
// key order, each first for "nothing drives {}, but it is listed" (no base and no sources) and
// then, source by source, for "{} drives {} more than once" (a source kind met twice; mappings
// are not compared, the base does not count). Keys and sources are written in their debug form.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "src/document/paths.hpp"
#include "src/document/storage/channel_source_records.hpp"
#include "src/document/storage/input_path_records.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

// What drives a target, formats 11 to 14: {"input": id}, {"modulator": id} or {"context":
// "tempo"}. The stored kind has the model's form, order, equality and debug text.
using ModulationSourceKindV11 = SourceRef;

// How a source drives its target, formats 1 to 14: by a number with a depth (tag 0) or on/off
// (tag 1). Stored with its tag under the key "type" inside its own object.
struct ModulationMappingV1 {
    struct Number {
        float depth;
        bool operator==(const Number&) const = default;
    };
    struct Bool {
        bool operator==(const Bool&) const = default;
    };
    std::variant<Number, Bool> value;
    bool operator==(const ModulationMappingV1&) const = default;
};

struct ModulationSourceV11 {
    ModulationSourceKindV11 source;
    ModulationMappingV1 mapping;
    bool operator==(const ModulationSourceV11&) const = default;
};

struct ModulationV13 {
    std::optional<ModulationSourceKindV11> base;
    std::vector<ModulationSourceV11> sources;  // in stored order
    bool operator==(const ModulationV13&) const = default;
};

using ModulationsV13 = std::map<InputPathV11, ModulationV13>;
// Each output feeds one channel; several outputs may feed the same channel.
using ConnectionOutputs = std::map<ChannelSourceV1, ChannelId>;

struct ConnectionsV13 {
    ModulationsV13 modulations;
    ConnectionOutputs outputs;
    bool operator==(const ConnectionsV13&) const = default;
};

// Number { depth: 0.5 } or Bool.
void debug_fmt(support::DebugFormatter& f, const ModulationMappingV1& mapping);
// ModulationSourceV11 { source: Input(ClipInputId(…)), mapping: Bool }.
void debug_fmt(support::DebugFormatter& f, const ModulationSourceV11& source);

// ---- Readers ----

struct ModulationSourceKindV11Variants
    : support::json::Enum<ModulationSourceKindV11Variants, ModulationSourceKindV11>,
      support::json::VariantReaders<
          ModulationSourceKindV11,
          support::json::Wrap<SourceRef::Input, support::json::IdOf<ClipInputId>>,
          support::json::Wrap<SourceRef::Modulator, support::json::IdOf<ModulatorId>>,
          support::json::Wrap<SourceRef::Context, stored_path::ContextKeyField>> {
    static constexpr std::string_view name = "ModulationSourceKindV11";
    static constexpr std::array variants{support::json::wrapper("input"),
                                         support::json::wrapper("modulator"),
                                         support::json::wrapper("context")};
};

// The internally tagged mapping: an object holding "type" and, for a number, "depth", in any
// order with other keys beside them (read whole and held, then dropped); or ["number", depth]
// or ["bool"].
struct ModulationMappingV1Reader {
    using Value = ModulationMappingV1;
    static constexpr std::string_view expectation = "internally tagged enum ModulationMappingV1";
    template <support::json::ValueInput In>
    static std::expected<ModulationMappingV1, support::json::ReadError> read(In in);
};

struct ModulationSourceV11Fields
    : support::json::Record<ModulationSourceV11Fields, ModulationSourceV11> {
    static constexpr std::string_view name = "ModulationSourceV11";
    static constexpr auto fields = std::tuple{
        support::json::required<ModulationSourceKindV11Variants>("source",
                                                                 &ModulationSourceV11::source),
        support::json::required<ModulationMappingV1Reader>("mapping",
                                                           &ModulationSourceV11::mapping),
    };
};

struct ModulationV13Fields : support::json::Record<ModulationV13Fields, ModulationV13> {
    static constexpr std::string_view name = "ModulationV13";
    static constexpr auto fields = std::tuple{
        support::json::optional<ModulationSourceKindV11Variants>("base", &ModulationV13::base),
        support::json::required<support::json::List<ModulationSourceV11Fields>>(
            "sources", &ModulationV13::sources),
    };
};

namespace stored_connections {
// The maps built from their pairs, in stored order, with the checks above; the errors carry no
// position.
std::expected<ModulationsV13, support::json::ReadError> build_modulations_v13(
    std::vector<std::pair<InputPathV11, ModulationV13>> pairs);
std::expected<ConnectionOutputs, support::json::ReadError> build_connection_outputs(
    ChannelSourceListV1 pairs);
// The tag under "type": a JSON string naming "number" (0) or "bool" (1).
template <support::json::ValueInput In>
std::expected<std::size_t, support::json::ReadError> read_mapping_tag(In in);
// What a mapping holds of its values until its tag is known: the first "depth" member (in the
// array form, the first value after the tag) as a tree, and how many such values there were.
// The others are passed over unbuilt, so that a mapping takes no memory for what it drops.
struct HeldDepth {
    std::optional<support::json::JsonValue> first;
    std::uint64_t count = 0;
};
std::expected<ModulationMappingV1, support::json::ReadError> mapping_from_members(
    std::size_t tag, const HeldDepth& depth);
std::expected<ModulationMappingV1, support::json::ReadError> mapping_from_elements(
    std::size_t tag, const HeldDepth& values);
// Passes over a value that a mapping does not keep. On the stream path it is refused as reading
// it into a tree would refuse it (nesting budget, number range); a tree's values are read already.
template <support::json::ValueInput In>
std::expected<void, support::json::ReadError> pass_over(In in) {
    if constexpr (In::is_stream) {
        return in.reader().skip_value(support::json::SkipCheck::AsTree);
    } else {
        return {};
    }
}
}  // namespace stored_connections

// "modulations": [[target, modulation], ...] into a map by target.
struct ModulationsV13Field {
    using Value = ModulationsV13;
    template <support::json::ValueInput In>
    static std::expected<ModulationsV13, support::json::ReadError> read(In in) {
        using Pairs = support::json::PairList<InputPathV11Variants, ModulationV13Fields>;
        auto pairs = Pairs::read(in);
        if (!pairs) return std::unexpected(std::move(pairs.error()));
        auto map = stored_connections::build_modulations_v13(std::move(*pairs));
        if (!map) return std::unexpected(in.fail(std::move(map.error())));
        return map;
    }
};

// "outputs": [[channel, source], ...] into a map by source.
struct ConnectionOutputsField {
    using Value = ConnectionOutputs;
    template <support::json::ValueInput In>
    static std::expected<ConnectionOutputs, support::json::ReadError> read(In in) {
        auto pairs = ChannelSourceListV1Field::read(in);
        if (!pairs) return std::unexpected(std::move(pairs.error()));
        auto map = stored_connections::build_connection_outputs(std::move(*pairs));
        if (!map) return std::unexpected(in.fail(std::move(map.error())));
        return map;
    }
};

struct ConnectionsV13Fields : support::json::Record<ConnectionsV13Fields, ConnectionsV13> {
    static constexpr std::string_view name = "ConnectionsV13";
    static constexpr auto fields = std::tuple{
        support::json::required<ModulationsV13Field>("modulations", &ConnectionsV13::modulations),
        support::json::required<ConnectionOutputsField>("outputs", &ConnectionsV13::outputs),
    };
};

// Each reads from a clip file's stream, positioned before its value.
std::expected<ConnectionsV13, support::json::ReadError> read_connections_v13(
    support::json::JsonReader& reader);
std::expected<ModulationsV13, support::json::ReadError> read_connections_v13_modulations(
    support::json::JsonReader& reader);
std::expected<ConnectionOutputs, support::json::ReadError> read_connection_outputs(
    support::json::JsonReader& reader);
// The whole list of sources of one target.
std::expected<std::vector<ModulationSourceV11>, support::json::ReadError>
read_modulation_source_v11(support::json::JsonReader& reader);
std::expected<ModulationSourceKindV11, support::json::ReadError> read_modulation_source_kind_v11(
    support::json::JsonReader& reader);
std::expected<ModulationMappingV1, support::json::ReadError> read_modulation_mapping_v1(
    support::json::JsonReader& reader);
// A mapping's tag value: 0 for "number", 1 for "bool".
std::expected<std::size_t, support::json::ReadError> modulation_mapping_v1_variant_id(
    support::json::JsonReader& reader);

// ---- implementation ----

template <support::json::ValueInput In>
std::expected<std::size_t, support::json::ReadError> stored_connections::read_mapping_tag(In in) {
    namespace json = support::json;
    static constexpr std::array<std::string_view, 2> tags{"number", "bool"};
    if (auto ok = json::expect_kind(in, json::JsonKind::String, "variant identifier"); !ok)
        return std::unexpected(std::move(ok.error()));
    auto text = in.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        if (*text == tags[i]) return i;
    }
    return std::unexpected(
        in.fail(json::ReadError::unknown_variant(*text, json::variant_list_text(tags))));
}

template <support::json::ValueInput In>
std::expected<ModulationMappingV1, support::json::ReadError> ModulationMappingV1Reader::read(
    In in) {
    namespace json = support::json;
    auto kind = in.kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    std::optional<std::size_t> tag;
    stored_connections::HeldDepth held;
    // Keeps the first value that may be the depth; passes over the others, counting them.
    const auto hold = [&](In value) -> std::expected<void, json::ReadError> {
        ++held.count;
        if (held.first) return stored_connections::pass_over(value);
        auto tree = json::Tree::read(value);
        if (!tree) return std::unexpected(std::move(tree.error()));
        held.first = std::move(*tree);
        return {};
    };
    if (*kind == json::JsonKind::Object) {
        auto object = in.begin_object();
        if (!object) return std::unexpected(std::move(object.error()));
        for (;;) {
            auto key = object->next_key();
            if (!key) return std::unexpected(std::move(key.error()));
            if (!*key) break;
            if (**key == "type") {
                if (tag) return std::unexpected(in.fail(json::ReadError::duplicate_field("type")));
                auto read = stored_connections::read_mapping_tag(object->value());
                if (!read) return std::unexpected(std::move(read.error()));
                tag = *read;
                continue;
            }
            auto done = **key == "depth" ? hold(object->value())
                                         : stored_connections::pass_over(object->value());
            if (!done) return std::unexpected(std::move(done.error()));
        }
    } else if (*kind == json::JsonKind::Array) {
        auto array = in.begin_array();
        if (!array) return std::unexpected(std::move(array.error()));
        for (;;) {
            auto more = array->next();
            if (!more) return std::unexpected(std::move(more.error()));
            if (!*more) break;
            if (!tag) {
                auto read = stored_connections::read_mapping_tag(array->element());
                if (!read) return std::unexpected(std::move(read.error()));
                tag = *read;
                continue;
            }
            if (auto done = hold(array->element()); !done)
                return std::unexpected(std::move(done.error()));
        }
    } else {
        return json::invalid_type_at(in, expectation);
    }
    if (!tag) return std::unexpected(in.fail(json::ReadError::missing_field("type")));
    auto mapping = *kind == json::JsonKind::Object
                       ? stored_connections::mapping_from_members(*tag, held)
                       : stored_connections::mapping_from_elements(*tag, held);
    if (!mapping) return std::unexpected(in.fail(std::move(mapping.error())));
    return mapping;
}

}  // namespace kalvo::document
