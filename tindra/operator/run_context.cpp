/*
 * Builds and checks the records one run works with: port views over the host's spans, narrowed
 * output ranges, the run context with its two arena lists, and the bookkeeping for emitted events
 * and event-output overflow. A port view that fails its checks goes through `fail_io_view` and
 * stops the process. A broken emission precondition is logged with its caller and stops through
 * `fail_emission`. A short arena is returned as a value to the caller. `emitted_event_path` relies
 * on `call_path` holding the root at index 0, and `room_for_emitted_event` relies on
 * `emitted_events_room` set at construction.
 */
#include "tindra/operator/run_context.hpp"

#include "support/fatal.hpp"
#include "support/log.hpp"

namespace tindra {
namespace {

// Names `caller` in the log, then stops with exactly `message`.
[[noreturn, gnu::cold]] void fail_emission(std::string_view message,
                                           const std::source_location& caller) {
    // The location string is only formatted when error logging is enabled for this target, so a
    // disabled log costs no formatting.
    if (support::log_enabled(support::LogLevel::Error, "tindra::run")) {
        const std::string location =
            fmt::format("{}:{}:{}", caller.file_name(), caller.line(), caller.column());
        support::log_event(support::LogLevel::Error, "tindra::run",
                           {{"message", message}, {"caller", location}});
    }
    // The stop text is `message` alone whether or not logging ran; the caller's location appears
    // only in the log event.
    support::fatal_message(message);
}

}  // namespace

IoView new_io_view(std::span<const DataRef> inputs, std::span<const DataMut> outputs,
                   std::uint64_t frames) {
    // Ports are counted within each side, so the first input and the first output are both port 0.
    for (std::uint64_t port = 0; port < inputs.size(); ++port) {
        const StreamRef* stream = inputs[port].stream();
        // A null stream marks a Uniform or event port, which is skipped. With frames 256, a stream
        // of 128 frames at input 0 stops with "port 0 covers 128 frames, short of the view's 256".
        if (stream != nullptr && stream->shape.frame_count < frames) [[unlikely]] {
            fail_io_view(
                {IoViewError::PortShorterThanView{port, stream->shape.frame_count, frames}});
        }
    }
    for (std::uint64_t port = 0; port < outputs.size(); ++port) {
        const StreamMut* stream = outputs[port].stream();
        if (stream != nullptr && stream->shape.frame_count < frames) [[unlikely]] {
            fail_io_view(
                {IoViewError::PortShorterThanView{port, stream->shape.frame_count, frames}});
        }
    }
    // Both sides get the same range 0..frames, which is why `frame_count` can read the input side
    // alone.
    return {{inputs, {0, frames}}, {outputs, {0, frames}}};
}

// `start` and `end` are relative to the current view, not to the block. A view of 64..192 (length
// 128) narrowed to 16..32 becomes 64+16..64+32 = 80..96. An `end` of 130 fails, and checking `end
// <= frames` after `start <= end` bounds `start` as well.
IoOutputs narrow_outputs(const IoOutputs& outputs, std::uint64_t start, std::uint64_t end) {
    const std::uint64_t frames = outputs.frames.length();
    if (end < start) [[unlikely]]
        fail_io_view({IoViewError::SubRangeReversed{start, end}});
    if (end > frames) [[unlikely]]
        fail_io_view({IoViewError::SubRangeOutOfView{start, end, frames}});
    return {outputs.ports, {outputs.frames.start + start, outputs.frames.start + end}};
}

std::expected<RunContext, RunError> new_run_context(support::BumpArena& arena,
                                                    std::span<const ScalarValue> params,
                                                    float sample_rate, std::uint64_t frame_depth,
                                                    std::uint64_t event_buffers,
                                                    const VoiceValues* voice_values) {
    // A failed list reports the byte count the arena could not give, and no context is built.
    auto call_path = support::ArenaList<CallFrame>::with_capacity(arena, frame_depth);
    if (!call_path) return std::unexpected(RunError::ArenaExhausted{call_path.error().bytes});
    // `event_buffers` sets both this capacity and `emitted_events_room`, the last constructor
    // argument, so the list starts full-sized.
    auto events = support::ArenaList<EmittedEvent>::with_capacity(arena, event_buffers);
    if (!events) return std::unexpected(RunError::ArenaExhausted{events.error().bytes});
    // Built in the result, every member from its value in declaration order, and returned as
    // that one object: both copying a freshly written context and clearing it first (as value
    // initialisation does) cost more than filling it.
    std::expected<RunContext, RunError> result(std::in_place, &arena, params, *call_path, *events,
                                               0, 0, std::nullopt, 0, sample_rate, voice_values,
                                               nullptr, nullptr, event_buffers);
    return result;
}

std::expected<bool, support::ArenaShortfall> room_for_emitted_event(RunContext& context) {
    support::ArenaList<EmittedEvent>& list = context.emitted_events;
    if (!list.full()) return true;
    const std::uint64_t room = context.emitted_events_room;
    const std::uint64_t held = list.size();
    // A list that already holds `room` records is refused without growing.
    if (held >= room) return false;
    // Doubling, from 16 records, and never past the room.
    constexpr std::uint64_t least = 16;
    // With room 100: held 8 gives 16, held 40 gives 80, and held 60 (over 50) gives 100. Halving
    // the room avoids computing held * 2 past it.
    const std::uint64_t wanted = held < least ? least : held > room / 2 ? room : held * 2;
    // The clamp covers a room below 16: with room 10 and held 8, `wanted` is 16 and the list grows
    // to 10.
    if (auto grown = list.grow_to(*context.arena, wanted < room ? wanted : room,
                                  support::ArenaEnd::Kept);
        !grown) {
        return std::unexpected(grown.error());
    }
    return true;
}

std::expected<std::span<const CallSite>, support::ArenaShortfall> emitted_event_path(
    RunContext& context, std::source_location caller) {
    // Entry 0 is the root frame, which was not called from a site, so only entries 1 onward
    // contribute.
    const std::span<const CallFrame> frames = context.call_path.items();
    if (frames.empty()) fail_emission("an event is emitted from an active call frame", caller);
    const std::uint64_t count = frames.size() - 1;
    // With only the root active, the path is empty and nothing is allocated.
    if (count == 0) return std::span<const CallSite>{};
    // The path of a run is never long enough for this product to overflow.
    const std::uint64_t bytes = count * sizeof(CallSite);
    // This is taken from the kept end, like the grown event list, so the path lives as long as the
    // record that points to it.
    std::byte* block = context.arena->allocate_kept(bytes, alignof(CallSite));
    if (block == nullptr) return std::unexpected(support::ArenaShortfall{bytes});
    auto* sites = reinterpret_cast<CallSite*>(block);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::optional<CallSite>& site = frames[i + 1].call_site;
        if (!site) fail_emission("a called frame has a call site", caller);
        // The block is raw bytes, so each site is constructed in place rather than assigned.
        std::construct_at(sites + i, *site);
    }
    return std::span<const CallSite>(sites, count);
}

// An output that is not atom or structured events stops the process, naming its timing.
void account_event_output(RunContext& context, const DataMut& output, std::uint64_t frames) {
    const EventEnvelope* envelope = nullptr;
    if (const EventDataMut* events = output.atom_events()) {
        envelope = &events->envelope;
    } else if (const StructuredEventMut* events = output.structured_events()) {
        envelope = &events->envelope;
    } else {
        support::fatal("account_event_output needs an event output, got {} data",
                       debug_name(output.timing()));
    }
    const std::uint64_t dropped = envelope->dropped();
    context.dropped_events += dropped;
    // For example, capacity 64 with 64 live and 6 dropped gives offered 70 and excess 6.
    const std::uint64_t offered = envelope->len() + dropped;
    // Signed, by the wrapping difference: a buffer that was not full gives a negative excess.
    const auto excess = static_cast<std::int64_t>(offered - envelope->capacity);
    // The first output accounted always sets the peak, even with a negative excess. Ties keep the
    // earlier record and its frame count.
    if (!context.peak_event_overflow || context.peak_event_overflow->excess < excess) {
        context.peak_event_overflow = PeakEventOverflow{excess, offered, frames};
    }
}

}  // namespace tindra
