// A clip's mixer in the clip's function: what feeds each channel (the core's outputs and the
// outputs of placed instances, as the clip's connections route them), the channels in send
// order, each channel's input mix and steps (devices in sequence, sends into later channels),
// and the final signal of every mixer output.
#pragma once

#include <expected>
#include <vector>

#include "src/build/clip_compiler.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "src/document/faults.hpp"

namespace kalvo::build {

// The mixer's outputs, one per mixer output in output order.
struct MixerResult {
    std::vector<ExprId> outputs;
};

// Builds the clip's mixer over the core's outputs `core`. The device-parameter slots that the
// walk fills stay in the context. The first fault found stops the build: DanglingChannelSource,
// MixerSendCycle, ChannelInputTypeMismatch, or a fault of a device parameter.
std::expected<MixerResult, ClipFault> compile_mixer(ClipCompileContext& context,
                                                    const document::CoreBuildResult& core);

// Meters the notes `signal`: "note_activity" = `NoteActivityMeter`(signal), I32 uniform of 260
// lanes; `descriptor` is appended to `probes` and a probe statement with its id added.
void add_note_activity_probe(ProbeList& probes, ClipCompileContext& context,
                             const ProbeDescriptor& descriptor, ExprId signal);

}  // namespace kalvo::build
