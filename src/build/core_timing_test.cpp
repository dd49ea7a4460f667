/*
 * Table-driven tests of time_clip_core, which gives a clip core's extent from its children's
 * timings, its steering inputs and, for beat-based cores, its own clock. The extent is known
 * (head, body and tail spans) or unknown (a clip and its fault). Helpers build extents from six
 * numbers. bind_core_input binds each core input to a declared clip input with a value range in
 * the TimingContext, or, with input 99, to nothing, so it dangles. time_core runs the core against
 * an empty Document by default. check compares each row's Expect, while EXPECT_FATAL covers
 * invariants the core refuses to time.
 */
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/build/testing/span_checks.hpp"
#include "src/build/timing.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::build {
namespace {

using document::ClipInput;
using document::CoreInputId;
using document::DocumentValue;
using document::SourceRef;
using testing::clip_id;
using testing::input_id;
using testing::instance_id;

using testing::bit_equal;
using testing::expect_span;
using testing::inf;
using testing::nan;
// The number of ticks in one beat: Beats values below are whole beats times this, and the note
// expectations divide tick counts by it.
constexpr double tpb = 1'241'856'000.0;

// Exact head, body and tail in one unit (seconds without a clock).
struct Ext {
    // Lower and upper bound of each span, in the order extent_of reads them.
    double head_lo, head_hi, body_lo, body_hi, tail_lo, tail_hi;
};

// All three spans share `clock`; with no clock the bounds are in seconds, as the stack, sequence
// and choice rows use.
KnownExtent extent_of(const Ext& e, const std::optional<Clock>& clock = std::nullopt) {
    return KnownExtent{Span{clock, e.head_lo, e.head_hi}, Span{clock, e.body_lo, e.body_hi},
                       Span{clock, e.tail_lo, e.tail_hi}};
}

// The other ClipTiming fields stay at {} and 0; only the extent is varied by these tests.
ChildTiming timed(const Ext& e, const std::optional<Clock>& clock = std::nullopt) {
    return ChildTiming{ClipTiming{{}, Extent{extent_of(e, clock)}, 0}};
}

// The unknown timing of a child, naming the clip numbered 900 + n.
UnknownExtent child_unknown(std::uint64_t n) {
    // The fault kind is only a marker: tests compare the whole UnknownExtent, so the clip id 900 +
    // n is what shows which child's unknown was passed through.
    return UnknownExtent{clip_id(900 + n), ClipFault{ClipFault::DependencyCycle{}}};
}

void expect_known(const Extent& got, const KnownExtent& want) {
    const auto* known = std::get_if<KnownExtent>(&got.value);
    // ASSERT_NE returns from this void helper when got is unknown, so the span checks never see a
    // null pointer; the message is built only on failure, when got holds an UnknownExtent.
    ASSERT_NE(known, nullptr) << support::debug_text(std::get<UnknownExtent>(got.value));
    expect_span(known->head, want.head, "head");
    expect_span(known->body, want.body, "body");
    expect_span(known->tail, want.tail, "tail");
}

void expect_unknown(const Extent& got, const UnknownExtent& want) {
    const auto* unknown = std::get_if<UnknownExtent>(&got.value);
    ASSERT_NE(unknown, nullptr);
    // Compares the whole UnknownExtent, both the clip it names and its fault.
    EXPECT_EQ(*unknown, want) << support::debug_text(*unknown);
}

// A silent extent: every bound is 0 seconds.
const Ext zero{0, 0, 0, 0, 0, 0};

// What a row expects: a known extent in seconds, or the unknown of child n (n ≥ 0), or
// this clip's own unknown with a dangling input 99 (n = -1).
struct Expect {
    // When set, this wins and unknown_child is ignored.
    std::optional<Ext> known;
    // Defaults to 0, so a row written as {std::nullopt} or {} expects child 0's unknown.
    int unknown_child = 0;
};

// The clip id of the core under test; it also owns every instance and root input the tests create.
constexpr std::uint64_t self = 1;
// The fault the core reports for itself when a steering input is routed to input 99, which
// bind_core_input never declares.
const ClipFault dangling{ClipFault::DanglingSource{SourceRef{SourceRef::Input{input_id(99)}}}};

// Picks one of the three expectations in Expect's order: known extent, then this clip's dangling
// fault for a negative unknown_child, then child n's unknown.
void check(const Extent& got, const Expect& want) {
    if (want.known) {
        expect_known(got, extent_of(*want.known));
    } else if (want.unknown_child < 0) {
        expect_unknown(got, UnknownExtent{clip_id(self), dangling});
    } else {
        expect_unknown(got, child_unknown(static_cast<std::uint64_t>(want.unknown_child)));
    }
}

// A clip whose core input `id` follows its input `n` (declared as `kind`, known as `range`); an
// input of 99 dangles.
void bind_core_input(document::Clip& clip, TimingContext& context, const CoreInputId& id,
                     std::uint64_t n, ClipInput::Bool kind, SwitchState state) {
    // The route from the core input to clip input n is written even for n = 99, so the core finds
    // a source that resolves to nothing.
    clip.connections.modulations[InputPath{InputPath::CoreInput{id}}] =
        document::Modulation{SourceRef{SourceRef::Input{input_id(n)}}, {}};
    if (n == 99) return;
    testing::add_input(clip, n, ClipInput{{}, {}, kind});
    // Records the switch state (Off, On or Either) that the timing reads for this input.
    context.inputs.insert_or_assign(input_id(n), ValueRange{ValueRange::OnOff{state}});
}
// Numeric variant: the range [lo, hi] is recorded as coming from this clip's root input n, for
// integer and decimal inputs alike.
template <typename Kind>
void bind_core_input(document::Clip& clip, TimingContext& context, const CoreInputId& id,
                     std::uint64_t n, Kind kind, double lo, double hi) {
    clip.connections.modulations[InputPath{InputPath::CoreInput{id}}] =
        document::Modulation{SourceRef{SourceRef::Input{input_id(n)}}, {}};
    if (n == 99) return;
    testing::add_input(clip, n, ClipInput{{}, {}, kind});
    context.inputs.insert_or_assign(
        input_id(n),
        ValueRange{ValueRange::Number{ValueOrigin{ValueOrigin::RootInput{clip_id(self), input_id(n)}},
                                      lo, hi}});
}

// The core alone: a pass over `document`, no own clock, no recorded faults.
Extent time_core(const document::Clip& clip, const TimingContext& context,
                 const std::map<InstanceId, ChildTiming>& children,
                 const OwnClock& own_clock = OwnClock{OwnClock::None{}},
                 const Document* document = nullptr, const FaultyTargets& faulty = {}) {
    // A function-local static gives the pass a Document that outlives the call when the test
    // supplies none.
    static const Document empty;
    TimingPass pass;
    pass.document = document ? document : &empty;
    // clip_id(self) is the clip that the core's own faults name, matching the `dangling`
    // expectations.
    return time_clip_core(pass, clip_id(self), clip, context, children, own_clock, faulty);
}

// A context with no inputs and a tempo range fixed at 120 to 120.
TimingContext tempo_context() {
    return TimingContext{{}, ValueRange{ValueRange::Number{ValueOrigin{ValueOrigin::Fixed{120}},
                                                           120, 120}}};
}

TEST(AudioTiming, FramesOverTheAssetsRate) {
    struct Row {
        const char* name;
        bool registered;
        std::uint32_t rate;
        document::ClipRange range;
        Expect want;
    };
    // At 10,000 frames a second, the range 0, 100, 4,900, 5,000 gives a head of 100 frames = 0.01
    // s, a body of 4,800 frames = 0.48 s and a tail of 4,900 frames (100 to 5,000) = 0.49 s. A
    // range that is one point gives zero.
    const Row rows[] = {
        {"range over 10,000 frames a second", true, 10'000, {0, 100, 4'900, 5'000},
         {Ext{0.01, 0.01, 0.48, 0.48, 0.49, 0.49}}},
        {"one point", true, 48'000, {7, 7, 7, 7}, {zero}},
        {"unregistered asset", false, 48'000, {0, 1, 2, 3}, {}},
        {"rate 0", true, 0, {0, 100, 4'900, 5'000}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::DocumentBuilder d;
        const document::Clip& clip = d.add_audio_clip(self, 5, row.range);
        // An unregistered asset and one with a rate of 0 are both expected to report asset 5 as
        // missing.
        if (row.registered) d.add_asset(5, row.rate, 10'000);
        const Extent got = time_core(clip, tempo_context(), {}, OwnClock{OwnClock::None{}}, &d.document);
        if (row.want.known) {
            check(got, row.want);
        } else {
            // Every row without a known extent expects MissingAsset against this clip, not one of
            // check's unknowns.
            expect_unknown(got, UnknownExtent{clip_id(self),
                                              ClipFault{ClipFault::MissingAsset{testing::asset_id(5)}}});
        }
    }
}

// One layer, stage or option: its child's timing (none: the child is unknown), and for a stack
// layer its switch (0 off, 1 on, 2 either, 3 bound to a dangling input).
struct Part {
    std::optional<Ext> child;
    // The % 3 in the tests maps 3 to Off, but bind_core_input returns before that state is stored.
    int state = 1;
};

TEST(StackTiming, LayersSoundTogether) {
    struct Row {
        const char* name;
        std::vector<Part> layers;
        Expect want;
    };
    // Per span, layers that are on give the maximum of the lows and of the highs, and off layers
    // are skipped even when unknown. An Either layer drops its lows to 0, so {0.1, 0.1, 2, 2, 3,
    // 3} becomes {0, 0.1, 0, 2, 0, 3}. Among faults, the first in layer order wins, whether it is
    // a child's unknown or a dangling switch.
    const Row rows[] = {
        {"no layers", {}, {zero}},
        {"every layer off", {{Ext{1, 1, 2, 2, 3, 3}, 0}, {Ext{1, 1, 2, 2, 3, 3}, 0}}, {zero}},
        {"an off layer with an unknown timing", {{std::nullopt, 0}, {Ext{1, 1, 2, 2, 3, 3}, 1}},
         {Ext{1, 1, 2, 2, 3, 3}}},
        {"either widens to zero", {{Ext{0.1, 0.1, 2, 2, 3, 3}, 2}}, {Ext{0, 0.1, 0, 2, 0, 3}}},
        {"the longest of each", {{Ext{1, 2, 5, 6, 1, 1}, 1}, {Ext{3, 4, 1, 1, 2, 9}, 1}},
         {Ext{3, 4, 5, 6, 2, 9}}},
        {"an unknown layer", {{Ext{1, 1, 1, 1, 1, 1}, 1}, {std::nullopt, 1}}, {std::nullopt, 1}},
        {"an unknown layer before a dangling switch", {{std::nullopt, 1}, {Ext{1, 1, 1, 1, 1, 1}, 3}},
         {std::nullopt, 0}},
        {"a dangling switch before an unknown layer", {{Ext{1, 1, 1, 1, 1, 1}, 3}, {std::nullopt, 1}},
         {std::nullopt, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        document::Clip clip;
        document::StackCore core;
        TimingContext context = tempo_context();
        std::map<InstanceId, ChildTiming> children;
        for (std::size_t i = 0; i < row.layers.size(); ++i) {
            const InstanceId layer = instance_id(self, i);
            core.layers.push_back(layer);
            const Part& part = row.layers[i];
            // Unknown layer i names clip 900 + i, which the rows' unknown_child values refer to.
            children.emplace(layer, part.child ? timed(*part.child) : ChildTiming{child_unknown(i)});
            // Each layer's switch is its own core input, derived from the "enabled:" prefix and
            // the layer's instance id.
            const CoreInputId enabled = document::instance_input_id("enabled:", layer);
            const SwitchState states[] = {SwitchState::Off, SwitchState::On, SwitchState::Either};
            // State 3 routes to the dangling input 99; other layers use input 10 + i, so no two
            // layers share an input.
            bind_core_input(clip, context, enabled, part.state == 3 ? 99 : 10 + i,
                            ClipInput::Bool{true}, states[part.state % 3]);
        }
        clip.core = document::AnyClipCore{std::move(core)};
        check(time_core(clip, context, children), row.want);
    }
}

TEST(SequenceTiming, StagesPlayOneAfterAnother) {
    struct Row {
        const char* name;
        std::vector<Part> stages;
        Expect want;
    };
    // Bodies add up and the head is the first sounding stage's. The tail is the larger of the
    // earlier tail and the body so far plus the stage's tail. For {0.5, 0.5, 1, 1, 1.5, 1.5} then
    // {7, 7, 2, 2, 3, 3}: body 1 + 2 = 3, tail max(1.5, 1 + 3) = 4, and the second head of 7 is
    // dropped. A stage whose highs are all 0, such as {-1, 0, -2, 0, 0, 0}, is skipped as silent.
    const Row rows[] = {
        {"no stages", {}, {zero}},
        {"every stage silent", {{zero}, {Ext{-1, 0, -2, 0, 0, 0}}}, {zero}},
        {"two exact stages", {{Ext{0.5, 0.5, 1, 1, 1.5, 1.5}}, {Ext{7, 7, 2, 2, 3, 3}}},
         {Ext{0.5, 0.5, 3, 3, 4, 4}}},
        {"a silent stage between two others",
         {{Ext{0.5, 0.5, 1, 1, 1.5, 1.5}}, {zero}, {Ext{7, 7, 2, 2, 3, 3}}},
         {Ext{0.5, 0.5, 3, 3, 4, 4}}},
        {"silent stages in front", {{zero}, {Ext{0.25, 0.25, 1, 1, 1, 1}}}, {Ext{0.25, 0.25, 1, 1, 1, 1}}},
        {"a long first tail stays", {{Ext{0, 0, 1, 1, 10, 10}}, {Ext{0, 0, 2, 2, 3, 3}}},
         {Ext{0, 0, 3, 3, 10, 10}}},
        {"an unknown stage", {{Ext{1, 1, 1, 1, 1, 1}}, {std::nullopt}}, {std::nullopt, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        document::Clip clip;
        document::SequenceCore core;
        std::map<InstanceId, ChildTiming> children;
        for (std::size_t i = 0; i < row.stages.size(); ++i) {
            core.stages.push_back(instance_id(self, i));
            const Part& part = row.stages[i];
            children.emplace(instance_id(self, i),
                             part.child ? timed(*part.child) : ChildTiming{child_unknown(i)});
        }
        clip.core = document::AnyClipCore{std::move(core)};
        check(time_core(clip, tempo_context(), children), row.want);
    }
}

TEST(SequenceTiming, AnUnknownSilentStageIsTheResult) {
    // An unknown stage has no bounds to be silent by; it stands wherever it is.
    document::Clip clip;
    clip.core = document::AnyClipCore{document::SequenceCore{{instance_id(self, 0), instance_id(self, 1)}}};
    std::map<InstanceId, ChildTiming> children;
    children.emplace(instance_id(self, 0), ChildTiming{child_unknown(0)});
    children.emplace(instance_id(self, 1), timed(zero));
    // Child 0's unknown is the result although the stage after it is silent.
    check(time_core(clip, tempo_context(), children), {std::nullopt, 0});
}

TEST(ChoiceTiming, SelectionIndexRaisesTruncatesSaturatesAndLimits) {
    struct Row {
        double x;
        std::uint64_t index;
    };
    // With a limit of 3, negatives, NaN and -inf rise to 0 and fractions truncate (1.9 to 1, 3.999
    // to 3). Anything from 3 up, including 1e30, 2^64 and inf, stops at 3.
    const Row rows[] = {
        {-3.7, 0}, {0.2, 0}, {1.9, 1}, {2, 2}, {17, 3}, {nan, 0}, {-inf, 0}, {1e30, 3},
        {18446744073709551616.0, 3}, {inf, 3}, {3.999, 3},
    };
    for (const Row& row : rows) EXPECT_EQ(choice_option_index(row.x, 3), row.index) << row.x;
    // With the largest uint64_t as the limit, 1e30 saturates to that maximum instead of wrapping,
    // while 1e19 still fits and converts exactly.
    EXPECT_EQ(choice_option_index(1e30, std::numeric_limits<std::uint64_t>::max()),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(choice_option_index(1e19, std::numeric_limits<std::uint64_t>::max()),
              10'000'000'000'000'000'000u);
}

// Four options: head 1, 2, 3, 4 with body and tail 10 × head; option 3's timing unknown when asked.
std::map<InstanceId, ChildTiming> four_options(bool last_unknown) {
    std::map<InstanceId, ChildTiming> children;
    for (std::uint64_t i = 0; i < 4; ++i) {
        // h = i + 1, so each option's bounds differ and show which options a result hulls.
        const double h = static_cast<double>(i + 1);
        children.emplace(instance_id(self, i), last_unknown && i == 3
                                                   ? ChildTiming{child_unknown(i)}
                                                   : timed(Ext{h, h, 10 * h, 10 * h, 10 * h, 10 * h}));
    }
    return children;
}

TEST(ChoiceTiming, SelectionModePlaysTheNamedOptions) {
    struct Row {
        const char* name;
        double lo, hi;  // the selection's range; a NaN lo binds a dangling input
        bool last_unknown;
        Expect want;
    };
    // Selection values index options from 0. [1, 1] plays option 1 (head 2). [2, 3] hulls options
    // 2 and 3 into heads 3 to 4 and bodies 30 to 40. 9 is limited to the last option, 3. The
    // dangling selection is reported before the unknown option is reached.
    const Row rows[] = {
        {"option 1", 1, 1, true, {Ext{2, 2, 20, 20, 20, 20}}},
        {"options 2 and 3", 2, 3, false, {Ext{3, 4, 30, 40, 30, 40}}},
        {"past the last option", 9, 9, false, {Ext{4, 4, 40, 40, 40, 40}}},
        {"the unknown option among the candidates", 2, 3, true, {std::nullopt, 3}},
        {"a dangling selection before an unknown option", nan, 3, true, {std::nullopt, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        document::Clip clip;
        document::ChoiceCore core;
        for (std::uint64_t i = 0; i < 4; ++i) core.options.push_back(instance_id(self, i));
        clip.core = document::AnyClipCore{std::move(core)};
        TimingContext context = tempo_context();
        // A NaN lo routes the selection to input 99 so it dangles; otherwise input 10 carries the
        // range [lo, hi].
        bind_core_input(clip, context, CoreInputId::literal("selection"), std::isnan(row.lo) ? 99 : 10,
                        ClipInput::Integer{0, 10, 0}, row.lo, row.hi);
        check(time_core(clip, context, four_options(row.last_unknown)), row.want);
    }
}

TEST(ChoiceTiming, RandomModeHullsTheOptionsThatCanBeDrawn) {
    struct Row {
        const char* name;
        double weights[4][2];  // a NaN lo binds a dangling input
        bool last_unknown;
        Expect want;
    };
    // The rows show that an option can be drawn when its weight's high is above 0. When no low is
    // above 0, nothing may be drawn, so every low falls to 0. Row 2 can draw options 0 and 2,
    // giving heads 0 to 3. In row 3 option 0's weight is surely positive, so the lows stay at the
    // smallest candidate's, 1 and 10. The unknown option 3 matters only when it can be drawn, and
    // its dangling weight is reported first.
    const Row rows[] = {
        {"every weight at most 0", {{0, 0}, {-1, 0}, {-2, -1}, {0, 0}}, true, {zero}},
        {"none surely positive", {{0, 1}, {0, 0}, {0, 1}, {0, 0}}, true, {Ext{0, 3, 0, 30, 0, 30}}},
        {"one surely positive", {{0.5, 1}, {0, 0}, {0, 1}, {0, 0}}, true, {Ext{1, 3, 10, 30, 10, 30}}},
        {"an unknown option that can be drawn", {{1, 1}, {0, 0}, {0, 0}, {0, 1}}, true,
         {std::nullopt, 3}},
        {"a dangling weight after an unknown option", {{0, 0}, {0, 0}, {0, 0}, {nan, 1}}, true,
         {std::nullopt, -1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        document::Clip clip;
        document::ChoiceCore core{document::ChoiceMode{document::ChoiceMode::Random{7}}, {}};
        for (std::uint64_t i = 0; i < 4; ++i) core.options.push_back(instance_id(self, i));
        // Copied rather than moved, because the loop below still reads core.options.
        clip.core = document::AnyClipCore{core};
        TimingContext context = tempo_context();
        for (std::uint64_t i = 0; i < 4; ++i) {
            const double lo = row.weights[i][0], hi = row.weights[i][1];
            // Each option's weight is its own core input, from the "weight:" prefix and the
            // option's instance id.
            bind_core_input(clip, context, document::instance_input_id("weight:", core.options[i]),
                            std::isnan(lo) ? 99 : 10 + i, ClipInput::Decimal{-10, 10, 0, false}, lo, hi);
        }
        check(time_core(clip, context, four_options(row.last_unknown)), row.want);
    }
}

TEST(ChoiceTiming, NoOptionsTimeAsZero) {
    document::Clip clip;
    clip.core = document::AnyClipCore{document::ChoiceCore{}};
    check(time_core(clip, tempo_context(), {}), {zero});
}

TEST(LoopTiming, RepeatsTheChild) {
    struct Row {
        const char* name;
        bool has_child;
        document::LoopRepeat repeat;
        int condition;        // 0 off, 1 on, 2 either, 3 dangling
        double count_lo, count_hi;  // a NaN lo binds a dangling input
        std::optional<Ext> child;
        Expect want;
    };
    using R = document::LoopRepeat;
    const Ext child{0.5, 0.5, 1, 2, 3, 4};
    // Count [2, 3] with child {0.5, 0.5, 1, 2, 3, 4} gives body 2 × 1 = 2 to 3 × 2 = 6 and tail (2
    // − 1) × 1 + 3 = 4 to (3 − 1) × 2 + 4 = 8, with the head unchanged. A possible count of 0 or
    // an Either condition drops every low to 0. Forever with a non-zero body makes body and tail
    // infinite. An off condition or a count of [0, 0] needs no child timing, so an unknown child
    // then still gives zero.
    const Row rows[] = {
        {"no child", false, R::Forever, 1, 0, 0, std::nullopt, {zero}},
        {"condition off, child unknown", true, R::Forever, 0, 0, 0, std::nullopt, {zero}},
        {"count [0, 0], child unknown", true, R::Count, 1, 0, 0, std::nullopt, {zero}},
        {"count [2, 3], on", true, R::Count, 1, 2, 3, child, {Ext{0.5, 0.5, 2, 6, 4, 8}}},
        {"count [2, 3], either", true, R::Count, 2, 2, 3, child, {Ext{0, 0.5, 0, 6, 0, 8}}},
        {"count [0, 3], on", true, R::Count, 1, 0, 3, child, {Ext{0, 0.5, 0, 6, 0, 8}}},
        {"forever, on, zero body", true, R::Forever, 1, 0, 0, Ext{0, 0, 0, 0, 1, 1},
         {Ext{0, 0, 0, 0, 1, 1}}},
        {"forever, on", true, R::Forever, 1, 0, 0, child, {Ext{0.5, 0.5, inf, inf, inf, inf}}},
        {"forever, either", true, R::Forever, 2, 0, 0, child, {Ext{0, 0.5, 0, inf, 0, inf}}},
        {"a dangling condition before an unknown child", true, R::Count, 3, 1, 3, std::nullopt,
         {std::nullopt, -1}},
        {"condition off before a dangling count", true, R::Count, 0, nan, 3, std::nullopt, {zero}},
        {"dangling count before an unknown child", true, R::Count, 1, nan, 3, std::nullopt,
         {std::nullopt, -1}},
        {"an unknown child", true, R::Count, 1, 1, 3, std::nullopt, {std::nullopt, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        document::Clip clip;
        document::LoopCore core;
        core.repeat = row.repeat;
        std::map<InstanceId, ChildTiming> children;
        if (row.has_child) {
            core.child = instance_id(self, 0);
            children.emplace(*core.child,
                             row.child ? timed(*row.child) : ChildTiming{child_unknown(0)});
        }
        clip.core = document::AnyClipCore{core};
        TimingContext context = tempo_context();
        const SwitchState states[] = {SwitchState::Off, SwitchState::On, SwitchState::Either};
        // The condition is looked at before the count, so an off condition hides a dangling count,
        // while a dangling count is reported before an unknown child.
        bind_core_input(clip, context, CoreInputId::literal("condition"), row.condition == 3 ? 99 : 10,
                        ClipInput::Bool{true}, states[row.condition % 3]);
        // Only a counted loop gets a count input; forever rows leave it unbound.
        if (row.repeat == R::Count) {
            bind_core_input(clip, context, CoreInputId::literal("count"),
                            std::isnan(row.count_lo) ? 99 : 11, ClipInput::Integer{0, 100, 0},
                            row.count_lo, row.count_hi);
        }
        check(time_core(clip, context, children), row.want);
    }
}

TEST(CoreTiming, RecordedFaultsOfSteeringInputs) {
    // A fault recorded for the input comes before its binding is looked at.
    document::Clip clip;
    clip.core = document::AnyClipCore{document::LoopCore{instance_id(self, 0), document::LoopRepeat::Count}};
    FaultyTargets faulty;
    const ClipFault recorded{ClipFault::MappingShapeMismatch{
        InputPath{InputPath::CoreInput{CoreInputId::literal("count")}}, SourceRef{SourceRef::Context{}}}};
    // No modulation or value is bound for count, yet the result is the recorded fault rather than
    // a dangling source.
    faulty.emplace(InputPath{InputPath::CoreInput{CoreInputId::literal("count")}}, recorded);
    std::map<InstanceId, ChildTiming> children;
    children.emplace(instance_id(self, 0), timed(zero));
    expect_unknown(time_core(clip, tempo_context(), children, OwnClock{OwnClock::None{}}, nullptr, faulty),
                   UnknownExtent{clip_id(self), recorded});
}

Clock clock_of(double bpm_min, double bpm_max) {
    // A clock whose tempo is known to lie between bpm_min and bpm_max, attributed to this clip's
    // root tempo.
    return Clock{ValueOrigin{ValueOrigin::RootTempo{clip_id(self)}}, bpm_min, bpm_max};
}

document::Note note_at(std::int64_t start, std::int64_t length) {
    // A note starting at `start` ticks and lasting `length` ticks.
    return document::Note{document::Beats{start}, document::Beats{length}, 60.0f, 1.0f};
}

TEST(NotesTiming, BeatsOfItsOwnClock) {
    const Clock clock = clock_of(90, 90);
    const std::int64_t beat = static_cast<std::int64_t>(tpb);
    document::Clip clip;
    document::NotesCore core;
    core.body_length = document::Beats{4 * beat};
    // A note from beat -1 lasting 6 beats around a 4-beat body gives head 1, body 4 and tail 5,
    // since the note ends at beat 5, all in beats of the clock.
    core.notes.emplace(support::Uuid::from_u64s(0, 1), note_at(-beat, 6 * beat));
    clip.core = document::AnyClipCore{core};
    expect_known(time_core(clip, tempo_context(), {}, OwnClock{clock}),
                 extent_of(Ext{1, 1, 4, 4, 5, 5}, clock));

    // The head from the lowest tick saturates instead of wrapping.
    core.notes.clear();
    core.notes.emplace(support::Uuid::from_u64s(0, 1),
                       note_at(std::numeric_limits<std::int64_t>::min(), 1));
    clip.core = document::AnyClipCore{core};
    // A head of minus the lowest tick would overflow int64, so the expected head is the largest
    // tick count in beats; the note ends long before the body does, leaving the tail at 4.
    const double longest = static_cast<double>(std::numeric_limits<std::int64_t>::max()) / tpb;
    expect_known(time_core(clip, tempo_context(), {}, OwnClock{clock}),
                 extent_of(Ext{longest, longest, 4, 4, 4, 4}, clock));

    const UnknownExtent tempo_unknown{clip_id(7), dangling};
    // An unknown own clock is returned as the result unchanged.
    expect_unknown(time_core(clip, tempo_context(), {}, OwnClock{OwnClock::Unknown{tempo_unknown}}),
                   tempo_unknown);
    // Without any clock, a notes core is fatal rather than unknown.
    EXPECT_FATAL(time_core(clip, tempo_context(), {}), "a clip with beats of its own keeps a clock");
}

TEST(TimelineTiming, PlacedItemsWidenHeadAndTail) {
    const Clock clock = clock_of(120, 120);
    const std::int64_t beat = static_cast<std::int64_t>(tpb);
    struct Item {
        std::int64_t start_beats;
        std::optional<Ext> child;  // in beats of the clock
    };
    struct Row {
        const char* name;
        std::vector<Item> items;
        std::optional<Ext> want;  // in beats (the head in seconds without items); none: item 1 unknown
    };
    // An item at -1 with head 0.5 starts 1.5 beats before the body. An item at 3 with tail 2 ends
    // at beat 5, widening the tail. An item at 1 with head 3 starts at -2, so the head is 2. Items
    // that end inside the 4-beat body leave the tail at 4.
    const Row rows[] = {
        {"nothing placed", {}, Ext{0, 0, 4, 4, 4, 4}},
        {"an item before the body", {{-1, Ext{0.5, 0.5, 1, 1, 2, 2}}}, Ext{1.5, 1.5, 4, 4, 4, 4}},
        {"an item past the body", {{3, Ext{0.5, 0.5, 1, 1, 2, 2}}}, Ext{0, 0, 4, 4, 5, 5}},
        {"an item whose head starts before the body", {{1, Ext{3, 3, 1, 1, 1, 1}}},
         Ext{2, 2, 4, 4, 4, 4}},
        {"an unknown item", {{0, Ext{0, 0, 1, 1, 1, 1}}, {2, std::nullopt}}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        document::Clip clip;
        document::TimelineCore core;
        core.body_length = document::Beats{4 * beat};
        std::map<InstanceId, ChildTiming> children;
        for (std::size_t i = 0; i < row.items.size(); ++i) {
            const Item& item = row.items[i];
            core.placements.emplace(document::Beats{item.start_beats * beat}, instance_id(self, i));
            children.emplace(instance_id(self, i),
                             item.child ? timed(*item.child, clock) : ChildTiming{child_unknown(i)});
        }
        clip.core = document::AnyClipCore{core};
        const Extent got = time_core(clip, tempo_context(), children, OwnClock{clock});
        if (!row.want) {
            expect_unknown(got, child_unknown(1));
            continue;
        }
        KnownExtent want = extent_of(*row.want, clock);
        if (row.items.empty()) want.head = zero_span();
        expect_known(got, want);
    }
    // The clock is checked before any item.
    document::Clip clip;
    clip.core = document::AnyClipCore{document::TimelineCore{}};
    EXPECT_FATAL(time_core(clip, tempo_context(), {}), "a clip with beats of its own keeps a clock");
}

TEST(CoreTiming, StopsOnInvariantViolations) {
    // A child without an entry in the children timings.
    document::Clip clip;
    clip.core = document::AnyClipCore{document::LoopCore{instance_id(self, 0), document::LoopRepeat::Count}};
    TimingContext context = tempo_context();
    bind_core_input(clip, context, CoreInputId::literal("condition"), 10, ClipInput::Bool{true},
                    SwitchState::On);
    // Count is a fixed value on the clip instead of a binding, so the loop goes on to look up its
    // child, which the empty children map lacks.
    clip.core_input_values[CoreInputId::literal("count")] = DocumentValue::integer(2);
    EXPECT_FATAL(time_core(clip, context, {}), "no entry found for key");
}

}  // namespace
}  // namespace kalvo::build
