/*
 * Keeps the room accounting of the update link for both ends. The writer spends `used` against its
 * room plus the shared `returned` counter, which only the reader raises as it pops counted
 * records. What does not fit only raises `dropped`, and a later flush turns that count into one
 * Dropped record. A pending program resolution goes out as a ProgramBound ahead of the next
 * written update. While listening, lifecycle records bypass the room, and the reader counts the
 * Ended ones in `ended_acknowledged`.
 */
#include "src/run/update_link.hpp"

#include "support/fatal.hpp"

namespace kalvo::run {
namespace {

// Moves `update` into the ring when it has a slot; else it is released here.
void write_if_room(UpdateWriter& writer, RunnerUpdate update) {
    // On a full ring the update is destroyed when this returns, which releases any resolution it
    // carries on this thread.
    if (writer.ring.free_space() == 0) return;
    [[maybe_unused]] std::optional<RunnerUpdate> refused = writer.ring.try_push(std::move(update));
}

void write_pending_bound(UpdateWriter& writer, bool counted) {
    // The pending resolution is cleared even when the ring is full, so a resolution is sent at
    // most once.
    ResolutionRef pending = std::move(writer.pending_resolution);
    writer.pending_resolution.reset();
    if (pending) write_if_room(writer, runner_update::ProgramBound{counted, std::move(pending)});
}

}  // namespace

UpdateLink new_update_link(std::uint64_t room, bool listening, std::uint64_t voice_slots) {
    // A room of 0 would leave no unit for the Dropped record.
    if (room == 0)
        support::fatal_message("an update link needs event room to count dropped updates in");
    std::uint64_t lifecycle = 0;
    std::uint64_t capacity = room;
    // Listening adds six ring slots per voice for uncounted lifecycle records: room 1 with 2 slots
    // gives 13.
    if (listening && (__builtin_mul_overflow(voice_slots, 6, &lifecycle) ||
                      __builtin_add_overflow(room, lifecycle, &capacity)))
        support::fatal_message("the ring's size was checked with update_ring_capacity");
    auto [producer, consumer] = support::make_spsc_ring<RunnerUpdate>(capacity);
    auto returned = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<std::atomic<std::uint64_t>> ended;
    if (listening) ended = std::make_shared<std::atomic<std::uint64_t>>(0);
    return UpdateLink{
        .writer =
            UpdateWriter{
                .ring = std::move(producer),
                .returned = returned,
                .room = room,
                .used = 0,
                .pending_resolution = nullptr,
                .dropped = 0,
                .listening = listening,
            },
        .reader =
            UpdateReader{
                .assembler = EventAssembler{},
                .ring = std::move(consumer),
                .returned = returned,
                .resolution = nullptr,
                .ended_acknowledged = ended,
                .voice_slots = voice_slots,
            },
        .ended_acknowledged = ended,
    };
}

std::uint64_t free_update_room(const UpdateWriter& writer) {
    // A stale count only gives less room; used never exceeds room + returned.
    return writer.room + writer.returned->load(std::memory_order_acquire) - writer.used;
}

void flush_pending_update(UpdateWriter& writer) {
    if (writer.ring.consumer_gone()) return;
    // The Dropped record takes one unit and goes out ahead of any newer update.
    if (writer.dropped != 0 && free_update_room(writer) != 0) {
        write_if_room(writer, runner_update::Dropped{writer.dropped});
        writer.used += 1;
        writer.dropped = 0;
    }
    // Room 1: a pending ProgramBound would otherwise wait for two free units that a link of one
    // unit never has, and hold every failure back with it.
    if (!writer.listening && writer.pending_resolution && free_update_room(writer) >= 1 &&
        writer.ring.free_space() != 0) {
        write_pending_bound(writer, true);
        writer.used += 1;
    }
}

void write_runner_update(UpdateWriter& writer, RunnerUpdate update, bool counted) {
    // The bound goes first so that the reader already holds the resolution when it reads `update`.
    write_pending_bound(writer, counted);
    write_if_room(writer, std::move(update));
}

void push_runner_update(UpdateWriter& writer, LifecycleEvent event) {
    if (writer.ring.consumer_gone()) return;
    if (writer.listening) {
        // While listening, lifecycle records and the bound sent with them spend no room.
        write_runner_update(writer, runner_update::Lifecycle{std::move(event)}, false);
        return;
    }
    if (event.kind != LifecycleEventKind::Failed) return;
    flush_pending_update(writer);
    // Two units are needed when a pending bound must precede the failure, one otherwise.
    const std::uint64_t need = writer.pending_resolution ? 2 : 1;
    if (free_update_room(writer) >= need) {
        write_runner_update(writer, runner_update::Lifecycle{std::move(event)}, true);
        writer.used += need;
    } else {
        writer.dropped += 1;
    }
}

bool reserve_update_group(UpdateWriter& writer, std::uint64_t count) {
    if (writer.ring.consumer_gone()) return false;
    flush_pending_update(writer);
    std::uint64_t need = 0;
    // Count 3 with a pending resolution needs 4 units, so on a room of 3 the whole group becomes
    // one dropped update.
    if (__builtin_add_overflow(count, writer.pending_resolution ? 1 : 0, &need) ||
        free_update_room(writer) < need) {
        writer.dropped += 1;
        return false;
    }
    write_pending_bound(writer, true);
    writer.used += need;
    return true;
}

void write_group_update(UpdateWriter& writer, RunnerUpdate update) {
    write_if_room(writer, std::move(update));
}

ResolutionRef set_pending_resolution(UpdateWriter& writer, ResolutionRef resolution) {
    // The unsent previous resolution is handed back rather than released on this thread.
    ResolutionRef replaced = std::move(writer.pending_resolution);
    writer.pending_resolution = std::move(resolution);
    return replaced;
}

std::optional<RunnerUpdate> read_runner_update(UpdateReader& reader) {
    std::optional<RunnerUpdate> update = reader.ring.pop();
    if (!update) return update;
    bool give_back = false;
    switch (update->kind()) {
        case RunnerUpdateKind::Lifecycle: {
            const auto& lifecycle = *update->get_if<runner_update::Lifecycle>();
            // A non-null counter means listening: lifecycle records were uncounted, and each Ended
            // one is acknowledged for the runner's voice-start rule.
            if (reader.ended_acknowledged) {
                if (lifecycle.event.kind == LifecycleEventKind::Ended)
                    reader.ended_acknowledged->fetch_add(1, std::memory_order_release);
            } else {
                give_back = true;
            }
            break;
        }
        case RunnerUpdateKind::ProbePart:
        case RunnerUpdateKind::Dropped: give_back = true; break;
        case RunnerUpdateKind::ProgramBound: {
            const auto& bound = *update->get_if<runner_update::ProgramBound>();
            give_back = bound.counted;
            // Replacing the reader's previous resolution releases it on the reader's thread.
            reader.resolution = bound.resolution;
            break;
        }
    }
    // This release pairs with the writer's acquire load in free_update_room.
    if (give_back) reader.returned->fetch_add(1, std::memory_order_release);
    return update;
}

}  // namespace kalvo::run
