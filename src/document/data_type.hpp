// The type of what a mixer channel carries.
#pragma once

#include <cstdint>
#include <string>

#include "support/display.hpp"
#include "tindra/data_type/value_type.hpp"

namespace kalvo::document {

enum class DataType : std::uint8_t { MonoAudio, StereoAudio, Notes };

// "mono audio", "stereo audio", "notes".
std::string display_text(DataType type);

// The signal-graph type of what a channel carries: mono one F32 stream leaf, stereo one stream
// leaf of two F32 lanes (not a tuple), notes the structured event (I32, I64, F32, F32).
tindra::ValueType document_type_to_value_type(DataType type);

}  // namespace kalvo::document

SUPPORT_FORMAT_AS_DISPLAY(kalvo::document::DataType);
