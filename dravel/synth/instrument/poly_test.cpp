/*
 * Drives Poly with quick envelopes, so a scripted sequence of note-ons, note-offs and ticks
 * decides exactly when voices go idle. A table of sequences checks which voice each note-on takes
 * and the state it leaves. Further tests pin steal ties, note-off by stage, unmatched note-offs,
 * reset, voice-kind hooks, the scratch buffer, fatal preconditions and the absence of allocation.
 */
#include "dravel/synth/instrument/poly.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/synth/instrument/stand_in_voice.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"

namespace dravel {
namespace {

// Segments that end in one tick, so a sequence controls exactly when a voice goes idle.
constexpr EnvelopeSettings quick{0.0f, 0.001f, 0.0f, 0.001f, 0.0f, 0.001f, 0.5f};

// The block length of 8 is what the scratch test expects.
StandInPoly quick_poly(std::uint64_t voices) {
    return StandInPoly(StandInVoice(1000.0f, quick), voices, 8);
}

// One step of a note sequence: a note-on that must take `voice`, a note-off, or ticks of
// every voice's envelope.
struct Step {
    enum Kind { On, Off, Tick } kind;
    std::int32_t value;  // the note id, or the number of ticks
    // Off and tick steps keep -1, and the switch never compares it for them.
    std::int64_t voice = -1;
};
Step on(std::int32_t id, std::int64_t voice) { return {Step::On, id, voice}; }
Step off(std::int32_t id) { return {Step::Off, id}; }
Step tick(std::int32_t ticks) { return {Step::Tick, ticks}; }

struct Sequence {
    const char* what;
    std::uint64_t voices;
    std::vector<Step> steps;
};

TEST(Poly, NoteOnTakesTheVoiceTheRulePicks) {
    // In the second sequence, notes 1 to 3 take voices 0 to 2 at ages 0 to 2. After voices 2 and 1
    // release, note 4 takes voice 1 (the releasing voice of age 1), note 5 takes voice 2 (the only
    // releasing one left), and note 6 takes voice 0, the holding voice of age 0. In the third
    // sequence, the tick makes released voice 0 idle, so the retrigger of note 2 frees voice 1 and
    // takes the earlier voice 0.
    const Sequence sequences[] = {
        {"the oldest is stolen when none releases",
         3,
         {on(1, 0), on(2, 1), on(3, 2), on(4, 0), on(5, 1), on(6, 2), on(7, 0)}},
        {"the oldest releasing voice goes before any older holding voice",
         3,
         {on(1, 0), on(2, 1), on(3, 2), off(3), off(2), on(4, 1), on(5, 2), on(6, 0)}},
        {"a retrigger frees its voice and the note takes an earlier free one",
         3,
         {on(1, 0), on(2, 1), on(3, 2), off(1), tick(1), on(2, 0), on(7, 1)}},
        {"a retrigger takes its own voice when nothing earlier is free",
         3,
         {on(1, 0), on(2, 1), on(3, 2), on(2, 1), on(4, 0), on(5, 2)}},
        {"idle voices are freed at the next note-on and reused in voice order",
         3,
         {on(1, 0), on(2, 1), on(3, 2), off(2), off(1), tick(1), on(4, 0), on(5, 1), on(6, 2)}},
        {"an unmatched note-off changes nothing", 2, {on(1, 0), off(9), on(2, 1), on(3, 0)}},
        {"one voice is always retaken", 1, {on(1, 0), on(2, 0), off(2), on(3, 0)}},
    };
    for (const Sequence& s : sequences) {
        StandInPoly poly = quick_poly(s.voices);
        std::uint64_t notes = 0;
        for (const Step& step : s.steps) {
            switch (step.kind) {
                case Step::On: {
                    const std::uint64_t counter = poly.note_counter();
                    const std::uint64_t voice = poly.note_on(step.value);
                    EXPECT_EQ(std::int64_t(voice), step.voice) << s.what << ": note " << step.value;
                    const StandInVoice& v = poly.voice(voice);
                    EXPECT_TRUE(v.busy && v.started) << s.what;
                    EXPECT_EQ(v.note_id, step.value) << s.what;
                    EXPECT_EQ(v.age, counter) << s.what;
                    EXPECT_EQ(v.envelope.stage, AdsrStage::attack) << s.what;
                    // note_on leaves the level alone; 0 holds because each voice taken here is
                    // fresh, reset by a retrigger or steal, or idle after a release.
                    EXPECT_EQ(v.envelope.level, 0.0f) << s.what;
                    notes += 1;
                    break;
                }
                case Step::Off: poly.note_off(step.value); break;
                case Step::Tick:
                    // Free voices are ticked too; an idle envelope does not change.
                    for (StandInVoice& v : poly.voices())
                        for (int n = 0; n < step.value; ++n) v.envelope.tick();
                    break;
            }
        }
        // The counter advances once per note-on, retriggers and steals included.
        EXPECT_EQ(poly.note_counter(), notes) << s.what;
    }
}

TEST(Poly, StealingTiesGoToTheEarlierVoice) {
    for (const AdsrStage stage : {AdsrStage::release, AdsrStage::sustain}) {
        StandInPoly poly = quick_poly(3);
        for (std::int32_t id = 1; id <= 3; ++id) poly.note_on(id);
        // Forcing every age to 7 makes the steal depend on the voice-order tie break alone.
        for (StandInVoice& v : poly.voices()) {
            v.age = 7;
            v.envelope.stage = stage;
        }
        poly.voice(0).envelope.stage = AdsrStage::decay;
        // Voices 1 and 2 tie; voice 0 is in another class (releasing) or the same (holding).
        EXPECT_EQ(poly.note_on(4), stage == AdsrStage::release ? 1u : 0u) << int(stage);
    }
}

TEST(Poly, NoteOffFreesIdleVoicesReleasesHeldOnesAndLeavesReleasingOnes) {
    StandInPoly poly = quick_poly(2);
    poly.note_on(1);
    poly.note_off(1);
    EXPECT_EQ(poly.voice(0).envelope.stage, AdsrStage::release);
    // Release alone keeps the voice busy; it is freed only once it is idle.
    EXPECT_TRUE(poly.voice(0).busy);

    poly.voice(0).envelope.level = 0.25f;
    // A second note-off on a releasing voice leaves both stage and level untouched.
    poly.note_off(1);
    EXPECT_EQ(poly.voice(0).envelope.stage, AdsrStage::release);
    EXPECT_EQ(poly.voice(0).envelope.level, 0.25f);

    // With a zero release time, one tick reaches idle, but busy stays until note_off or refresh
    // runs.
    poly.voice(0).envelope.tick();
    EXPECT_EQ(poly.voice(0).envelope.stage, AdsrStage::idle);
    EXPECT_TRUE(poly.voice(0).busy);
    poly.note_off(1);
    EXPECT_FALSE(poly.voice(0).busy);
    EXPECT_FALSE(poly.voice(0).started);

    for (const AdsrStage stage : {AdsrStage::attack, AdsrStage::decay, AdsrStage::sustain}) {
        poly.note_on(2);
        poly.voice(0).envelope.stage = stage;
        poly.note_off(2);
        EXPECT_EQ(poly.voice(0).envelope.stage, AdsrStage::release) << int(stage);
        // The tick makes voice 0 idle, so the next note_on frees and retakes it.
        poly.voice(0).envelope.tick();
    }
}

// Serialises every field the rules read or write, so a snapshot comparison catches any change.
std::string voices_text(const StandInPoly& poly) {
    std::string out;
    for (const StandInVoice& v : poly.voices())
        out += std::to_string(v.busy) + std::to_string(v.started) + std::to_string(v.age) + ":" +
               std::to_string(v.note_id) + ":" + std::to_string(int(v.envelope.stage)) + ":" +
               std::to_string(v.envelope.level) + " ";
    return out;
}

TEST(Poly, AnUnmatchedNoteOffChangesNothing) {
    StandInPoly poly = quick_poly(3);
    poly.note_on(1);
    poly.note_on(2);
    poly.note_off(2);
    const std::string before = voices_text(poly);
    // Neither 3 nor −1 names a busy voice, and voice 1, releasing note 2, must stay as it is.
    poly.note_off(3);
    poly.note_off(-1);
    EXPECT_EQ(voices_text(poly), before);
}

TEST(Poly, ResetFreesEveryVoiceAndKeepsTheCounter) {
    StandInPoly poly = quick_poly(3);
    for (std::int32_t id = 1; id <= 3; ++id) poly.note_on(id);
    // A non-zero level checks that reset also zeroes the envelope level.
    poly.voice(1).envelope.level = 0.5f;
    poly.reset();
    for (const StandInVoice& v : poly.voices()) {
        EXPECT_FALSE(v.busy || v.started);
        EXPECT_EQ(v.envelope.stage, AdsrStage::idle);
        EXPECT_EQ(v.envelope.level, 0.0f);
    }
    // Three note-ons advanced the counter, and reset leaves it at 3.
    EXPECT_EQ(poly.note_counter(), 3u);
}

// A voice kind with more to reset and release than its amplitude envelope.
struct TwoEnvelopeVoice : PolyVoiceBase<std::int64_t> {
    AdsrEnvelope envelope{1000.0f, quick};
    // The hook calls are counted so the test can see when Poly runs them.
    int resets = 0;
    int releases = 0;
    void on_reset() { resets += 1; }
    void on_release() { releases += 1; }
};

TEST(Poly, VoiceKindsJoinResetsAndReleases) {
    Poly<TwoEnvelopeVoice> poly(TwoEnvelopeVoice{}, 2, 4);
    poly.note_on(1);  // voice 0, free: no reset
    poly.note_on(2);  // voice 1
    poly.note_on(1);  // retrigger of voice 0
    poly.note_on(3);  // steals voice 1
    // Voice 0 was reset once by its retrigger, and voice 1 once by the steal.
    EXPECT_EQ(poly.voice(0).resets, 1);
    EXPECT_EQ(poly.voice(1).resets, 1);
    poly.note_off(3);
    poly.note_off(3);  // already releasing
    EXPECT_EQ(poly.voice(1).releases, 1);
    poly.reset();
    // Reset runs on_reset once more on each voice.
    EXPECT_EQ(poly.voice(0).resets, 2);
    EXPECT_EQ(poly.voice(1).resets, 2);
}

TEST(Poly, HoldsAZeroedMonoScratchOfTheBlockLength) {
    StandInPoly poly = quick_poly(2);
    EXPECT_EQ(poly.max_block_len(), 8u);
    EXPECT_EQ(poly.channels(), 1u);
    ASSERT_EQ(poly.scratch().size(), 8u);
    for (const float s : poly.scratch()) EXPECT_EQ(s, 0.0f);
    EXPECT_EQ(poly.note_counter(), 0u);
}

TEST(Poly, ConstructionPreconditionsStop) {
    const StandInVoice voice(48000.0f, stand_in_envelope);
    EXPECT_FATAL(StandInPoly(voice, 4, 0), "a Poly needs a non-zero max_block_len");
    EXPECT_FATAL(StandInPoly(voice, 0, 512), "a Poly needs at least one voice");
    EXPECT_FATAL(StandInPoly(voice, 0, 0), "a Poly needs a non-zero max_block_len");
}

TEST(Poly, ABusyVoiceWithoutAnAgeStopsTheSteal) {
    StandInPoly poly = quick_poly(2);
    poly.note_on(1);
    poly.note_on(2);
    // note_on always sets started, so the test clears it by hand to reach the check in the steal.
    poly.voice(1).started = false;
    EXPECT_FATAL(poly.note_on(3), "busy voice 1 of a Poly has no age");
}

TEST(Poly, NotesAllocateNothing) {
    StandInPoly poly = quick_poly(4);
    support::testing::AllocationScope scope;
    for (std::int32_t id = 0; id < 40; ++id) {
        // Each note-off names the note three ids earlier, and the following tick lets a released
        // voice go idle for a later note-on to free.
        poly.note_on(id % 6);
        poly.note_off((id + 3) % 6);
        for (StandInVoice& v : poly.voices()) v.envelope.tick();
    }
    poly.refresh();
    poly.reset();
    EXPECT_TRUE(scope.none());
}

}  // namespace
}  // namespace dravel
