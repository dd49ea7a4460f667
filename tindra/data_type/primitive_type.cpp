/*
 * Gives each PrimitiveType its Debug and Display names by indexing a six-entry table with the
 * type's code.
 */
#include "tindra/data_type/primitive_type.hpp"

#include "support/fatal.hpp"

namespace tindra {
namespace {
std::uint8_t checked_code(PrimitiveType type) {
    const auto code = static_cast<std::uint8_t>(type);
    // Codes 6 and up would read past the tables, so they stop with a fatal message naming the
    // code.
    if (code >= primitive_type_count) support::fatal("invalid PrimitiveType code {}", code);
    return code;
}
}  // namespace

std::string_view debug_name(PrimitiveType type) {
    static constexpr std::string_view names[] = {"Unit", "Bool", "I32", "I64", "F32", "F64"};
    return names[checked_code(type)];
}

std::string_view display_name(PrimitiveType type) {
    static constexpr std::string_view names[] = {"()", "bool", "i32", "i64", "f32", "f64"};
    return names[checked_code(type)];
}

}  // namespace tindra
