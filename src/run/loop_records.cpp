/*
 * Works out the ring sizes and their total memory for one stream, and does the two pushes that
 * must never wait: the render side's retire and the error callback's stream error. The capacity
 * helpers return none when the arithmetic overflows. `loop_ring_bytes` turns that none into
 * saturation, so a huge slot count gives the largest u64 instead of a wrapped small number.
 */
#include "src/run/loop_records.hpp"

#include <utility>

#include "src/run/counters.hpp"
#include "support/saturating.hpp"

namespace kalvo::run {

std::optional<std::uint64_t> report_ring_capacity(std::uint64_t event_room,
                                                  std::uint64_t voice_slots) {
    std::uint64_t lifecycle = 0;
    std::uint64_t total = 0;
    // Both steps are checked, and either overflow gives none. For example, 64 slots give 64 × 6 =
    // 384 lifecycle entries, and 384 plus the event room of 512 is 896.
    if (__builtin_mul_overflow(voice_slots, std::uint64_t{6}, &lifecycle) ||
        __builtin_add_overflow(event_room, lifecycle, &total))
        return std::nullopt;
    return total;
}

std::optional<std::uint64_t> retire_ring_capacity(std::uint64_t voice_slots) {
    std::uint64_t total = 0;
    // For example, 64 slots give 64 + 1024 = 1088 entries. Only a slot count within 1023 of the
    // largest u64 overflows.
    if (__builtin_add_overflow(voice_slots, std::uint64_t{1024}, &total)) return std::nullopt;
    return total;
}

std::uint64_t loop_ring_bytes(std::uint64_t voice_slots) {
    using support::saturated_u64;
    using support::saturating_add;
    using support::saturating_mul;
    // An overflowing capacity becomes the saturated value, so the saturating multiply and the sums
    // below keep the total pinned at the largest u64.
    const std::uint64_t reports =
        saturating_mul(report_ring_capacity(loop_event_room, voice_slots).value_or(saturated_u64),
                       sizeof(LoopReport));
    const std::uint64_t retired = saturating_mul(
        retire_ring_capacity(voice_slots).value_or(saturated_u64), sizeof(RetiredValue));
    // The command and stream-error rings have fixed sizes (512 and 64 entries), so their share is
    // computed at compile time.
    constexpr std::uint64_t fixed = command_ring_capacity() * sizeof(LoopCommand) +
                                    stream_error_ring_capacity() * sizeof(LoopStreamError);
    return saturating_add(saturating_add(reports, retired), fixed);
}

void RetireSink::retire(RetiredValue value) {
    // When the ring is full, `try_push` hands the value back. Destroying it at once keeps the
    // render thread from holding it, at the cost of running its destructor here.
    if (std::optional<RetiredValue> refused = ring_->try_push(std::move(value))) {
        refused.reset();  // released here, on the calling thread
        released_ = saturating_add(released_, 1);
    }
}

LoopStreamError new_loop_stream_error(StreamErrorKind kind,
                                      std::optional<std::string_view> message) {
    LoopStreamError error;
    error.kind = kind;
    // An absent message stays absent. A present one is cut to fit the inline text, which does not
    // allocate on the stream thread.
    if (message) error.message = StreamErrorText::cut_from_text(*message);
    return error;
}

void push_stream_error(support::SpscProducer<LoopStreamError>& ring, StreamErrorDrops& drops,
                       const LoopStreamError& error) {
    // A full ring drops the error and adds one to the shared atomic count instead of waiting.
    if (!ring.push(error)) drops.count_lost();
}

}  // namespace kalvo::run
