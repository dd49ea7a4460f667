// The type of what a mixer channel carries.
#pragma once

#include <cstdint>
#include <string>

#include "support/display.hpp"

namespace kalvo::document {

enum class DataType : std::uint8_t { MonoAudio, StereoAudio, Notes };

// "mono audio", "stereo audio", "notes".
std::string display_text(DataType type);

}  // namespace kalvo::document

SUPPORT_FORMAT_AS_DISPLAY(kalvo::document::DataType);
