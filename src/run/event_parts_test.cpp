/*
 * Tests cutting and reassembly together. Most checks cut an event with probe_event_parts, feed
 * every part in order to a fresh EventAssembler, and compare the result with what was emitted. The
 * helpers fix every header field except kind and path, so expect_header can check all of them.
 * Other tests count parts, confirm that cutting allocates nothing, check each refused payload and
 * its stop message, and feed hand-made part sequences that break the rules to see that the
 * assembler drops them and stays usable.
 */
#include "src/run/event_parts.hpp"

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/io/testing/event_buffers.hpp"

namespace {

using kalvo::run::AssembledEvent;
using kalvo::run::EmittedEvent;
using kalvo::run::EventAssembler;
using kalvo::run::EventPart;
using kalvo::run::EventValuesKind;
using kalvo::run::NotePair;
using kalvo::run::NoteState;
using kalvo::run::PartTag;
using kalvo::run::ValueElement;
using kalvo::run::VoiceId;
using tindra::CallSite;
using tindra::DataRef;
using tindra::ElementSlice;
using tindra::PipelineIndex;
using tindra::PrimitiveType;

// A path of `length` call sites, entry i at pipeline i + 1 and stage 10 + i.
std::vector<CallSite> path_of(std::uint64_t length) {
    std::vector<CallSite> path;
    for (std::uint64_t i = 0; i < length; ++i)
        path.push_back(CallSite{PipelineIndex{i + 1}, 10 + i});
    return path;
}

// Every event gets pipeline 4, stage 9, frames [16, 48) and voice 77. The default kind 1030 lies
// among the probe kinds, below the note activity ones, so a payload takes the value path.
EmittedEvent event_of(std::optional<DataRef> payload, const std::vector<CallSite>& path,
                      std::uint32_t kind = 1030) {
    return EmittedEvent{
        tindra::EmittedEvent{payload, path, PipelineIndex{4}, 9, tindra::FrameRange{16, 48}, kind},
        VoiceId(77)};
}

// The DataRef views the vector's storage through a span, so the vector must outlive every use of
// the payload.
template <typename T>
DataRef uniform_of(const std::vector<T>& values) {
    return ElementSlice::of(std::span<const T>(values));
}

// Cuts the event and feeds every part to a fresh assembler; the event the last part completes.
std::optional<AssembledEvent> round_trip(const EmittedEvent& event) {
    const kalvo::run::EventPartCursor cursor = kalvo::run::probe_event_parts(event);
    EventAssembler assembler;
    std::optional<AssembledEvent> done;
    for (std::uint64_t i = 0; i < cursor.part_count(); ++i) {
        // An event should come only from the last part; an earlier one means the cursor's part
        // count and the assembler's count of due continuations disagree.
        if (done) ADD_FAILURE() << "an event completed before its last part";
        done = kalvo::run::assemble_probe_parts(assembler, cursor.part(i));
    }
    EXPECT_FALSE(assembler.pending);
    return done;
}

void expect_header(const AssembledEvent& event, const std::vector<CallSite>& path,
                   std::uint32_t kind) {
    EXPECT_EQ(event.path, path);
    EXPECT_EQ(event.pipeline, PipelineIndex{4});
    EXPECT_EQ(event.stage, 9u);
    EXPECT_EQ(event.segment_start, 16u);
    EXPECT_EQ(event.segment_end, 48u);
    EXPECT_EQ(event.voice_id, VoiceId(77));
    EXPECT_EQ(event.kind, kind);
}

// Traced through body_part_count: 33 values need ⌈33/32⌉ = 2 parts, and a 9-entry path needs ⌈9/8⌉
// = 2. 64 values and 17 entries need 2 and 3, so 3. 32 values with 8 entries fit one part, and 0
// and 0 still give the single first part.
TEST(EventParts, PartCountsFollowTheLargerOfValuesAndPath) {
    struct Case {
        std::uint64_t values;
        std::uint64_t path;
        std::uint64_t parts;
    };
    const Case cases[] = {{33, 3, 2}, {32, 9, 2}, {0, 0, 1}, {32, 8, 1}, {64, 17, 3}, {1, 0, 1}};
    for (const Case& c : cases) {
        const std::vector<float> values(c.values, 0.5f);
        const std::vector<CallSite> path = path_of(c.path);
        const EmittedEvent event =
            event_of(c.values == 0 ? std::nullopt : std::optional(uniform_of(values)), path);
        const auto cursor = kalvo::run::probe_event_parts(event);
        EXPECT_EQ(cursor.part_count(), c.parts) << c.values << " values, " << c.path << " entries";
        EXPECT_EQ(cursor.first_tag(),
                  c.values == 0 ? PartTag::FirstBare : PartTag::FirstWithValues);
        EXPECT_EQ(cursor.part(0).header.value_count, c.values);
        for (std::uint64_t i = 1; i < cursor.part_count(); ++i)
            EXPECT_EQ(cursor.part(i).tag, PartTag::Continuation);
    }
}

TEST(EventParts, ABareEventWithoutAPathIsOnePartThatCompletesAtOnce) {
    // Kind 3 is an operator event. With no continuations due and no note part, the first part
    // completes the event by itself.
    const EmittedEvent event = event_of(std::nullopt, {}, 3);
    const auto cursor = kalvo::run::probe_event_parts(event);
    ASSERT_EQ(cursor.part_count(), 1u);
    EventAssembler assembler;
    const std::optional<AssembledEvent> done =
        kalvo::run::assemble_probe_parts(assembler, cursor.part(0));
    ASSERT_TRUE(done);
    EXPECT_EQ(done->values.kind(), EventValuesKind::Absent);
    expect_header(*done, {}, 3);
}

TEST(EventParts, CutThenAssembledEventsComeBackWhole) {
    // A bare event with a long path.
    {
        // 20 entries take ⌈20/8⌉ = 3 parts, all carrying path entries only.
        const std::vector<CallSite> path = path_of(20);
        const auto done = round_trip(event_of(std::nullopt, path));
        ASSERT_TRUE(done);
        EXPECT_EQ(done->values.kind(), EventValuesKind::Absent);
        expect_header(*done, path, 1030);
    }
    // Uniform I32 lanes over three parts.
    {
        std::vector<std::int32_t> lanes;
        // 70 values need 3 parts carrying 32, 32 and 6. The values run from negative to positive,
        // so the I32 bit round trip covers both signs.
        for (std::int32_t i = 0; i < 70; ++i) lanes.push_back(i * 1000 - 3);
        const std::vector<CallSite> path = path_of(3);
        const auto done = round_trip(event_of(uniform_of(lanes), path));
        ASSERT_TRUE(done);
        ASSERT_EQ(done->values.kind(), EventValuesKind::I32);
        EXPECT_EQ(done->values.get_if<kalvo::run::event_values::I32>()->values, lanes);
        expect_header(*done, path, 1030);
    }
    // Bool lanes: a byte that is not 0 arrives as 1.
    {
        const std::vector<std::uint8_t> bytes = {0, 1, 0, 1, 1};
        // The Bool payload is built from raw bytes, which slot_of reads one per element. The
        // 9-entry path gives these 5 values a continuation that carries no values.
        const DataRef payload = ElementSlice{PrimitiveType::Bool, bytes.data(), bytes.size()};
        const auto done = round_trip(event_of(payload, path_of(9)));
        ASSERT_TRUE(done);
        ASSERT_EQ(done->values.kind(), EventValuesKind::Bool);
        EXPECT_EQ(done->values.get_if<kalvo::run::event_values::Bool>()->values, bytes);
    }
    // Strided F32 streams: each channel's last frame, planar and interleaved.
    {
        std::vector<float> planar;  // 3 channels × 4 frames, channel after channel
        // Channel c, frame f holds c·10 + f + 0.25, so each channel's last frame (f = 3) gives
        // 3.25, 13.25 and 23.25.
        for (int c = 0; c < 3; ++c)
            for (int f = 0; f < 4; ++f) planar.push_back(float(c * 10 + f) + 0.25f);
        const DataRef planar_view = tindra::StreamRef{
            ElementSlice::of(std::span<const float>(planar)), tindra::StreamShape{4, 4, 1, 3}};
        const auto done = round_trip(event_of(planar_view, {}));
        ASSERT_TRUE(done);
        ASSERT_EQ(done->values.kind(), EventValuesKind::F32);
        EXPECT_EQ(done->values.get_if<kalvo::run::event_values::F32>()->values,
                  (std::vector<float>{3.25f, 13.25f, 23.25f}));

        // Interleaved 2 channels make frames (1,2), (3,4) and (5,6), so the last frame gives 5 and
        // 6.
        const std::vector<float> interleaved = {1, 2, 3, 4, 5, 6};  // 3 frames of 2 channels
        const DataRef interleaved_view =
            tindra::StreamRef{ElementSlice::of(std::span<const float>(interleaved)),
                              tindra::StreamShape::interleaved(2, 3)};
        const auto done2 = round_trip(event_of(interleaved_view, {}));
        ASSERT_TRUE(done2);
        EXPECT_EQ(done2->values.get_if<kalvo::run::event_values::F32>()->values,
                  (std::vector<float>{5, 6}));
    }
    // A stream of 0 frames has no last frame: no values, though its element is kept.
    {
        // With no backing data and 0 frames, the cursor still takes the value path with element
        // F32. The single part completes an F32 event with no values rather than Absent values.
        const DataRef empty = tindra::StreamRef{ElementSlice{PrimitiveType::F32, nullptr, 0},
                                                tindra::StreamShape::interleaved(2, 0)};
        const EmittedEvent event = event_of(empty, {});
        const auto cursor = kalvo::run::probe_event_parts(event);
        EXPECT_EQ(cursor.first_tag(), PartTag::FirstWithValues);
        EXPECT_EQ(cursor.element(), ValueElement::F32);
        EXPECT_EQ(cursor.value_count(), 0u);
        const auto done = round_trip(event);
        ASSERT_TRUE(done);
        EXPECT_TRUE(done->values.get_if<kalvo::run::event_values::F32>()->values.empty());
    }
}

TEST(EventParts, CuttingAllocatesNothing) {
    // 70 values and 17 entries give 3 body parts. The note probe's 260 lanes fill 130 pairs; its
    // parts carry no values, so its 17 entries give 3 body parts plus the note part, 7 parts in
    // all.
    const std::vector<float> lanes(70, 1.5f);
    const std::vector<CallSite> path = path_of(17);
    const EmittedEvent event = event_of(uniform_of(lanes), path);
    std::vector<std::int32_t> notes(260, 1);
    const EmittedEvent probe = event_of(uniform_of(notes), path, 16777216 + 2);
    // The scope opens after the events and their vectors are built, so only probe_event_parts and
    // part() are measured.
    support::testing::AllocationScope scope;
    std::uint64_t parts = 0;
    for (const EmittedEvent* e : {&event, &probe}) {
        const auto cursor = kalvo::run::probe_event_parts(*e);
        for (std::uint64_t i = 0; i < cursor.part_count(); ++i)
            parts += cursor.part(i).tag != PartTag::FirstBare;
    }
    EXPECT_TRUE(scope.none());
    EXPECT_EQ(parts, 3u + 4u);
}

// Lane k holds a note number candidate, lane 130 + k its activity.
std::vector<std::int32_t> note_lanes(std::uint64_t count) {
    std::vector<std::int32_t> lanes(count, 0);
    // Lanes 0 to 126 get notes 1 to 127, lanes 127 to 129 wrap to 1, 2 and 3, and every lane from
    // 130 on stays 0.
    for (std::uint64_t k = 0; k < 130 && k < count; ++k) lanes[k] = std::int32_t(k % 127) + 1;
    return lanes;
}

TEST(EventParts, NoteActivityProbesSendTheirPairsInALastPart) {
    constexpr std::uint32_t kind = 16777216 + 5;
    // Exactly 130 lanes: no activity lanes, every pair empty.
    {
        // 130 lanes leave no flag lanes, so no pair is filled. The 9-entry path gives 2 body
        // parts, and the note part makes 3.
        const std::vector<std::int32_t> lanes = note_lanes(130);
        const std::vector<CallSite> path = path_of(9);
        const EmittedEvent event = event_of(uniform_of(lanes), path, kind);
        const auto cursor = kalvo::run::probe_event_parts(event);
        ASSERT_EQ(cursor.part_count(), 3u);  // first, continuation, notes
        EXPECT_EQ(cursor.first_tag(), PartTag::FirstWithNotes);
        EXPECT_EQ(cursor.part(2).tag, PartTag::NoteActivity);
        const auto done = round_trip(event);
        ASSERT_TRUE(done);
        ASSERT_EQ(done->values.kind(), EventValuesKind::NoteActivity);
        for (const NotePair& pair :
             done->values.get_if<kalvo::run::event_values::NoteActivity>()->pairs)
            EXPECT_EQ(pair.state, NoteState::Empty);
        expect_header(*done, path, kind);
    }
    // 200 lanes fill pairs 0 to 69; lane values 0, 128 to 255 and above 255 give empty pairs.
    {
        // 200 lanes give 70 flag lanes, so pairs 0 to 69 are filled: even k gets flag 1 (Active),
        // odd k gets 0 (Silent). Lane 69 holds 70 and is Silent; lane 8 is set to 127, the largest
        // live note, Active. Lanes 3 to 7 give Empty: 0, 128, 255 (negative as a signed byte), 256
        // (above 255, low byte 0) and −1 (above 255 as unsigned, low byte 255).
        std::vector<std::int32_t> lanes = note_lanes(200);
        lanes[3] = 0;
        lanes[4] = 128;
        lanes[5] = 255;
        lanes[6] = 256;
        lanes[7] = -1;
        lanes[8] = 127;
        for (std::uint64_t k = 0; k < 70; ++k) lanes[130 + k] = k % 2 == 0 ? 1 : 0;
        const auto done = round_trip(event_of(uniform_of(lanes), {}, kind));
        ASSERT_TRUE(done);
        const auto& pairs = done->values.get_if<kalvo::run::event_values::NoteActivity>()->pairs;
        EXPECT_EQ(pairs[0], (NotePair{NoteState::Active, 1}));
        EXPECT_EQ(pairs[1], (NotePair{NoteState::Silent, 2}));
        EXPECT_EQ(pairs[3].state, NoteState::Empty);
        EXPECT_EQ(pairs[4], (NotePair{NoteState::Empty, 128}));
        EXPECT_EQ(pairs[5], (NotePair{NoteState::Empty, 255}));
        EXPECT_EQ(pairs[6], (NotePair{NoteState::Empty, 0}));    // 256: low byte 0
        EXPECT_EQ(pairs[7], (NotePair{NoteState::Empty, 255}));  // u32 max
        EXPECT_EQ(pairs[8], (NotePair{NoteState::Active, 127}));
        EXPECT_EQ(pairs[69], (NotePair{NoteState::Silent, 70}));
        EXPECT_EQ(pairs[70], (NotePair{NoteState::Empty, 0}));  // not filled
        EXPECT_EQ(pairs[129], (NotePair{NoteState::Empty, 0}));
    }
    // Without a payload: a bare first part and nothing else.
    {
        // The missing payload is tested before the kind, so a note activity kind without a payload
        // gets no note part.
        const auto cursor = kalvo::run::probe_event_parts(event_of(std::nullopt, {}, kind));
        EXPECT_EQ(cursor.part_count(), 1u);
        EXPECT_EQ(cursor.first_tag(), PartTag::FirstBare);
    }
}

TEST(EventParts, PayloadsTheCompilerRulesOutStop) {
    const std::vector<std::int64_t> wide = {1, 2};
    const std::vector<std::int32_t> short_lanes(129, 1);
    const std::vector<std::int32_t> notes(130, 1);
    tindra::testing::EventBuffer atom(PrimitiveType::F32, 1, 4);
    tindra::testing::StructuredEventBuffer structured(
        {tindra::AtomType::primitive(PrimitiveType::F32)}, 4);
    struct Case {
        std::optional<DataRef> payload;
        std::uint32_t kind;
        std::string message;
    };
    // Kinds 1024 and 7 take the value path. Unit and I64 stop at the element; the atom event
    // buffer passes with its F32 element and stops at the timing check; the structured buffer
    // stops at its element type. Kind 16777216 takes the note path: 129 lanes are too few, and a
    // stream is refused even with 130 channels.
    const Case cases[] = {
        {ElementSlice{PrimitiveType::Unit, nullptr, 2}, 1024,
         "Kalvo probes never emit unit (bare-trigger) payloads"},
        {uniform_of(wide), 1024, "Kalvo probes never emit 64-bit element types"},
        {tindra::DataMut(atom.view()).into_ref(), 7,
         "typecheck-unreachable: channels are a Uniform/Stream concept"},
        {tindra::DataMut(structured.view()).into_ref(), 7,
         "typecheck-unreachable: a structured event has no single element type"},
        {uniform_of(short_lanes), 16777216, "mid > len"},
        {tindra::StreamRef{ElementSlice::of(std::span<const std::int32_t>(notes)),
                           tindra::StreamShape::interleaved(130, 1)},
         16777216, "a note activity probe emits uniform lanes"},
    };
    for (const Case& c : cases)
        EXPECT_FATAL(kalvo::run::probe_event_parts(event_of(c.payload, {}, c.kind)), c.message);
}

// ---- reassembly of broken sequences ----

EventPart first_part(PartTag tag, std::uint64_t values, std::uint64_t path) {
    // Builds a hand-made first part with element I32, kind 1024, and zeroed path entries and
    // slots. Only the counts vary, and they set how many continuations the assembler waits for.
    EventPart part;
    part.tag = tag;
    part.header.element = ValueElement::I32;
    part.header.value_count = values;
    part.header.path_length = path;
    part.header.kind = 1024;
    return part;
}

EventPart continuation() {
    EventPart part;
    part.tag = PartTag::Continuation;
    return part;
}

EventPart notes_part() {
    EventPart part;
    part.tag = PartTag::NoteActivity;
    part.body = kalvo::run::NotePairs{};
    return part;
}

TEST(EventParts, SequencesThatBreakTheRulesAreDroppedSilently) {
    struct Case {
        const char* what;
        std::vector<EventPart> parts;
        bool completes;  // whether the last part yields an event
    };
    // Traced through assemble_probe_parts: FirstWithNotes with 3 entries expects no continuation,
    // so one ends the assembly. FirstWithValues with 3 values and no path completes at once,
    // leaving nothing for the note pairs. 9 entries expect one continuation, so note pairs come
    // too early. 40 values expect one continuation, but the bare first part replaces that assembly
    // and completes with Absent values. Element 3 lies past F32 and is refused.
    const Case cases[] = {
        {"a continuation without a first part", {continuation()}, false},
        {"note pairs without a first part", {notes_part()}, false},
        {"a continuation past the expected ones",
         {first_part(PartTag::FirstWithNotes, 0, 3), continuation()},
         false},
        {"note pairs after a first part with values",
         {first_part(PartTag::FirstWithValues, 3, 0), notes_part()},
         false},
        {"note pairs before the expected continuation",
         {first_part(PartTag::FirstWithNotes, 0, 9), notes_part()},
         false},
        {"a new first part replaces a pending one",
         {first_part(PartTag::FirstWithValues, 40, 0), first_part(PartTag::FirstBare, 0, 0)},
         true},
        {"a first part whose element is none of ours",
         {[] {
             EventPart part = first_part(PartTag::FirstWithValues, 1, 0);
             part.header.element = static_cast<ValueElement>(3);
             return part;
         }()},
         false},
    };
    for (const Case& c : cases) {
        EventAssembler assembler;
        std::optional<AssembledEvent> last;
        for (const EventPart& part : c.parts)
            last = kalvo::run::assemble_probe_parts(assembler, part);
        // `last` holds only the final part's result; an earlier part may complete an event, as in
        // the 3-value case.
        EXPECT_EQ(last.has_value(), c.completes) << c.what;
        if (last) {
            EXPECT_EQ(last->values.kind(), EventValuesKind::Absent) << c.what;
        }
        // The assembler is usable for the next event.
        EXPECT_TRUE(
            kalvo::run::assemble_probe_parts(assembler, first_part(PartTag::FirstBare, 0, 0)))
            << c.what;
    }
    // The continuation that broke its sequence emptied the assembler too.
    EventAssembler assembler;
    (void)kalvo::run::assemble_probe_parts(assembler, first_part(PartTag::FirstWithNotes, 0, 3));
    (void)kalvo::run::assemble_probe_parts(assembler, continuation());
    // The FirstWithNotes part with 3 entries expects no continuations, so the extra continuation
    // resets pending instead of leaving the assembly in place.
    EXPECT_FALSE(assembler.pending);
}

TEST(EventParts, BoolSlotsThatAreNotZeroArriveAsOne) {
    // Three values and no path need no continuations, so this one hand-written part completes the
    // event. Its slots 7 and 0xFFFFFFFF show finish_assembly turning any nonzero word into 1.
    EventPart part = first_part(PartTag::FirstWithValues, 3, 0);
    part.header.element = ValueElement::Bool;
    std::get<kalvo::run::PartPayload>(part.body).values = {0, 7, 0xFFFFFFFF};
    EventAssembler assembler;
    const auto done = kalvo::run::assemble_probe_parts(assembler, part);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->values.get_if<kalvo::run::event_values::Bool>()->values,
              (std::vector<std::uint8_t>{0, 1, 1}));
}

}  // namespace
