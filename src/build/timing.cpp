/*
 * Works out timing spans and the value ranges of clip input bindings. A span has a low and a high
 * bound, in beats of a clock (which carries a tempo range and an origin) or in seconds.
 * `align_spans` puts two spans in one unit before any arithmetic, and the extent helpers build on
 * it. Numeric bindings get their range from a base (a literal, a modulator or a source range),
 * clamped to the target's bounds, plus each modulation's depth times the source's normalized
 * range. Bool bindings fold to a three-state switch instead. `binding_value_range` draws a serial
 * from the shared `TimingPass` each time it makes a fresh origin.
 */
#include "src/build/timing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "src/build/compile_helpers.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/target_declaration.hpp"
#include "support/display.hpp"
#include "support/fatal.hpp"

namespace kalvo::build {

namespace {


// x × y, but 0 when either factor is 0, so an infinite count times a zero body is 0.
double times(double x, double y) { return x == 0.0 || y == 0.0 ? 0.0 : x * y; }

// Only 0 and positive infinity mean the same in beats and in seconds, so a span made of them can
// take on any unit; negative infinity is not included.
bool clock_free_bound(double bound) { return bound == 0.0 || bound == INFINITY; }

// The span in beats of `clock` (or seconds) with its own bounds.
Span in_unit(const Span& span, const std::optional<Clock>& clock) {
    // The bounds are relabelled, not converted, which is right only for clock-free spans;
    // `align_spans` calls this only after checking that.
    return Span{clock, span.lo, span.hi};
}

// The span in seconds: beats take the fastest tempo for the low bound, the slowest for the high.
Span in_seconds(const Span& span) {
    // A span already in seconds is returned unchanged.
    if (!span.clock) return span;
    // Dividing by the fastest tempo gives the shortest time, so the result covers every tempo: 4
    // to 8 beats at 60–120 bpm gives 4·60/120 = 2 s to 8·60/60 = 8 s.
    return Span{std::nullopt, span.lo * 60.0 / span.clock->bpm_max,
                span.hi * 60.0 / span.clock->bpm_min};
}

// Two spans share a unit when both are in seconds, or both are in beats of clocks that
// `same_clock` matches; beats against seconds never match.
bool same_unit(const Span& a, const Span& b) {
    if (!a.clock && !b.clock) return true;
    return a.clock && b.clock && same_clock(*a.clock, *b.clock);
}

}  // namespace

// The alternative indices are compared first, so the `std::get` on `b` below always finds the same
// alternative as `x`.
bool origin_eq(const ValueOrigin& a, const ValueOrigin& b) {
    if (a.value.index() != b.value.index()) return false;
    return std::visit(
        [&b](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            const T& y = std::get<T>(b.value);
            if constexpr (std::is_same_v<T, ValueOrigin::Fixed>) {
                // Fixed values are compared through `bits`, not with floating `==`.
                return bits(x.value) == bits(y.value);
            } else if constexpr (std::is_same_v<T, ValueOrigin::RootInput>) {
                return x.clip == y.clip && x.input == y.input;
            } else if constexpr (std::is_same_v<T, ValueOrigin::RootTempo>) {
                return x.clip == y.clip;
            } else {
                // The remaining alternative holds a serial, so two origins from separate
                // `new_origin` calls differ even when their clip and target match.
                return x.serial == y.serial && x.clip == y.clip && x.target == y.target;
            }
        },
        a.value);
}

// The tempo bounds are compared with `==`, so a clock with a NaN bound never matches, not even
// itself.
bool same_clock(const Clock& a, const Clock& b) {
    return origin_eq(a.origin, b.origin) && a.bpm_min == b.bpm_min && a.bpm_max == b.bpm_max;
}

// True only when both bounds are 0 or positive infinity, e.g. [0, ∞] or [0, 0].
bool clock_free(const Span& span) { return clock_free_bound(span.lo) && clock_free_bound(span.hi); }

void debug_fmt(support::DebugFormatter& f, const UnknownExtent& unknown) {
    f.record("UnknownExtent").field("clip", unknown.clip).field("reason", unknown.reason).finish();
}

// Kind 2 compares only `value`; other kinds also compare the bit patterns of their bounds. This
// must stay in step with `hash_append` below, so that equal keys hash alike.
bool operator==(const InputKey& a, const InputKey& b) {
    if (a.kind != b.kind) return false;
    if (a.kind == 2) return a.value == b.value;
    return a.value == b.value && bits(a.min) == bits(b.min) && bits(a.max) == bits(b.max);
}

bool operator==(const TimingKey& a, const TimingKey& b) {
    return a.clip == b.clip && a.inputs == b.inputs;
}

void hash_append(support::SipHasher& h, const InputKey& key) {
    hash_append(h, key.kind);
    hash_append(h, key.value);
    if (key.kind == 2) return;  // an on/off key ignores its bounds, and so does its equality
    hash_append(h, bits(key.min));
    hash_append(h, bits(key.max));
}

// The input count goes in before the inputs, so input lists of different lengths feed the hasher
// different sequences.
void hash_append(support::SipHasher& h, const TimingKey& key) {
    hash_append(h, key.clip);
    hash_append(h, static_cast<std::uint64_t>(key.inputs.size()));
    for (const InputKey& input : key.inputs) hash_append(h, input);
}

// The cases are tried in order. A clock-free span takes on the other span's unit; otherwise both
// go to seconds. For example, [0, ∞] s against [1, 2] beats becomes [0, ∞] beats. Beats of two
// different clocks both become seconds.
std::pair<Span, Span> align_spans(const Span& a, const Span& b) {
    if (same_unit(a, b)) return {a, b};
    if (clock_free(a)) return {in_unit(a, b.clock), b};
    if (clock_free(b)) return {a, in_unit(b, a.clock)};
    return {in_seconds(a), in_seconds(b)};
}

// Each of head, body and tail is first aligned with `zero_span()`; then its low bound drops to
// that span's low if below it, and its high bound rises to that span's high.
KnownExtent widen_extent_to_zero(const KnownExtent& extent) {
    auto widen = [](const Span& span) {
        auto [s, z] = align_spans(span, zero_span());
        // The comparisons as written: a NaN bound fails both and becomes 0.
        s.lo = s.lo < z.lo ? s.lo : z.lo;
        s.hi = s.hi > z.hi ? s.hi : z.hi;
        return s;
    };
    return KnownExtent{widen(extent.head), widen(extent.body), widen(extent.tail)};
}

// The body's bounds are scaled by the play counts through `times`, so an infinite count of a zero
// body stays 0. The tail is moved to follow the last play. With body [2, 3] and counts 1 to 4, the
// body becomes [2, 12], the last start [0, 9], and a tail [1, 1] becomes [1, 10]. The head is
// unchanged.
KnownExtent repeat_extent(const KnownExtent& extent, double n_lo, double n_hi) {
    const Span& body = extent.body;
    Span repeated_body{body.clock, times(n_lo, body.lo), times(n_hi, body.hi)};
    // The last play starts n - 1 bodies after the first.
    Span last_start{body.clock, times(n_lo - 1.0, body.lo), times(n_hi - 1.0, body.hi)};
    auto [e, t] = align_spans(last_start, extent.tail);
    Span tail{e.clock, e.lo + t.lo, e.hi + t.hi};
    return KnownExtent{extent.head, repeated_body, tail};
}

// Interval addition after alignment, e.g. [1, 2] + [3, 5] = [4, 7].
Span span_sum(const Span& a, const Span& b) {
    auto [x, y] = align_spans(a, b);
    return Span{x.clock, x.lo + y.lo, x.hi + y.hi};
}

// Interval subtraction takes the low bound against the other's high: [1, 3] − [0, 2] = [−1, 3].
Span span_difference(const Span& a, const Span& b) {
    auto [x, y] = align_spans(a, b);
    return Span{x.clock, x.lo - y.hi, x.hi - y.lo};
}

// `std::fmax` returns the other operand when one is NaN, so a single NaN bound does not carry into
// the result.
Span span_max(const Span& a, const Span& b) {
    auto [x, y] = align_spans(a, b);
    return Span{x.clock, std::fmax(x.lo, y.lo), std::fmax(x.hi, y.hi)};
}

// The smallest span covering both, e.g. [1, 2] and [4, 6] give [1, 6].
Span span_hull(const Span& a, const Span& b) {
    auto [x, y] = align_spans(a, b);
    return Span{x.clock, std::fmin(x.lo, y.lo), std::fmax(x.hi, y.hi)};
}

// Each bound is raised to at least 0 in the span's own unit; no alignment is needed against a
// constant 0.
Span span_max0(const Span& a) { return Span{a.clock, std::fmax(a.lo, 0.0), std::fmax(a.hi, 0.0)}; }

// A missing instance stops the program. An unknown child extent is passed on as is, and a known
// one yields its clip's extent.
Extent clip_timing(const std::map<InstanceId, ChildTiming>& children, InstanceId instance) {
    auto it = children.find(instance);
    if (it == children.end()) support::fatal("no entry found for key");
    if (const auto* unknown = std::get_if<UnknownExtent>(&it->second.value)) {
        return Extent{*unknown};
    }
    return std::get<ClipTiming>(it->second.value).extent;
}

namespace {

// Computed in double so tempo normalization divides by the full width of the tempo range.
constexpr double tempo_span = double{tempo_max} - double{tempo_min};
// A random modulator reaches the next single-precision value above 1; an LFO reaches 1.
constexpr double random_max = 1.0000001192092896;
constexpr double lfo_max = 1.0;

// Modulators the clip lacks give none. A bipolar modulator starts at −1, others at 0. Random
// modulators top out at `random_max`, and every other kind at `lfo_max`.
std::optional<std::pair<double, double>> modulator_range(const document::Clip& clip,
                                                         const document::ModulatorId& id) {
    auto it = clip.modulators.find(id);
    if (it == clip.modulators.end()) return std::nullopt;
    return std::visit(
        [](const auto& modulator) {
            using T = std::decay_t<decltype(modulator)>;
            const double hi =
                std::is_same_v<T, document::ClipModulator::Random> ? random_max : lfo_max;
            return std::pair{modulator.bipolar ? -1.0 : 0.0, hi};
        },
        it->second.content);
}

// An input's declared bounds, sorted, and whether it is bipolar; none for an on/off input.
struct DeclaredBounds {
    double min;
    double max;
    bool bipolar;
};
// The bounds are sorted, so a declaration of min 10 and max 2 reads as [2, 10]. Integer inputs are
// never bipolar. Inputs that are missing or of another kind give none.
std::optional<DeclaredBounds> declared_bounds(const document::Clip& clip, ClipInputId id) {
    auto it = clip.inputs.find(id);
    if (it == clip.inputs.end()) return std::nullopt;
    if (const auto* integer = std::get_if<document::ClipInput::Integer>(&it->second.kind)) {
        const double a = integer->min, b = integer->max;
        return DeclaredBounds{a < b ? a : b, a < b ? b : a, false};
    }
    if (const auto* decimal = std::get_if<document::ClipInput::Decimal>(&it->second.kind)) {
        const double a = decimal->min, b = decimal->max;
        return DeclaredBounds{a < b ? a : b, a < b ? b : a, decimal->bipolar};
    }
    return std::nullopt;
}

// Null unless the range is a number range.
const ValueRange::Number* known_number(const ValueRange& range) {
    return std::get_if<ValueRange::Number>(&range.value);
}

// Null when the timing context gives no range for the input.
const ValueRange* known_input(const std::map<ClipInputId, ValueRange>& inputs, ClipInputId id) {
    auto it = inputs.find(id);
    return it == inputs.end() ? nullptr : &it->second;
}

// The target's declared bounds as f64 (whole numbers through single precision); none for a
// target without bounds.
struct TargetBounds {
    std::optional<double> min;
    std::optional<double> max;
};
// Integer bounds pass through `float`, so large values round to single precision: 16777217 becomes
// 16777216. Each bound is optional on its own, and ranges of other kinds give none.
std::optional<TargetBounds> target_bounds(const BindingRange& range) {
    if (const auto* integer = std::get_if<IntegerRange>(&range)) {
        TargetBounds bounds;
        if (integer->min) bounds.min = static_cast<double>(static_cast<float>(*integer->min));
        if (integer->max) bounds.max = static_cast<double>(static_cast<float>(*integer->max));
        return bounds;
    }
    if (const auto* decimal = std::get_if<DecimalRange>(&range)) {
        TargetBounds bounds;
        if (decimal->min) bounds.min = static_cast<double>(*decimal->min);
        if (decimal->max) bounds.max = static_cast<double>(*decimal->max);
        return bounds;
    }
    return std::nullopt;
}

// The minimum is checked first, so when min exceeds max, values below min come back as min. A NaN
// `x` fails both tests and is returned unchanged.
double clamp_to(double x, const TargetBounds& bounds) {
    if (bounds.min && *bounds.min > x) return *bounds.min;
    if (bounds.max && x > *bounds.max) return *bounds.max;
    return x;
}

// Where the source ranges come from: declarations alone, or a timing context.
struct RangeSources {
    // `inputs` being null selects the declared form; `tempo` is read only when `inputs` is set.
    const document::Clip& clip;
    const std::map<ClipInputId, ValueRange>* inputs;  // none in the declared form
    const ValueRange* tempo;

