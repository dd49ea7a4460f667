// Scalar values: one literal value of one element type, with its texts (Display "()", "true",
// "-3", "0.1"; Debug "Unit", "Bool(true)", "F32(0.1)") and a Display that honours a format
// precision for floats ("{:.3}").
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <variant>

#include "tindra/data_type/atom_type.hpp"

namespace tindra {

class ScalarValue {
public:
    static constexpr ScalarValue unit() { return ScalarValue(std::monostate{}); }
    template <Element T>
    static constexpr ScalarValue of(T value) {
        return ScalarValue(value);
    }

    // The variant order is the element type's code.
    PrimitiveType element_type() const { return static_cast<PrimitiveType>(value_.index()); }

    // The value as T; another element type stops with "expected {}, got {}".
    template <Element T>
    T get() const {
        if (const T* value = std::get_if<T>(&value_)) return *value;
        fail_element_type(element_type_of<T>, element_type());
    }

    // Calls `f` with the value: std::monostate for Unit, else the value as its Element type.
    template <typename F>
    decltype(auto) visit(F&& f) const {
        return std::visit(std::forward<F>(f), value_);
    }

    // Same element type and same bits: +0.0 and -0.0 differ, equal NaN bit patterns match.
    friend bool operator==(const ScalarValue& a, const ScalarValue& b);

private:
    using Value = std::variant<std::monostate, bool, std::int32_t, std::int64_t, float, double>;
    constexpr explicit ScalarValue(Value value) : value_(value) {}

    Value value_;
};

// The zero of every element type: Unit, false, 0, +0.0.
ScalarValue zero_value(PrimitiveType type);

// The literal 1 of I32, I64, F32 and F64; Unit and Bool stop with "PrimitiveType has no
// multiplicative identity".
ScalarValue multiplicative_identity(PrimitiveType type);

// "()", "true", "-3", float text; `precision` >= 0 gives that many fractional digits of a float.
// A float's text always reads as a float ("2" becomes "2.0").
std::string display_text(const ScalarValue& value, int precision = -1);
void debug_fmt(support::DebugFormatter& f, const ScalarValue& value);

}  // namespace tindra

SUPPORT_FORMAT_AS_DISPLAY_WITH_PRECISION(tindra::ScalarValue);
