// A clip's modulators.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kalvo::document {

struct ClipModulator {
    struct Random {
        // Unsigned 64-bit, as the stored record holds it and the build uses it.
        std::uint64_t seed;
        bool bipolar;
        bool operator==(const Random&) const = default;
    };
    struct Lfo {
        float frequency;  // Hz
        bool bipolar;
        bool operator==(const Lfo&) const = default;
    };

    std::optional<std::string> name;
    std::variant<Random, Lfo> content;
    bool operator==(const ClipModulator&) const = default;
};

}  // namespace kalvo::document
