/*
 * Describes how two stored versions of a patch, V1 and V5, are read from JSON, and how they are
 * printed for debugging. A patch is a required map of modulators keyed by id plus a required order
 * list. A modulator has an optional name and a required content, which is one of four variants:
 * number input, bool input, random or lfo. The two versions differ in the bool-input record's name
 * and in how random is stored. Readers take either a streaming JsonReader or a parsed JsonValue
 * tree, and the tree readers exist only for V1. Variant positions 0 to 3 must agree among the
 * variant tag arrays, the reader lists and the index checks in the debug code.
 */
#include "src/document/storage/patch_records.hpp"

#include "src/document/storage/stored_record_debug.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// The two name holders differ only in the version label. They let one BoolInputFields template
// give each version's bool-input record its own name.
struct NamesV1 {
    static constexpr std::string_view bool_input = "ModulatorContentV1::BoolInput";
};
struct NamesV5 {
    static constexpr std::string_view bool_input = "ModulatorContentV5::BoolInput";
};

// Both versions fill the same ModulatorContentV1::BoolInput type with one required default_value;
// only the name taken from Names differs.
template <typename Names>
struct BoolInputFields : json::Record<BoolInputFields<Names>, ModulatorContentV1::BoolInput> {
    static constexpr std::string_view name = Names::bool_input;
    // Flagged as a variant record, matching the record_variant entry for bool_input in both
    // variant lists.
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        json::required<json::Bool>("default_value", &ModulatorContentV1::BoolInput::default_value),
    };
};

struct RandomV1Fields : json::Record<RandomV1Fields, ModulatorContentV1::Random> {
    static constexpr std::string_view name = "ModulatorContentV1::Random";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        json::required<json::Bool>("bipolar", &ModulatorContentV1::Random::bipolar),
    };
};

// The order of these readers and of the tags below fixes the positions: 0 number_input, 1
// bool_input, 2 random, 3 lfo. The debug code relies on those positions.
struct ModulatorContentV1Variants
    : json::Enum<ModulatorContentV1Variants, ModulatorContentV1>,
      json::VariantReaders<ModulatorContentV1, DecimalFieldsSpec, BoolInputFields<NamesV1>,
                           RandomV1Fields, LfoModulatorV1Fields> {
    static constexpr std::string_view name = "ModulatorContentV1";
    static constexpr std::array variants{json::wrapper("number_input"),
                                         json::record_variant("bool_input"),
                                         json::record_variant("random"), json::wrapper("lfo")};
};

// Same layout as V1, except that random is a wrapper around RandomModulatorV5Fields rather than a
// record variant.
struct ModulatorContentV5Variants
    : json::Enum<ModulatorContentV5Variants, ModulatorContentV5>,
      json::VariantReaders<ModulatorContentV5, DecimalFieldsSpec, BoolInputFields<NamesV5>,
                           RandomModulatorV5Fields, LfoModulatorV1Fields> {
    static constexpr std::string_view name = "ModulatorContentV5";
    static constexpr std::array variants{json::wrapper("number_input"),
                                         json::record_variant("bool_input"),
                                         json::wrapper("random"), json::wrapper("lfo")};
};

struct ModulatorV1Fields : json::Record<ModulatorV1Fields, ModulatorV1> {
    static constexpr std::string_view name = "ModulatorV1";
    static constexpr auto fields = std::tuple{
        json::optional<json::Text>("name", &ModulatorV1::name),
        json::required<ModulatorContentV1Variants>("content", &ModulatorV1::content),
    };
};

struct ModulatorV5Fields : json::Record<ModulatorV5Fields, ModulatorV5> {
    static constexpr std::string_view name = "ModulatorV5";
    static constexpr auto fields = std::tuple{
        json::optional<json::Text>("name", &ModulatorV5::name),
        json::required<ModulatorContentV5Variants>("content", &ModulatorV5::content),
    };
};

using ModulatorIds = json::List<json::IdOf<ModulatorId>>;
using ModulatorsV1Field = json::Map<json::IdOf<ModulatorId>, ModulatorV1Fields>;
using ModulatorsV5Field = json::Map<json::IdOf<ModulatorId>, ModulatorV5Fields>;

struct PatchV1Fields : json::Record<PatchV1Fields, PatchV1> {
    static constexpr std::string_view name = "PatchV1";
    static constexpr auto fields = std::tuple{
        json::required<ModulatorsV1Field>("modulators", &PatchV1::modulators),
        json::required<ModulatorIds>("order", &PatchV1::order),
    };
};

struct PatchV5Fields : json::Record<PatchV5Fields, PatchV5> {
    static constexpr std::string_view name = "PatchV5";
    static constexpr auto fields = std::tuple{
        json::required<ModulatorsV5Field>("modulators", &PatchV5::modulators),
        json::required<ModulatorIds>("order", &PatchV5::order),
    };
};

// A record shown through its spec, as the field of a tuple.
template <typename Spec, typename T>
struct Shown {
    const T& value;
};
// The debug_fmt overload that lets a tuple field print a record through its spec.
template <typename Spec, typename T>
void debug_fmt(support::DebugFormatter& f, const Shown<Spec, T>& shown) {
    stored_debug::record<Spec>(f, shown.value);
}
template <typename Spec, typename T>
Shown<Spec, T> shown(const T& value) {
    return {value};
}

