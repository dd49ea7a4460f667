// Stored values of inputs, context values and parameters.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "support/debug.hpp"
#include "support/display.hpp"

namespace kalvo::document {

// The kind of a `DocumentValue`, in tag order.
enum class ValueKind : std::uint8_t { Bool, Integer, Decimal };

// A stored value: Bool (tag 0), Integer (tag 1, signed 32-bit) or Decimal (tag 2, 32-bit float).
struct DocumentValue {
    std::variant<bool, std::int32_t, float> value;

    static constexpr DocumentValue boolean(bool v) { return {v}; }
    static constexpr DocumentValue integer(std::int32_t v) { return {v}; }
    static constexpr DocumentValue decimal(float v) { return {v}; }

    ValueKind kind() const { return static_cast<ValueKind>(value.index()); }
    const bool* as_bool() const { return std::get_if<bool>(&value); }
    const std::int32_t* as_integer() const { return std::get_if<std::int32_t>(&value); }
    const float* as_decimal() const { return std::get_if<float>(&value); }

    // Same kind and same value (a NaN decimal equals nothing, itself included).
    bool operator==(const DocumentValue&) const = default;
};

// Bool, Integer, Decimal.
void debug_fmt(support::DebugFormatter& f, ValueKind kind);
// "on/off values", "whole-number values", "decimal values".
std::string display_text(ValueKind kind);

// Bool(true), Integer(-3), Decimal(0.5).
void debug_fmt(support::DebugFormatter& f, const DocumentValue& value);

}  // namespace kalvo::document

SUPPORT_FORMAT_AS_DISPLAY(kalvo::document::ValueKind);
