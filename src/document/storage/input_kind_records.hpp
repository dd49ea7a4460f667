// What a clip input or a clip modulator of formats 8 to 14 is: the input kinds (bool, integer,
// decimal) with their number ranges, and the modulator contents (random, LFO).
//
// The number ranges carry checks of their own, run once the record has been read (after the
// missing-field check): an integer range's default, min and max, in this order, must each be a
// whole number within ±16,777,216; a decimal range's three numbers must be finite as f32 and so
// must the f32 span max − min. Neither checks min ≤ max or that the default lies in the range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <tuple>
#include <variant>

#include "support/json/record.hpp"

namespace kalvo::document {

struct IntegerFields {
    bool bipolar = false;
    std::int32_t default_value = 0;
    std::int32_t min = 0;
    std::int32_t max = 0;
    bool operator==(const IntegerFields&) const = default;
};

struct DecimalFields {
    bool bipolar = false;
    float default_value = 0.0f;
    float min = 0.0f;
    float max = 0.0f;
    bool operator==(const DecimalFields&) const = default;
};

struct InputKindV8 {
    struct Bool {
        bool default_value;
        bool operator==(const Bool&) const = default;
    };
    std::variant<Bool, IntegerFields, DecimalFields> value;
    bool operator==(const InputKindV8&) const = default;
};

struct RandomModulatorV5 {
    bool bipolar = false;
    std::uint64_t seed = 0;
    bool operator==(const RandomModulatorV5&) const = default;
};

struct LfoModulatorV1 {
    float frequency = 0.0f;  // Hz, unchecked
    bool bipolar = false;
    bool operator==(const LfoModulatorV1&) const = default;
};

struct ModulatorContentV8 {
    std::variant<RandomModulatorV5, LfoModulatorV1> value;
    bool operator==(const ModulatorContentV8&) const = default;
};

// ---- Readers ----

// The bound of the whole numbers of an integer range: 2^24, the last integer an f32 holds
// exactly with all below it.
inline constexpr std::int32_t whole_number_bound = 16'777'216;

struct IntegerFieldsSpec : support::json::Record<IntegerFieldsSpec, IntegerFields> {
    static constexpr std::string_view name = "Fields";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::Bool>("bipolar", &IntegerFields::bipolar),
        support::json::required<support::json::I32>("default_value", &IntegerFields::default_value),
        support::json::required<support::json::I32>("min", &IntegerFields::min),
        support::json::required<support::json::I32>("max", &IntegerFields::max),
    };
    static std::expected<void, support::json::ReadError> check(const IntegerFields& fields);
};

struct DecimalFieldsSpec : support::json::Record<DecimalFieldsSpec, DecimalFields> {
    static constexpr std::string_view name = "Fields";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::Bool>("bipolar", &DecimalFields::bipolar),
        support::json::required<support::json::F32>("default_value", &DecimalFields::default_value),
        support::json::required<support::json::F32>("min", &DecimalFields::min),
        support::json::required<support::json::F32>("max", &DecimalFields::max),
    };
    static std::expected<void, support::json::ReadError> check(const DecimalFields& fields);
};

struct InputKindBoolV8Fields : support::json::Record<InputKindBoolV8Fields, InputKindV8::Bool> {
    static constexpr std::string_view name = "InputKindV8::Bool";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::Bool>("default_value",
                                                     &InputKindV8::Bool::default_value),
    };
};

struct InputKindV8Variants : support::json::Enum<InputKindV8Variants, InputKindV8>,
                             support::json::VariantReaders<InputKindV8, InputKindBoolV8Fields,
                                                           IntegerFieldsSpec, DecimalFieldsSpec> {
    static constexpr std::string_view name = "InputKindV8";
    static constexpr std::array variants{support::json::record_variant("bool"),
                                         support::json::wrapper("integer"),
                                         support::json::wrapper("decimal")};
};

struct RandomModulatorV5Fields : support::json::Record<RandomModulatorV5Fields, RandomModulatorV5> {
    static constexpr std::string_view name = "RandomModulatorV5";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::Bool>("bipolar", &RandomModulatorV5::bipolar),
        support::json::required<support::json::U64>("seed", &RandomModulatorV5::seed),
    };
};

struct LfoModulatorV1Fields : support::json::Record<LfoModulatorV1Fields, LfoModulatorV1> {
    static constexpr std::string_view name = "LfoModulatorV1";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::F32>("frequency", &LfoModulatorV1::frequency),
        support::json::required<support::json::Bool>("bipolar", &LfoModulatorV1::bipolar),
    };
};

struct ModulatorContentV8Variants
    : support::json::Enum<ModulatorContentV8Variants, ModulatorContentV8>,
      support::json::VariantReaders<ModulatorContentV8, RandomModulatorV5Fields,
                                    LfoModulatorV1Fields> {
    static constexpr std::string_view name = "ModulatorContentV8";
    static constexpr std::array variants{support::json::wrapper("random"),
                                         support::json::wrapper("lfo")};
};

// Each reads from a clip file's stream, positioned before its value.
std::expected<InputKindV8, support::json::ReadError> read_input_kind_v8(
    support::json::JsonReader& reader);
std::expected<DecimalFields, support::json::ReadError> read_decimal_fields(
    support::json::JsonReader& reader);
std::expected<ModulatorContentV8, support::json::ReadError> read_modulator_content_v8(
    support::json::JsonReader& reader);
std::expected<RandomModulatorV5, support::json::ReadError> read_random_modulator_v5(
    support::json::JsonReader& reader);
std::expected<LfoModulatorV1, support::json::ReadError> read_lfo_modulator_v1(
    support::json::JsonReader& reader);

}  // namespace kalvo::document
