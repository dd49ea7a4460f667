// What the build knows of a clip's timing before it plays: values as ranges with the origin they
// come from, durations as spans counted in seconds or in beats of a named tempo, the records the
// timing pass keeps, and the span arithmetic that brings two durations to one unit, widens a
// timing to include zero and repeats it a range of times.
//
// Then the timing of one clip core by kind, and the pass that walks a document's clips and
// instances, reuses the timing of equal keys and translates origins between a timing's caller
// and its record. Everything runs on the control thread inside a build.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

#include <expected>

#include "src/build/input_binding.hpp"
#include "src/build/mod.hpp"
#include "src/document/document.hpp"
#include "src/document/faults.hpp"
#include "src/document/ids.hpp"
#include "src/document/keys.hpp"
#include "src/document/paths.hpp"
#include "support/debug.hpp"
#include "support/hash.hpp"

namespace kalvo::document {
class ClipLookups;
}  // namespace kalvo::document

namespace kalvo::build {

using document::ClipInputId;
using document::ContextKey;
using document::InputPath;
using document::InstanceId;

// Where a build-time value comes from. Two values with equal origins (`origin_eq`) are one and
// the same value at play time, so beats of one tempo can be added and compared in beats.
struct ValueOrigin {
    // A value that no input or modulation changes.
    struct Fixed {
        double value;
    };
    // An input of a clip that is played as a voice.
    struct RootInput {
        ClipId clip;
        ClipInputId input;
    };
    // The tempo that a voice of a clip receives.
    struct RootTempo {
        ClipId clip;
    };
    // A value produced by a binding inside a clip, numbered by the pass's `next_serial`.
    struct Bound {
        InputPath target;
        ClipId clip;
        std::uint32_t serial;
    };
    std::variant<Fixed, RootInput, RootTempo, Bound> value;
};

// Equal tags and fields; a `Fixed` value compares by its bits (NaN equals NaN, 0.0 is not -0.0).
bool origin_eq(const ValueOrigin& a, const ValueOrigin& b);

// What an on/off value is known to be at build time.
enum class SwitchState : std::uint8_t { Off = 0, On = 1, Either = 2 };

// The build-time range of a value.
struct ValueRange {
    struct Number {
        ValueOrigin origin;
        double min;
        double max;
    };
    struct OnOff {
        SwitchState state;
    };
    std::variant<Number, OnOff> value;
};

// A tempo as a range of beats per minute.
struct Clock {
    ValueOrigin origin;
    double bpm_min;
    double bpm_max;
};

// The same clock: equal origins, and bpm bounds equal as numbers (a NaN matches nothing).
bool same_clock(const Clock& a, const Clock& b);

// A duration range: beats of `clock`, or seconds without one.
struct Span {
    std::optional<Clock> clock;
    double lo;
    double hi;
};

// The zero span: seconds, [0, 0].
inline Span zero_span() { return Span{std::nullopt, 0.0, 0.0}; }

// Whether the span's value means the same in every clock and in seconds: each bound is zero (of
// either sign) or +inf.
bool clock_free(const Span& span);

// The clip whose timing cannot be known, and why.
struct UnknownExtent {
    ClipId clip;
    ClipFault reason;
    bool operator==(const UnknownExtent&) const = default;
};

// UnknownExtent { clip: ClipId(…), reason: … }
void debug_fmt(support::DebugFormatter& f, const UnknownExtent& unknown);

// The timing of a clip. head: how long it sounds before its body starts; body: how long the body
// lasts; tail: from the body's start to the end of the sound.
struct KnownExtent {
    Span head;
    Span body;
    Span tail;
};
struct Extent {
    std::variant<KnownExtent, UnknownExtent> value;
};

// The clock a clip provides itself: a clock, none (every kind but Notes and Timeline), or unknown.
struct OwnClock {
    struct None {};
    struct Unknown {
        UnknownExtent unknown;
    };
    std::variant<Clock, None, Unknown> value;
};

// What a clip is timed in: a range for every input it declares, and the tempo it receives.
struct TimingContext {
    std::map<ClipInputId, ValueRange> inputs;
    ValueRange clock;
};

// One input of a timing key. kind 0: a Number of `Fixed` origin, value = the value's bits;
// kind 1: a Number of another origin, value = the origin's position among the key's distinct
// origins; kind 2: an on/off range, value = its state (min and max play no part).
struct InputKey {
    std::uint64_t kind;
    std::uint64_t value;
    double min;
    double max;
};

// A clip and its context as the memo sees them: one entry per declared input in declared order,
// then one for the tempo when the clip depends on it.
struct TimingKey {
    ClipId clip;
    std::vector<InputKey> inputs;
};

// Equal kinds; for kind 2 equal states, otherwise equal values and bit-equal min and max.
bool operator==(const InputKey& a, const InputKey& b);
bool operator==(const TimingKey& a, const TimingKey& b);
void hash_append(support::SipHasher& h, const InputKey& key);
void hash_append(support::SipHasher& h, const TimingKey& key);

// One origin as the caller of a timing names it, and as the timing's record names it.
struct OriginPair {
    ValueOrigin caller;
    ValueOrigin recorded;
};

// One clip timed in one context: its extent in the caller's origins, and its record's index.
struct ClipTiming {
    std::vector<OriginPair> origin_map;
    Extent extent;
    std::uint32_t record;
};

// The timing of the clip that one instance plays.
struct ChildTiming {
    std::variant<ClipTiming, UnknownExtent> value;
};

// One distinct timing, in the record's own origins: the clip's inputs as `RootInput`, its tempo as
// `RootTempo`, and `Bound` origins with serials of its own.
struct TimingRecord {
    Extent extent;
    OwnClock clock;
    std::map<InstanceId, ChildTiming> children;  // one per instance that the clip's core names
};

// A timing as first computed for a key: the key's distinct non-fixed origins in key order, and
// the timing in those origins.
struct MemoEntry {
    std::vector<ValueOrigin> origins;
    std::vector<OriginPair> origin_map;
    Extent extent;
    std::uint32_t record;
};

// The state of one build's timing pass.
struct TimingPass {
    std::vector<TimingRecord> records;  // a record's index is its id; the count fits a u32
    std::vector<ClipId> visiting;       // the clips being walked by the tempo dependence
    // The position of each clip of `visiting` in it: empty between walks, kept so that its
    // buckets serve every walk of the pass.
    support::HashMap<ClipId, std::uint64_t> visiting_positions;
    const Document* document = nullptr;
    // The lookups of the document's clips (`run_timing_pass` holds them for the whole pass, so
    // that each clip's core inputs are indexed once); none: each lookup searches the core.
    const document::ClipLookups* lookups = nullptr;
    support::HashMap<ClipId, std::set<ContextKey>> tempo_use;  // looked up, never walked
    const Exclusions* exclusions = nullptr;
    support::HashMap<TimingKey, MemoEntry> memo;
    std::uint32_t next_serial = 0;  // numbers `Bound` origins; wraps on 32 bits
    // The most records the pass may hold: a record's id must fit a u32. Tests lower it to reach
    // the limit without four billion records.
    std::uint64_t record_limit = std::uint64_t{1} << 32;
};

// The two spans in one unit: unchanged when they share it; else a clock-free one takes the
// other's unit; else both go to seconds, beats as [lo × 60 / bpm_max, hi × 60 / bpm_min].
std::pair<Span, Span> align_spans(const Span& a, const Span& b);

// Grows each of head, body and tail to include 0 (a NaN bound becomes 0); a span with a clock
// keeps it, a clock-free one ends in seconds.
KnownExtent widen_extent_to_zero(const KnownExtent& extent);

// The extent of n plays in a row, n in [n_lo, n_hi].
KnownExtent repeat_extent(const KnownExtent& extent, double n_lo, double n_hi);

// Span operations of the core timings; each aligns its operands first (`align_spans`) and keeps
// the unit that gave. Where one side's bound is NaN, max and hull take the other side's.
Span span_sum(const Span& a, const Span& b);         // [a.lo + b.lo, a.hi + b.hi]
Span span_difference(const Span& a, const Span& b);  // [a.lo - b.hi, a.hi - b.lo]
Span span_max(const Span& a, const Span& b);         // the larger of each bound
Span span_hull(const Span& a, const Span& b);        // [smaller lo, larger hi]
Span span_max0(const Span& a);                       // each bound at least 0; NaN gives 0

// The extent of the clip that `instance` plays; the children must hold an entry for it.
Extent clip_timing(const std::map<InstanceId, ChildTiming>& children, InstanceId instance);

// ---- Value ranges of bound inputs ----
//
// Which values a bound target can take, computed with the arithmetic of the compiled bindings: the
// base, the depth-scaled sources, and the rounding and clamping of whole numbers. The declared
// form knows only declarations; the timed form works inside a timing context, tracks origins and
// reports dangling sources.

// A source's value as a base uses it (raw) and as a Number mapping sees it (normalised).
struct SourceRange {
    double raw_min;
    double raw_max;
    double norm_min;
    double norm_max;
};

// The range of `source` from declarations alone: an input its declared bounds, the tempo
// 20..999; none for a modulator (its own range applies), an on/off or undeclared input.
std::optional<SourceRange> declared_source_range(const document::Clip& clip,
                                                 const SourceRef& source);

// The range of `source` from its known value in a timing context, clamped to its declared bounds
// and then normalised; none for a modulator, an on/off or unknown value.
std::optional<SourceRange> timed_source_range(const std::map<ClipInputId, ValueRange>& inputs,
                                              const ValueRange& tempo, const document::Clip& clip,
                                              const SourceRef& source);

// The range [min, max] of the clip's core input `id` from declarations; none for an on/off input
// or a binding that cannot be resolved. The core must declare `id`. Its declaration is found
// through `lookups` (an index of the clip's core inputs) when given, else by a search of the core.
std::optional<std::pair<double, double>> core_input_range(
    const document::Clip& clip, const document::CoreInputId& id,
    const document::ClipLookups* lookups = nullptr);

// The range of `binding` (the binding of `target` in clip `clip_id`) in a timing context, with the
// origin of its value; new origins take the pass's next serial. A source that dangles gives
// `DanglingSource`.
std::expected<ValueRange, ClipFault> binding_value_range(
    TimingPass& pass, ClipId clip_id, const document::Clip& clip,
    const std::map<ClipInputId, ValueRange>& inputs, const ValueRange& tempo,
    const InputBinding& binding, const InputPath& target);

// The faults already found for a clip's targets.
using FaultyTargets = std::map<InputPath, ClipFault>;

// What the on/off core input `id` is known to be: a fault recorded for it, else the fold of its
// binding. The core must declare `id`; its declaration is found as `core_input_range` finds it.
std::expected<SwitchState, ClipFault> switch_input_state(
    const document::Clip& clip, const std::map<ClipInputId, ValueRange>& inputs,
    const document::CoreInputId& id, const FaultyTargets& faulty,
    const document::ClipLookups* lookups = nullptr);

// The range of the numeric core input `id` in `context`: a fault recorded for it, else the timed
// range of its binding. The core must declare `id`; its declaration is found through the pass's
// lookups, when it has them.
std::expected<ValueRange, ClipFault> numeric_input_value(TimingPass& pass, ClipId clip_id,
                                                         const document::Clip& clip,
                                                         const TimingContext& context,
                                                         const document::CoreInputId& id,
                                                         const FaultyTargets& faulty);

// ---- Timing of clip cores ----

// The extent of the clip's core in `context`: an audio range over its asset's rate, the layers,
// stages, options or repeats of a container over its children's timings, the beats of a notes
// or timeline core in its own clock. Every instance the core names must have its entry in
// `children`. What cannot be known gives an unknown extent: this clip's own faults name it, a
// child's or the clock's unknown passes on unchanged.
Extent time_clip_core(TimingPass& pass, ClipId clip_id, const document::Clip& clip,
                      const TimingContext& context,
                      const std::map<InstanceId, ChildTiming>& children, const OwnClock& own_clock,
                      const FaultyTargets& faulty);

// The option that a selection of `x` names among options 0 to `last`: x raised to 0 and
// truncated toward zero (NaN gives 0, 2^64 and more the largest u64), at most `last`.
std::uint64_t choice_option_index(double x, std::uint64_t last);

// ---- The timing pass ----

// The timing of `clip` (numbered `clip_id`) in `context`, with the record it is stored under.
// A key already met reuses its record; otherwise the children are timed first, then the core,
// and a new record is appended. The walk below the clip must be finite and bounded: the clips
// that `run_timing_pass` skips are never timed, only named as unknown children.
ClipTiming compute_timings(TimingPass& pass, ClipId clip_id, const document::Clip& clip,
                           const TimingContext& context);

// The timing of the clip that `instance` of `parent` plays: its inputs and tempo bound in the
// parent's context, the tempo following `child_clock` unless the instance sets its own. A
// binding that cannot be resolved gives its fault.
std::expected<ClipTiming, ClipFault> time_instance(TimingPass& pass, ClipId parent_id,
                                                   const document::Clip& parent,
                                                   const TimingContext& parent_context,
                                                   const ValueRange& child_clock,
                                                   InstanceId instance);

// The context keys a clip's timing depends on (the tempo, or nothing), and the lowest position
// of the clips being walked that the walk below it reached: u64 max when it met none of them.
struct TempoDependence {
    std::set<ContextKey> keys;
    std::uint64_t low_mark;
};

// Whether the timing of `clip_id` depends on the tempo it receives: through a binding of its own
// that reads the tempo, or an instance that passes the tempo on to a clip that depends on it (a
// timeline gives its instances its own clock, so its dependence stops there). An answer is kept
// in the pass unless the walk below the clip reached a clip still being walked above it (a
// cycle). Runs on a stack of its own, so a chain of any length fits.
TempoDependence tempo_dependence(TimingPass& pass, ClipId clip_id);

// What the timing pass leaves to the build: its records (a record's index is its id) and the
// record of every clip it timed as a voice.
struct TimingPassOutput {
    std::vector<TimingRecord> records;
    std::map<ClipId, std::uint32_t> clip_timings;
};

// Times every clip of `document` as a voice (its inputs at their defaults, the tempo `tempo`), in
// ascending id order, except the clips whose timing cannot be walked: those `exclusions` leaves
// out on a cycle, for an instance of a missing clip, for an instance chain too deep, or for a
// choice with more options than its selection can name.
TimingPassOutput run_timing_pass(const Document& document, const Exclusions& exclusions,
                                 float tempo);

}  // namespace kalvo::build
