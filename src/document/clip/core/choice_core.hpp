// The choice kind's limit on its options.
#pragma once

#include <cstdint>

namespace kalvo::document {

// The most options a choice in selection mode can hold: its "selection" input names option
// n − 1, and an integer input holds at most 2^24.
inline constexpr std::uint64_t max_choice_options = 16'777'217;

// Whether a choice in selection mode can hold `option_count` options (random mode declares no
// "selection" and is not limited).
bool choice_selection_fits(std::uint64_t option_count);

}  // namespace kalvo::document
