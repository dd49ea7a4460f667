/*
 * Writes the texts of value kinds and stored values. `debug_fmt` gives a kind's name, or
 * Name(value) for a stored value, and `display_text` gives the plural phrase seen through fmt.
 */
#include "src/document/value.hpp"

namespace kalvo::document {

void debug_fmt(support::DebugFormatter& f, ValueKind kind) {
    switch (kind) {
        case ValueKind::Bool: f.write("Bool"); return;
        case ValueKind::Integer: f.write("Integer"); return;
        case ValueKind::Decimal: f.write("Decimal"); return;
    }
}

std::string display_text(ValueKind kind) {
    switch (kind) {
        case ValueKind::Bool: return "on/off values";
        case ValueKind::Integer: return "whole-number values";
        case ValueKind::Decimal: return "decimal values";
    }
    // This is reached only for a byte outside the three enumerators, which then gets an empty
    // text.
    return {};
}

void debug_fmt(support::DebugFormatter& f, const DocumentValue& value) {
    std::visit(
        [&](auto v) {
            using T = decltype(v);
            // Only bool, int32_t and float are held, so whatever is neither of the first two names
            // Decimal.
            const char* name = std::is_same_v<T, bool>           ? "Bool"
                               : std::is_same_v<T, std::int32_t> ? "Integer"
                                                                 : "Decimal";
            f.tuple(name).field(v).finish();
        },
        value.value);
}

}  // namespace kalvo::document
