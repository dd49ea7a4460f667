// A `Beats` value as messages show it in beats: the tick count as a double divided by
// 1,241,856,000, in the fewest digits that read back, without exponent, whole numbers without
// a fraction ("-1", "-0.5", "-0.0000000008052463409606267").
#pragma once

#include <string>

#include "src/document/beats.hpp"

namespace kalvo::document {

std::string beats_text(Beats value);

}  // namespace kalvo::document
