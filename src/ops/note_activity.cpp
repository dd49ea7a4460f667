/*
 * Builds the note activity meter. The operator declares one note-event input and a 260-lane I32
 * output, and the kernel creates a `NoteActivityState` and passes each block to
 * `note_activity_process`. That function reads the kind, pitch and velocity fields of the block's
 * events and updates, for each slot, the count of sounding notes and their largest level. It then
 * writes each slot's level and a struck flag. The levels are seeded from the state before the
 * events are applied, so a note struck and released within one block still shows its level for
 * that block.
 */
#include "src/ops/note_activity.hpp"

#include <algorithm>

#include "tindra/io/structured_event_ref.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/signature.hpp"

namespace kalvo::ops {
namespace {

constexpr std::string_view meter_name = "NoteActivityMeter";

// Supplies the state signature, a fresh state per instance, and forwards each block to
// `note_activity_process`.
class NoteActivityKernel final : public KernelOf<ProcessorIndex::NoteActivityMeter> {
public:
    std::optional<StateSignature> state_signature() const override {
        return signature_of<NoteActivityState>();
    }
    std::unique_ptr<OperatorState> new_state() const override {
        return std::make_unique<NoteActivityState>();
    }
    RunResult process(const IoView& io, OperatorState* state, RunContext&) const override {
        return note_activity_process(io, state);
    }
};

class NoteActivityOperator final : public EngineOperatorOf<NoteActivityOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::NoteActivityMeter;

    std::uint64_t input_count() const override { return 1; }
    std::uint64_t output_count() const override { return 1; }
    // The only valid input and output index is 0; any other fails with the meter's name.
    InputPortType input_port(std::uint64_t index) const override {
        if (index != 0) tindra::fail_no_input(meter_name, index);
        return plain_input(notes_port());
    }
    PortType output_port(std::uint64_t index) const override {
        if (index != 0) tindra::fail_no_output(meter_name, index);
        return PortType::atom(AtomType::vector(PrimitiveType::I32, note_activity_lanes),
                              Timing::Uniform);
    }
    Processor into_processor(const ProcessorBuildContext&) const override {
        return kernel_processor<NoteActivityKernel>();
    }
};

// The slot of a rounded pitch, compared as a float before any conversion.
std::uint64_t slot_of(float rounded) {
    // The comparisons run before the cast so that no negative or oversized float reaches the
    // conversion. For example, −3 → 128, 200 → 129 and 60 → 60, while round(−0.4) is −0.0, which
    // is not below 0 and lands in slot 0.
    if (rounded < 0.0f) return 128;
    if (rounded > 127.0f) return 129;
    return static_cast<std::uint64_t>(rounded);
}

// The level of a note on: round(clamp(v, 0, 1) × 127), NaN 0, at least 1.
std::uint8_t level_of(float velocity) {
    // Velocity 0.5 gives 63.5, which rounds to 64. Velocity 0, or NaN (kept by the clamp and then
    // mapped to 0), is raised to 1, so every note on shows a level of at least 1.
    const float level = std::round(clamp_keeping_nan(velocity, 0.0f, 1.0f) * 127.0f);
    const std::uint8_t byte = std::isnan(level) ? 0 : static_cast<std::uint8_t>(level);
    return std::max<std::uint8_t>(byte, 1);
}

}  // namespace

tindra::Operator note_activity_operator() { return engine_operator<NoteActivityOperator>(); }

RunResult note_activity_process(const IoView& io, OperatorState* state) {
    NoteActivityState& s =
        checked_state<NoteActivityState>(state, "NoteActivityMeter processor must have state",
                                         "Could not downcast note activity state");
    const tindra::DataRef input =
        tindra::io_input(io, 0).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
    const tindra::StructuredEventRef* events = input.structured_events();
    if (events == nullptr) [[unlikely]]
        support::fatal_message("note activity input is a structured event");
    // Field 0 is the kind, 2 the pitch and 3 the velocity; the key field (1) is not read.
    const tindra::TypedEventDataRef<std::int32_t> kinds = events->field<std::int32_t>(0);
    const tindra::TypedEventDataRef<float> pitches = events->field<float>(2);
    const tindra::TypedEventDataRef<float> velocities = events->field<float>(3);
    // Taking the smallest count keeps every event index in range for all three fields; each value
    // is read from the event's first lane.
    const std::uint64_t count = std::min({kinds.count(), pitches.count(), velocities.count()});

    // Levels held from earlier blocks, and this block's notes on.
    std::array<std::uint8_t, note_activity_slots> levels;
    // The struck flags start at zero every block, while the levels start from what the state held.
    std::array<std::uint8_t, note_activity_slots> struck{};
    for (std::uint64_t slot = 0; slot < note_activity_slots; ++slot) {
        levels[slot] = s.slots[slot].velocity;
    }
    const std::span<const std::int32_t> kind_values = kinds.values();
    const std::span<const float> pitch_values = pitches.values();
    const std::span<const float> velocity_values = velocities.values();
    for (std::uint64_t e = 0; e < count; ++e) {
        const float pitch = pitch_values[e * pitches.lanes()];
        // NaN pitches are skipped and count toward no slot.
        if (std::isnan(pitch)) continue;
        const std::uint64_t slot = slot_of(std::round(pitch));
        NoteActivityState::Slot& held = s.slots[slot];
        // Kind 0 ends a note and 1 starts one; any other kind is ignored.
        switch (kind_values[e * kinds.lanes()]) {
            case 0:
                // The level clears only on the last note off or a stray one, and the count never
                // goes below 0. With notes at 100 and 50 held, releasing either one leaves held at
                // 1 and the level at 100.
                if (held.held <= 1) held.velocity = 0;
                if (held.held > 0) --held.held;
                break;
            case 1: {
                const std::uint8_t level = level_of(velocity_values[e * velocities.lanes()]);
                // The count stops at UINT32_MAX rather than wrapping.
                if (held.held != UINT32_MAX) ++held.held;
                held.velocity = std::max(held.velocity, level);
                // The block's level only rises, so a note released later in the block still leaves
                // its level in the output.
                levels[slot] = std::max(levels[slot], level);
                struck[slot] = 1;
                break;
            }
            default: break;
        }
    }

    const tindra::DataMut output =
        tindra::io_output(io, 0).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    const tindra::ElementSliceMut* lanes = output.uniform();
    if (lanes == nullptr) [[unlikely]]
        support::fatal_message("note activity output is uniform");
    // Confirms I32 elements and that lane 259 exists, so the 260 writes below stay in range.
    tindra::check_element_type(PrimitiveType::I32, lanes->element_type);
    support::check_index(note_activity_lanes - 1, lanes->count);
    auto* out = static_cast<std::int32_t*>(lanes->data);
    for (std::uint64_t slot = 0; slot < note_activity_slots; ++slot) {
        // Lanes 0–129 carry the levels; lanes 130–259 carry the struck flags.
        out[slot] = levels[slot];
        out[note_activity_slots + slot] = struck[slot];
    }
    return {};
}

}  // namespace kalvo::ops
