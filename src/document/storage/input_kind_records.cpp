/*
 * Supplies the range checks that the integer and decimal field records run after reading, and thin
 * entry points that each read one input kind, decimal range or modulator. Each entry point wraps
 * the caller's positioned JSON stream and hands it to the matching record or variant reader.
 */
#include "src/document/storage/input_kind_records.hpp"

#include <cmath>

#include <fmt/format.h>

namespace kalvo::document {

namespace json = support::json;

std::expected<void, json::ReadError> IntegerFieldsSpec::check(const IntegerFields& fields) {
    // Stops at the first out-of-bounds number in default, min, max order, so min 16777217 is the
    // one reported even if max is also outside.
    for (const std::int32_t value : {fields.default_value, fields.min, fields.max}) {
        if (value < -whole_number_bound || value > whole_number_bound) {
            return std::unexpected(json::ReadError::message(fmt::format(
                "expected a whole number within \u00b1{}, got {}", whole_number_bound, value)));
        }
    }
    return {};
}

std::expected<void, json::ReadError> DecimalFieldsSpec::check(const DecimalFields& fields) {
    if (!std::isfinite(fields.default_value) || !std::isfinite(fields.min) ||
        !std::isfinite(fields.max))
        return std::unexpected(
            json::ReadError::message("expected a finite number within f32 range"));
    // The span as the build computes it: one f32 subtraction.
    const float span = fields.max - fields.min;
    // Both ends can be finite while their difference overflows, e.g. min -3e38 and max 3e38 give
    // 6e38, beyond f32's largest value of about 3.4e38.
    if (!std::isfinite(span))
        return std::unexpected(
            json::ReadError::message("the span between `min` and `max` overflows f32"));
    return {};
}

std::expected<InputKindV8, json::ReadError> read_input_kind_v8(json::JsonReader& reader) {
    // StreamInput lets the variant reader consume the value at the stream's current position,
    // leaving the stream just past it.
    return InputKindV8Variants::read(json::StreamInput(reader));
}

std::expected<DecimalFields, json::ReadError> read_decimal_fields(json::JsonReader& reader) {
    return DecimalFieldsSpec::read(json::StreamInput(reader));
}

std::expected<ModulatorContentV8, json::ReadError> read_modulator_content_v8(
    json::JsonReader& reader) {
    return ModulatorContentV8Variants::read(json::StreamInput(reader));
}

std::expected<RandomModulatorV5, json::ReadError> read_random_modulator_v5(
    json::JsonReader& reader) {
    return RandomModulatorV5Fields::read(json::StreamInput(reader));
}

std::expected<LfoModulatorV1, json::ReadError> read_lfo_modulator_v1(json::JsonReader& reader) {
    return LfoModulatorV1Fields::read(json::StreamInput(reader));
}

}  // namespace kalvo::document