    std::optional<SourceRange> of(const SourceRef& source) const {
        if (inputs == nullptr) return declared_source_range(clip, source);
        return timed_source_range(*inputs, *tempo, clip, source);
    }
};

// The range [lo, hi] of a numeric target; none when it cannot be resolved.
std::optional<std::pair<double, double>> numeric_range(const RangeSources& sources,
                                                       const InputBinding& binding) {
    // Computed once; it is empty for targets without integer or decimal ranges.
    const std::optional<TargetBounds> bounds = target_bounds(binding.range);
    double lo = 0.0, hi = 0.0;
    if (!binding.base) {
        if (const float* decimal = binding.literal.as_decimal()) {
            double v = *decimal;
            // Only a decimal target clamps a decimal literal, and then `bounds` is always set,
            // because `target_bounds` returns a value for every `DecimalRange`.
            if (std::holds_alternative<DecimalRange>(binding.range)) v = clamp_to(v, *bounds);
            lo = hi = v;
        } else if (const std::int32_t* integer = binding.literal.as_integer()) {
            // A value below the minimum becomes the minimum; otherwise it is capped at the
            // maximum. With range [0, 10], −3 gives 0 and 12 gives 10.
            std::int32_t v = *integer;
            if (const auto* range = std::get_if<IntegerRange>(&binding.range)) {
                if (range->min && v < *range->min) {
                    v = *range->min;
                } else if (range->max) {
                    v = std::min(v, *range->max);
                }
            }
            lo = hi = static_cast<double>(v);
        } else {
            // A literal that is neither decimal nor integer cannot give a numeric range.
            return std::nullopt;
        }
    } else {
        // A modulator base uses the modulator's own output range; any other base uses the raw
        // range of its source.
        if (const auto* modulator = std::get_if<SourceRef::Modulator>(&binding.base->value)) {
            auto range = modulator_range(sources.clip, modulator->modulator);
            if (!range) return std::nullopt;
            lo = range->first;
            hi = range->second;
        } else {
            auto range = sources.of(*binding.base);
            if (!range) return std::nullopt;
            lo = range->raw_min;
            hi = range->raw_max;
        }
        // The base is clamped to the target's bounds before modulation is added.
        if (bounds) {
            lo = clamp_to(lo, *bounds);
            hi = clamp_to(hi, *bounds);
        }
    }
    // Each modulation adds its depth times the source's normalized range. Base [10, 20] with depth
    // 2 over a source normalized to [−1, 1] gives [8, 22]. These sums are clamped again only for
    // integer targets.
    for (const document::ModulationSource& source : binding.sources) {
        const auto* number = std::get_if<document::ModulationMapping::Number>(&source.mapping.value);
        if (number == nullptr) {
            support::fatal(
                "internal error: entered unreachable code: a bool mapping on a numeric target "
                "reached the build");
        }
        double n_lo = 0.0, n_hi = 0.0;
        if (const auto* modulator = std::get_if<SourceRef::Modulator>(&source.source.value)) {
            auto range = modulator_range(sources.clip, modulator->modulator);
            if (!range) return std::nullopt;
            n_lo = range->first;
            n_hi = range->second;
        } else {
            auto range = sources.of(source.source);
            if (!range) return std::nullopt;
            n_lo = range->norm_min;
            n_hi = range->norm_max;
        }
        const double d = number->depth;
        // A negative depth pairs each end with the opposite end of the source, so lo stays at or
        // below hi: depth −0.5 over [0, 1] adds −0.5 to lo and 0 to hi.
        if (d >= 0.0) {
            lo += d * n_lo;
            hi += d * n_hi;
        } else {
            lo += d * n_hi;
            hi += d * n_lo;
        }
    }
    // Integer targets are rounded (halves away from zero) and then clamped again, since modulation
    // can push them past the bounds.
    if (binding.target_kind == ValueKind::Integer) {
        lo = std::round(lo);
        hi = std::round(hi);
        if (bounds) {
            lo = clamp_to(lo, *bounds);
            hi = clamp_to(hi, *bounds);
        }
    }
    return std::pair{lo, hi};
}

// Three-valued AND: Off wins, On passes the other state on, and Either with anything but Off stays
// Either.
SwitchState switch_and(SwitchState a, SwitchState b) {
    if (a == SwitchState::Off) return SwitchState::Off;
    if (a == SwitchState::On) return b;
    return b == SwitchState::Off ? SwitchState::Off : SwitchState::Either;
}

// Only a clip input whose known range is on/off gives a state; modulators, tempo, missing inputs
// and number ranges give none.
std::optional<SwitchState> known_switch(const std::map<ClipInputId, ValueRange>& inputs,
                                        const SourceRef& source) {
    const auto* input = std::get_if<SourceRef::Input>(&source.value);
    if (input == nullptr) return std::nullopt;
    const ValueRange* known = known_input(inputs, input->input);
    if (known == nullptr) return std::nullopt;
    const auto* on_off = std::get_if<ValueRange::OnOff>(&known->value);
    if (on_off == nullptr) return std::nullopt;
    return on_off->state;
}

// Starts from the literal or the base's state and ANDs in each modulation source; the mapping and
// depth of a source play no part. Any source without a known state makes the whole fold fail.
std::optional<SwitchState> fold_switch(const std::map<ClipInputId, ValueRange>& inputs,
                                       const InputBinding& binding) {
    SwitchState state;
    if (!binding.base) {
        const bool* literal = binding.literal.as_bool();
        if (literal == nullptr) return std::nullopt;
        state = *literal ? SwitchState::On : SwitchState::Off;
    } else {
        auto base = known_switch(inputs, *binding.base);
        if (!base) return std::nullopt;
        state = *base;
    }
    for (const document::ModulationSource& source : binding.sources) {
        auto value = known_switch(inputs, source.source);
        if (!value) return std::nullopt;
        state = switch_and(state, *value);
    }
    return state;
}

// The fault of a binding that cannot be resolved: the first source that dangles, base first.
ClipFault dangling_source(const document::Clip& clip, const InputBinding& binding) {
    // Checks the base first, then each source in order. Reaching the end with nothing dangling
    // stops the program, because callers come here only after a resolution failed.
    if (binding.base && !document::source_resolves(clip, *binding.base)) {
        return ClipFault{ClipFault::DanglingSource{*binding.base}};
    }
    for (const document::ModulationSource& source : binding.sources) {
        if (!document::source_resolves(clip, source.source)) {
            return ClipFault{ClipFault::DanglingSource{source.source}};
        }
    }
    support::fatal("a binding the build can compile resolves unless a source dangles");
}

// Each call takes the pass's next serial, so every Bound origin made in one pass has its own
// serial until the counter wraps.
ValueOrigin new_origin(TimingPass& pass, const InputPath& target, ClipId clip_id) {
    ValueOrigin origin{ValueOrigin::Bound{target, clip_id, pass.next_serial}};
    pass.next_serial += 1;  // wraps on 32 bits
    return origin;
}

// Uses the lookups when given, else asks the clip's core directly. `stop` is a format with one
// `{}` for the id's display text, and is used only to stop the program when nothing is declared.
document::InputDecl declaration_of(const document::Clip& clip, const document::CoreInputId& id,
                                   std::string_view stop, const document::ClipLookups* lookups) {
    std::optional<document::InputDecl> declaration =
        lookups != nullptr ? lookups->core_input_declaration(clip, id)
                           : document::core_input_declaration(clip.core, id);
    if (!declaration) support::fatal_message(fmt::format(fmt::runtime(stop), display_text(id)));
    return *declaration;
}

}  // namespace

// Gives raw bounds from declarations alone, normalized to −1 or 0 through 1. Tempo covers the
// whole tempo range, normalized 0 to 1. Modulators and other sources give none; callers handle
// modulators with `modulator_range`.
std::optional<SourceRange> declared_source_range(const document::Clip& clip,
                                                 const SourceRef& source) {
    if (const auto* input = std::get_if<SourceRef::Input>(&source.value)) {
        auto bounds = declared_bounds(clip, input->input);
        if (!bounds) return std::nullopt;
        return SourceRange{bounds->min, bounds->max, bounds->bipolar ? -1.0 : 0.0, 1.0};
    }
    if (std::holds_alternative<SourceRef::Context>(source.value)) {
        return SourceRange{tempo_min, tempo_max, 0.0, 1.0};
    }
    return std::nullopt;
}

// A clip input needs both a known number range and a numeric declaration. The known range is
// clamped into the declared bounds and then normalized against them.
std::optional<SourceRange> timed_source_range(const std::map<ClipInputId, ValueRange>& inputs,
                                              const ValueRange& tempo, const document::Clip& clip,
                                              const SourceRef& source) {
    if (const auto* input = std::get_if<SourceRef::Input>(&source.value)) {
        const ValueRange* known = known_input(inputs, input->input);
        if (known == nullptr) return std::nullopt;
        const ValueRange::Number* number = known_number(*known);
        if (number == nullptr) return std::nullopt;
        auto bounds = declared_bounds(clip, input->input);
        if (!bounds) return std::nullopt;
        const double dmin = bounds->min, dmax = bounds->max;
        auto clamp = [&](double x) { return dmin > x ? dmin : (x > dmax ? dmax : x); };
        SourceRange range{clamp(number->min), clamp(number->max), 0.0, 0.0};
        const double span = dmax - dmin;
        // When the declared min equals max, the normalized bounds stay 0, which avoids dividing by
        // zero. With declared [0, 10] and a known [2.5, 5], a bipolar input gives [−0.5, 0] and a
        // unipolar one [0.25, 0.5].
        if (span != 0.0) {
            auto normalize = [&](double end) {
                return bounds->bipolar ? 2.0 * (end - dmin) / span - 1.0 : (end - dmin) / span;
            };
            range.norm_min = normalize(range.raw_min);
            range.norm_max = normalize(range.raw_max);
        }
        return range;
    }
    // The known tempo range is clamped into the tempo range and normalized over `tempo_span`.
    if (std::holds_alternative<SourceRef::Context>(source.value)) {
        const ValueRange::Number* number = known_number(tempo);
        if (number == nullptr) return std::nullopt;
        auto clamp = [](double x) {
            return x < tempo_min ? tempo_min : (x > tempo_max ? tempo_max : x);
        };
        const double lo = clamp(number->min), hi = clamp(number->max);
        return SourceRange{lo, hi, (lo - tempo_min) / tempo_span, (hi - tempo_min) / tempo_span};
    }
    return std::nullopt;
}

// Works from declarations only, with no timing context; bool targets give none, and unresolved
// sources give none as well.
std::optional<std::pair<double, double>> core_input_range(const document::Clip& clip,
                                                          const document::CoreInputId& id,
                                                          const document::ClipLookups* lookups) {
    const document::InputDecl declaration =
        declaration_of(clip, id, "core requested input {}, which it doesn't declare", lookups);
    const InputBinding binding = core_input_binding(declaration, clip, id);
    if (binding.target_kind == ValueKind::Bool) return std::nullopt;
    return numeric_range(RangeSources{clip, nullptr, nullptr}, binding);
}

// A bool target folds to an on/off range, and a numeric one gets a number range. A failure in
// either becomes the fault of the first dangling source. The origin is fresh when there is any
// modulation, and Fixed at lo for a literal. It is reused from the base when the base is a known
// number of the same kind and the range came through unchanged, so both count as one value.
// Otherwise it is fresh.
std::expected<ValueRange, ClipFault> binding_value_range(
    TimingPass& pass, ClipId clip_id, const document::Clip& clip,
    const std::map<ClipInputId, ValueRange>& inputs, const ValueRange& tempo,
    const InputBinding& binding, const InputPath& target) {
    if (binding.target_kind == ValueKind::Bool) {
        auto state = fold_switch(inputs, binding);
        if (!state) return std::unexpected(dangling_source(clip, binding));
        return ValueRange{ValueRange::OnOff{*state}};
    }
    auto range = numeric_range(RangeSources{clip, &inputs, &tempo}, binding);
    if (!range) return std::unexpected(dangling_source(clip, binding));
    const auto [lo, hi] = *range;
    auto origin = [&]() -> ValueOrigin {
        if (!binding.sources.empty()) return new_origin(pass, target, clip_id);
        if (!binding.base) return ValueOrigin{ValueOrigin::Fixed{lo}};
        const ValueRange* known = nullptr;
        if (const auto* input = std::get_if<SourceRef::Input>(&binding.base->value)) {
            known = known_input(inputs, input->input);
        } else if (std::holds_alternative<SourceRef::Context>(binding.base->value)) {
            known = &tempo;
        }
        // A target bound straight to a known value of its own kind is that same value.
        const ValueRange::Number* number = known ? known_number(*known) : nullptr;
        if (number != nullptr && binding.base_kind == binding.target_kind && number->min == lo &&
            number->max == hi) {
            return number->origin;
        }
        return new_origin(pass, target, clip_id);
    };
    return ValueRange{ValueRange::Number{origin(), lo, hi}};
}

// A fault already recorded for this core input is returned first. Otherwise the binding is folded;
// a non-bool binding, or one that does not fold, goes to `dangling_source`.
std::expected<SwitchState, ClipFault> switch_input_state(
    const document::Clip& clip, const std::map<ClipInputId, ValueRange>& inputs,
    const document::CoreInputId& id, const FaultyTargets& faulty,
    const document::ClipLookups* lookups) {
    auto fault = faulty.find(InputPath{InputPath::CoreInput{id}});
    if (fault != faulty.end()) return std::unexpected(fault->second);
    const document::InputDecl declaration =
        declaration_of(clip, id, "the core declares {}", lookups);
    const InputBinding binding = core_input_binding(declaration, clip, id);
    if (binding.target_kind == ValueKind::Bool) {
        if (auto state = fold_switch(inputs, binding)) return *state;
    }
    return std::unexpected(dangling_source(clip, binding));
}

// A recorded fault for the input comes first. Otherwise the binding is ranged against the
// context's inputs, with the context's clock range standing as the tempo.
std::expected<ValueRange, ClipFault> numeric_input_value(TimingPass& pass, ClipId clip_id,
                                                         const document::Clip& clip,
                                                         const TimingContext& context,
                                                         const document::CoreInputId& id,
                                                         const FaultyTargets& faulty) {
    const InputPath target{InputPath::CoreInput{id}};
    auto fault = faulty.find(target);
    if (fault != faulty.end()) return std::unexpected(fault->second);
    const document::InputDecl declaration =
        declaration_of(clip, id, "the core declares {}", pass.lookups);
    const InputBinding binding = core_input_binding(declaration, clip, id);
    return binding_value_range(pass, clip_id, clip, context.inputs, context.clock, binding,
                               target);
}

}  // namespace kalvo::build
