/*
 * Table-driven unit tests pin down how the build's timing layer compares value origins and clocks,
 * converts spans between beats and seconds, combines and repeats extents, keys timing entries, and
 * derives value ranges for input bindings. Each test builds a table of rows, runs the function
 * under test on every row, and labels failures with the row's name through SCOPED_TRACE or the
 * stream operator. A span is either in seconds, with no clock, or in beats against a Clock whose
 * bpm range decides how it converts. The value-range tests share one clip from range_clip and a
 * TimingPass whose next_serial counter is read back to tell whether a fresh Bound origin was
 * issued. Fatal paths are checked by capturing the exact fatal message.
 */
#include "src/build/timing.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/build/testing/span_checks.hpp"
#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::build {
namespace {

using testing::bit_equal;
using testing::expect_span;
using testing::inf;
using testing::nan;

// Builds a clip id with a zero high half and n as the low half, so clip(1) and clip(2) are
// distinct ids that make origins differ.
ClipId clip(std::uint64_t n) { return ClipId::from_u64s(0, n); }

// An origin pointing at the tempo of clip n; as the OriginEq rows show, two of these compare equal
// when n matches.
ValueOrigin tempo_of(std::uint64_t n) { return ValueOrigin{ValueOrigin::RootTempo{clip(n)}}; }

// A beats clock over bpm_min..bpm_max whose origin is the tempo of clip origin. The origin
// argument lets a test build two clocks with equal bpm that are still different clocks.
Clock clock(double bpm_min, double bpm_max, std::uint64_t origin = 1) {
    return Clock{tempo_of(origin), bpm_min, bpm_max};
}

// A span with no clock is measured in seconds, with lo and hi as its lower and upper bounds.
Span seconds(double lo, double hi) { return Span{std::nullopt, lo, hi}; }
// A span tied to clock c is measured in beats. When it meets a span on another clock, it is
// converted to seconds through the clock's bpm range.
Span beats(const Clock& c, double lo, double hi) { return Span{c, lo, hi}; }

// Fixed values compare by bit pattern, so NaN matches NaN but 0.0 and -0.0 differ. Other kinds
// compare their tag and each field, so a Bound needs the same target, clip and serial.
TEST(OriginEq, ComparesTagsAndFieldsWithFixedValuesByBits) {
    using O = ValueOrigin;
    // Every Bound row shares this one target path, so those rows differ only in clip or serial.
    const document::InputPath target{document::InputPath::InstanceContext{}};
    struct Row {
        const char* name;
        ValueOrigin a;
        ValueOrigin b;
        bool equal;
    };
    const Row rows[] = {
        {"fixed 1.0", O{O::Fixed{1.0}}, O{O::Fixed{1.0}}, true},
        {"fixed NaN", O{O::Fixed{nan}}, O{O::Fixed{nan}}, true},
        {"fixed zero signs", O{O::Fixed{0.0}}, O{O::Fixed{-0.0}}, false},
        {"fixed against tempo", O{O::Fixed{1.0}}, tempo_of(1), false},
        {"tempo same clip", tempo_of(1), tempo_of(1), true},
        {"tempo other clip", tempo_of(1), tempo_of(2), false},
        {"input other input", O{O::RootInput{clip(1), document::ClipInputId::from_u64s(0, 1)}},
         O{O::RootInput{clip(1), document::ClipInputId::from_u64s(0, 2)}}, false},
        {"input same", O{O::RootInput{clip(1), document::ClipInputId::from_u64s(0, 1)}},
         O{O::RootInput{clip(1), document::ClipInputId::from_u64s(0, 1)}}, true},
        {"bound same", O{O::Bound{target, clip(1), 4}}, O{O::Bound{target, clip(1), 4}}, true},
        {"bound serials", O{O::Bound{target, clip(1), 4}}, O{O::Bound{target, clip(1), 5}}, false},
        {"bound clips", O{O::Bound{target, clip(1), 4}}, O{O::Bound{target, clip(2), 4}}, false},
    };
    // Each row runs in both argument orders, so it also asserts that origin_eq is symmetric for
    // that pair.
    for (const Row& row : rows) {
        EXPECT_EQ(origin_eq(row.a, row.b), row.equal) << row.name;
        EXPECT_EQ(origin_eq(row.b, row.a), row.equal) << row.name;
    }
}

// Unlike origin_eq on fixed values, the bpm bounds here compare as numbers.
TEST(SameClock, ComparesBpmAsNumbers) {
    EXPECT_TRUE(same_clock(clock(60, 120), clock(60, 120)));
    // 0.0 and -0.0 are equal numbers, so these clocks match even though their bits differ.
    EXPECT_TRUE(same_clock(clock(0.0, 120), clock(-0.0, 120)));
    EXPECT_FALSE(same_clock(clock(60, 120), clock(60, 121)));
    // Equal bpm ranges are not enough: the tempo origins, clip 1 against clip 2, must match too.
    EXPECT_FALSE(same_clock(clock(60, 120), clock(60, 120, 2)));
    // NaN is not equal to itself as a number, so a clock with a NaN bound does not match even an
    // identical one.
    EXPECT_FALSE(same_clock(clock(nan, 120), clock(nan, 120)));
}

// A span is clock-free when each bound is a zero of either sign or +inf, since those values read
// the same in beats and seconds. By that rule -0.0..0 qualifies, while a bound of -inf, NaN or 1
// does not.
TEST(ClockFree, OnlyZeroOrPositiveInfinityBounds) {
    struct Row {
        double lo, hi;
        bool free;
    };
    const Row rows[] = {{0, inf, true},   {-0.0, 0, true}, {inf, inf, true}, {-inf, 0, false},
                        {0, nan, false},  {nan, 0, false}, {0, 1, false},    {1, inf, false}};
    for (const Row& row : rows) {
        EXPECT_EQ(clock_free(seconds(row.lo, row.hi)), row.free) << row.lo << ", " << row.hi;
    }
}

// A span pair already in seconds or on the same clock is returned unchanged. A clock-free span
// takes the unit of the other span, and otherwise each beats span is converted to seconds. The low
// bound converts at bpm_max and the high bound at bpm_min: 1..2 beats at 60..120 bpm gives
// 1*60/120 = 0.5 to 2*60/60 = 2 seconds, and at 60..240 it gives 0.25..2.
TEST(AlignSpans, AppliesItsRulesInOrder) {
    const Clock c = clock(60, 120);
    struct Row {
        const char* name;
        Span a, b;
        Span want_a, want_b;
    };
    const Row rows[] = {
        {"both seconds", seconds(1, 2), seconds(3, 4), seconds(1, 2), seconds(3, 4)},
        {"same clock", beats(c, 1, 2), beats(c, 3, 4), beats(c, 1, 2), beats(c, 3, 4)},
        {"clock-free beats to seconds", beats(c, 0, inf), seconds(1, 2), seconds(0, inf),
         seconds(1, 2)},
        {"clock-free seconds to beats", seconds(0, inf), beats(c, 1, 2), beats(c, 0, inf),
         beats(c, 1, 2)},
        {"b clock-free", beats(c, 1, 2), seconds(0, 0), beats(c, 1, 2), beats(c, 0, 0)},
        {"beats meet seconds", beats(c, 1, 2), seconds(1, 2), seconds(0.5, 2), seconds(1, 2)},
        {"clocks differing in bpm_max", beats(clock(60, 120), 1, 2), beats(clock(60, 240), 1, 2),
         seconds(0.5, 2), seconds(0.25, 2)},
        {"-inf is not clock-free", seconds(-inf, 0), beats(c, 1, 2), seconds(-inf, 0),
         seconds(0.5, 2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto [a, b] = align_spans(row.a, row.b);
        expect_span(a, row.want_a, "a");
        expect_span(b, row.want_b, "b");
    }
}

// Head, body and tail are each widened on their own to cover 0: the low bound becomes at most 0
// and the high bound at least 0. So 2..5 seconds becomes 0..5, and -5..-2 becomes -5..0.
TEST(WidenExtentToZero, GrowsEachSpanToIncludeZero) {
    const Clock c = clock(60, 120);
    struct Row {
        const char* name;
        Span span, want;
    };
    // NaN bounds are replaced by 0 rather than carried. A clock-free beats span comes back in
    // seconds, while a beats span that is not clock-free keeps its clock.
    const Row rows[] = {
        {"zero", seconds(0, 0), seconds(0, 0)},
        {"beats around zero keep their clock", beats(c, -1, 3), beats(c, -1, 3)},
        {"seconds", seconds(2, 5), seconds(0, 5)},
        {"negative seconds", seconds(-5, -2), seconds(-5, 0)},
        {"beats above zero", beats(c, 2, 4), beats(c, 0, 4)},
        {"clock-free beats end in seconds", beats(c, 0, inf), seconds(0, inf)},
        {"NaN bounds become 0", seconds(nan, nan), seconds(0, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same span is fed in as head, body and tail, so one row checks that all three parts
        // widen alike.
        const KnownExtent widened = widen_extent_to_zero(KnownExtent{row.span, row.span, row.span});
        expect_span(widened.head, row.want, "head");
        expect_span(widened.body, row.want, "body");
        expect_span(widened.tail, row.want, "tail");
    }
}

TEST(RepeatExtent, RepeatsTheBodyAndMovesTheTail) {
    const Clock c = clock(60, 120);
    struct Row {
        const char* name;
        KnownExtent extent;
        double n_lo, n_hi;
        KnownExtent want;
    };
    // In the zero-or-one row the body 2..3 becomes 0*2..1*3 = 0..3, and the tail 5..7 becomes
    // 5+(0-1)*2 = 3 to 7+(1-1)*3 = 7. With an endless count, a zero body stays 0..0 and the tail
    // does not move. A beats body is converted at 60..120 bpm to 0.5..2 seconds before it moves a
    // seconds tail, giving 1+0.5 = 1.5 and 2+2 = 4.
    const Row rows[] = {
        {"endless count of a zero body",
         {seconds(1, 1), seconds(0, 0), seconds(3, 4)},
         1,
         inf,
         {seconds(1, 1), seconds(0, 0), seconds(3, 4)}},
        {"two or three plays",
         {seconds(0, 0), seconds(1, 1), seconds(5, 7)},
         2,
         3,
         {seconds(0, 0), seconds(2, 3), seconds(6, 9)}},
        {"zero or one play",
         {seconds(0, 0), seconds(2, 3), seconds(5, 7)},
         0,
         1,
         {seconds(0, 0), seconds(0, 3), seconds(3, 7)}},
        {"beats body, seconds tail",
         {seconds(0, 0), beats(c, 1, 2), seconds(1, 2)},
         2,
         2,
         {seconds(0, 0), beats(c, 2, 4), seconds(1.5, 4)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const KnownExtent got = repeat_extent(row.extent, row.n_lo, row.n_hi);
        expect_span(got.head, row.want.head, "head");
        expect_span(got.body, row.want.body, "body");
        expect_span(got.tail, row.want.tail, "tail");
    }
}

// Selects which span function a table row calls; Max0 reads only the first span.
enum class SpanOp { Sum, Difference, Max, Hull, Max0 };

// Each two-span operation first aligns its spans as align_spans does, then combines their bounds.
// Sum adds lo to lo and hi to hi. Difference subtracts the other span's hi from lo and its lo from
// hi, so 5..7 minus 1..2 is 3..6. Max takes the larger value of each bound, and hull takes the
// smaller lo and the larger hi; both use the other side when one bound is NaN. Max0 raises each
// bound to at least 0 and turns NaN into 0.
TEST(SpanOperations, AlignThenCombine) {
    const Clock c = clock(60, 120);
    struct Row {
        const char* name;
        SpanOp op;
        Span a, b;
        Span want;
    };
    // Mixing beats at 60..120 bpm with seconds first converts 1..2 beats to 0.5..2 seconds, so
    // adding 1..1 seconds gives 1.5..3. A clock-free zero span instead adopts the beats clock, so
    // that sum stays in beats.
    const Row rows[] = {
        {"sum in beats", SpanOp::Sum, beats(c, 1, 2), beats(c, 3, 4), beats(c, 4, 6)},
        {"sum goes to seconds", SpanOp::Sum, beats(c, 1, 2), seconds(1, 1), seconds(1.5, 3)},
        {"sum with a clock-free span", SpanOp::Sum, seconds(0, 0), beats(c, 1, 2), beats(c, 1, 2)},
        {"difference", SpanOp::Difference, seconds(5, 7), seconds(1, 2), seconds(3, 6)},
        {"difference of an exact position", SpanOp::Difference, beats(c, 5, 7), beats(c, 2, 2),
         beats(c, 3, 5)},
        {"max", SpanOp::Max, seconds(1, 5), seconds(2, 3), seconds(2, 5)},
        {"max takes the other side of a NaN", SpanOp::Max, seconds(nan, 5), seconds(2, nan),
         seconds(2, 5)},
        {"hull", SpanOp::Hull, seconds(1, 3), seconds(2, 5), seconds(1, 5)},
        {"hull takes the other side of a NaN", SpanOp::Hull, seconds(nan, nan), seconds(2, 5),
         seconds(2, 5)},
        {"max0", SpanOp::Max0, beats(c, -2, 3), {}, beats(c, 0, 3)},
        {"max0 of NaN", SpanOp::Max0, seconds(nan, -1), {}, seconds(0, 0)},
    };
    // The Max0 rows leave b default-constructed because span_max0 reads only a.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Span got;
        switch (row.op) {
            case SpanOp::Sum: got = span_sum(row.a, row.b); break;
            case SpanOp::Difference: got = span_difference(row.a, row.b); break;
            case SpanOp::Max: got = span_max(row.a, row.b); break;
            case SpanOp::Hull: got = span_hull(row.a, row.b); break;
            case SpanOp::Max0: got = span_max0(row.a); break;
        }
        expect_span(got, row.want, "result");
    }
}

// clip_timing looks up the child instance's entry. A timed entry yields its known extent, and an
// entry recorded as a fault yields an unknown extent carrying that fault. A child with no entry at
// all is a fatal error, not an empty result.
TEST(ClipTiming, ReadsTheChildsEntryAndStopsWithoutOne) {
    const InstanceId timed = InstanceId::from_u64s(0, 1);
    const InstanceId unknown = InstanceId::from_u64s(0, 2);
    const UnknownExtent fault{clip(9), ClipFault{ClipFault::DependencyCycle{}}};
    std::map<InstanceId, ChildTiming> children;
    children.emplace(timed, ChildTiming{ClipTiming{
                                {}, Extent{KnownExtent{zero_span(), seconds(1, 2), zero_span()}}, 0}});
    children.emplace(unknown, ChildTiming{fault});

    const Extent timed_extent = clip_timing(children, timed);
    ASSERT_TRUE(std::holds_alternative<KnownExtent>(timed_extent.value));
    expect_span(std::get<KnownExtent>(timed_extent.value).body, seconds(1, 2), "body");
    const Extent unknown_extent = clip_timing(children, unknown);
    ASSERT_TRUE(std::holds_alternative<UnknownExtent>(unknown_extent.value));
    EXPECT_EQ(std::get<UnknownExtent>(unknown_extent.value), fault);

    // InstanceId 3 was never inserted, so the lookup stops with the missing-key message.
    EXPECT_EQ(support::testing::fatal_message_of(
                  [&] { clip_timing(children, InstanceId::from_u64s(0, 3)); }),
              "no entry found for key");
}

// The debug output of an unknown extent is a record of its clip and reason. The compact form stays
// on one line. The alternate form puts each field on its own line, indents four spaces per level
// and ends every field with a comma.
TEST(UnknownExtent, DebugTextIsARecord) {
    const UnknownExtent unknown{clip(1), ClipFault{ClipFault::DependencyCycle{}}};
    // The clip's own debug text is reused so the compact expectation does not spell it out.
    const std::string clip_text = support::debug_text(clip(1));
    std::string compact;
    support::DebugFormatter(compact).value(unknown);
    EXPECT_EQ(compact, "UnknownExtent { clip: " + clip_text + ", reason: DependencyCycle }");
    std::string alternate;
    support::DebugFormatter(alternate, true).value(unknown);
    EXPECT_EQ(alternate,
              "UnknownExtent {\n    clip: ClipId(\n        00000000-0000-0000-0000-000000000001,\n"
              "    ),\n    reason: DependencyCycle,\n}");
}

// An InputKey's first field selects its kind, and the kind decides which other fields count for
// equality. For kind 1 the bounds compare by bits, so 0.0 and -0.0 differ while NaN equals NaN.
// Kind 2 compares only its second field and ignores the bounds. Hashes are compared only for equal
// rows, since equal keys must hash alike but unequal keys may collide.
TEST(TimingKey, EqualityAndHashFollowTheKindsOfEntries) {
    // Every key built here belongs to clip 1, so rows differ only in their single input entry.
    const auto key = [](std::vector<InputKey> inputs) { return TimingKey{clip(1), inputs}; };
    const support::KeyedHash<TimingKey> hash;
    struct Row {
        const char* name;
        InputKey a, b;
        bool equal;
    };
    const Row rows[] = {
        {"same fixed", {0, 5, 1, 2}, {0, 5, 1, 2}, true},
        {"min bits differ", {1, 0, 0.0, 2}, {1, 0, -0.0, 2}, false},
        {"NaN bounds equal by bits", {1, 0, nan, nan}, {1, 0, nan, nan}, true},
        {"on/off ignores bounds", {2, 1, 0, 1}, {2, 1, 7, 8}, true},
        {"on/off states", {2, 1, 0, 0}, {2, 2, 0, 0}, false},
        {"kinds", {0, 1, 0, 0}, {1, 1, 0, 0}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(key({row.a}) == key({row.b}), row.equal);
        if (row.equal) {
            EXPECT_EQ(hash(key({row.a})), hash(key({row.b})));
        }
    }
    // A key with no inputs differs from one with a single entry. Keys for different clips differ
    // even when both input lists are empty.
    EXPECT_FALSE(key({}) == key({InputKey{0, 0, 0, 0}}));
    EXPECT_FALSE((TimingKey{clip(1), {}} == TimingKey{clip(2), {}}));
}

// ---- Value ranges ----

using document::ClipInput;
using document::DocumentValue;
using document::ModulationMapping;
using document::ModulationSource;
using document::SourceRef;
using testing::input_source;
using testing::modulator_source;
using testing::number;
using testing::tempo_source;

// Builds a numeric mapping in which depth scales the source's normalised range. In the tests
// below, a bipolar LFO at depth 0.25 adds -0.25..0.25 to the literal.
ModulationSource by_depth(SourceRef source, float depth) {
    return ModulationSource{source, ModulationMapping{ModulationMapping::Number{depth}}};
}

// A clip with: input 1 decimal 0..10 unipolar, 2 decimal 0..10 bipolar, 3 decimal 5..5, 4 on/off,
// 5 on/off, 6 whole 0..10; modulator 1 a bipolar LFO, 2 a unipolar random modulator.
document::Clip range_clip() {
    document::Clip clip;
    testing::add_input(clip, 1, ClipInput{{}, {}, ClipInput::Decimal{0, 10, 0, false}});
    testing::add_input(clip, 2, ClipInput{{}, {}, ClipInput::Decimal{0, 10, 0, true}});
    testing::add_input(clip, 3, ClipInput{{}, {}, ClipInput::Decimal{5, 5, 5, false}});
    testing::add_input(clip, 4, ClipInput{{}, {}, ClipInput::Bool{false}});
    testing::add_input(clip, 5, ClipInput{{}, {}, ClipInput::Bool{false}});
    testing::add_input(clip, 6, ClipInput{{}, {}, ClipInput::Integer{0, 10, 0}});
    clip.modulators[testing::modulator_id(1)] =
        document::ClipModulator{std::nullopt, document::ClipModulator::Lfo{1.0f, true}};
    clip.modulators[testing::modulator_id(2)] =
        document::ClipModulator{std::nullopt, document::ClipModulator::Random{7, false}};
    return clip;
}

// Wraps a switch state as an on/off value range, the form that switch inputs and their folds use.
ValueRange on_off(SwitchState state) { return ValueRange{ValueRange::OnOff{state}}; }
// An origin pointing at root input n of clip 1, used as the origin of the known input ranges.
ValueOrigin root_input(std::uint64_t n) {
    return ValueOrigin{ValueOrigin::RootInput{clip(1), testing::input_id(n)}};
}

// Builds a decimal binding from a literal, an optional min and max for clamping, and modulation
// sources. base_kind is set only when a base is given.
InputBinding decimal_binding(float literal, std::optional<float> min, std::optional<float> max,
                             std::vector<ModulationSource> sources = {},
                             std::optional<SourceRef> base = std::nullopt) {
    InputBinding b;
    b.literal = DocumentValue::decimal(literal);
    b.sources = std::move(sources);
    b.range = DecimalRange{min, max};
    b.target_kind = ValueKind::Decimal;
    b.base = base;
    if (base) b.base_kind = ValueKind::Decimal;
    return b;
}
// The whole-number counterpart of decimal_binding, with a required min and max. It leaves
// base_kind unset even when a base is given.
InputBinding integer_binding(std::int32_t literal, std::int32_t min, std::int32_t max,
                             std::vector<ModulationSource> sources = {},
                             std::optional<SourceRef> base = std::nullopt) {
    InputBinding b;
    b.literal = DocumentValue::integer(literal);
    b.sources = std::move(sources);
    b.range = IntegerRange{min, max};
    b.target_kind = ValueKind::Integer;
    b.base = base;
    return b;
}

// declared_source_range reads a source's range from the clip's declarations alone.
// timed_source_range first clamps the known range of the input or tempo into that declared range.
// Each result keeps the raw bounds plus a normalised pair: 0..1 across the declared range, or
// -1..1 for a bipolar input. On/off inputs, modulators, and inputs with no declared or known range
// give no result.
TEST(SourceRanges, DeclaredAndTimedForms) {
    const document::Clip c = range_clip();
    std::map<ClipInputId, ValueRange> inputs;
    inputs.emplace(testing::input_id(1), number(root_input(1), 2, 12));
    inputs.emplace(testing::input_id(2), number(root_input(2), 2, 12));
    inputs.emplace(testing::input_id(3), number(root_input(3), 0, 9));
    inputs.emplace(testing::input_id(4), on_off(SwitchState::On));
    struct Row {
        const char* name;
        SourceRef source;
        ValueRange tempo;
        bool declared;
        std::optional<SourceRange> want;
    };
    const ValueRange tempo_120 = number(tempo_of(1), 120, 120);
    // Input 1 known as 2..12 clamps to 2..10 and normalises to (2-0)/10 = 0.2..1. The bipolar
    // input maps that to 2*0.2-1 = -0.6..1. Tempo 120 within the declared 20..999 gives
    // (120-20)/979. An input declared as the single point 5 normalises to 0..0.
    const Row rows[] = {
        {"declared input", input_source(1), tempo_120, true, SourceRange{0, 10, 0, 1}},
        {"declared bipolar input", input_source(2), tempo_120, true, SourceRange{0, 10, -1, 1}},
        {"declared on/off input", input_source(4), tempo_120, true, std::nullopt},
        {"declared missing input", input_source(9), tempo_120, true, std::nullopt},
        {"declared tempo", tempo_source, tempo_120, true, SourceRange{20, 999, 0, 1}},
        {"declared modulator", modulator_source(1), tempo_120, true, std::nullopt},
        {"timed input clamps then normalises", input_source(1), tempo_120, false,
         SourceRange{2, 10, 0.2, 1}},
        {"timed bipolar input", input_source(2), tempo_120, false, SourceRange{2, 10, -0.6, 1}},
        {"timed zero span", input_source(3), tempo_120, false, SourceRange{5, 5, 0, 0}},
        {"timed on/off input", input_source(4), tempo_120, false, std::nullopt},
        {"timed unknown input", input_source(6), tempo_120, false, std::nullopt},
        {"timed tempo 120", tempo_source, tempo_120, false,
         SourceRange{120, 120, 100.0 / 979.0, 100.0 / 979.0}},
        {"timed tempo clamped", tempo_source, number(tempo_of(1), 10, 1200), false,
         SourceRange{20, 999, 0, 1}},
        {"timed on/off tempo", tempo_source, on_off(SwitchState::On), false, std::nullopt},
        {"timed modulator", modulator_source(1), tempo_120, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<SourceRange> got =
            row.declared ? declared_source_range(c, row.source)
                         : timed_source_range(inputs, row.tempo, c, row.source);
        ASSERT_EQ(got.has_value(), row.want.has_value());
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->raw_min, row.want->raw_min);
        EXPECT_DOUBLE_EQ(got->raw_max, row.want->raw_max);
        EXPECT_DOUBLE_EQ(got->norm_min, row.want->norm_min);
        EXPECT_DOUBLE_EQ(got->norm_max, row.want->norm_max);
    }
}

// How a row expects the result's origin to arise: a Fixed value from a clamped literal, the
// unchanged origin of a base, or a fresh Bound that uses up a serial.
enum class OriginKind { Fixed, Known, Fresh };

// binding_value_range adds each source's normalised range times its depth to the literal or base,
// swapping the ends for a negative depth. Whole-number targets then round halves away from zero
// and clamp to min..max; for example, 3 plus -2.5..2.5 is 0.5..5.5, which rounds to 1..6. A
// decimal target's modulated sum is left unclamped. A bare base keeps its origin only while
// nothing changed its range; any source, even one of zero depth, or a clamp that bites gives a
// fresh origin.
TEST(BindingValueRange, NumericTargets) {
    const document::Clip c = range_clip();
    std::map<ClipInputId, ValueRange> inputs;
    inputs.emplace(testing::input_id(1), number(root_input(1), 2, 8));
    inputs.emplace(testing::input_id(2), number(root_input(2), 0, 10));
    const ValueRange tempo = number(tempo_of(1), 120, 120);
    struct Row {
        const char* name;
        InputBinding binding;
        double lo, hi;
        OriginKind origin;
    };
    // Input 2 is bipolar and known over its whole declared 0..10, so it normalises to -1..1 and
    // the depth alone sets the spread. A depth of -0.5 added to literal 1 yields 0.5..1.5.
    const Row rows[] = {
        {"literal and bipolar LFO", decimal_binding(0.5f, 0, 1, {by_depth(modulator_source(1), 0.25f)}),
         0.25, 0.75, OriginKind::Fresh},
        {"literal and random modulator", decimal_binding(0, 0, 10, {by_depth(modulator_source(2), 2)}),
         0, 2.000000238418579, OriginKind::Fresh},
        {"negative depth swaps ends", decimal_binding(1, std::nullopt, std::nullopt,
                                                      {by_depth(input_source(2), -0.5f)}),
         0.5, 1.5, OriginKind::Fresh},
        {"whole number rounds halves away then clamps",
         integer_binding(3, 0, 8, {by_depth(input_source(2), 2.5f)}), 1, 6, OriginKind::Fresh},
        {"whole number modulated beyond bounds",
         integer_binding(0, 0, 4, {by_depth(input_source(2), 9.7f)}), 0, 4, OriginKind::Fresh},
        {"decimal modulated sum is not clamped",
         decimal_binding(0, 0, 4, {by_depth(input_source(2), 9.5f)}), -9.5, 9.5, OriginKind::Fresh},
        {"whole-number literal clamps", integer_binding(12, 0, 8), 8, 8, OriginKind::Fixed},
        {"decimal literal clamps", decimal_binding(-3, 0, 8), 0, 0, OriginKind::Fixed},
        {"input base keeps its origin", decimal_binding(0, 0, 10, {}, input_source(1)), 2, 8,
         OriginKind::Known},
        {"input base with a zero depth source",
         decimal_binding(0, 0, 10, {by_depth(input_source(1), 0)}, input_source(1)), 2, 8,
         OriginKind::Fresh},
        {"input base clamped by the target", decimal_binding(0, 3, 10, {}, input_source(1)), 3, 8,
         OriginKind::Fresh},
        {"tempo base keeps its clock", decimal_binding(0, 20, 999, {}, tempo_source), 120, 120,
         OriginKind::Known},
        {"modulator base", decimal_binding(0, std::nullopt, std::nullopt, {}, modulator_source(1)),
         -1, 1, OriginKind::Fresh},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TimingPass pass;
        // Starting from a nonzero serial shows whether this binding took one: a fresh origin must
        // carry 41 and leave 42 behind.
        pass.next_serial = 41;
        const InputPath target{InputPath::CoreInput{document::CoreInputId::from_text("x").value()}};
        auto got = binding_value_range(pass, clip(1), c, inputs, tempo, row.binding, target);
        ASSERT_TRUE(got.has_value());
        const auto& value = std::get<ValueRange::Number>(got->value);
        EXPECT_DOUBLE_EQ(value.min, row.lo);
        EXPECT_DOUBLE_EQ(value.max, row.hi);
        switch (row.origin) {
            case OriginKind::Fixed:
                EXPECT_TRUE(origin_eq(value.origin, ValueOrigin{ValueOrigin::Fixed{row.lo}}));
                EXPECT_EQ(pass.next_serial, 41u);
                break;
            case OriginKind::Known:
                EXPECT_FALSE(std::holds_alternative<ValueOrigin::Bound>(value.origin.value));
                EXPECT_EQ(pass.next_serial, 41u);
                break;
            case OriginKind::Fresh:
                EXPECT_TRUE(
                    origin_eq(value.origin, ValueOrigin{ValueOrigin::Bound{target, clip(1), 41}}));
                EXPECT_EQ(pass.next_serial, 42u);
                break;
        }
    }
}

// Serials are 32-bit and wrap around: a fresh origin issued at UINT32_MAX carries that value and
// leaves next_serial at 0.
TEST(BindingValueRange, SerialsWrapOn32Bits) {
    const document::Clip c = range_clip();
    TimingPass pass;
    pass.next_serial = UINT32_MAX;
    const InputPath target{InputPath::CoreInput{document::CoreInputId::from_text("x").value()}};
    auto got = binding_value_range(pass, clip(1), c, {}, number(tempo_of(1), 120, 120),
                                   decimal_binding(0, 0, 1, {}, modulator_source(1)), target);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(origin_eq(std::get<ValueRange::Number>(got->value).origin,
                          ValueOrigin{ValueOrigin::Bound{target, clip(1), UINT32_MAX}}));
    EXPECT_EQ(pass.next_serial, 0u);
}

// On/off bindings fold the states of the base and every source: On with Either gives Either, and
// any Off gives Off. A base or source whose input has no known range makes the binding fail with
// DanglingSource naming it. When both the base and a source are missing, the base is the one
// reported.
TEST(BindingValueRange, OnOffFoldsAndDanglingSources) {
    const document::Clip c = range_clip();
    std::map<ClipInputId, ValueRange> inputs;
    inputs.emplace(testing::input_id(4), on_off(SwitchState::On));
    inputs.emplace(testing::input_id(5), on_off(SwitchState::Either));
    inputs.emplace(testing::input_id(6), on_off(SwitchState::Off));
    // The literal is true and every source uses a Bool mapping, matching the on/off target.
    const auto on_off_binding = [](std::optional<SourceRef> base, std::vector<SourceRef> sources) {
        InputBinding b;
        b.literal = DocumentValue::boolean(true);
        for (const SourceRef& s : sources) {
            b.sources.push_back(ModulationSource{s, ModulationMapping{ModulationMapping::Bool{}}});
        }
        b.base = base;
        return b;
    };
    struct Row {
        const char* name;
        InputBinding binding;
        std::optional<SwitchState> state;
        std::optional<SourceRef> dangling;
    };
    const Row rows[] = {
        {"On and On and Either", on_off_binding(std::nullopt, {input_source(4), input_source(5)}),
         SwitchState::Either, std::nullopt},
        {"any Off", on_off_binding(std::nullopt, {input_source(5), input_source(6)}),
         SwitchState::Off, std::nullopt},
        {"input base", on_off_binding(input_source(5), {input_source(4)}), SwitchState::Either,
         std::nullopt},
        {"missing base input", on_off_binding(input_source(9), {input_source(8)}), std::nullopt,
         input_source(9)},
        {"missing source after a good base", on_off_binding(input_source(4), {input_source(8)}),
         std::nullopt, input_source(8)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TimingPass pass;
        auto got = binding_value_range(pass, clip(1), c, inputs, on_off(SwitchState::On),
                                       row.binding, InputPath{InputPath::InstanceContext{}});
        if (row.state) {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(std::get<ValueRange::OnOff>(got->value).state, *row.state);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), (ClipFault{ClipFault::DanglingSource{*row.dangling}}));
        }
    }
}

// core_input_range gives a core input's declared range: its literal as a point, the tempo's
// declared 20..999 when tempo modulates it, or nothing when the source dangles.
// numeric_input_value resolves the same input against a timing context. Both numeric_input_value
// and switch_input_state return a fault already recorded for that input path. Asking for an input
// the core does not declare is fatal.
TEST(CoreInputRanges, DeclaredFormAndFrontEnds) {
    const document::CoreInputId bpm = document::CoreInputId::literal("bpm");
    const document::CoreInputId nope = document::CoreInputId::literal("nope");
    const InputPath bpm_path{InputPath::CoreInput{bpm}};
    document::Clip notes;
    notes.core = document::AnyClipCore{document::NotesCore{}};
    notes.core_input_values[bpm] = DocumentValue::decimal(500);

    auto literal = core_input_range(notes, bpm);
    ASSERT_TRUE(literal.has_value());
    EXPECT_EQ(*literal, (std::pair{500.0, 500.0}));

    // These copies of the notes clip differ only in how bpm is modulated, so each range comes from
    // that modulation.
    document::Clip following = notes;
    following.connections.modulations[bpm_path] = document::Modulation{tempo_source, {}};
    EXPECT_EQ(core_input_range(following, bpm), (std::pair{20.0, 999.0}));
    document::Clip dangling = notes;
    dangling.connections.modulations[bpm_path] = document::Modulation{input_source(3), {}};
    EXPECT_EQ(core_input_range(dangling, bpm), std::nullopt);

    EXPECT_EQ(support::testing::fatal_message_of([&] { (void)core_input_range(notes, nope); }),
              "core requested input nope, which it doesn't declare");

    // With the context's tempo known as 60..240, following the tempo yields exactly that range.
    // The result keeps the tempo's origin instead of issuing a fresh one.
    TimingPass pass;
    TimingContext context{{}, number(tempo_of(1), 60, 240)};
    auto followed = numeric_input_value(pass, clip(1), following, context, bpm, {});
    ASSERT_TRUE(followed.has_value());
    const auto& value = std::get<ValueRange::Number>(followed->value);
    EXPECT_EQ(value.min, 60.0);
    EXPECT_EQ(value.max, 240.0);
    EXPECT_TRUE(origin_eq(value.origin, tempo_of(1)));

    auto dangled = numeric_input_value(pass, clip(1), dangling, context, bpm, {});
    ASSERT_FALSE(dangled.has_value());
    EXPECT_EQ(dangled.error(), (ClipFault{ClipFault::DanglingSource{input_source(3)}}));

    // The recorded fault wins even though bpm here has a plain literal that would otherwise
    // resolve.
    FaultyTargets faulty;
    faulty.emplace(bpm_path, ClipFault{ClipFault::DependencyCycle{}});
    auto recorded = numeric_input_value(pass, clip(1), notes, context, bpm, faulty);
    ASSERT_FALSE(recorded.has_value());
    EXPECT_EQ(recorded.error(), (ClipFault{ClipFault::DependencyCycle{}}));
    auto recorded_switch = switch_input_state(notes, {}, bpm, faulty);
    ASSERT_FALSE(recorded_switch.has_value());
    EXPECT_EQ(recorded_switch.error(), (ClipFault{ClipFault::DependencyCycle{}}));

    // These two front ends stop with a different message than core_input_range, so each message is
    // checked on its own.
    EXPECT_EQ(support::testing::fatal_message_of(
                  [&] { (void)numeric_input_value(pass, clip(1), notes, context, nope, {}); }),
              "the core declares nope");
    EXPECT_EQ(support::testing::fatal_message_of(
                  [&] { (void)switch_input_state(notes, {}, nope, {}); }),
              "the core declares nope");
}

// Both cases are conditions the build stops on as internal errors. One is a Bool mapping on a
// numeric target. The other is a base input that range_clip declares but that has no entry in the
// known inputs.
TEST(BindingValueRange, StopsOnInvariantViolations) {
    const document::Clip c = range_clip();
    TimingPass pass;
    InputBinding bool_mapped = decimal_binding(0, 0, 1);
    bool_mapped.sources.push_back(
        ModulationSource{input_source(1), ModulationMapping{ModulationMapping::Bool{}}});
    const ValueRange tempo = number(tempo_of(1), 120, 120);
    const InputPath target{InputPath::InstanceContext{}};
    EXPECT_EQ(support::testing::fatal_message_of([&] {
                  (void)binding_value_range(pass, clip(1), c, {}, tempo, bool_mapped, target);
              }),
              "internal error: entered unreachable code: a bool mapping on a numeric target "
              "reached the build");
    // Every source resolves, yet the input has no known value.
    const InputBinding unknown = decimal_binding(0, 0, 1, {}, input_source(1));
    EXPECT_EQ(support::testing::fatal_message_of([&] {
                  (void)binding_value_range(pass, clip(1), c, {}, tempo, unknown, target);
              }),
              "a binding the build can compile resolves unless a source dangles");
}

}  // namespace
}  // namespace kalvo::build
