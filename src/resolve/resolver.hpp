// Resolving the events a program emitted against the build that made it: the call path must
// still fit the build's program, and becomes the list of call keys of the clip instances it
// passed through; the event then takes its clip and its clip-event type.
//
// This subsystem reads the render side's reassembled events (src/run/event_parts.hpp); the run
// side never reads this one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "src/document/clip/core/build_records.hpp"
#include "src/document/clip/core/clip_core_symbols.hpp"
#include "src/document/ids.hpp"
#include "src/run/event_parts.hpp"
#include "support/hash.hpp"
#include "tindra/data_type/label_list.hpp"
#include "tindra/operator/pipeline_index.hpp"
#include "tindra/program/program.hpp"

namespace kalvo::resolve {

using document::ClipId;
using document::InstanceId;

// What one build supplies for resolving its events.
struct Resolver {
    std::vector<document::ProbeDescriptor> probe_table;  // entry i is event kind 1,024 + i
    std::shared_ptr<const tindra::Program> program;
    support::HashMap<ClipId, tindra::PipelineIndex> clip_pipelines;
    support::HashMap<tindra::PipelineIndex, ClipId> pipeline_clips;
    support::HashMap<InstanceId, ClipId> instance_clips;
    support::HashMap<ClipId, document::AnyClipCoreSymbols> clip_core_symbols;
};

// The call keys along the event's path, outermost first; none when the path does not fit the
// program (logged at WARN under "kalvo::resolve" with the event's kind).
std::optional<tindra::LabelList> resolve_events(const Resolver& resolver,
                                                const run::AssembledEvent& event);

namespace clip_event {
struct Bare {};  // an operator's own event
struct Pair {
    std::array<float, 2> values{};
};
struct Signed {
    std::int32_t value = 0;
    bool non_negative = false;
};
struct Flag {
    bool value = false;
};
struct Choice {
    std::int32_t value = 0;
    std::optional<std::uint64_t> index;  // min(value, options − 1) for a value ≥ 0 and options
};
struct Optional {
    std::optional<std::int32_t> value;  // absent for the smallest 32-bit integer
};
struct Values {
    std::vector<float> values;
};
struct First {
    float value = 0.0f;
};
struct Notes {
    run::NotePairs pairs;
};
}  // namespace clip_event

using ClipEventPayload =
    std::variant<clip_event::Bare, clip_event::Pair, clip_event::Signed, clip_event::Flag,
                 clip_event::Choice, clip_event::Optional, clip_event::Values, clip_event::First,
                 clip_event::Notes>;

struct ClipEvent {
    tindra::LabelList path;
    std::uint8_t type = 0;
    std::optional<document::ProbeDescriptor> entry;  // the probe-table entry, copied
    ClipEventPayload payload;
    ClipId clip;
    run::VoiceId voice;
};

// The clip of a voice as the reader knows it (the voice table, or the clip an update carried).
struct VoiceClipLookup {
    std::optional<ClipId> (*find)(const void* context, run::VoiceId voice) = nullptr;
    const void* context = nullptr;
};

// The clip event of `event`, or none when it is discarded.
std::optional<ClipEvent> resolve_clip_event(const Resolver& resolver,
                                            const run::AssembledEvent& event,
                                            VoiceClipLookup voice_clip);

}  // namespace kalvo::resolve
