/*
 * Builds and runs the render side's runner state. new_runner checks a RunnerConfig's sizes, then
 * allocates every voice slot with its reserved note queues and input vector, so occupy_voice_slot
 * and end_voice later only reuse that storage. A voice's life runs through occupy_voice_slot, then
 * queue_note_event while it plays, then end_voice, which retires the state, reports the end and
 * raises ended_voices. has_lifecycle_room compares that count with the reader's shared
 * acknowledgement counter to decide whether another voice may start. runner_bytes estimates the
 * same memory without building anything, and fill_voice_params writes constant-valued streams into
 * the bump arena.
 */
#include "src/run/runner.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "src/run/lane_release.hpp"
#include "support/fatal.hpp"
#include "support/saturating.hpp"

namespace kalvo::run {
namespace {

// Stops unless `count` items of `size` bytes are addressable.
void check_fits(std::uint64_t count, std::uint64_t size, std::string_view what) {
    std::uint64_t bytes = 0;
    // The product is checked against the largest ptrdiff_t, not only against u64, so the byte
    // count can also be held as a pointer difference; for example, 2^62 items of 8 bytes overflow
    // the multiplication and stop here.
    if (__builtin_mul_overflow(count, size, &bytes) ||
        bytes > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        support::fatal("{} {} do not fit in memory", count, what);
}

// The queues are reserved to their full room now, so later pushes up to that room never allocate;
// every input starts as F32 0.0 until occupy_voice_slot fills it.
VoiceSlot new_voice_slot(std::uint64_t inputs) {
    VoiceSlot slot;
    slot.note_events.reserve(note_event_room);
    slot.held_notes.reserve(held_note_room);
    slot.inputs.assign(inputs, tindra::ScalarValue::of(0.0f));
    return slot;
}

}  // namespace

std::uint64_t runner_bytes(const RunnerConfig& config) {
    using support::saturating_add;
    using support::saturating_mul;
    // One slot's bytes are the struct itself, its two queues at full room, and its inputs; only
    // the input term depends on the config, so only it is saturated.
    const std::uint64_t slot = saturating_add(
        sizeof(VoiceSlot) + note_event_room * sizeof(NoteEvent) + held_note_room * sizeof(HeldNote),
        saturating_mul(config.inputs_per_voice, sizeof(tindra::ScalarValue)));
    // Arena plus all slots plus all lanes, each step saturating: for example, a voice_slots of
    // 2^62 times any slot size past 4 bytes yields the largest u64, and the sums keep it there.
    return saturating_add(
        saturating_add(config.arena_bytes, saturating_mul(config.voice_slots, slot)),
        saturating_mul(config.stream_lanes, dravel::stream_lane_bytes));
}

Runner new_runner(std::uint32_t sample_rate, const RunnerConfig& config,
                  std::shared_ptr<std::atomic<std::uint64_t>> ended_acknowledged,
                  std::uint64_t acknowledged_slots) {
    // A shared counter is accepted only with a matching slot count; with a null counter,
    // acknowledged_slots is stored but not checked.
    if (ended_acknowledged && acknowledged_slots != config.voice_slots)
        support::fatal_message(
            "the update link keeps lifecycle room for as many voices as the runner has slots");
    // A lane knows its owner as slot + 1 in 32 bits.
    if (config.voice_slots >= std::numeric_limits<std::uint32_t>::max())
        support::fatal("{} voice slots do not fit in memory", config.voice_slots);
    // These checks all run before the first allocation, so an oversized config stops with a
    // message instead of failing inside reserve or assign.
    check_fits(config.voice_slots, sizeof(VoiceSlot), "voice slots");
    check_fits(config.inputs_per_voice, sizeof(tindra::ScalarValue), "voice inputs");
    // The lane count is narrowed to 32 bits for new_stream_pool below, so it may equal but not
    // exceed the u32 maximum.
    if (config.stream_lanes > std::numeric_limits<std::uint32_t>::max())
        support::fatal("{} stream lanes do not fit in memory", config.stream_lanes);

    // The vector reserves the full slot count at once, so pushing each slot does not reallocate
    // it.
    std::vector<VoiceSlot> slots;
    slots.reserve(config.voice_slots);
    for (std::uint64_t i = 0; i < config.voice_slots; ++i)
        slots.push_back(new_voice_slot(config.inputs_per_voice));

    const float rate = static_cast<float>(sample_rate);
    return Runner{
        .stream_pool = dravel::new_stream_pool(static_cast<std::uint32_t>(config.stream_lanes)),
        .pending_stream_sources = std::nullopt,
        .stand_in = dravel::new_stand_in_poly(rate, 512),
        .program = std::nullopt,
        .inverse_rate = 1.0f / rate,
        .slots = std::move(slots),
        .tables = BindingTables{},
        .arena = support::BumpArena(config.arena_bytes),
        .event_base_capacity = config.event_base_capacity,
        .events_per_frame = config.events_per_frame,
        .probe_events_per_block = config.probe_events_per_block,
        .inputs_per_voice = config.inputs_per_voice,
        .active_voices = 0,
        .ended_acknowledged = std::move(ended_acknowledged),
        .acknowledged_slots = acknowledged_slots,
        .ended_voices = 0,
        .dropped_output_events = 0,
        .dropped_probe_events = 0,
        .sample_rate = sample_rate,
        .next_voice_id = VoiceId(1),
        .gain = 1.0f,
        .random = config.random_seed ? support::ChaCha12Rng(*config.random_seed)
                                     : support::ChaCha12Rng::from_system_random(),
    };
}

bool has_lifecycle_room(const Runner& runner) {
    // Without a shared counter, no ended voice counts as unread, so only active voices limit the
    // room.
    std::uint64_t unread = 0;
    if (runner.ended_acknowledged) {
        // A stale count only makes the room smaller.
        unread = runner.ended_voices - runner.ended_acknowledged->load(std::memory_order_acquire);
    }
    std::uint64_t reserved = 0;
    // An overflowing sum is treated as no room, rather than wrapping to a small number.
    if (__builtin_add_overflow(runner.active_voices, unread, &reserved)) return false;
    // Example: with 64 slots, 60 active voices and 4 ended reports not yet acknowledged, reserved
    // is 64, and no voice may start until the reader acknowledges one.
    return reserved < runner.slots.size();
}

std::optional<SlotIndex> occupy_voice_slot(Runner& runner, tindra::PipelineIndex pipeline,
                                           tindra::PipelineState state, TriggerKey trigger_key,
                                           std::span<const InitialInput> initial_inputs,
                                           bool note_driven, RetireSink& retire) {
    // A free slot is looked for only when the lifecycle rule allows a start, and the scan stops at
    // the lowest free index.
    std::optional<std::uint64_t> free;
    if (has_lifecycle_room(runner)) {
        for (std::uint64_t i = 0; i < runner.slots.size() && !free; ++i)
            if (!runner.slots[i].occupied()) free = i;
    }
    // Either refusal hands the state to the retire sink instead of dropping it here, and leaves
    // next_voice_id untouched, so a refused start uses no id.
    if (!free) {
        retire.retire(retired::UnstartedVoiceState{std::move(state)});
        return std::nullopt;
    }

    VoiceSlot& slot = runner.slots[*free];
    const VoiceId voice_id = runner.next_voice_id;
    runner.next_voice_id = VoiceId(voice_id.value + 1);  // wraps

    // Inputs beyond the pipeline's default list, or all inputs when the pipeline has none, reset
    // to F32 0.0, so no value from the slot's previous voice survives.
    const auto defaults = runner.tables.default_inputs.find(pipeline);
    for (std::uint64_t j = 0; j < slot.inputs.size(); ++j) {
        const bool has_default =
            defaults != runner.tables.default_inputs.end() && j < defaults->second.size();
        slot.inputs[j] = has_default ? defaults->second[j] : tindra::ScalarValue::of(0.0f);
    }
    // Initial inputs apply in order after the defaults, so a later entry for the same index wins;
    // an index at or past inputs_per_voice is skipped without an error.
    for (const InitialInput& input : initial_inputs)
        if (input.index.value < slot.inputs.size()) slot.inputs[input.index.value] = input.value;

    const auto body = runner.tables.body_lengths.find(pipeline);
    // A pipeline missing from body_lengths starts with a body distance of 0.
    slot.body_distance = body != runner.tables.body_lengths.end() ? body->second : 0;
    // clear keeps the reserved capacity, so the queues stay allocation-free for the new voice.
    slot.note_events.clear();
    slot.held_notes.clear();
    // Setting the state marks the slot occupied, and active_voices is raised with it, so
    // has_lifecycle_room counts the new voice.
    slot.state = std::move(state);
    slot.pipeline = pipeline;
    slot.trigger_key = trigger_key;
    slot.voice_id = voice_id;
    slot.note_driven = note_driven;
    runner.active_voices += 1;
    return SlotIndex(*free);
}

void end_voice(Runner& runner, SlotIndex index, VoiceReportSink& reports, RetireSink& retire) {
    // The index is bounds-checked before use, and ending a free slot is fatal rather than ignored.
    support::check_index(index.value, runner.slots.size());
    VoiceSlot& slot = runner.slots[index.value];
    if (!slot.occupied()) support::fatal("only an occupied slot has a voice to end");
    // The retired record copies the slot's identity fields and takes the state by move; the slot's
    // own fields keep their values until the next occupy overwrites them.
    retired::VoiceState ended{
        .state = std::move(*slot.state),
        .pipeline = slot.pipeline,
        .body_distance = slot.body_distance,
        .trigger_key = slot.trigger_key,
        .voice_id = slot.voice_id,
        .note_driven = slot.note_driven,
    };
    slot.state.reset();  // moved from: frees nothing
    // Lanes are released under the slot's index before any later occupy can reuse the slot.
    release_voice_lanes(runner.stream_pool, index);
    const VoiceId voice_id = ended.voice_id;
    // The id is copied out first because `ended` is moved into the retire sink; the end is
    // reported only after retiring.
    retire.retire(std::move(ended));
    reports.voice_ended(voice_id);
    // ended_voices only grows while active_voices drops, so the ended voice still holds room in
    // has_lifecycle_room until the reader acknowledges its report.
    runner.active_voices -= 1;
    runner.ended_voices += 1;
}

void queue_note_event(VoiceSlot& slot, const NoteEvent& event) {
    // Refusing at the reserved room keeps push_back from ever reallocating the queue.
    if (slot.note_events.size() >= note_event_room)
        support::fatal_message("a voice's note queue holds at most 64 events between two runs");
    slot.note_events.push_back(event);
}

std::expected<tindra::DataRef, support::ArenaShortfall> fill_voice_params(
    support::BumpArena& arena, std::uint64_t frames, const tindra::ScalarValue& value) {
    const tindra::PrimitiveType type = value.element_type();
    // Only Bool, I32 and F32 reach the fill below; Unit and the 64-bit types stop with a fatal
    // message.
    switch (type) {
        case tindra::PrimitiveType::Unit:
            support::fatal_message("Unit voice params are not supported");
        case tindra::PrimitiveType::I64:
        case tindra::PrimitiveType::F64:
            support::fatal_message("64-bit voice params are not supported");
        case tindra::PrimitiveType::Bool:
        case tindra::PrimitiveType::I32:
        case tindra::PrimitiveType::F32: break;
    }
    const std::uint64_t width = tindra::element_width(type);
    std::uint64_t bytes = 0;
    // An overflowing size is reported as a shortfall of the largest u64, a request no arena can
    // meet.
    if (__builtin_mul_overflow(frames, width, &bytes))
        return std::unexpected(support::ArenaShortfall{std::numeric_limits<std::uint64_t>::max()});
    // The element width doubles as the alignment, and a null result is reported with the bytes
    // asked for; for example, 480 frames of a 4-byte type ask for 1920 bytes.
    std::byte* data = arena.allocate(bytes, width);
    if (data == nullptr) return std::unexpected(support::ArenaShortfall{bytes});
    if (type == tindra::PrimitiveType::Bool) {
        // Bool takes one byte per frame, set to 1 or 0.
        std::memset(data, value.get<bool>() ? 1 : 0, frames);
    } else {
        // The 32-bit pattern is taken by bit_cast, so one fill_n writes either I32 or F32.
        const std::uint32_t word = type == tindra::PrimitiveType::I32
                                       ? std::bit_cast<std::uint32_t>(value.get<std::int32_t>())
                                       : std::bit_cast<std::uint32_t>(value.get<float>());
        auto* words = reinterpret_cast<std::uint32_t*>(data);
        std::fill_n(words, frames, word);
    }
    // The result views the arena memory as a one-channel interleaved stream of `frames` frames.
    return tindra::DataRef(tindra::StreamRef{
        .backing = tindra::ElementSlice{type, data, frames},
        .shape = tindra::StreamShape::interleaved(1, frames),
    });
}

}  // namespace kalvo::run
