// What the runner hands the engine's processors about the voice they run for: `VoiceValues`,
// which `tindra::RunContext::voice_values` points to (the machine only passes it on). The runner
// and the C interface's processor fill it once per voice and block; tests fill it by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "dravel/io/stream/pool/lane.hpp"

namespace tindra {

// One pending note command of a voice that the runner drives with note commands.
struct NoteRecord {
    std::uint32_t kind = 0;  // 0 note on, 1 note off
    std::uint32_t id = 0;
    float pitch = 0;
    float velocity = 0;
};
static_assert(sizeof(NoteRecord) == 16);

// The note override of such a voice: its pending records, which the notes clip processor takes
// out (it leaves `pending` empty), and whether any of the voice's notes is held.
struct NoteOverride {
    std::span<NoteRecord> pending;
    bool held = false;
};

struct VoiceValues {
    float sample_period = 0;  // seconds per frame, 1 / engine rate, computed once by the runner
    // The runner's stream lanes, when it has any, and the table of their owners.
    std::optional<std::span<dravel::StreamLane>> stream_lanes;
    std::shared_ptr<dravel::LaneStateTable> lane_states;
    std::uint32_t slot = 0;  // the voice's slot number
    // Present only for a voice driven by note commands; the record is the runner's, which the
    // notes clip processor changes in place.
    NoteOverride* note_override = nullptr;
};

}  // namespace tindra
