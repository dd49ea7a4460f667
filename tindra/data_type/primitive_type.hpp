// Element types: the six `PrimitiveType`s with their codes, widths and texts, the C++ types that
// hold their values (`Element`), and `visit_element_type`, which turns a run-time element type
// into a compile-time one so that per-type kernels are written once as templates.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/debug.hpp"
#include "support/display.hpp"

namespace tindra {

// The element type; the codes are stable wherever an element type is recorded.
enum class PrimitiveType : std::uint8_t { Unit = 0, Bool = 1, I32 = 2, I64 = 3, F32 = 4, F64 = 5 };

inline constexpr int primitive_type_count = 6;

// Bytes of one element: 0 for Unit, 1 for Bool, 4 or 8 for the numbers.
constexpr std::uint64_t element_width(PrimitiveType type) {
    constexpr std::uint8_t widths[] = {0, 1, 4, 8, 4, 8};
    return widths[static_cast<std::uint8_t>(type)];
}

constexpr bool is_float(PrimitiveType type) {
    return type == PrimitiveType::F32 || type == PrimitiveType::F64;
}

// "Unit", "Bool", "I32", "I64", "F32", "F64".
std::string_view debug_name(PrimitiveType type);
// "()", "bool", "i32", "i64", "f32", "f64".
std::string_view display_name(PrimitiveType type);

inline std::string display_text(PrimitiveType type) { return std::string(display_name(type)); }
inline void debug_fmt(support::DebugFormatter& f, PrimitiveType type) { f.write(debug_name(type)); }

// The C++ types that hold elements of the five element types with storage. Bool elements are
// bytes holding 0 or 1, which is exactly how `bool` is laid out.
template <typename T>
concept Element = std::same_as<T, bool> || std::same_as<T, std::int32_t> ||
    std::same_as<T, std::int64_t> || std::same_as<T, float> || std::same_as<T, double>;

static_assert(sizeof(bool) == 1 && sizeof(float) == 4 && sizeof(double) == 8);

template <Element T>
inline constexpr PrimitiveType element_type_of =
    std::same_as<T, bool>           ? PrimitiveType::Bool
    : std::same_as<T, std::int32_t> ? PrimitiveType::I32
    : std::same_as<T, std::int64_t> ? PrimitiveType::I64
    : std::same_as<T, float>        ? PrimitiveType::F32
                                    : PrimitiveType::F64;

// Calls `f(std::type_identity<T>{})` with the C++ type of `type`; Unit, which has no values,
// calls `f(std::type_identity<void>{})`.
template <typename F>
decltype(auto) visit_element_type(PrimitiveType type, F&& f) {
    switch (type) {
        case PrimitiveType::Bool: return f(std::type_identity<bool>{});
        case PrimitiveType::I32: return f(std::type_identity<std::int32_t>{});
        case PrimitiveType::I64: return f(std::type_identity<std::int64_t>{});
        case PrimitiveType::F32: return f(std::type_identity<float>{});
        case PrimitiveType::F64: return f(std::type_identity<double>{});
        case PrimitiveType::Unit: break;
    }
    return f(std::type_identity<void>{});
}

}  // namespace tindra

SUPPORT_FORMAT_AS_DISPLAY(tindra::PrimitiveType);
