// The model clip of a stored format-14 clip record: texts tidied, the core rebuilt, maps and
// lists moved into the model's collections. The conversion reports no error; it relies on the
// checks the format-14 reader made.
#pragma once

#include "src/document/clip.hpp"
#include "src/document/storage/clip_v14.hpp"

namespace kalvo::document {

// Works in this order, which is the order of its tidy events: inputs (name, then description),
// modulators, the clip's name and description, color (a stored index above 15 becomes 0,
// silently), the public flag, the core (lane names), instances, the mixer, the connections and
// the core input values.
Clip clip_from_record(ClipId id, ClipV14 record);

// Each kind field by field; a timeline is rebuilt lane by lane through the lane operations,
// each lane's name tidied ("lane name") and its instances placed in ascending id order.
AnyClipCore core_from_record(AnyClipCoreV12 core);

// Every modulation and every output, unchanged.
Connections connections_from_record(ConnectionsV13 connections);

}  // namespace kalvo::document
