// The engine's 17 operators, one constructor function each, every one returning the
// `tindra::Operator` that carries it (an `op::Engine`); their processors run through
// `proc::External` kernels. Indices and names come from tindra's one operator list
// (tindra/operator/operators.def).
//
//   45 Filter          filter_operator(stereo)                  devices.hpp
//   46 Compressor      compressor_operator(stereo)
//   47 Chorus          chorus_operator(stereo)
//   48 Flanger         flanger_operator(stereo)
//   49 Delay           delay_operator(stereo)
//   50 DbToAmp         db_to_amp_operator()                     db_to_amp.hpp
//   51 Position        position_operator()                      position.hpp
//   52 Pan             pan_operator(stereo)                     pan.hpp
//   53 ActivityDetector activity_detector_operator(threshold dB, hold s, channels)
//   54 NoteActivityMeter note_activity_operator()               note_activity.hpp
//   55 Tremolo         tremolo_operator(stereo)                 devices.hpp
//   56 Distortion      distortion_operator(stereo)
//   57 Bitcrusher      bitcrusher_operator(stereo)
//   58 NotesOperator   notes_clip_operator(table, extent)       clip/notes/notes_operator.hpp
//   59 TimelineClock   timeline_clock_operator(starts, m, body) clip/timeline.hpp
//   60 SubtractiveOperator subtractive_operator(voices) subtractive/subtractive_operator.hpp 61
//   AudioOperator   audio_clip_operator(fields)              clip/audio/audio_operator.hpp
#pragma once

#include "src/ops/activity_detector.hpp"
#include "src/ops/clip/audio/audio_operator.hpp"
#include "src/ops/clip/notes/notes_operator.hpp"
#include "src/ops/clip/timeline.hpp"
#include "src/ops/db_to_amp.hpp"
#include "src/ops/devices.hpp"
#include "src/ops/note_activity.hpp"
#include "src/ops/pan.hpp"
#include "src/ops/position.hpp"
#include "src/ops/subtractive/subtractive_operator.hpp"
