// Display texts: the form that messages meant for people print.
//
// A type with a Display text declares `std::string display_text(const T&)` beside itself and
// joins fmt with SUPPORT_FORMAT_AS_DISPLAY(T) at global scope, so "{}" prints that text.
// A type whose text honours a precision ("{:.3}") declares
// `std::string display_text(const T&, int precision)` (precision -1 when the format gives none)
// and joins with SUPPORT_FORMAT_AS_DISPLAY_WITH_PRECISION(T).
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#define SUPPORT_FORMAT_AS_DISPLAY(Type)                                                   \
    template <>                                                                           \
    struct fmt::formatter<Type> : fmt::formatter<std::string_view> {                      \
        auto format(const Type& value, fmt::format_context& ctx) const {                  \
            return fmt::formatter<std::string_view>::format(display_text(value), ctx);    \
        }                                                                                 \
    }

namespace support {

// Parses an optional ".N" precision and nothing else.
struct DisplayPrecisionSpec {
    int precision = -1;

    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        const auto end = ctx.end();
        if (it != end && *it == '.') {
            ++it;
            if (it == end || *it < '0' || *it > '9') ctx.on_error("expected a precision after '.'");
            int value = 0;
            while (it != end && *it >= '0' && *it <= '9') {
                value = value * 10 + (*it - '0');
                if (value > 100) ctx.on_error("precision above 100");
                ++it;
            }
            precision = value;
        }
        if (it != end && *it != '}') ctx.on_error("only a precision is accepted");
        return it;
    }
};

}  // namespace support

#define SUPPORT_FORMAT_AS_DISPLAY_WITH_PRECISION(Type)                   \
    template <>                                                          \
    struct fmt::formatter<Type> : support::DisplayPrecisionSpec {        \
        auto format(const Type& value, fmt::format_context& ctx) const { \
            const std::string text = display_text(value, precision);     \
            return std::copy(text.begin(), text.end(), ctx.out());       \
        }                                                                \
    }