// The four contents by their variant names; the records inside by their specs.
template <typename Content, typename BoolSpec, typename RandomSpec>
void debug_any_content(support::DebugFormatter& f, const Content& content) {
    if (const auto* number = std::get_if<0>(&content.value)) {
        f.tuple("NumberInput").field(shown<DecimalFieldsSpec>(*number)).finish();
    } else if (const auto* flag = std::get_if<1>(&content.value)) {
        stored_debug::record<BoolSpec>(f, *flag);
    } else if (const auto* random = std::get_if<2>(&content.value)) {
        // A random record that is itself a variant record prints under its own name, as V1's does.
        // V5's wrapped record is printed inside a "Random" tuple instead.
        if constexpr (json::detail::is_variant_record<RandomSpec>())
            stored_debug::record<RandomSpec>(f, *random);
        else
            f.tuple("Random").field(shown<RandomSpec>(*random)).finish();
    } else {
        // Reached only when positions 0 to 2 did not match, so this is the lfo variant at position
        // 3.
        f.tuple("Lfo").field(shown<LfoModulatorV1Fields>(std::get<3>(content.value))).finish();
    }
}

template <typename Modulator>
void debug_modulator(support::DebugFormatter& f, std::string_view name, const Modulator& m) {
    // The content field is printed through the ModulatorContentV1 and V5 debug_fmt overloads
    // below.
    f.record(name).field("name", m.name).field("content", m.content).finish();
}

template <typename Patch>
void debug_patch(support::DebugFormatter& f, std::string_view name, const Patch& patch) {
    // The modulators are formatted into a separate string by an inner formatter that keeps the
    // outer alternate setting. Each map entry becomes one list item, and the result is added to
    // the record as raw text.
    auto record = f.record(name);
    std::string modulators;
    {
        // This scope ends the inner formatter and its list before the finished string is used.
        support::DebugFormatter inner(modulators, f.alternate());
        auto list = inner.list();
        for (const auto& entry : patch.modulators) list.entry(entry);
        list.finish();
    }
    record.field("modulators", support::DebugRaw{modulators}).field("order", patch.order).finish();
}

}  // namespace

void debug_fmt(support::DebugFormatter& f, const ModulatorContentV1& content) {
    debug_any_content<ModulatorContentV1, BoolInputFields<NamesV1>, RandomV1Fields>(f, content);
}
void debug_fmt(support::DebugFormatter& f, const ModulatorContentV5& content) {
    debug_any_content<ModulatorContentV5, BoolInputFields<NamesV5>, RandomModulatorV5Fields>(
        f, content);
}
void debug_fmt(support::DebugFormatter& f, const ModulatorV1& modulator) {
    debug_modulator(f, "ModulatorV1", modulator);
}
void debug_fmt(support::DebugFormatter& f, const ModulatorV5& modulator) {
    debug_modulator(f, "ModulatorV5", modulator);
}
void debug_fmt(support::DebugFormatter& f, const PatchV1& patch) {
    debug_patch(f, "PatchV1", patch);
}
void debug_fmt(support::DebugFormatter& f, const PatchV5& patch) {
    debug_patch(f, "PatchV5", patch);
}

std::expected<PatchV1, json::ReadError> read_patch_v1(json::JsonReader& reader) {
    return PatchV1Fields::read(json::StreamInput(reader));
}
std::expected<PatchV5, json::ReadError> read_patch_v5(json::JsonReader& reader) {
    return PatchV5Fields::read(json::StreamInput(reader));
}
std::expected<ModulatorsV1, json::ReadError> read_modulator_v1(json::JsonReader& reader) {
    return ModulatorsV1Field::read(json::StreamInput(reader));
}
std::expected<ModulatorsV5, json::ReadError> read_modulator_v5(json::JsonReader& reader) {
    return ModulatorsV5Field::read(json::StreamInput(reader));
}
std::expected<ModulatorContentV1, json::ReadError> read_modulator_content_v1(
    json::JsonReader& reader) {
    return ModulatorContentV1Variants::read(json::StreamInput(reader));
}
std::expected<ModulatorContentV5, json::ReadError> read_modulator_content_v5(
    json::JsonReader& reader) {
    return ModulatorContentV5Variants::read(json::StreamInput(reader));
}

// Turns a variant tag into its position, and returns a read error for an unknown tag.
std::expected<std::size_t, json::ReadError> modulator_content_v1_variant_id(std::string_view id) {
    return ModulatorContentV1Variants::variant_index(id);
}

std::expected<PatchV1, json::ReadError> patch_v1_from_value(const json::JsonValue& value) {
    return PatchV1Fields::read(json::TreeInput(value));
}
std::expected<ModulatorsV1, json::ReadError> modulator_v1_from_value(const json::JsonValue& value) {
    return ModulatorsV1Field::read(json::TreeInput(value));
}
// Builds a content from its tag and a pointer to its content value, passed separately rather than
// as one JSON object.
std::expected<ModulatorContentV1, json::ReadError> modulator_content_v1_from_value(
    std::string_view id, const json::JsonValue* content) {
    return ModulatorContentV1Variants::from_parts(id, content);
}

}  // namespace kalvo::document
