/*
 * Implements the ScalarValue operations that depend on the held alternative: equality by bits, the
 * zero and the one of an element type, and the Display and Debug texts. Each goes through
 * ScalarValue::visit or visit_element_type, so one generic lambda covers the five stored types
 * plus Unit's std::monostate. Debug text wraps the Display text, so the two stay in step.
 */
#include "tindra/data_type/scalar_value.hpp"

#include "support/fatal.hpp"
#include "support/float_text.hpp"
#include "tindra/data_type/atom_type.hpp"

namespace tindra {

bool operator==(const ScalarValue& a, const ScalarValue& b) {
    if (a.element_type() != b.element_type()) return false;
    // The element types already match, so b.get<T>() below never stops; comparing bytes rather
    // than using == keeps a NaN equal to itself and +0.0 unequal to -0.0.
    return a.visit([&](auto left) {
        using T = decltype(left);
        if constexpr (std::is_same_v<T, std::monostate>) {
            return true;
        } else {
            using Bits =
                std::conditional_t<sizeof(T) == 8, std::uint64_t,
                                   std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint8_t>>;
            // Bits is the unsigned integer of the value's size: 8 bytes for I64 and F64, 4 for I32
            // and F32, 1 for bool.
            return std::bit_cast<Bits>(left) == std::bit_cast<Bits>(b.get<T>());
        }
    });
}

ScalarValue zero_value(PrimitiveType type) {
    return visit_element_type(type, [](auto element) {
        using T = typename decltype(element)::type;
        if constexpr (std::is_void_v<T>) {
            return ScalarValue::unit();
        } else {
            // T{} value-initialises, giving false, 0 or +0.0.
            return ScalarValue::of(T{});
        }
    });
}

ScalarValue multiplicative_identity(PrimitiveType type) {
    switch (type) {
        case PrimitiveType::I32: return ScalarValue::of(std::int32_t{1});
        case PrimitiveType::I64: return ScalarValue::of(std::int64_t{1});
        case PrimitiveType::F32: return ScalarValue::of(1.0f);
        case PrimitiveType::F64: return ScalarValue::of(1.0);
        case PrimitiveType::Unit:
        case PrimitiveType::Bool: break;
    }
    // Unit and Bool fall out of the switch to this stop, as does any code outside the enum.
    support::fatal("PrimitiveType has no multiplicative identity");
}

namespace {

template <typename T>
void append_value(std::string& out, T value, int precision) {
    if constexpr (std::is_same_v<T, std::monostate>) {
        out += "()";
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T>) {
        out += fmt::format("{}", value);
    } else {
        std::string text;
        if (precision >= 0) {
            support::append_float_fixed(text, value, precision);
        } else {
            support::append_float(text, value);
        }
        // Runs after both float paths, so precision 0 still gives "-7.0" for -7.0 rather than
        // "-7".
        support::ensure_float_literal(text);
        out += text;
    }
}

}  // namespace

std::string display_text(const ScalarValue& value, int precision) {
    std::string out;
    value.visit([&](auto v) { append_value(out, v, precision); });
    return out;
}

void debug_fmt(support::DebugFormatter& f, const ScalarValue& value) {
    const PrimitiveType type = value.element_type();
    if (type == PrimitiveType::Unit) {
        f.write("Unit");
        return;
    }
    // The variant's name around the value's Display text: I32(-3), F32(0.1).
    f.tuple(debug_name(type)).field(support::DebugRaw{display_text(value)}).finish();
}

}  // namespace tindra
