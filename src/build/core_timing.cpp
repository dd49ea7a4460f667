// The extent of one clip core, by kind, over its children's timings and its own clock.
#include <cmath>
#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "src/build/timing.hpp"
#include "src/document/beats.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/core/notes.hpp"
#include "support/fatal.hpp"

namespace kalvo::build {

namespace {

using document::ticks_per_beat;

// The repeat count of a loop that may never end.
constexpr double inf = std::numeric_limits<double>::infinity();

// All three spans zero: the timing of a core that plays nothing.
KnownExtent zero_extent() { return KnownExtent{zero_span(), zero_span(), zero_span()}; }

Extent known(KnownExtent extent) { return Extent{std::move(extent)}; }

// The extent carries the clip and the fault that kept it from being measured.
Extent unknown(ClipId clip, ClipFault fault) {
    return Extent{UnknownExtent{clip, std::move(fault)}};
}

// Null for an unknown extent. Callers then return the child's extent unchanged, so the first
// unknown child's fault is what propagates.
const KnownExtent* known_of(const Extent& extent) {
    return std::get_if<KnownExtent>(&extent.value);
}

// a − b in ticks, saturating at the ends of the signed 64-bit range.
std::int64_t tick_difference(document::Beats a, document::Beats b) {
    std::int64_t out = 0;
    // If a - b overflows, it went past the top when b is negative and past the bottom otherwise.
    // For example, a = INT64_MAX and b = -1 yields INT64_MAX.
    if (__builtin_sub_overflow(a.ticks, b.ticks, &out)) {
        return b.ticks < 0 ? std::numeric_limits<std::int64_t>::max()
                           : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

double in_beats(std::int64_t ticks) {
    // For example, 2 * ticks_per_beat ticks gives 2.0 beats.
    return static_cast<double>(ticks) / static_cast<double>(ticks_per_beat);
}

// A span whose lower and upper bounds are both `value`. A nullopt clock means the value is in
// seconds, as for audio.
Span exact(const std::optional<Clock>& clock, double value) { return Span{clock, value, value}; }

// A numeric core input's range, or its fault; an on/off value stops with `not_a_number`.
std::expected<ValueRange::Number, ClipFault> number_input(TimingPass& pass, ClipId clip_id,
                                                          const document::Clip& clip,
                                                          const TimingContext& context,
                                                          const document::CoreInputId& id,
                                                          const FaultyTargets& faulty,
                                                          const char* not_a_number) {
    auto value = numeric_input_value(pass, clip_id, clip, context, id, faulty);
    if (!value) return std::unexpected(std::move(value.error()));
    const auto* number = std::get_if<ValueRange::Number>(&value->value);
    // An on/off range here is treated as an internal error and aborts with the caller's message,
    // not as a clip fault.
    if (number == nullptr) support::fatal_message(not_a_number);
    return *number;
}

Extent time_audio(const TimingPass& pass, ClipId clip_id, const document::AudioCore& core) {
    const auto entry = pass.document->assets.entries.find(core.asset);
    if (entry == pass.document->assets.entries.end()) {
        return unknown(clip_id, ClipFault{ClipFault::MissingAsset{core.asset}});
    }
    const auto& meta = std::get<document::AudioAssetMeta>(entry->second.kind);
    // A rate of 0 counts no time; such an asset is as good as missing.
    if (meta.sample_rate == 0) {
        return unknown(clip_id, ClipFault{ClipFault::MissingAsset{core.asset}});
    }
    const double rate = static_cast<double>(meta.sample_rate);
    const document::ClipRange& r = core.range;
    auto seconds = [rate](std::uint64_t frames) {
        return exact(std::nullopt, static_cast<double>(frames) / rate);
    };
    // Head is measured back from the body's start, body up to tail_start, and tail up to tail_end,
    // both from the body's start. For example, at 48000 Hz with head_start 0, body_start 4800,
    // tail_start 52800 and tail_end 57600, this gives head 0.1 s, body 1.0 s and tail 1.1 s.
    return known(KnownExtent{seconds(r.body_start - r.head_start),
                             seconds(r.tail_start - r.body_start),
                             seconds(r.tail_end - r.body_start)});
}

// Layers play together, so each span is the maximum over the layers that are enabled. A layer
// switched Off is skipped. A layer that is Either is widened to zero because it may not play. The
// first unknown layer, or a fault in a switch input, makes the whole stack unknown.
Extent time_stack(const TimingPass& pass, ClipId clip_id, const document::Clip& clip,
                  const TimingContext& context, const std::map<InstanceId, ChildTiming>& children,
                  const FaultyTargets& faulty, const document::StackCore& core) {
    // Starting at zero means a stack with no enabled layers times as zero.
    KnownExtent acc = zero_extent();
    for (const InstanceId layer : core.layers) {
        auto state =
            switch_input_state(clip, context.inputs, document::instance_input_id("enabled:", layer),
                               faulty, pass.lookups);
        if (!state) return unknown(clip_id, std::move(state.error()));
        if (*state == SwitchState::Off) continue;
        Extent child = clip_timing(children, layer);
        const KnownExtent* extent = known_of(child);
        if (extent == nullptr) return child;
        const KnownExtent layer_extent =
            *state == SwitchState::Either ? widen_extent_to_zero(*extent) : *extent;
        acc.head = span_max(acc.head, layer_extent.head);
        acc.body = span_max(acc.body, layer_extent.body);
        acc.tail = span_max(acc.tail, layer_extent.tail);
    }
    return known(std::move(acc));
}

bool silent(const KnownExtent& extent) {
    // Only the upper bounds are compared, so a stage counts as silent only when it can never last
    // any time.
    return extent.head.hi == 0.0 && extent.body.hi == 0.0 && extent.tail.hi == 0.0;
}

// Stages play one after another. The first stage that is not silent gives the head, and each later
// stage starts where the body built so far ends. Its tail candidate is body + stage tail, and the
// body grows by the stage's body. For example, A (body 2, tail 3) then B (body 4, tail 5) gives
// tail max(3, 2+5) = 7 and body 6. Later stages' heads are not used.
Extent time_sequence(const std::map<InstanceId, ChildTiming>& children,
                     const document::SequenceCore& core) {
    std::vector<KnownExtent> stages;
    stages.reserve(core.stages.size());
    // Every stage is resolved before any is skipped, so an unknown stage makes the sequence
    // unknown even when that stage would be silent.
    for (const InstanceId stage : core.stages) {
        Extent child = clip_timing(children, stage);
        const KnownExtent* extent = known_of(child);
        if (extent == nullptr) return child;
        stages.push_back(*extent);
    }
    std::size_t first = 0;
    while (first < stages.size() && silent(stages[first])) ++first;
    // An empty sequence, or one whose stages are all silent, times as zero.
    if (first == stages.size()) return known(zero_extent());
    KnownExtent acc = stages[first];
    for (std::size_t i = first + 1; i < stages.size(); ++i) {
        const KnownExtent& stage = stages[i];
        if (silent(stage)) continue;
        const Span candidate = span_sum(acc.body, stage.tail);
        acc.tail = span_max(acc.tail, candidate);
        acc.body = span_sum(acc.body, stage.body);
    }
    return known(std::move(acc));
}

// One option plays. In selection mode, the candidates are the options between the indices of the
// selection input's bounds. In weighted mode, they are the options whose weight can be positive.
// The result spans all candidates, and is widened to zero when possibly no option plays.
Extent time_choice(TimingPass& pass, ClipId clip_id, const document::Clip& clip,
                   const TimingContext& context, const std::map<InstanceId, ChildTiming>& children,
                   const FaultyTargets& faulty, const document::ChoiceCore& core) {
    // Returning here also keeps size() - 1 below from wrapping when there are no options.
    if (core.options.empty()) return known(zero_extent());
    std::vector<InstanceId> candidates;
    bool may_stay_silent = false;
    if (std::holds_alternative<document::ChoiceMode::Selection>(core.mode.value)) {
        auto selection = number_input(
            pass, clip_id, clip, context, document::CoreInputId::literal("selection"), faulty,
            "internal error: entered unreachable code: a choice's selection is an integer input");
        if (!selection) return unknown(clip_id, std::move(selection.error()));
        const std::uint64_t last = core.options.size() - 1;
        // For example, with three options and a selection range of [0.5, 7], from = 0 and to = 2,
        // so all three options are candidates.
        std::uint64_t from = choice_option_index(selection->min, last);
        std::uint64_t to = choice_option_index(selection->max, last);
        // A range whose ends came out reversed still names the options between them.
        if (from > to) std::swap(from, to);
        candidates.assign(core.options.begin() + static_cast<std::ptrdiff_t>(from),
                          core.options.begin() + static_cast<std::ptrdiff_t>(to) + 1);
    } else {
        std::vector<ValueRange::Number> weights;
        weights.reserve(core.options.size());
        for (const InstanceId option : core.options) {
            auto weight = number_input(
                pass, clip_id, clip, context, document::instance_input_id("weight:", option),
                faulty,
                "internal error: entered unreachable code: a choice's weight is a decimal input");
            if (!weight) return unknown(clip_id, std::move(weight.error()));
            weights.push_back(std::move(*weight));
        }
        may_stay_silent = true;
        for (std::size_t i = 0; i < core.options.size(); ++i) {
            if (weights[i].max > 0.0) candidates.push_back(core.options[i]);
            // A weight whose minimum is positive guarantees some option plays, so the choice can
            // no longer stay silent.
            if (weights[i].min > 0.0) may_stay_silent = false;
        }
        if (candidates.empty()) return known(zero_extent());
    }
    // After the loop, acc is always set: selection mode yields at least one candidate, and
    // weighted mode has already returned when it has none.
    std::optional<KnownExtent> acc;
    for (const InstanceId candidate : candidates) {
        Extent child = clip_timing(children, candidate);
        const KnownExtent* extent = known_of(child);
        if (extent == nullptr) return child;
        if (!acc) {
            acc = *extent;
            continue;
        }
        // Since it is unknown which candidate plays, each span is combined with span_hull across
        // the candidates.
        acc->head = span_hull(acc->head, extent->head);
        acc->body = span_hull(acc->body, extent->body);
        acc->tail = span_hull(acc->tail, extent->tail);
    }
    return known(may_stay_silent ? widen_extent_to_zero(*acc) : std::move(*acc));
}

// The child repeats between n_lo and n_hi times. A loop with no child, a condition that is Off, or
// a count that is below 1 at most times as zero. Whenever the loop may run zero times, n_lo is set
// to 1 and the repeated extent is widened to zero instead.
Extent time_loop(TimingPass& pass, ClipId clip_id, const document::Clip& clip,
                 const TimingContext& context, const std::map<InstanceId, ChildTiming>& children,
                 const FaultyTargets& faulty, const document::LoopCore& core) {
    if (!core.child) return known(zero_extent());
    auto condition = switch_input_state(clip, context.inputs,
                                        document::CoreInputId::literal("condition"), faulty,
                                        pass.lookups);
    if (!condition) return unknown(clip_id, std::move(condition.error()));
    if (*condition == SwitchState::Off) return known(zero_extent());
    double n_lo = 0.0, n_hi = 0.0;
    bool widen = false;
    if (core.repeat == document::LoopRepeat::Count) {
        auto count = number_input(
            pass, clip_id, clip, context, document::CoreInputId::literal("count"), faulty,
            "internal error: entered unreachable code: a loop's count is an integer input");
        if (!count) return unknown(clip_id, std::move(count.error()));
        if (count->max < 1.0) return known(zero_extent());
        // With the condition Either, the loop may not start at all, so the count's minimum is
        // treated as 0.
        const double n_min = *condition == SwitchState::On ? count->min : 0.0;
        if (n_min < 1.0) {
            n_lo = 1.0;
            widen = true;
        } else {
            // For example, a count range of [0, 4] with the condition On gives n_lo = 1 with
            // widening and n_hi = 4, while [2, 4] gives n_lo = 2 with no widening.
            n_lo = count->min;
        }
        n_hi = count->max;
    } else if (*condition == SwitchState::On) {
        n_lo = inf;
        n_hi = inf;
    } else {
        n_lo = 1.0;
        n_hi = inf;
        widen = true;
    }
    Extent child = clip_timing(children, *core.child);
    const KnownExtent* extent = known_of(child);
    if (extent == nullptr) return child;
    const KnownExtent repeated = repeat_extent(*extent, n_lo, n_hi);
    return known(widen ? widen_extent_to_zero(repeated) : repeated);
}

// The clock that counts a notes or timeline clip's beats, or the unknown that kept it.
std::variant<Clock, UnknownExtent> beat_clock(const OwnClock& own_clock) {
    if (const auto* clock = std::get_if<Clock>(&own_clock.value)) return *clock;
    if (const auto* unknown_clock = std::get_if<OwnClock::Unknown>(&own_clock.value)) {
        return unknown_clock->unknown;
    }
    support::fatal("a clip with beats of its own keeps a clock");
}

Extent time_notes(const OwnClock& own_clock, const document::NotesCore& core) {
    auto clock = beat_clock(own_clock);
    if (auto* unknown_clock = std::get_if<UnknownExtent>(&clock)) return Extent{*unknown_clock};
    const std::optional<Clock> c = std::get<Clock>(clock);
    const document::NotesExtent e = document::notes_extent(core);
    // Tick differences saturate, so extreme note positions give very large but finite beat counts
    // instead of wrapped values.
    return known(KnownExtent{exact(c, in_beats(tick_difference(e.body_start, e.head_start))),
                             exact(c, in_beats(tick_difference(e.tail_start, e.body_start))),
                             exact(c, in_beats(tick_difference(e.tail_end, e.body_start)))});
}

Extent time_timeline(const std::map<InstanceId, ChildTiming>& children, const OwnClock& own_clock,
                     const document::TimelineCore& core) {
    auto clock = beat_clock(own_clock);
    if (auto* unknown_clock = std::get_if<UnknownExtent>(&clock)) return Extent{*unknown_clock};
    const std::optional<Clock> c = std::get<Clock>(clock);
    const double length = in_beats(core.body_length.ticks);
    // Head starts at zero; body and tail start at the timeline's body length. Placements can
    // extend head and tail but never change the body.
    KnownExtent acc{zero_span(), exact(c, length), exact(c, length)};
    for (const auto& [start, instance] : core.placements) {
        Extent child = clip_timing(children, instance);
        const KnownExtent* extent = known_of(child);
        if (extent == nullptr) return child;
        const double s = in_beats(start.ticks);
        Span head, tail;
        // For a child placed at s ≥ 0 beats, the part of its head longer than s reaches before the
        // timeline, and its tail ends at s + its tail. For example, s = 2 with head 3 and tail 5
        // gives head 1 and tail 7. For s < 0, the head grows by -s and the tail shrinks by -s, not
        // below zero.
        if (s >= 0.0) {
            const Span p = exact(c, s);
            head = span_max0(span_difference(extent->head, p));
            tail = span_sum(p, extent->tail);
        } else {
            const Span p = exact(c, -s);
            head = span_sum(extent->head, p);
            tail = span_max0(span_difference(extent->tail, p));
        }
        acc.head = span_max(acc.head, head);
        acc.tail = span_max(acc.tail, tail);
    }
    return known(std::move(acc));
}

}  // namespace

// NaN and values at or below zero give 0, because !(x > 0.0) holds for both. Other values truncate
// toward zero, saturate at 2^64, and clamp to `last`. For example, x = 2.7 with last = 1 gives 1.
std::uint64_t choice_option_index(double x, std::uint64_t last) {
    if (!(x > 0.0)) return 0;
    constexpr double two_to_64 = 18446744073709551616.0;
    const std::uint64_t index =
        x >= two_to_64 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(x);
    return index < last ? index : last;
}

Extent time_clip_core(TimingPass& pass, ClipId clip_id, const document::Clip& clip,
                      const TimingContext& context,
                      const std::map<InstanceId, ChildTiming>& children, const OwnClock& own_clock,
                      const FaultyTargets& faulty) {
    // Dispatches on the core's kind. The final branch takes every remaining alternative and times
    // it as a timeline.
    return std::visit(
        [&](const auto& core) -> Extent {
            using T = std::decay_t<decltype(core)>;
            if constexpr (std::is_same_v<T, document::AudioCore>) {
                return time_audio(pass, clip_id, core);
            } else if constexpr (std::is_same_v<T, document::StackCore>) {
                return time_stack(pass, clip_id, clip, context, children, faulty, core);
            } else if constexpr (std::is_same_v<T, document::SequenceCore>) {
                return time_sequence(children, core);
            } else if constexpr (std::is_same_v<T, document::ChoiceCore>) {
                return time_choice(pass, clip_id, clip, context, children, faulty, core);
            } else if constexpr (std::is_same_v<T, document::LoopCore>) {
                return time_loop(pass, clip_id, clip, context, children, faulty, core);
            } else if constexpr (std::is_same_v<T, document::NotesCore>) {
                return time_notes(own_clock, core);
            } else {
                return time_timeline(children, own_clock, core);
            }
        },
        clip.core.value);
}

}  // namespace kalvo::build
