/*
 * Tests the timing pass, which turns each clip of a document into a timing record of extents and a
 * clock, and shares one record among clips timed under equal keys through a memo. Helpers build
 * small documents with DocumentBuilder. PassFixture points a TimingPass at a document and at an
 * exclusion set it owns. timed and known read results back and record a failure, rather than
 * throwing, when a variant holds an unknown extent. Tests call compute_timings and
 * tempo_dependence on one pass, or run_timing_pass over a whole document, and check record counts,
 * memo reuse, tempo keys, clock ranges, origin serials and left-out clips. The last test compares
 * a text dump of every record across processes that each draw their own hash key.
 */
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/build/mod.hpp"
#include "src/build/testing/build_fixture.hpp"
#include "src/build/timing.hpp"
#include "src/document/dependency.hpp"
#include "support/debug.hpp"
#include "support/hash.hpp"
#include "support/testing/fatal_capture.hpp"
#include "support/testing/child_process.hpp"

namespace kalvo::build {
namespace {

using document::ClipInput;
using document::CoreInputId;
using document::DocumentValue;
using document::Modulation;
using document::ModulationMapping;
using document::SourceRef;
using testing::clip_id;
using testing::DocumentBuilder;
using testing::input_id;
using testing::input_source;
using testing::instance_id;
using testing::number;
using testing::tempo_source;

// The core input "bpm" of notes and timeline clips sets their clock. A modulation under this path
// binds that tempo, and a stored core value fixes it.
const InputPath bpm_path{InputPath::CoreInput{CoreInputId::literal("bpm")}};
// A plain decimal input declaration, added to clips whose inputs a parent binds or a context
// supplies.
const ClipInput decimal_input{{}, {}, ClipInput::Decimal{0, 10, 0, false}};

// Origins as the tests expect them, keyed by clip so that equal numbers from different roots stay
// apart. The SerialsOfTranslatedOrigins test tells root_tempo(1) from root_tempo(6).
ValueOrigin root_tempo(std::uint64_t clip) { return ValueOrigin{ValueOrigin::RootTempo{clip_id(clip)}}; }
ValueOrigin root_input(std::uint64_t clip, std::uint64_t input) {
    return ValueOrigin{ValueOrigin::RootInput{clip_id(clip), input_id(input)}};
}
// The context for timing a clip as a root has no inputs, and a tempo over [lo, hi] that originates
// from that clip's root tempo. Tests add inputs afterwards when the clip declares any.
TimingContext tempo_context(std::uint64_t clip, double lo, double hi) {
    return TimingContext{{}, number(root_tempo(clip), lo, hi)};
}

// A notes clip numbered `n`, four beats long, whose "bpm" follows the tempo it receives.
document::Clip& add_following_notes(DocumentBuilder& d, std::uint64_t n) {
    document::Clip& clip = d.document.clips[clip_id(n)];
    document::NotesCore core;
    // The body is four beats, counted in ticks. The bpm test expects body.lo to read back as 4.0,
    // so spans report beats.
    core.body_length = document::Beats{4 * document::ticks_per_beat};
    clip.core = document::AnyClipCore{std::move(core)};
    // Binding bpm to tempo_source makes the clock follow the received tempo. This is what makes
    // the clip's tempo_use non-empty in later tests.
    clip.connections.modulations[bpm_path] = Modulation{tempo_source, {}};
    return clip;
}

// Audio clip n plays asset n, and its timing reads no tempo.
// OnlyAChildThatReadsTheTempoIsKeyedByIt relies on this when two instances with different tempos
// share one audio record.
document::Clip& add_audio(DocumentBuilder& d, std::uint64_t n) {
    d.add_asset(n, 1'000, 1'000);
    return d.add_audio_clip(n, n, document::ClipRange{0, 100, 500, 600});
}

// Replaces any earlier binding for this instance input with one whose base is `base` and which has
// no modulation sources.
void bind_instance_input(document::Clip& clip, InstanceId instance, std::uint64_t input,
                         SourceRef base) {
    clip.connections.modulations[InputPath{InputPath::InstanceInput{instance, input_id(input)}}] =
        Modulation{base, {}};
}

// The pass holds only pointers. The fixture owns the exclusions so they outlive the pass, and the
// caller's document must outlive the fixture. Exclusions start empty, so every clip is treated as
// included.
struct PassFixture {
    explicit PassFixture(const Document& document) {
        pass.document = &document;
        pass.exclusions = &exclusions;
    }
    Exclusions exclusions;
    TimingPass pass;
};

// If the child is unknown, this adds a failure naming its extent and returns a static default.
// Later EXPECTs in the same test then keep running instead of crashing.
const ClipTiming& timed(const ChildTiming& child) {
    const auto* timing = std::get_if<ClipTiming>(&child.value);
    if (timing == nullptr) ADD_FAILURE() << support::debug_text(std::get<UnknownExtent>(child.value));
    static const ClipTiming none{};
    return timing ? *timing : none;
}

// This is the same guard as timed, for an Extent: a wrong variant fails the test but returns an
// empty KnownExtent.
const KnownExtent& known(const Extent& extent) {
    const auto* k = std::get_if<KnownExtent>(&extent.value);
    if (k == nullptr) ADD_FAILURE() << support::debug_text(std::get<UnknownExtent>(extent.value));
    static const KnownExtent none{};
    return k ? *k : none;
}

// The audio clip has no inputs and reads no tempo, so all three contexts map to one memo key and
// to record 0. Different root clips, tempo ranges and a fixed tempo all lead there, with nothing
// to rename and no serials drawn.
TEST(TimingPass, AClipWithoutInputsHasOneRecordForEveryContext) {
    DocumentBuilder d;
    const document::Clip& clip = add_audio(d, 1);
    PassFixture f(d.document);
    const TimingContext contexts[] = {tempo_context(1, 120, 120), tempo_context(2, 60, 240),
                                      TimingContext{{}, number(ValueOrigin{ValueOrigin::Fixed{90}}, 90, 90)}};
    for (const TimingContext& context : contexts) {
        const ClipTiming timing = compute_timings(f.pass, clip_id(1), clip, context);
        EXPECT_EQ(timing.record, 0u);
        EXPECT_TRUE(timing.origin_map.empty());
    }
    EXPECT_EQ(f.pass.records.size(), 1u);
    EXPECT_EQ(f.pass.memo.size(), 1u);
    EXPECT_EQ(f.pass.next_serial, 0u);
}

TEST(TimingPass, EqualKeysShareRecords) {
    // The parent binds the child's inputs a and b: I1 (x, y) and I2 (y, x) give positions 0, 1
    // in both keys; I3 (x, x) gives 0, 0; I4 and I5 store the same fixed values.
    DocumentBuilder d;
    document::Clip& child = add_audio(d, 2);
    testing::add_input(child, 1, decimal_input);
    testing::add_input(child, 2, decimal_input);
    // Parent 1 plays clip 2 through five instances, named instance_id(1, i) for i from 1 to 5.
    document::Clip& parent = d.add_clip(1, {2, 2, 2, 2, 2});
    testing::add_input(parent, 1, decimal_input);
    testing::add_input(parent, 2, decimal_input);
    // Instance i+1 binds child input 1 to parent input bases[i][0] and child input 2 to
    // bases[i][1].
    const std::uint64_t bases[3][2] = {{1, 2}, {2, 1}, {1, 1}};
    for (std::uint64_t i = 0; i < 3; ++i) {
        bind_instance_input(parent, instance_id(1, i + 1), 1, input_source(bases[i][0]));
        bind_instance_input(parent, instance_id(1, i + 1), 2, input_source(bases[i][1]));
    }
    // Instances 4 and 5 bind nothing and store 3 in both inputs, so their keys hold fixed values
    // instead of positions.
    for (std::uint64_t i = 4; i <= 5; ++i) {
        auto& values = parent.instances.at(instance_id(1, i)).input_values;
        values[input_id(1)] = DocumentValue::decimal(3);
        values[input_id(2)] = DocumentValue::decimal(3);
    }
    PassFixture f(d.document);
    TimingContext context = tempo_context(1, 120, 120);
    // Both parent inputs are 5 but come from distinct root origins. Keys therefore differ only in
    // which origin positions feed which child input.
    context.inputs.emplace(input_id(1), number(root_input(1, 1), 5, 5));
    context.inputs.emplace(input_id(2), number(root_input(1, 2), 5, 5));
    const ClipTiming timing = compute_timings(f.pass, clip_id(1), parent, context);

    // There are three child records: I1 with I2, then I3, then I4 with I5. Children are timed
    // before the parent, so the parent's own record comes last, at index 3.
    ASSERT_EQ(f.pass.records.size(), 4u);
    EXPECT_EQ(timing.record, 3u);
    const auto& children = f.pass.records[timing.record].children;
    ASSERT_EQ(children.size(), 5u);
    auto record_of = [&](std::uint64_t i) { return timed(children.at(instance_id(1, i))).record; };
    EXPECT_EQ(record_of(1), 0u);
    EXPECT_EQ(record_of(2), 0u);
    EXPECT_EQ(record_of(3), 1u);
    EXPECT_EQ(record_of(4), 2u);
    EXPECT_EQ(record_of(5), 2u);
    // I2's timing came from the memo: its map renames the record's inputs to the parent's.
    const auto& shared_map = timed(children.at(instance_id(1, 2))).origin_map;
    ASSERT_EQ(shared_map.size(), 2u);
    // I2 feeds child input a from the parent's input 2. The first pair therefore maps
    // root_input(1, 2) onto child 2's input 1, as the record saw it when I1 created it.
    EXPECT_TRUE(origin_eq(shared_map[0].caller, root_input(1, 2)));
    EXPECT_TRUE(origin_eq(shared_map[0].recorded, root_input(2, 1)));
    EXPECT_TRUE(origin_eq(shared_map[1].caller, root_input(1, 1)));
    EXPECT_TRUE(origin_eq(shared_map[1].recorded, root_input(2, 2)));
}

TEST(TimingPass, OnlyAChildThatReadsTheTempoIsKeyedByIt) {
    // Two instances with tempos 100 and 140: one record for an audio child, two for a notes
    // child whose "bpm" follows the tempo.
    for (const bool reads_tempo : {false, true}) {
        DocumentBuilder d;
        if (reads_tempo) {
            add_following_notes(d, 2);
        } else {
            add_audio(d, 2);
        }
        // Parent 1 plays clip 2 twice, and each instance stores its own tempo context value, 100
        // and 140.
        document::Clip& parent = d.add_clip(1, {2, 2});
        parent.instances.at(instance_id(1, 1)).context_values[document::ContextKey::Tempo] =
            DocumentValue::decimal(100);
        parent.instances.at(instance_id(1, 2)).context_values[document::ContextKey::Tempo] =
            DocumentValue::decimal(140);
        PassFixture f(d.document);
        compute_timings(f.pass, clip_id(1), parent, tempo_context(1, 120, 120));
        // Records are one per distinct child key plus the parent's. The audio child's instances
        // share one key because the tempo isn't part of it, giving 2 instead of 3.
        EXPECT_EQ(f.pass.records.size(), reads_tempo ? 3u : 2u) << reads_tempo;
        // tempo_use maps each walked clip to the context keys it depends on. An empty set means
        // that clip's timing is the same under any tempo.
        EXPECT_EQ(f.pass.tempo_use.at(clip_id(2)).empty(), !reads_tempo);
        // Both instances set their tempo, so the parent depends on none.
        EXPECT_TRUE(f.pass.tempo_use.at(clip_id(1)).empty());
    }
}

TEST(TempoDependence, FollowsTheTempoThroughBindingsAndInstances) {
    // The parent (a stack) plays one child; whether it depends on the tempo it receives.
    enum Binding { None, BaseInput, SourcesOnly, BaseTempo, OtherTarget };
    struct Row {
        const char* name;
        bool child_reads_tempo;
        bool instance_sets_tempo;
        Binding binding;
        bool depends;
    };
    const Row rows[] = {
        {"passes the tempo on", true, false, None, true},
        {"sets a tempo of its own", true, true, None, false},
        {"binds the tempo to an input", true, false, BaseInput, false},
        {"modulates the passed tempo", true, false, SourcesOnly, true},
        {"binds the tempo to the tempo", true, false, BaseTempo, true},
        {"binds the tempo of a child that ignores it", false, false, BaseTempo, false},
        {"a child that ignores the tempo", false, false, None, false},
        {"reads the tempo for another target", false, false, OtherTarget, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DocumentBuilder d;
        if (row.child_reads_tempo) {
            add_following_notes(d, 2);
        } else {
            add_audio(d, 2);
        }
        // Child input 1 is declared in every row so that the OtherTarget row has a target to bind.
        testing::add_input(d.clip(2), 1, decimal_input);
        document::Clip& parent = d.add_clip(1, {2});
        // Parent input 1 is the source that the BaseInput and SourcesOnly rows use for the tempo
        // binding.
        testing::add_input(parent, 1, ClipInput{{}, {}, ClipInput::Decimal{20, 999, 120, false}});
        const InstanceId instance = instance_id(1, 1);
        if (row.instance_sets_tempo) {
            parent.instances.at(instance).context_values[document::ContextKey::Tempo] =
                DocumentValue::decimal(90);
        }
        // operator[] creates an empty modulation for the instance context. The None and
        // OtherTarget rows erase it again below, so only the binding rows keep the entry.
        auto& tempo_binding =
            parent.connections.modulations[InputPath{InputPath::InstanceContext{instance}}];
        if (row.binding == BaseInput) tempo_binding.base = input_source(1);
        if (row.binding == BaseTempo) tempo_binding.base = tempo_source;
        if (row.binding == SourcesOnly) {
            tempo_binding.sources.push_back(
                {input_source(1), ModulationMapping{ModulationMapping::Number{1}}});
        }
        if (row.binding == None || row.binding == OtherTarget) {
            parent.connections.modulations.erase(InputPath{InputPath::InstanceContext{instance}});
        }
        if (row.binding == OtherTarget) bind_instance_input(parent, instance, 1, tempo_source);
        PassFixture f(d.document);
        // tempo_dependence walks down from clip 1 and stores each clip's keys in tempo_use. The
        // returned keys must equal what it stored for the root itself.
        const TempoDependence dependence = tempo_dependence(f.pass, clip_id(1));
        EXPECT_EQ(!dependence.keys.empty(), row.depends);
        EXPECT_EQ(f.pass.tempo_use.at(clip_id(1)), dependence.keys);
        // The key holds the tempo exactly when the clip depends on it.
        compute_timings(f.pass, clip_id(1), parent, [] {
            TimingContext context = tempo_context(1, 120, 120);
            context.inputs.emplace(input_id(1), number(root_input(1, 1), 120, 120));
            return context;
        }());
        const auto entry = f.pass.memo.begin();
        ASSERT_EQ(f.pass.memo.size(), 2u);
        // The memo is ordered by key, not by insertion, so the parent's entry is picked out by
        // clip id.
        const TimingKey& key = entry->first.clip == clip_id(1) ? entry->first
                                                               : std::next(entry)->first;
        EXPECT_EQ(key.inputs.size(), row.depends ? 2u : 1u);
    }
}

// Each row times a tempo-following notes clip and expects the clock's bpm range clamped into [20,
// 999]. The range 10..2000 becomes 20..999, 500..5000 becomes 500..999, and 60..60 stays as it is.
TEST(TimingPass, NotesClocksKeepTheirBpmWithin20And999) {
    struct Row {
        double lo, hi, bpm_min, bpm_max;
    };
    for (const Row row : {Row{10, 2000, 20, 999}, Row{500, 5000, 500, 999}, Row{60, 60, 60, 60}}) {
        DocumentBuilder d;
        const document::Clip& notes = add_following_notes(d, 1);
        PassFixture f(d.document);
        const ClipTiming timing =
            compute_timings(f.pass, clip_id(1), notes, tempo_context(1, row.lo, row.hi));
        const auto& clock = std::get<Clock>(f.pass.records[timing.record].clock.value);
        EXPECT_EQ(clock.bpm_min, row.bpm_min) << row.lo;
        EXPECT_EQ(clock.bpm_max, row.bpm_max) << row.lo;
        // The body span carries the same clamped clock and starts at 4 beats, the notes body
        // length, whatever the tempo.
        const Span& body = known(timing.extent).body;
        ASSERT_TRUE(body.clock.has_value());
        EXPECT_EQ(body.clock->bpm_min, row.bpm_min);
        EXPECT_EQ(body.lo, 4.0);
    }
}

// Timeline 1 is eight beats long and places the tempo-following notes clip 2 at beat 0.
TEST(TimingPass, ATimelinesInstancesGetItsClock) {
    DocumentBuilder d;
    add_following_notes(d, 2);
    document::Clip& timeline = d.document.clips[clip_id(1)];
    document::TimelineCore core;
    core.body_length = document::Beats{8 * document::ticks_per_beat};
    core.placements.emplace(document::Beats{0}, instance_id(1, 1));
    timeline.core = document::AnyClipCore{std::move(core)};
    timeline.instances[instance_id(1, 1)] = document::Instance{clip_id(2), {}, {}};
    // A stored bpm of 90 fixes the timeline's clock, so its origin is Fixed{90} instead of the
    // received tempo.
    timeline.core_input_values[CoreInputId::literal("bpm")] = DocumentValue::decimal(90);
    PassFixture f(d.document);

    // The timeline depends on no key even though its child reads the tempo, because the child
    // receives the timeline's fixed clock. low_mark stays at the u64 maximum: the walk never
    // reached back to a clip still being visited.
    const TempoDependence dependence = tempo_dependence(f.pass, clip_id(1));
    EXPECT_TRUE(dependence.keys.empty());
    EXPECT_EQ(dependence.low_mark, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(f.pass.tempo_use.at(clip_id(2)), (std::set{document::ContextKey::Tempo}));

    const ClipTiming timing = compute_timings(f.pass, clip_id(1), timeline, tempo_context(1, 120, 120));
    const TimingRecord& record = f.pass.records[timing.record];
    const Clock own = std::get<Clock>(record.clock.value);
    EXPECT_TRUE(origin_eq(own.origin, ValueOrigin{ValueOrigin::Fixed{90}}));
    const ClipTiming& child = timed(record.children.at(instance_id(1, 1)));
    const Span& child_body = known(child.extent).body;
    ASSERT_TRUE(child_body.clock.has_value());
    // The child's body is measured on the timeline's own clock, so the parent can compare spans in
    // one unit.
    EXPECT_TRUE(same_clock(*child_body.clock, own));
    // In one clock the child's tail (4 beats from 0) stays within the timeline's 8.
    const Span& tail = known(record.extent).tail;
    // The child's four beats end inside the timeline's eight, so the timeline's tail starts at its
    // own length on the same clock.
    EXPECT_EQ(tail.lo, 8.0);
    EXPECT_TRUE(same_clock(*tail.clock, own));
}

TEST(TimingPass, ALeftOutClipKeepsTheFaultOfOneInstanceBinding) {
    DocumentBuilder d;
    testing::add_input(add_audio(d, 2), 1, decimal_input);
    // Clip 2 declares input 1, and parent 1 plays it through two instances. Only instance 1 binds
    // that input, and it binds it to an input the parent lacks.
    document::Clip& parent = d.add_clip(1, {2, 2});
    bind_instance_input(parent, instance_id(1, 1), 1, input_source(9));  // no such input
    const ClipFault dangling{ClipFault::DanglingSource{input_source(9)}};
    Exclusions exclusions;
    exclusions.emplace(clip_id(1), ClipExclusion{ClipExclusion::Faulted{dangling}});
    // Clip 1 is excluded with the dangling-source fault, yet run_timing_pass still walks it. Every
    // root receives 120 bpm.
    const TimingPassOutput out = run_timing_pass(d.document, exclusions, 120.0f);

    // Both clips get a root timing: clip 1, and clip 2 timed on its own.
    ASSERT_EQ(out.clip_timings.size(), 2u);
    const TimingRecord& record = out.records.at(out.clip_timings.at(clip_id(1)));
    const auto& first = record.children.at(instance_id(1, 1));
    ASSERT_TRUE(std::holds_alternative<UnknownExtent>(first.value));
    EXPECT_EQ(std::get<UnknownExtent>(first.value), (UnknownExtent{clip_id(1), dangling}));
    // The other instance gives the child a fixed input: a record of its own before the parent's.
    EXPECT_EQ(timed(record.children.at(instance_id(1, 2))).record, 0u);
    // Records appear in this order: clip 2 under instance 2 with its stored input (0), then clip 1
    // (1), then clip 2 as a root with its own input (2). The root key differs from the instance's
    // fixed-input key, so the record is not shared.
    EXPECT_EQ(out.clip_timings.at(clip_id(1)), 1u);
    EXPECT_EQ(out.clip_timings.at(clip_id(2)), 2u);
    // A stack with an unknown layer is unknown itself.
    EXPECT_EQ(std::get<UnknownExtent>(record.extent.value), (UnknownExtent{clip_id(1), dangling}));
}

TEST(TimingPass, SerialsOfTranslatedOrigins) {
    // The notes clip's "bpm" is the tempo modulated by its input 1: a bound origin (serial 0)
    // that the record renames (serial 1), and that a reuse renames again (serial 2).
    DocumentBuilder d;
    document::Clip& notes = add_following_notes(d, 1);
    testing::add_input(notes, 1, decimal_input);
    // Input 1 becomes a modulation source on top of the tempo base, so the bpm origin is a Bound
    // origin rather than the root tempo.
    notes.connections.modulations[bpm_path].sources.push_back(
        {input_source(1), ModulationMapping{ModulationMapping::Number{1}}});
    PassFixture f(d.document);
    TimingContext context = tempo_context(1, 120, 120);
    context.inputs.emplace(input_id(1), number(root_input(1, 1), 0, 0));
    const ClipTiming first = compute_timings(f.pass, clip_id(1), notes, context);

    auto serial_of = [](const Span& span) {
        return std::get<ValueOrigin::Bound>(span.clock->origin.value).serial;
    };
    EXPECT_EQ(f.pass.next_serial, 2u);
    EXPECT_EQ(serial_of(known(first.extent).head), 0u);
    const TimingRecord& record = f.pass.records[first.record];
    EXPECT_EQ(serial_of(known(record.extent).head), 1u);
    EXPECT_EQ(serial_of(known(record.extent).tail), 1u);
    EXPECT_EQ(std::get<ValueOrigin::Bound>(std::get<Clock>(record.clock.value).origin.value).serial, 1u);
    // The origin map pairs each caller origin with the origin recorded for it. Index 1 is the
    // tempo, and index 2 is the bound bpm origin checked after the reuse below.
    ASSERT_EQ(first.origin_map.size(), 3u);
    EXPECT_TRUE(origin_eq(first.origin_map[1].recorded, root_tempo(1)));

    // This timing uses a Bound origin from an unrelated clip as input 1, plus another root's
    // tempo. The key is still equal, so the memo returns the same record and draws one new serial
    // for the caller-side name.
    const ValueOrigin elsewhere{ValueOrigin::Bound{InputPath{InputPath::InstanceContext{}}, clip_id(5), 77}};
    TimingContext other = tempo_context(6, 120, 120);
    other.inputs.emplace(input_id(1), number(elsewhere, 0, 0));
    const ClipTiming again = compute_timings(f.pass, clip_id(1), notes, other);
    EXPECT_EQ(again.record, first.record);
    EXPECT_EQ(f.pass.records.size(), 1u);
    EXPECT_EQ(f.pass.next_serial, 3u);
    EXPECT_EQ(serial_of(known(again.extent).head), 2u);
    EXPECT_EQ(serial_of(known(again.extent).body), 2u);
    ASSERT_EQ(again.origin_map.size(), 3u);
    EXPECT_TRUE(origin_eq(again.origin_map[0].caller, elsewhere));
    EXPECT_TRUE(origin_eq(again.origin_map[1].caller, root_tempo(6)));
    // In the caller's view the bound origin takes the fresh serial 2. In the record's view it
    // keeps serial 1.
    EXPECT_EQ(std::get<ValueOrigin::Bound>(again.origin_map[2].caller.value).serial, 2u);
    EXPECT_EQ(std::get<ValueOrigin::Bound>(again.origin_map[2].recorded.value).serial, 1u);
}

TEST(TimingPass, StopsOnBrokenInvariants) {
    DocumentBuilder d;
    const document::Clip& a = add_audio(d, 1);
    const document::Clip& b = add_audio(d, 2);
    // Asset 33 is never added, so clip 3 refers to an unregistered asset while not being excluded.
    const document::Clip& unregistered = d.add_audio_clip(3, 33, document::ClipRange{});
    document::Clip& notes = add_following_notes(d, 4);
    // The bpm is bound to input 9, which notes clip 4 does not declare.
    notes.connections.modulations[bpm_path] = Modulation{input_source(9), {}};
    testing::add_input(add_audio(d, 7), 1, decimal_input);
    document::Clip& parent = d.add_clip(5, {7});
    // Parent 5 binds child 7's input 1 to its own missing input 9.
    bind_instance_input(parent, instance_id(5, 1), 1, input_source(9));
    // Clip 6 plays clip 77, which is not in the document.
    document::Clip& orphan = d.add_clip(6, {77});
    const ClipFault dangling{ClipFault::DanglingSource{input_source(9)}};

    PassFixture f(d.document);
    // With a limit of one record, the first timing fits and the repeat is a memo hit. The next
    // distinct clip would then need a second record and stops the pass.
    f.pass.record_limit = 1;
    const TimingContext context = tempo_context(1, 120, 120);
    compute_timings(f.pass, clip_id(1), a, context);
    compute_timings(f.pass, clip_id(1), a, context);  // a memo hit needs no record
    EXPECT_FATAL(compute_timings(f.pass, clip_id(2), b, context), "a document's timings fit a u32");
    // This restores a limit of 2^32 so that each remaining case stops for its own reason.
    f.pass.record_limit = std::uint64_t{1} << 32;

    EXPECT_FATAL(compute_timings(f.pass, clip_id(3), unregistered, context),
                 "the build leaves out a clip with an unregistered asset or an unresolved binding: " +
                     support::debug_text(UnknownExtent{
                         clip_id(3), ClipFault{ClipFault::MissingAsset{testing::asset_id(33)}}}));
    EXPECT_FATAL(compute_timings(f.pass, clip_id(4), notes, context),
                 "the build leaves out a clip with an unresolved binding: " +
                     support::debug_text(UnknownExtent{clip_id(4), dangling}));
    EXPECT_FATAL(compute_timings(f.pass, clip_id(5), parent, context),
                 "the build leaves out a clip with a binding it can't resolve: " +
                     support::debug_text(dangling));
    EXPECT_FATAL(compute_timings(f.pass, clip_id(6), orphan, context),
                 "a clip's children are in the document");
    // Clip 7 declares input 1, but the context supplies none, so timing it directly stops at a
    // failed lookup.
    EXPECT_FATAL(compute_timings(f.pass, clip_id(7), d.clip(7), context), "no entry found for key");
}

TEST(TimingPass, RootsAreTheWalkableClipsInIdOrder) {
    DocumentBuilder d;
    // Clip 3 declares an integer input and an on/off input, so timing it as a root needs values of
    // both kinds.
    testing::add_input(add_audio(d, 3), 1, ClipInput{{}, {}, ClipInput::Integer{0, 10, 4}});
    testing::add_input(d.clip(3), 2, ClipInput{{}, {}, ClipInput::Bool{true}});
    add_following_notes(d, 1);
    d.add_clip(2, {3});
    const TimingPassOutput out = run_timing_pass(d.document, {}, 90.0f);
    // Clip 1 first, then clip 2 with clip 3 below it (its inputs fixed), then clip 3 as a voice
    // (its inputs its own).
    ASSERT_EQ(out.records.size(), 4u);
    // Each root maps to its own record. Clip 3's record under clip 2, at index 1, is reused by no
    // root, because as a root clip 3 takes its inputs from its own context.
    EXPECT_EQ(out.clip_timings, (std::map<ClipId, std::uint32_t>{
                                    {clip_id(1), 0}, {clip_id(2), 2}, {clip_id(3), 3}}));
    // An audio clip plays no instances, so clip 3's root record has no children.
    EXPECT_EQ(out.records[3].children.size(), 0u);
    const Clock clock = std::get<Clock>(out.records[0].clock.value);
    EXPECT_TRUE(origin_eq(clock.origin, root_tempo(1)));
    // The first root's clock comes from its root tempo at the run's 90 bpm, which lies within the
    // clamp range and so is unchanged.
    EXPECT_EQ(clock.bpm_min, 90.0);
}

// ---- Left-out clips and the bounds of the walk ----

TEST(TimingPass, LeftOutClipsOfEveryFaultKind) {
    // The parent (clip 1) plays clip 2, which is left out with the row's fault. Clips whose
    // instances cannot be walked, and a choice whose selection is not declared, are never timed:
    // as the parent's child they are unknown with their fault.
    const document::ChannelId channel = document::ChannelId::from_u64s(0xc4, 1);
    // The instance-input target named by the two binding-fault rows. It is input 1 of clip 2's
    // only option.
    const InputPath target{InputPath::InstanceInput{instance_id(2, 1), input_id(1)}};
    struct Row {
        ClipFault fault;
        bool walked;
    };
    using F = ClipFault;
    // walked is true when run_timing_pass still gives the left-out clip 2 a timing of its own.
    const Row rows[] = {
        {F{F::DependencyCycle{}}, false},
        {F{F::DanglingInstanceRef{instance_id(2, 9)}}, false},
        {F{F::ChannelType{channel}}, true},
        {F{F::ChannelInputTypeMismatch{channel}}, true},
        {F{F::DanglingSource{input_source(9)}}, true},
        {F{F::DanglingChannelSource{channel}}, true},
        {F{F::MixerSendCycle{channel}}, true},
        {F{F::SourceTypeMismatch{target, tempo_source, document::SourceRole::Base}}, true},
        {F{F::MappingShapeMismatch{target, tempo_source}}, true},
        {F{F::StoredValueKindMismatch{document::ValueTarget{document::ValueTarget::Core{
             CoreInputId::literal("selection")}}}},
         true},
        {F{F::MissingAsset{testing::asset_id(2)}}, true},
        {F{F::ClipRangePastAssetEnd{testing::asset_id(2)}}, true},
        {F{F::InstanceChainTooDeep{}}, false},
        {F{F::TooManyChoiceOptions{}}, false},
        {F{F::VoiceStateTooLarge{300'000}}, true},
    };
    // Compilation fails if ClipFault gains or loses a kind, which keeps this table covering all 15
    // kinds.
    static_assert(std::variant_size_v<decltype(ClipFault::value)> == 15);
    for (const Row& row : rows) {
        SCOPED_TRACE(support::debug_text(row.fault));
        DocumentBuilder d;
        document::Clip& child = d.document.clips[clip_id(2)];
        // Clip 2 is a choice with one option, instance_id(2, 1), which plays the audio clip 3. It
        // stores no selection value.
        child.core = document::AnyClipCore{document::ChoiceCore{{}, {instance_id(2, 1)}}};
        child.instances[instance_id(2, 1)] = document::Instance{clip_id(3), {}, {}};
        add_audio(d, 3);
        d.add_clip(1, {2});
        Exclusions exclusions;
        // Clip 1 is blocked by clip 2, and clip 2 carries the row's fault, so both are excluded,
        // each for its own reason.
        exclusions.emplace(clip_id(1), ClipExclusion{ClipExclusion::BlockedBy{{clip_id(2)}}});
        exclusions.emplace(clip_id(2), ClipExclusion{ClipExclusion::Faulted{row.fault}});
        const TimingPassOutput out = run_timing_pass(d.document, exclusions, 120.0f);

        EXPECT_EQ(out.clip_timings.contains(clip_id(2)), row.walked);
        const TimingRecord& parent = out.records.at(out.clip_timings.at(clip_id(1)));
        const ChildTiming& played = parent.children.at(instance_id(1, 1));
        if (row.walked) {
            // A walked child shares the record the pass made for clip 2 as a root, and the parent
            // stays known.
            EXPECT_EQ(timed(played).record, out.clip_timings.at(clip_id(2)));
            EXPECT_EQ(known(parent.extent).tail.hi, 0.5);
        } else {
            // An unwalked child stands for clip 2's fault, and the parent takes that same unknown
            // extent.
            EXPECT_EQ(std::get<UnknownExtent>(played.value), (UnknownExtent{clip_id(2), row.fault}));
            EXPECT_EQ(std::get<UnknownExtent>(parent.extent.value), (UnknownExtent{clip_id(2), row.fault}));
        }
    }
}

TEST(TimingPass, LeftOutClipsWithFaultyBindingsAreTimedAsFarAsTheyGo) {
    // Bindings to an on/off input where a tempo or a selection is wanted, found by the pre-build
    // checks: the timing names each fault where it stands instead of resolving the binding.
    DocumentBuilder d;
    // An on/off input is the wrong kind wherever a tempo or a selection is expected. Every clip
    // below binds or stores such a value.
    const ClipInput on_off_input{{}, {}, ClipInput::Bool{true}};
    document::Clip& notes = add_following_notes(d, 1);
    testing::add_input(notes, 1, on_off_input);
    notes.connections.modulations[bpm_path] = Modulation{input_source(1), {}};

    document::Clip& timeline = d.document.clips[clip_id(2)];
    document::TimelineCore core;
    core.placements.emplace(document::Beats{0}, instance_id(2, 1));
    timeline.core = document::AnyClipCore{std::move(core)};
    timeline.instances[instance_id(2, 1)] = document::Instance{clip_id(4), {}, {}};
    testing::add_input(timeline, 1, on_off_input);
    timeline.connections.modulations[bpm_path] = Modulation{input_source(1), {}};

    // Stack 3 plays audio clip 4 twice. Only instance 2's tempo context is bound to the on/off
    // input, and instance 1 keeps the passed tempo.
    document::Clip& stack = d.add_clip(3, {4, 4});
    testing::add_input(stack, 1, on_off_input);
    stack.connections.modulations[InputPath{InputPath::InstanceContext{instance_id(3, 2)}}] =
        Modulation{input_source(1), {}};
    add_audio(d, 4);

    document::Clip& choice = d.document.clips[clip_id(5)];
    choice.core = document::AnyClipCore{document::ChoiceCore{{}, {instance_id(5, 1)}}};
    choice.instances[instance_id(5, 1)] = document::Instance{clip_id(4), {}, {}};
    // The choice stores an on/off value as its selection, which the check reports as a stored
    // value of the wrong kind.
    choice.core_input_values[CoreInputId::literal("selection")] = DocumentValue::boolean(true);

    Exclusions exclusions;
    std::map<std::uint64_t, ClipFault> faults;
    for (const std::uint64_t n : {1, 2, 3, 5}) {
        // Exclusions come from pre_compile_check itself, so the timing is tested against the
        // faults the checks actually produce.
        std::optional<ClipExclusion> exclusion = pre_compile_check(d.clip(n), d.document, {});
        ASSERT_TRUE(exclusion.has_value()) << n;
        faults.emplace(n, std::get<ClipExclusion::Faulted>(exclusion->value).fault);
        exclusions.emplace(clip_id(n), std::move(*exclusion));
    }
    for (const std::uint64_t n : {1, 2, 3}) {
        EXPECT_TRUE(std::holds_alternative<ClipFault::SourceTypeMismatch>(faults.at(n).value)) << n;
    }
    EXPECT_TRUE(std::holds_alternative<ClipFault::StoredValueKindMismatch>(faults.at(5).value));
    const TimingPassOutput out = run_timing_pass(d.document, exclusions, 120.0f);
    auto record_of = [&](std::uint64_t n) -> const TimingRecord& {
        return out.records.at(out.clip_timings.at(clip_id(n)));
    };
    const UnknownExtent notes_tempo{clip_id(1), faults.at(1)};
    // The notes clip's clock is unknown with its own fault, and its extent carries the same
    // unknown.
    EXPECT_EQ(std::get<OwnClock::Unknown>(record_of(1).clock.value).unknown, notes_tempo);
    EXPECT_EQ(std::get<UnknownExtent>(record_of(1).extent.value), notes_tempo);

    const UnknownExtent timeline_tempo{clip_id(2), faults.at(2)};
    EXPECT_EQ(std::get<OwnClock::Unknown>(record_of(2).clock.value).unknown, timeline_tempo);
    // The timeline's unknown clock makes the child it places unknown with the timeline's fault,
    // not with a fault of the child.
    EXPECT_EQ(std::get<UnknownExtent>(record_of(2).children.at(instance_id(2, 1)).value),
              timeline_tempo);

    // Stack instance 1 is timed normally and shares clip 4's root record. Only instance 2, whose
    // tempo binding is faulty, is unknown.
    EXPECT_EQ(timed(record_of(3).children.at(instance_id(3, 1))).record, out.clip_timings.at(clip_id(4)));
    EXPECT_EQ(std::get<UnknownExtent>(record_of(3).children.at(instance_id(3, 2)).value),
              (UnknownExtent{clip_id(3), faults.at(3)}));

    EXPECT_EQ(std::get<UnknownExtent>(record_of(5).extent.value), (UnknownExtent{clip_id(5), faults.at(5)}));
}

TEST(TimingPass, AnAssetOfRate0IsUnknownInsteadOfDividing) {
    DocumentBuilder d;
    d.add_audio_clip(1, 1, document::ClipRange{0, 10, 20, 30});
    d.add_asset(1, 0, 100);
    // pre_compile_check reports an asset of rate 0 as missing, so the pass gets an exclusion
    // instead of a zero rate to divide by.
    const Exclusions exclusions{{clip_id(1), *pre_compile_check(d.clip(1), d.document, {})}};
    ASSERT_EQ(exclusions.at(clip_id(1)),
              (ClipExclusion{ClipExclusion::Faulted{ClipFault{ClipFault::MissingAsset{testing::asset_id(1)}}}}));
    const TimingPassOutput out = run_timing_pass(d.document, exclusions, 120.0f);
    // The clip is the only root, so its record is the first one, and it carries the missing-asset
    // fault.
    EXPECT_EQ(std::get<UnknownExtent>(out.records.at(0).extent.value),
              (UnknownExtent{clip_id(1), ClipFault{ClipFault::MissingAsset{testing::asset_id(1)}}}));
}

// The length of the chain and of the cycle below, well past max_instance_chain_depth.
constexpr std::uint64_t long_walk = 100'000;

TEST(TimingPass, AChain100000ClipsLongIsTimedUpToItsBound) {
    // Clip n plays clip n + 1; the last follows the tempo, so every clip above depends on it.
    DocumentBuilder d;
    for (std::uint64_t n = 1; n < long_walk; ++n) d.add_clip(n, {n + 1});
    add_following_notes(d, long_walk);
    // analyse_exclusions marks the clips that sit too deep in the chain. Only
    // max_instance_chain_depth clips, counted from the bottom, are timed.
    const ExclusionAnalysis analysis =
        analyse_exclusions(d.document, document::build_dependency_graph(d.document));
    const TimingPassOutput out = run_timing_pass(d.document, analysis.exclusions, 120.0f);
    const std::uint64_t timed_clips = document::max_instance_chain_depth;
    EXPECT_EQ(out.clip_timings.size(), timed_clips);
    EXPECT_EQ(out.records.size(), timed_clips);
    // The highest clip timed first: its records come bottom up, every later root reuses one.
    EXPECT_EQ(out.clip_timings.begin()->first, clip_id(long_walk - timed_clips + 1));
    EXPECT_EQ(out.clip_timings.begin()->second, timed_clips - 1);
    // The bottom notes clip's record is created before any of its parents' records.
    EXPECT_EQ(out.clip_timings.at(clip_id(long_walk)), 0u);

    // A fresh pass starts tempo_dependence with an empty tempo_use. The walk covers all 100000
    // clips, including those the exclusions leave out of the timing.
    TimingPass pass;
    pass.document = &d.document;
    pass.exclusions = &analysis.exclusions;
    const TempoDependence dependence = tempo_dependence(pass, clip_id(1));
    EXPECT_EQ(dependence.keys, (std::set{document::ContextKey::Tempo}));
    EXPECT_EQ(dependence.low_mark, std::numeric_limits<std::uint64_t>::max());
    // Every clip gets an entry, and visiting ends empty, so no clip is left marked as in progress.
    EXPECT_EQ(pass.tempo_use.size(), long_walk);
    EXPECT_TRUE(pass.visiting.empty());
}

TEST(TimingPass, ACycleOf100000ClipsWithADependent) {
    // Clips 1 to 100,000 play each other round; clip 100,001 plays clip 1. Clip 50,000 reads the
    // tempo, so the whole cycle and the dependent depend on it.
    DocumentBuilder d;
    // n % long_walk + 1 maps the last clip back to clip 1, which closes the cycle.
    for (std::uint64_t n = 1; n <= long_walk; ++n) d.add_clip(n, {n % long_walk + 1});
    const std::uint64_t dependent = long_walk + 1;
    d.add_clip(dependent, {1});
    // Clip 50000 feeds the tempo into its child's input 1, which makes the whole cycle read the
    // tempo.
    bind_instance_input(d.clip(long_walk / 2), instance_id(long_walk / 2, 1), 1, tempo_source);
    const ExclusionAnalysis analysis =
        analyse_exclusions(d.document, document::build_dependency_graph(d.document));
    // The cycle members are excluded with a dependency-cycle fault, so only the dependent is a
    // root, and its child is unknown.
    const TimingPassOutput out = run_timing_pass(d.document, analysis.exclusions, 120.0f);
    ASSERT_EQ(out.clip_timings.size(), 1u);
    const TimingRecord& record = out.records.at(out.clip_timings.at(clip_id(dependent)));
    EXPECT_EQ(std::get<UnknownExtent>(record.children.at(instance_id(dependent, 1)).value),
              (UnknownExtent{clip_id(1), ClipFault{ClipFault::DependencyCycle{}}}));

    // Walked from the dependent (position 0), every member reaches back to clip 1 (position 1):
    // only clip 1 and the dependent are settled.
    TimingPass pass;
    pass.document = &d.document;
    pass.exclusions = &analysis.exclusions;
    const TempoDependence dependence = tempo_dependence(pass, clip_id(dependent));
    EXPECT_EQ(dependence.keys, (std::set{document::ContextKey::Tempo}));
    // low_mark is the visiting position of the earliest clip the walk reached back to. Here that
    // is clip 1, at position 1 under the dependent.
    EXPECT_EQ(dependence.low_mark, 1u);
    EXPECT_EQ(pass.tempo_use.size(), 2u);
    EXPECT_TRUE(pass.tempo_use.contains(clip_id(1)));
    EXPECT_TRUE(pass.tempo_use.contains(clip_id(dependent)));
    // A member walked on its own is caught in the cycle at its own position: not settled.
    TimingPass fresh;
    fresh.document = &d.document;
    fresh.exclusions = &analysis.exclusions;
    const TempoDependence member = tempo_dependence(fresh, clip_id(2));
    EXPECT_EQ(member.keys, (std::set{document::ContextKey::Tempo}));
    // Walked from clip 2, the cycle closes on clip 2 itself at position 0. That leaves clip 2's
    // entry as the only one in tempo_use.
    EXPECT_EQ(member.low_mark, 0u);
    EXPECT_EQ(fresh.tempo_use.size(), 1u);
    EXPECT_TRUE(fresh.tempo_use.contains(clip_id(2)));
}

// ---- Results that no hash key changes ----

std::string origin_text(const ValueOrigin& origin) {
    // Writes an origin as stable text, using clip and input numbers and serials only, so the dump
    // is comparable between processes.
    return std::visit(
        [](const auto& o) -> std::string {
            using T = std::decay_t<decltype(o)>;
            if constexpr (std::is_same_v<T, ValueOrigin::Fixed>) {
                return fmt::format("fixed {}", o.value);
            } else if constexpr (std::is_same_v<T, ValueOrigin::RootInput>) {
                return fmt::format("input {}/{}", o.clip.uuid.low_u64(), o.input.uuid.low_u64());
            } else if constexpr (std::is_same_v<T, ValueOrigin::RootTempo>) {
                return fmt::format("tempo {}", o.clip.uuid.low_u64());
            } else {
                return fmt::format("bound {} {} #{}", support::debug_text(o.target),
                                   o.clip.uuid.low_u64(), o.serial);
            }
        },
        origin.value);
}

std::string span_text(const Span& span) {
    // A span without a clock is printed in seconds, and a span with a clock in beats of that
    // clock, with the clock's origin and bpm range.
    if (!span.clock) return fmt::format("[{}, {}] s", span.lo, span.hi);
    return fmt::format("[{}, {}] beats of {} at {}..{}", span.lo, span.hi,
                       origin_text(span.clock->origin), span.clock->bpm_min, span.clock->bpm_max);
}

std::string extent_text(const Extent& extent) {
    if (const auto* unknown = std::get_if<UnknownExtent>(&extent.value)) {
        return support::debug_text(*unknown);
    }
    const auto& k = std::get<KnownExtent>(extent.value);
    return span_text(k.head) + " " + span_text(k.body) + " " + span_text(k.tail);
}

// A document of every kind, with shared records, bound origins and left-out clips, timed; the
// text of every record, after the process's hash key.
std::string timing_dump() {
    // The first line holds this process's hash key. The comparing test splits it off and requires
    // every later line to be identical.
    const support::SipKey& key = support::process_sip_key();
    std::string text = fmt::format("key {:016x}{:016x}\n", key.k0, key.k1);
    DocumentBuilder d;
    // Notes clips 1 to 6 modulate their bpm by input 1 with weight n. Audio clips 11 to 16 each
    // declare input 1.
    for (std::uint64_t n = 1; n <= 6; ++n) {
        document::Clip& notes = add_following_notes(d, n);
        testing::add_input(notes, 1, decimal_input);
        notes.connections.modulations[bpm_path].sources.push_back(
            {input_source(1), ModulationMapping{ModulationMapping::Number{static_cast<float>(n)}}});
        testing::add_input(add_audio(d, 10 + n), 1, decimal_input);
    }
    for (std::uint64_t n = 20; n < 40; ++n) {
        // Stack n plays notes n%6+1, audio n%6+11, notes n%3+1 and the previous stack, with stack
        // 20 playing clip 1. Many instances therefore reach equal child keys.
        document::Clip& stack = d.add_clip(n, {n % 6 + 1, n % 6 + 11, n % 3 + 1, n > 20 ? n - 1 : 1});
        testing::add_input(stack, 1, decimal_input);
        testing::add_input(stack, 2, decimal_input);
        for (std::uint64_t i = 1; i <= 3; ++i) {
            // Instances 1 to 3 bind their child's input 1 to parent input 1 or 2 according to the
            // parity of n + i.
            bind_instance_input(stack, instance_id(n, i), 1, input_source(1 + (n + i) % 2));
        }
        // Every fourth stack sets instance 2's tempo, so fixed and passed tempos mix in the keys.
        if (n % 4 == 0) {
            stack.instances.at(instance_id(n, 2)).context_values[document::ContextKey::Tempo] =
                DocumentValue::decimal(static_cast<float>(n));
        }
    }
    document::Clip& timeline = d.document.clips[clip_id(50)];
    document::TimelineCore core;
    core.body_length = document::Beats{3 * document::ticks_per_beat};
    for (std::uint64_t i = 1; i <= 5; ++i) {
        // The timeline places stacks 22, 26, 30, 34 and 38 at beats -1, 0, 1, 2 and 3. One
        // placement starts before 0, and the last starts at the end of the 3-beat body.
        timeline.instances[instance_id(50, i)] = document::Instance{clip_id(18 + 4 * i), {}, {}};
        core.placements.emplace(document::Beats{(static_cast<std::int64_t>(i) - 2) *
                                                document::ticks_per_beat},
                                instance_id(50, i));
    }
    timeline.core = document::AnyClipCore{std::move(core)};
    // Clips 60 and 61 play each other, and clip 62 plays that cycle and stack 39.
    d.add_clip(60, {61});
    d.add_clip(61, {60});
    d.add_clip(62, {60, 39});
    // Clip 63 refers to asset 99, which is never added, and clip 64 plays clip 63 and the
    // timeline.
    d.add_audio_clip(63, 99, document::ClipRange{});
    d.add_clip(64, {63, 50});

    ExclusionAnalysis analysis =
        analyse_exclusions(d.document, document::build_dependency_graph(d.document));
    const std::uint64_t missing_asset = 63;
    // The exclusions computed for the graph are extended with the pre-check fault of clip 63 and
    // with clip 64 blocked by clip 63.
    analysis.exclusions.emplace(clip_id(missing_asset), *pre_compile_check(d.clip(missing_asset), d.document, {}));
    analysis.exclusions.emplace(clip_id(64), ClipExclusion{ClipExclusion::BlockedBy{{clip_id(63)}}});
    // Every root receives 133 bpm.
    const TimingPassOutput out = run_timing_pass(d.document, analysis.exclusions, 133.0f);
    for (const auto& [clip, record] : out.clip_timings) {
        // clip_timings is walked in id order, so the dump lists roots in the same order in every
        // process.
        text += fmt::format("clip {} -> {}\n", clip.uuid.low_u64(), record);
    }
    for (std::size_t i = 0; i < out.records.size(); ++i) {
        const TimingRecord& record = out.records[i];
        text += fmt::format("{}: {}\n", i, extent_text(record.extent));
        // Only a known clock is printed. An unknown clock shows up through the record's extent
        // line.
        if (const auto* clock = std::get_if<Clock>(&record.clock.value)) {
            text += fmt::format("  clock {} at {}..{}\n", origin_text(clock->origin), clock->bpm_min,
                                clock->bpm_max);
        }
        for (const auto& [instance, child] : record.children) {
            if (const auto* timing = std::get_if<ClipTiming>(&child.value)) {
                text += fmt::format("  {} -> {}: {}\n", instance.uuid.low_u64(), timing->record,
                                    extent_text(timing->extent));
                // Each renamed origin is printed as caller = recorded, so differences in serials
                // or pairing show in the text.
                for (const OriginPair& pair : timing->origin_map) {
                    text += fmt::format("    {} = {}\n", origin_text(pair.caller),
                                        origin_text(pair.recorded));
                }
            } else {
                text += fmt::format("  {} unknown: {}\n", instance.uuid.low_u64(),
                                    support::debug_text(std::get<UnknownExtent>(child.value)));
            }
        }
    }
    return text;
}

// Run only by the test below, in a process of its own.
TEST(TimingPass, DISABLED_PrintTimingDump) { std::cout << "<<<" << timing_dump() << ">>>"; }

// Two more processes, each with its own hash key, give the same records as this one.
TEST(TimingPass, ProcessesWithTheirOwnHashKeysGiveEqualRecords) {
    // Searching from the end of the key line checks that the dump contains bound origins, so the
    // comparison covers renamed serials.
    const std::string mine = timing_dump();
    ASSERT_NE(mine.find("bound", mine.find('\n')), std::string::npos) << mine;
    for (int run = 0; run < 2; ++run) {
        // Reruns the printing test in a child process, which draws its own hash key, and returns
        // the text it printed, or nothing if the run fails.
        const std::optional<std::string> theirs = support::testing::rerun_printing_test("TimingPass.DISABLED_PrintTimingDump");
        ASSERT_TRUE(theirs.has_value());
        // The key lines must differ. Otherwise the run shows nothing about records being
        // independent of the key.
        EXPECT_NE(theirs->substr(0, theirs->find('\n')), mine.substr(0, mine.find('\n')))
            << "the other process drew the same hash key";
        // Everything after the key line must match exactly: records, clocks, children and origin
        // maps.
        EXPECT_EQ(theirs->substr(theirs->find('\n') + 1), mine.substr(mine.find('\n') + 1));
    }
}

}  // namespace
}  // namespace kalvo::build
