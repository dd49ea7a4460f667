// Display texts: the form that messages meant for people print.
//
// A type with a Display text declares `std::string display_text(const T&)` beside itself and
// joins fmt with SUPPORT_FORMAT_AS_DISPLAY(T) at global scope, so "{}" prints that text.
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
