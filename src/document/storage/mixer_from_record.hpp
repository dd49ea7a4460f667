// The model mixer of a stored format-14 mixer: names tidied, devices with their settings
// clamped into their declared ranges.
#pragma once

#include "src/document/clip/mixer/mixer.hpp"
#include "src/document/storage/mixer_records.hpp"

namespace kalvo::document {

// The channels in stored order, each name tidied ("channel name"), each step's name ("step
// name") and label ("step label") too, each device read with `read_device`; a repeated channel
// id replaces the earlier channel. Then the outputs in stored order: one that names no channel
// of the mixer is dropped with the WARN event "Dropped a mixer output that names no channel of
// its mixer" (fields `clip` and `channel`), logged where it would have been appended.
Mixer tidy_mixer_names(ClipId clip, MixerV14 mixer);

// The model device of a stored one: the same kind and settings, the numeric settings of the
// compressor, chorus, flanger, tremolo, distortion, bitcrusher and synthesiser clamped into
// their declared ranges (an infinity lands on its end); gain, filter, delay, pan and to-stereo
// devices keep what they store.
Device read_device(const DeviceV14& device);

}  // namespace kalvo::document
