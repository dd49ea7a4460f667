// The notes clip processor: the start of play at the head's length in frames, notes on and off
// on their frames, the snap onto the body start, keys, the table hash and the reconciling of
// sounding notes after a swap, `reset`, the note override of a voice driven by note commands, a
// full event buffer, its stops and runs without heap traffic.
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "src/ops/clip/audio/audio_clip.hpp"
#include "src/ops/clip/notes/notes_clip.hpp"
#include "src/ops/testing/clip_kit.hpp"
#include "support/hash.hpp"
#include "support/splitmix.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace kalvo::ops {
namespace {

using testing::ClipRunner;
using testing::countdown;
using testing::f32_constant;
using testing::f32_stream_of;
using tindra::testing::DenseData;
using tindra::testing::stream_port;
using tindra::testing::uniform_port;

constexpr float rate = 48000.0f;
// At 703.125 beats per minute a frame lasts 2^-12 beats exactly, so beats add up without
// rounding and a note placed on a frame's beat sounds on that frame.
constexpr float exact_tempo = 703.125f;
constexpr double frame_beats = 0x1p-12;
// At 120 beats per minute a beat lasts 24,000 frames.
constexpr double beats_120 = 120.0 / 60.0 / 48000.0;

NoteTime note(double start, double end, std::uint64_t id, float pitch, float velocity = 1.0f) {
    return NoteTime{start, end, id, pitch, velocity};
}

NotesClipProcessor processor_of(std::vector<NoteTime> notes, NoteExtentBeats extent) {
    auto table = std::make_shared<const NoteTable>(NoteTable{std::move(notes), extent});
    return notes_operator_into_processor(std::move(table), extent, ProcessorBuildContext{64, rate});
}

DenseData seed_of(std::uint64_t seed) {
    return DenseData::uniform(
        ElementVec::from_values<std::int64_t>({std::bit_cast<std::int64_t>(seed)}));
}

constexpr std::int32_t on = 1;
constexpr std::int32_t off = 0;

// One note event as the output holds it: its absolute frame and its four fields.
struct NoteEvent {
    std::uint32_t frame;
    std::int32_t kind;
    std::uint64_t key;
    float pitch;
    float velocity;
    bool operator==(const NoteEvent&) const = default;
};

void PrintTo(const NoteEvent& e, std::ostream* os) {
    *os << (e.kind == on    ? "on"
            : e.kind == off ? "off"
                            : "kind?")
        << "@" << e.frame << " key " << e.key << " pitch " << e.pitch << " velocity " << e.velocity;
}

// What one block wrote.
struct NotesBlock {
    std::vector<float> tail;
    bool active = false;
    std::vector<NoteEvent> notes;
    std::uint64_t dropped = 0;
    std::array<float, 2> playhead{};
};

// The inputs of a block besides the body distance.
struct CoreInputs {
    DenseData tempo = f32_constant(120.0f);
    DenseData seed = seed_of(0);
};

// One voice of a notes clip processor.
struct NotesVoice {
    explicit NotesVoice(const NotesClipProcessor& made, std::uint64_t room = 16,
                        std::uint16_t lanes = 1)
        : processor(kernel_processor<NotesClipKernel>(made)),
          state(tindra::operator_new_state(processor)),
          event_room(room),
          tail_lanes(lanes) {}

    // One block over window frames [start, start + frames) of outputs of start + frames frames.
    NotesBlock run(const DenseData& distance, std::uint64_t frames, const CoreInputs& core = {},
                   std::uint64_t start = 0) {
        const std::uint64_t length = start + frames;
        DenseData tail = DenseData::output(stream_port(PrimitiveType::F32, tail_lanes), length);
        DenseData active = DenseData::output(uniform_port(PrimitiveType::Bool), length);
        tindra::testing::StructuredEventBuffer events(notes_port().fields(), event_room);
        DenseData playhead = DenseData::output(uniform_port(PrimitiveType::F32, 2), length);
        const tindra::DataRef inputs[] = {distance.in(), core.tempo.in(), core.seed.in()};
        const tindra::DataMut outputs[] = {tail.out(), active.out(), tindra::DataMut(events.view()),
                                           playhead.out()};
        const RunResult result = runner.run_windows(processor, inputs, outputs, {0, frames},
                                                    {start, length}, state.get());
        EXPECT_TRUE(result.has_value());

        NotesBlock block;
        const std::vector<float> all_tail = tail.values<float>();
        for (std::uint64_t k = start; k < length; ++k) {
            block.tail.push_back(all_tail[k * tail_lanes]);
        }
        block.active = active.values<bool>().at(0) != 0;
        const std::vector<std::uint32_t> offsets = events.offsets();
        const std::vector<std::int32_t> kinds = events.column<std::int32_t>(0);
        const std::vector<std::int64_t> keys = events.column<std::int64_t>(1);
        const std::vector<float> pitches = events.column<float>(2);
        const std::vector<float> velocities = events.column<float>(3);
        for (std::uint64_t k = 0; k < offsets.size(); ++k) {
            block.notes.push_back({offsets[k], kinds[k], std::bit_cast<std::uint64_t>(keys[k]),
                                   pitches[k], velocities[k]});
        }
        block.dropped = events.dropped();
        const std::vector<float> lanes = playhead.values<float>();
        block.playhead = {lanes.at(0), lanes.at(1)};
        return block;
    }
    void swap_to(const NotesClipProcessor& made) {
        processor = kernel_processor<NotesClipKernel>(made);
    }
    NotesClipState& clip_state() { return static_cast<NotesClipState&>(*state); }

    Processor processor;
    std::unique_ptr<OperatorState> state;
    std::uint64_t event_room;
    std::uint16_t tail_lanes;  // of the tail output, whose lane 0 the clip writes
    ClipRunner runner;
};

// ---- the start of play ----------------------------------------------------------------------

// A head of one beat lasts 24,000 frames at 120 beats per minute, 144,000 at 5 (played as 20)
// and 60 / 999 × 48,000 worked out in f32 at 5,000 (played as 999). Each row starts play on the
// frame whose distance is at most the head's length, or never.
TEST(NotesClip, PlayStartsWhenTheHeadIsDue) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float head_999 = 60.0f * 1.0f / 999.0f * 48000.0f;
    struct Row {
        const char* name;
        DenseData distance;
        float tempo;
        std::optional<std::uint64_t> start;
        float beats_per_second;
    };
    const Row rows[] = {
        {"24,000 frames at 120", f32_constant(24000.0f), 120.0f, 0, 2.0f},
        {"half a frame early", f32_constant(24000.5f), 120.0f, std::nullopt, 0.0f},
        {"tempo 5 plays as 20", f32_constant(144000.0f), 5.0f, 0, 20.0f / 60.0f},
        {"not before its 144,000 frames", f32_constant(144000.5f), 5.0f, std::nullopt, 0.0f},
        {"tempo 5,000 plays as 999", f32_constant(head_999), 5000.0f, 0, 16.65f},
        {"not a float earlier", f32_constant(std::nextafter(head_999, INFINITY)), 5000.0f,
         std::nullopt, 0.0f},
        {"the third frame of a stream", f32_stream_of({24002, 24001, 24000, 23999}), 120.0f, 2,
         2.0f},
        {"a NaN distance never", f32_stream_of({nan, nan, nan, nan}), 120.0f, std::nullopt, 0.0f},
        {"a NaN tempo never", f32_constant(0.0f), nan, std::nullopt, 0.0f},
    };
    const std::vector<NoteTime> notes{note(-1, -1, 1, 60, 0.5f), note(-1, 0, 2, 62, 0.25f)};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NotesVoice voice(processor_of(notes, {-1, 0, 2, 3}));
        const NotesBlock block = voice.run(row.distance, 4, {f32_constant(row.tempo), seed_of(0)});
        EXPECT_TRUE(block.active);
        if (!row.start) {
            EXPECT_EQ(block.tail, std::vector<float>(4, f32_max));
            EXPECT_TRUE(block.notes.empty());
            EXPECT_EQ(block.playhead, (std::array<float, 2>{-1.0f, 0.0f}));
            EXPECT_FALSE(voice.clip_state().started);
            continue;
        }
        const auto i = static_cast<std::uint32_t>(*row.start);
        EXPECT_EQ(block.notes,
                  (std::vector<NoteEvent>{
                      {i, on, 1, 60, 0.5f}, {i, on, 2, 62, 0.25f}, {i, off, 1, 60, 0.0f}}));
        for (std::uint64_t k = 0; k < i; ++k) EXPECT_EQ(block.tail[k], f32_max) << k;
        EXPECT_TRUE(voice.clip_state().started);
        EXPECT_TRUE(voice.clip_state().synced);
        EXPECT_EQ(block.playhead[1], row.beats_per_second);
    }
}

// Tail distances of 3 beats at 120 beats per minute; the note that ends on the body start and
// the one that starts on it change over on the frame where the distance reaches 0.
TEST(NotesClip, TheHeadAndTheBodyAtTempo120) {
    NotesVoice voice(processor_of(
        {note(-1, -1, 1, 60, 0.5f), note(-1, 0, 2, 62, 0.25f), note(0, 1, 3, 64)}, {-1, 0, 2, 3}));
    const NotesBlock block = voice.run(f32_stream_of(countdown(24000.0f, 24002)), 24002);
    EXPECT_EQ(block.notes, (std::vector<NoteEvent>{{0, on, 1, 60, 0.5f},
                                                   {0, on, 2, 62, 0.25f},
                                                   {0, off, 1, 60, 0.0f},
                                                   {24000, on, 3, 64, 1.0f},
                                                   {24000, off, 2, 62, 0.0f}}));
    EXPECT_EQ(block.tail[0], 72000.0f);
    EXPECT_EQ(block.tail[24000], 48000.0f);
    EXPECT_TRUE(block.active);
    EXPECT_NEAR(block.playhead[0], beats_120, 1e-9);
    EXPECT_EQ(block.playhead[1], 2.0f);
}

// No head, a constant distance of 0: play starts on frame 0, and notes placed on frame beats
// start and end on those frames; one of no length sounds on and off on its one frame, ons
// first. The tail distance reaches 0 on the tail start; past the tail end the clip is done.
TEST(NotesClip, NotesOnFrameBeats) {
    const double b = frame_beats;
    NotesVoice voice(processor_of(
        {note(3 * b, 5 * b, 10, 60), note(4 * b, 4 * b, 11, 61), note(5 * b, 8 * b, 12, 62)},
        {0, 0, 16 * b, 20 * b}));
    const CoreInputs exact{f32_constant(exact_tempo), seed_of(0)};
    const NotesBlock first = voice.run(f32_constant(0.0f), 8, exact);
    EXPECT_EQ(first.notes, (std::vector<NoteEvent>{{3, on, 10, 60, 1.0f},
                                                   {4, on, 11, 61, 1.0f},
                                                   {4, off, 11, 61, 0.0f},
                                                   {5, on, 12, 62, 1.0f},
                                                   {5, off, 10, 60, 0.0f}}));
    EXPECT_EQ(first.tail, (std::vector<float>{16, 15, 14, 13, 12, 11, 10, 9}));
    EXPECT_TRUE(first.active);
    const std::array<float, 2> playhead{static_cast<float>(7 * b), 11.71875f};
    EXPECT_EQ(first.playhead, playhead);

    // An empty block repeats the playhead and the flag and plays nothing.
    const NotesBlock empty = voice.run(f32_constant(0.0f), 0, exact);
    EXPECT_EQ(empty.playhead, playhead);
    EXPECT_TRUE(empty.active);
    EXPECT_TRUE(empty.notes.empty());

    const NotesBlock second = voice.run(f32_constant(0.0f), 8, exact);
    EXPECT_EQ(second.notes, (std::vector<NoteEvent>{{0, off, 12, 62, 0.0f}}));
    EXPECT_EQ(second.tail, (std::vector<float>{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_TRUE(second.active);
    const NotesBlock third = voice.run(f32_constant(0.0f), 8, exact);
    EXPECT_EQ(third.tail, std::vector<float>(8, 0.0f));
    EXPECT_FALSE(third.active);
    EXPECT_EQ(third.playhead, (std::array<float, 2>{static_cast<float>(23 * b), 11.71875f}));
}

// A start within the head's first frame keeps the fraction of the frame already passed; a later
// one starts at the head start, unsynced.
TEST(NotesClip, ALateStartKeepsTheHeadStartBeat) {
    struct Row {
        float distance;
        bool synced;
        float beat;
    };
    const Row rows[] = {
        {24000.0f, true, -1.0f},
        {23999.5f, true, static_cast<float>(-1.0 + beats_120 * 0.5)},
        {23995.0f, false, -1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.distance);
        NotesVoice voice(processor_of({note(-1, 1, 1, 60)}, {-1, 0, 2, 3}));
        const NotesBlock block = voice.run(f32_constant(row.distance), 1);
        EXPECT_EQ(block.notes, (std::vector<NoteEvent>{{0, on, 1, 60, 1.0f}}));
        EXPECT_EQ(voice.clip_state().synced, row.synced);
        EXPECT_EQ(block.playhead[0], row.beat);
    }
}

// A head of 2^-10 beats lasts 23.4375 frames at 120 beats per minute. Within half a frame of the
// body start a synced beat follows the body distance: onto the body start where the distance
// has reached 0, just below it where it has not. An unsynced beat is left as it is.
TEST(NotesClip, TheBeatSnapsOntoTheBodyStart) {
    struct Row {
        const char* name;
        float first;     // the distance at frame 0: 23.4375 less the head's frames passed
        float frame_23;  // the distance at frame 23
        std::uint32_t body_frame;
    };
    const Row rows[] = {
        // The beat is 0.2375 frames short of the body start at frame 23.
        {"the distance reaches 0 first", 23.2375f, -0.1f, 23},
        // The beat is 0.2625 frames past the body start at frame 23.
        {"the beat reaches the body start first", 22.7375f, 0.1f, 24},
        // Started 1.2 frames into the head: 0.4375 frames short at frame 23, but not synced.
        {"an unsynced beat", 22.2375f, -0.1f, 24},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NotesVoice voice(processor_of({note(0, 1, 5, 60)}, {-0x1p-10, 0, 1, 2}));
        std::vector<float> distance = countdown(row.first, 26);
        distance[23] = row.frame_23;
        distance[24] = row.frame_23 - 1.0f;
        const NotesBlock block = voice.run(f32_stream_of(distance), 26);
        EXPECT_EQ(block.notes, (std::vector<NoteEvent>{{row.body_frame, on, 5, 60, 1.0f}}));
        if (row.body_frame == 23) {
            EXPECT_EQ(block.tail[23], static_cast<float>(1.0 / beats_120));
        }
    }
}

// ---- blocks and frames ------------------------------------------------------------------------

// A block plays as its frames do one block each: the same tail distances, the same note events
// on the same frames, the same playhead and beat. The tempo comes as a constant, as a stream of
// one value, and as a stream that changes inside the block (clamped at both ends, back to an
// earlier value); play starts at once or after a head whose body start is snapped onto; notes
// end inside the block, one of them with no length and one at a NaN end.
TEST(NotesClip, ABlockPlaysAsItsFramesOneByOne) {
    constexpr std::uint64_t frames = 48;
    std::vector<float> changing(frames, 120.0f);
    for (std::uint64_t k = 10; k < 20; ++k) changing[k] = 97.3f;
    changing[20] = 5.0f;
    changing[21] = 5000.0f;
    changing[22] = 999.0f;
    for (std::uint64_t k = 23; k < 30; ++k) changing[k] = 400.0f + static_cast<float>(k);
    struct Tempo {
        const char* name;
        std::vector<float> frames;  // empty: a constant 120
    };
    const Tempo tempos[] = {
        {"a constant tempo", {}},
        {"a stream of one tempo", std::vector<float>(frames, 120.0f)},
        {"a tempo changing inside the block", changing},
    };
    struct Start {
        const char* name;
        NoteExtentBeats extent;
        std::vector<float> distance;  // empty: a constant 0
    };
    const Start starts[] = {
        {"no head", {0, 0, 0.006, 0.007}, {}},
        {"a head of 12 frames at 120", {-0.0005, 0, 0.006, 0.007}, countdown(20.0f, frames)},
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<NoteTime> notes{note(0, 0.0004, 1, 60),      note(0.0002, 0.0002, 2, 61),
                                      note(0.0003, 0.01, 3, 62),   note(0.0005, 0.0009, 4, 63),
                                      note(0.0006, nan, 5, 64),    note(0.001, 0.0011, 6, 65),
                                      note(0.0012, 0.0013, 7, 66), note(0.003, 0.0031, 8, 67)};
    for (const Tempo& tempo : tempos) {
        for (const Start& start : starts) {
            SCOPED_TRACE(std::string(tempo.name) + ", " + start.name);
            const NotesClipProcessor made = processor_of(notes, start.extent);
            const auto distance_at = [&](std::uint64_t k) {
                return start.distance.empty() ? f32_constant(0.0f)
                                              : f32_stream_of({start.distance[k]});
            };
            NotesVoice whole(made, 64);
            const NotesBlock block = whole.run(
                start.distance.empty() ? f32_constant(0.0f) : f32_stream_of(start.distance), frames,
                {tempo.frames.empty() ? f32_constant(120.0f) : f32_stream_of(tempo.frames),
                 seed_of(3)});
            ASSERT_FALSE(block.notes.empty());

            NotesVoice framed(made, 64);
            NotesBlock one;
            std::vector<float> tail;
            std::vector<NoteEvent> events;
            for (std::uint64_t k = 0; k < frames; ++k) {
                one = framed.run(
                    distance_at(k), 1,
                    {tempo.frames.empty() ? f32_constant(120.0f) : f32_stream_of({tempo.frames[k]}),
                     seed_of(3)});
                tail.push_back(one.tail.at(0));
                for (NoteEvent e : one.notes) {
                    e.frame += static_cast<std::uint32_t>(k);
                    events.push_back(e);
                }
            }
            EXPECT_EQ(block.tail, tail);
            EXPECT_EQ(block.notes, events);
            EXPECT_EQ(block.playhead, one.playhead);
            EXPECT_EQ(block.active, one.active);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(whole.clip_state().beat),
                      std::bit_cast<std::uint64_t>(framed.clip_state().beat));
            EXPECT_EQ(whole.clip_state().active, framed.clip_state().active);
        }
    }
}

// The inputs of a run of blocks, by frame from the first block's first frame.
struct FrameInputs {
    bool constant_distance = true;
    std::vector<float> distance;  // one value when constant
    std::vector<float> tempo;
    std::vector<std::int64_t> seed;
};

// The render as it ran frame by frame, kept as the reference of the loop that works in chunks:
// the start of play, then at each frame in turn the step of its tempo, the snap onto the body
// start, the tail distance, the next beat and the notes on and off due.
class FrameByFrame {
public:
    explicit FrameByFrame(const NotesClipProcessor& processor)
        : processor_(processor), beat_(processor.extent.head_start) {}

    // Frames [start, start + frames) of `in`, as one block.
    NotesBlock run(const FrameInputs& in, std::uint64_t start, std::uint64_t frames) {
        const NoteExtentBeats& extent = processor_.extent;
        const double rate = processor_.rate;
        const auto tempo = [&](std::uint64_t j) { return in.tempo[start + j]; };
        const auto distance = [&](std::uint64_t j) {
            return in.constant_distance ? in.distance[0] : in.distance[start + j];
        };
        const double head_beats = extent.body_start - extent.head_start;
        const auto head_frames = [&](std::uint64_t j) {
            if (!(head_beats > 0.0)) return 0.0f;
            return 60.0f * static_cast<float>(head_beats) / clamped_tempo(tempo(j)) *
                   static_cast<float>(rate);
        };
        NotesBlock block;
        block.tail.assign(frames, f32_max);
        block.active = true;
        // A constant distance is looked at once, at the first frame.
        std::optional<std::uint64_t> due;
        for (std::uint64_t j = 0; j < (in.constant_distance ? 1 : frames) && !due; ++j) {
            if (distance(j) - head_frames(j) <= 0.0f) due = j;
        }
        if (!due) {
            block.playhead = {static_cast<float>(beat_), 0.0f};
            return block;
        }
        if (!started_) {
            const float passed = head_frames(*due) - distance(*due);
            synced_ = passed < 1.0f;
            if (synced_) {
                const double step = static_cast<double>(clamped_tempo(tempo(*due))) / 60.0 / rate;
                beat_ = extent.head_start + step * static_cast<double>(passed);
            }
            started_ = true;
        }
        const std::vector<NoteTime>& table = processor_.notes->notes;
        double x = beat_;
        float last_tempo = 0.0f;
        for (std::uint64_t j = *due; j < frames; ++j) {
            last_tempo = clamped_tempo(tempo(j));
            const double step = static_cast<double>(last_tempo) / 60.0 / rate;
            x = beat_;
            if (synced_ && step * 0.5 > std::fabs(extent.body_start - x)) {
                const float d = distance(j);
                const double to_body = extent.body_start - x;
                if (d <= 0.0f && to_body > 0.0) {
                    x = extent.body_start;
                } else if (d > 0.0f && to_body <= 0.0) {
                    x = std::nextafter(extent.body_start, -INFINITY);
                }
            }
            block.tail[j] = x >= extent.tail_start
                                ? 0.0f
                                : frames_ahead(extent.tail_start - x, step, 1.0 / step);
            beat_ = x + step;
            const auto frame = static_cast<std::uint32_t>(j);
            for (; next_note_ < table.size() && table[next_note_].start <= x; ++next_note_) {
                const NoteTime& entry = table[next_note_];
                const std::uint64_t key =
                    entry.key ^
                    support::splitmix64_finalize(static_cast<std::uint64_t>(in.seed[start + j]));
                block.notes.push_back({frame, on, key, entry.pitch, entry.velocity});
                active_.push_back(
                    {entry.start, entry.end, entry.key, entry.pitch, entry.velocity, key});
            }
            std::erase_if(active_, [&](const ActiveNote& note) {
                if (note.end > x) return false;
                block.notes.push_back({frame, off, note.key, note.pitch, 0.0f});
                return true;
            });
        }
        block.playhead = {static_cast<float>(x), last_tempo / 60.0f};
        block.active = x < extent.tail_end;
        return block;
    }

    double beat() const { return beat_; }
    const std::vector<ActiveNote>& active() const { return active_; }

private:
    const NotesClipProcessor& processor_;
    double beat_;
    std::uint64_t next_note_ = 0;
    std::vector<ActiveNote> active_;
    bool started_ = false;
    bool synced_ = false;
};

std::vector<std::uint32_t> bits_of(std::span<const float> values) {
    std::vector<std::uint32_t> bits;
    for (const float value : values) bits.push_back(std::bit_cast<std::uint32_t>(value));
    return bits;
}

// How a row's tempo reaches the clip.
enum class TempoInput {
    constant,     // one value for the block
    stream,       // a value per frame
    repeated,     // one value at frame stride 0
    interleaved,  // channel 0 of two, at stride 2
};

// The loop works in chunks of frames, each frame's beat and notes first and then the chunk's
// tail distances; it renders as the frame-by-frame form bit for bit: the same tail distances,
// note events, playhead, beat and sounding notes, over blocks of 1, 63, 64, 65, 256 and 1,000
// frames in a row. The tempo comes as a constant, as a stream of one value (contiguous, at
// stride 0), as one that changes inside blocks (clamped at both ends, in runs and at every
// frame, and read at a stride of 2) and as one that turns NaN, before and after the tail start;
// play starts at once or after a head whose body start falls inside a block, snapped below it
// or onto it; notes start and end inside blocks; the tail start falls inside a block; the tail
// is written at a stride of 2; a NaN tail start; notes held over chunks far from beat 0, whose
// beats cross a power of two.
TEST(NotesClip, TheChunkedLoopRendersAsTheFrameByFrameForm) {
    constexpr std::array<std::uint64_t, 6> lengths{1, 63, 64, 65, 256, 1000};
    constexpr std::uint64_t total = 1449;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> steady(total, 120.0f);
    std::vector<float> changing(total, 133.0f);
    std::vector<float> alternating(total, 120.0f);
    std::vector<float> nan_inside = steady;
    std::vector<float> nan_in_tail = steady;
    for (std::uint64_t f = 0; f < 700; ++f) {
        if (f < 150) {
            changing[f] = 120.0f;
        } else if (f < 400) {
            changing[f] = 97.3f + static_cast<float>(f / 50);  // a new tempo every 50 frames
        } else if (f < 410) {
            changing[f] = f % 2 == 0 ? 5.0f : 5000.0f;  // played as 20 and 999
        } else {
            changing[f] = 140.0f + static_cast<float>(f % 3);
        }
    }
    for (std::uint64_t f = 1; f < 200; f += 2) alternating[f] = 120.0001f;
    for (std::uint64_t f = 500; f < 505; ++f) nan_inside[f] = nan;
    for (std::uint64_t f = 1300; f < total; ++f) nan_in_tail[f] = nan;

    // At 120 beats per minute a frame lasts 1 / 24,000 beats and the tail starts at frame 1,200,
    // after a head of 96 frames at 1,296.
    const NoteExtentBeats no_head{0, 0, 0.05, 0.058};
    const NoteExtentBeats head{-0.004, 0, 0.05, 0.058};
    // The head's 96 frames less 0.3 passed: the beat is 0.3 frames past the body start at frame
    // 96, where the distance has not reached 0; it is snapped below the body start.
    std::vector<float> beat_first = countdown(95.7f, total);
    beat_first[96] = 0.1f;
    // Play starts at frame 1, 0.6 frames into the head: the beat is 0.4 frames short of the body
    // start at frame 96, where the distance has reached 0; it is snapped onto the body start.
    std::vector<float> distance_first = countdown(96.4f, total);
    distance_first[96] = -0.1f;

    struct Row {
        const char* name;
        NoteExtentBeats extent;
        const std::vector<float>& tempo;
        TempoInput input;
        std::vector<float> distance;  // empty: a constant 0
        std::uint16_t tail_lanes;
        std::uint32_t body_frame;  // of the first note on, the note at the body start
        const std::vector<NoteTime>* table = nullptr;  // the notes below when null
    };
    // Notes held over many chunks, with beats near 8, where a frame's step is not a whole number
    // of the beat's spacings and the beat crosses a power of two at frame 240.
    const NoteExtentBeats near_eight{7.99, 7.99, 8.04, 8.048};
    const std::vector<NoteTime> held{note(7.99, 8.0, 1, 60), note(7.995, 8.02, 2, 61),
                                     note(8.011, 8.05, 3, 62)};
    const Row rows[] = {
        {"a constant tempo", no_head, steady, TempoInput::constant, {}, 1, 0},
        {"a stream of one tempo", no_head, steady, TempoInput::stream, {}, 1, 0},
        {"a tempo at stride 0", no_head, steady, TempoInput::repeated, {}, 1, 0},
        {"a changing tempo", no_head, changing, TempoInput::stream, {}, 1, 0},
        {"a changing tempo at stride 2", no_head, changing, TempoInput::interleaved, {}, 1, 0},
        {"a tempo NaN for 5 frames", no_head, nan_inside, TempoInput::stream, {}, 1, 0},
        {"a tempo NaN from the tail on", no_head, nan_in_tail, TempoInput::stream, {}, 1, 0},
        {"a tail at stride 2", no_head, steady, TempoInput::constant, {}, 2, 0},
        {"a NaN tail start", {0, 0, nan, 0.058}, steady, TempoInput::constant, {}, 1, 0},
        {"snapped below the body start", head, steady, TempoInput::constant, beat_first, 1, 97},
        {"snapped onto the body start", head, changing, TempoInput::stream, distance_first, 1,
         96},
        {"snapped at a tempo changing every frame", head, alternating, TempoInput::stream,
         beat_first, 1, 97},
        {"notes held near beat 8", near_eight, steady, TempoInput::constant, {}, 1, 0, &held},
        {"notes held near beat 8, a stream of one tempo", near_eight, steady, TempoInput::stream,
         {}, 1, 0, &held},
    };
    const double nan_end = std::numeric_limits<double>::quiet_NaN();
    const std::vector<NoteTime> notes{
        note(0, 0.001, 1, 60),       note(0.0026, 0.0027, 2, 61), note(0.004, 0.004, 3, 62),
        note(0.005, nan_end, 4, 63), note(0.01, 0.05, 5, 64),     note(0.0107, 0.0108, 6, 65),
        note(0.0201, 0.03, 7, 66),   note(0.04, 0.0401, 8, 67),   note(0.052, 0.06, 9, 68)};
    std::vector<std::int64_t> seeds;
    for (std::uint64_t f = 0; f < total; ++f) {
        seeds.push_back(static_cast<std::int64_t>(f * 0x9e3779b97f4a7c15ull));
    }

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const NotesClipProcessor made =
            processor_of(row.table != nullptr ? *row.table : notes, row.extent);
        NotesVoice voice(made, 64, row.tail_lanes);
        FrameByFrame reference(made);
        const FrameInputs in{row.distance.empty(),
                             row.distance.empty() ? std::vector<float>{0.0f} : row.distance,
                             row.tempo, seeds};
        std::uint64_t start = 0;
        std::vector<NoteEvent> events;  // at frames from the first block's first frame
        for (const std::uint64_t frames : lengths) {
            SCOPED_TRACE(frames);
            const auto slice = [&](const auto& values) {
                using T = typename std::decay_t<decltype(values)>::value_type;
                return std::vector<T>(values.begin() + static_cast<std::ptrdiff_t>(start),
                                      values.begin() + static_cast<std::ptrdiff_t>(start + frames));
            };
            const std::vector<float> tempo = slice(row.tempo);
            DenseData tempo_data = f32_constant(tempo[0]);
            if (row.input == TempoInput::stream) {
                tempo_data = f32_stream_of(tempo);
            } else if (row.input == TempoInput::repeated) {
                tempo_data = DenseData::strided(ElementVec::from_values<float>({tempo[0]}),
                                                tindra::StreamShape{1, frames, 0, 1});
            } else if (row.input == TempoInput::interleaved) {
                std::vector<float> pairs;
                for (const float value : tempo) pairs.insert(pairs.end(), {value, 1.0e6f});
                tempo_data = f32_stream_of(pairs, 2);
            }
            const std::vector<std::int64_t> seed = slice(seeds);
            const CoreInputs core{
                std::move(tempo_data),
                DenseData::stream(
                    ElementVec::from_values<std::int64_t>(std::span<const std::int64_t>(seed)), 1)};
            const NotesBlock got = voice.run(
                row.distance.empty() ? f32_constant(0.0f) : f32_stream_of(slice(row.distance)),
                frames, core);
            const NotesBlock want = reference.run(in, start, frames);
            EXPECT_EQ(bits_of(got.tail), bits_of(want.tail));
            EXPECT_EQ(got.notes, want.notes);
            EXPECT_EQ(bits_of(got.playhead), bits_of(want.playhead));
            EXPECT_EQ(got.active, want.active);
            EXPECT_EQ(got.dropped, 0u);
            for (NoteEvent e : want.notes) {
                e.frame += static_cast<std::uint32_t>(start);
                events.push_back(e);
            }
            start += frames;
        }
        EXPECT_EQ(std::bit_cast<std::uint64_t>(voice.clip_state().beat),
                  std::bit_cast<std::uint64_t>(reference.beat()));
        EXPECT_EQ(voice.clip_state().active, reference.active());
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].frame, row.body_frame);
    }
}

// The frames to the tail come out as the f32 of the f64 quotient, bit for bit: for quotients
// placed a few units in the last place from an f32 rounding boundary (halfway between two f32
// values) on both sides and on it, for the tempos' steps over beats of every size, and for the
// edges: 0, negative, NaN and infinite beats, f32 overflow and underflow, steps whose
// reciprocal is not a normal f64.
TEST(NotesClip, FramesAheadAreTheQuotientsF32) {
    const auto expect_quotient = [](double beats, double step) {
        const float expected = static_cast<float>(beats / step);
        const float got = frames_ahead(beats, step, 1.0 / step);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected))
            << beats << " / " << step;
    };
    const double steps[] = {20.0 / 60.0 / 48000.0, 120.0 / 60.0 / 48000.0,   97.3 / 60.0 / 44100.0,
                            999.0 / 60.0 / 8000.0, 703.125 / 60.0 / 48000.0, 1.0 / 3.0};
    for (const double step : steps) {
        // Quotients near the boundary halfway between an f32 value and the next, each way.
        for (const float value : {1.0f, 3.0f, 1000.5f, 24000.0f, 7.0e6f, 1.0e30f, 3.0e-30f}) {
            const double halfway = (static_cast<double>(value) +
                                    static_cast<double>(std::nextafter(value, INFINITY))) /
                                   2.0;
            double beats = halfway * step;
            for (int k = 0; k < 40; ++k) beats = std::nextafter(beats, 0.0);
            for (int k = 0; k < 80; ++k) {
                expect_quotient(beats, step);
                beats = std::nextafter(beats, INFINITY);
            }
        }
        // Beats of every size, from an LCG.
        std::uint64_t lcg = 12345;
        for (int k = 0; k < 20000; ++k) {
            lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
            const double mantissa = static_cast<double>(lcg >> 11) * 0x1p-53;
            const int exponent = static_cast<int>((lcg >> 3) % 80) - 40;
            expect_quotient(std::ldexp(mantissa, exponent), step);
        }
    }
    const double inf = INFINITY;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const double beats : {0.0, -0.0, -1.0, 1.0, nan, inf, -inf, 1e300, 1e-300, 0x1p-1074}) {
        for (const double step : {beats_120, 1.0, 0x1p-1074, 0x1p1023, 1e300, inf, nan, 0.0}) {
            expect_quotient(beats, step);
        }
    }
}

// Wherever a steady increment is given, the chain of additions meets the beat plus whole
// increments at every one of its steps, bit for bit: for the tempos' steps over beats of every
// size, and over chunks that cross a power of two. Where a step lies halfway between two
// spacings of the beat's binade the rounding alternates, and none is given; nor for beats that
// are not positive and normal, steps above the beat, non-positive or NaN steps, or no additions.
TEST(NotesClip, ASteadyIncrementIsWhatEveryAdditionAdds) {
    const auto expect_chain = [](double beat, double step, std::uint64_t count) {
        const double increment = steady_increment(beat, step, count);
        if (increment == 0.0) return false;
        double chained = beat;
        for (std::uint64_t k = 1; k <= count; ++k) {
            chained = chained + step;
            const double stepped = beat + static_cast<double>(k) * increment;
            if (std::bit_cast<std::uint64_t>(chained) != std::bit_cast<std::uint64_t>(stepped)) {
                ADD_FAILURE() << beat << " + " << step << " at addition " << k;
                return true;
            }
        }
        return true;
    };
    const double steps[] = {20.0 / 60.0 / 48000.0, beats_120, 97.3 / 60.0 / 44100.0,
                            999.0 / 60.0 / 8000.0, 0x1p-14, 1.0 / 3.0};
    std::uint64_t lcg = 987654321;
    for (const double step : steps) {
        for (int k = 0; k < 4000; ++k) {
            lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
            const double mantissa = 1.0 + static_cast<double>(lcg >> 12) * 0x1p-52;
            const int exponent = static_cast<int>((lcg >> 3) % 24) - 8;
            expect_chain(std::ldexp(mantissa, exponent), step, 64);
        }
        // Chunks ending just under, on and past a power of two.
        for (const double top : {1.0, 2.0, 64.0}) {
            for (int k = 0; k < 70; ++k) {
                const double beat = top - static_cast<double>(k) * step;
                if (beat >= step) expect_chain(beat, step, 64);
            }
        }
    }
    // A beat well inside its binade is given one.
    EXPECT_TRUE(expect_chain(1.25, beats_120, 64));
    EXPECT_TRUE(expect_chain(37.3, 97.3 / 60.0 / 44100.0, 64));

    // Beat 1.5 has spacing 2^-52: a step of 2^-20 and half a spacing is a tie at every
    // addition, rounded up from an odd beat and down from an even one.
    const double tie = 0x1p-20 + 0x1p-53;
    EXPECT_EQ(steady_increment(1.5, tie, 8), 0.0);
    EXPECT_EQ(steady_increment(1.5, 0x1p-20 + 0x1p-52, 8), 0x1p-20 + 0x1p-52);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = INFINITY;
    for (const double beat : {0.0, -0.0, -1.0, 0x1p-1074, 1e-290, nan, inf, 0x1p1001}) {
        EXPECT_EQ(steady_increment(beat, beats_120, 64), 0.0) << beat;
    }
    for (const double step : {0.0, -beats_120, nan, inf, 1.5, 1.0 + 0x1p-52}) {
        EXPECT_EQ(steady_increment(1.0, step, 64), 0.0) << step;
    }
    EXPECT_EQ(steady_increment(1.0, beats_120, 0), 0.0);
    EXPECT_EQ(steady_increment(2.0 - 63.5 * beats_120, beats_120, 64), 0.0);  // reaches 2
}

// ---- keys -------------------------------------------------------------------------------------

TEST(NotesClip, KeysMixTheSeedOfTheNoteOnsFrame) {
    const double b = frame_beats;
    const std::uint64_t golden = 0x9e3779b97f4a7c15ull;
    struct Row {
        const char* name;
        CoreInputs core;
        std::uint64_t key_0;  // of the note with id 0 at frame 0
        std::uint64_t key_2;  // of the note with id 0x1234 at frame 2
    };
    const Row rows[] = {
        {"seed 0 keeps the id", {f32_constant(exact_tempo), seed_of(0)}, 0, 0x1234},
        {"the golden seed",
         {f32_constant(exact_tempo), seed_of(golden)},
         0xe220a8397b1dcdafull,
         0x1234 ^ 0xe220a8397b1dcdafull},
        {"a seed per frame",
         {f32_constant(exact_tempo),
          DenseData::stream(ElementVec::from_values<std::int64_t>({5, 6, -7, 8}), 1)},
         support::splitmix64_finalize(5),
         0x1234 ^ support::splitmix64_finalize(std::bit_cast<std::uint64_t>(std::int64_t{-7}))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        NotesVoice voice(
            processor_of({note(0, 8 * b, 0, 60), note(2 * b, 8 * b, 0x1234, 62)}, {0, 0, 1, 1}));
        const NotesBlock block = voice.run(f32_constant(0.0f), 4, row.core);
        EXPECT_EQ(block.notes, (std::vector<NoteEvent>{{0, on, row.key_0, 60, 1.0f},
                                                       {2, on, row.key_2, 62, 1.0f}}));
    }
}

// ---- the table hash, swaps and reset ----------------------------------------------------------

void append_bytes(std::vector<std::uint8_t>& bytes, const void* data, std::size_t size) {
    const auto* first = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), first, first + size);
}

TEST(NotesClip, TheTableHashCoversTheHeadStartAndEveryEntry) {
    const std::vector<NoteTime> notes{note(-0.5, 0.25, 7, 60.5f, 0.75f),
                                      note(1, 2, std::uint64_t{1} << 40, 62)};
    std::vector<std::uint8_t> bytes;
    const double head_start = -0.5;
    append_bytes(bytes, &head_start, 8);
    for (const NoteTime& entry : notes) {
        append_bytes(bytes, &entry.start, 8);
        append_bytes(bytes, &entry.end, 8);
        append_bytes(bytes, &entry.pitch, 4);
        append_bytes(bytes, &entry.velocity, 4);
        append_bytes(bytes, &entry.key, 8);
    }
    const std::uint64_t expected =
        support::siphash13(support::SipKey{}, bytes.data(), bytes.size());
    const NotesClipProcessor processor = processor_of(notes, {-0.5, 0, 2, 2});
    EXPECT_EQ(processor.table_hash, expected);
    EXPECT_EQ(processor.entry_count, 2u);
    EXPECT_NE(processor_of(notes, {-0.25, 0, 2, 2}).table_hash, expected);
    std::vector<NoteTime> softer = notes;
    softer[1].velocity = 0.5f;
    EXPECT_NE(processor_of(softer, {-0.5, 0, 2, 2}).table_hash, expected);
}

// Several entries share a start: a sounding note is kept when one of them matches it in end,
// pitch, velocity and id; otherwise its note off goes out on the block's first frame.
TEST(NotesClip, KeepActiveNoteLooksAtTheEntriesOfItsStart) {
    const NotesClipProcessor processor =
        processor_of({note(0, 1, 9, 50), note(1, 2, 1, 60), note(1, 2, 2, 62), note(1, 3, 3, 64),
                      note(2, 3, 4, 66)},
                     {0, 0, 4, 4});
    struct Row {
        const char* name;
        ActiveNote note;
        bool kept;
    };
    const Row rows[] = {
        {"the third of its start", {1, 3, 3, 64, 1.0f, 77}, true},
        {"another pitch", {1, 2, 2, 61, 1.0f, 77}, false},
        {"another velocity", {1, 2, 1, 60, 0.5f, 77}, false},
        {"another end", {1, 2.5, 3, 64, 1.0f, 77}, false},
        {"a start the table lacks", {1.5, 2, 1, 60, 1.0f, 77}, false},
        {"past every entry", {5, 6, 4, 66, 1.0f, 77}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tindra::testing::StructuredEventBuffer events(notes_port().fields(), 4);
        const tindra::StructuredEventMut window = events.view().slice_frames(6, 10);
        EXPECT_EQ(keep_active_note(processor, window, row.note), row.kept);
        if (row.kept) {
            EXPECT_EQ(events.len(), 0u);
            continue;
        }
        EXPECT_EQ(events.offsets(), std::vector<std::uint32_t>{6});
        EXPECT_EQ(events.column<std::int32_t>(0), std::vector<std::int32_t>{off});
        EXPECT_EQ(events.column<std::int64_t>(1), std::vector<std::int64_t>{77});
        EXPECT_EQ(events.column<float>(2), std::vector<float>{row.note.pitch});
        EXPECT_EQ(events.column<float>(3), std::vector<float>{0.0f});
    }
}

// A swap keeps the voice's state (its signature is fixed); the first block with frames after it
// ends the notes that the new table dropped or changed, keeps the others with their keys, and
// resumes at the first entry that starts at or after the beat.
TEST(NotesClip, ASwapEndsTheNotesTheNewTableNoLongerHolds) {
    const double b = frame_beats;
    const NoteExtentBeats extent{0, 0, 64 * b, 64 * b};
    const NotesClipProcessor before =
        processor_of({note(0, 10 * b, 1, 60), note(0, 10 * b, 2, 62), note(b, 10 * b, 3, 64),
                      note(6 * b, 10 * b, 4, 66)},
                     extent);
    const NotesClipProcessor after =
        processor_of({note(0, 10 * b, 1, 60), note(b, 10 * b, 3, 64, 0.5f),
                      note(2 * b, 10 * b, 5, 68), note(6 * b, 10 * b, 4, 66)},
                     extent);
    const NotesClipKernel before_kernel(before);
    const NotesClipKernel after_kernel(after);
    ASSERT_EQ(before_kernel.state_signature(), after_kernel.state_signature());
    EXPECT_EQ(before_kernel.state_signature(), signature_of<NotesClipState>());

    const std::uint64_t mix = support::splitmix64_finalize(9);
    const CoreInputs core{f32_constant(exact_tempo), seed_of(9)};
    NotesVoice voice(before);
    const NotesBlock first = voice.run(f32_constant(0.0f), 4, core);
    EXPECT_EQ(first.notes, (std::vector<NoteEvent>{{0, on, 1 ^ mix, 60, 1.0f},
                                                   {0, on, 2 ^ mix, 62, 1.0f},
                                                   {1, on, 3 ^ mix, 64, 1.0f}}));
    voice.swap_to(after);
    // An empty block leaves the reconciling to the next one.
    EXPECT_TRUE(voice.run(f32_constant(0.0f), 0, core).notes.empty());
    EXPECT_EQ(voice.clip_state().table_hash, before.table_hash);

    // Frames 4 to 7, in a window that starts at output frame 2.
    const NotesBlock second = voice.run(f32_constant(0.0f), 4, core, 2);
    EXPECT_EQ(second.notes, (std::vector<NoteEvent>{{2, off, 2 ^ mix, 62, 0.0f},
                                                    {2, off, 3 ^ mix, 64, 0.0f},
                                                    {4, on, 4 ^ mix, 66, 1.0f}}));
    EXPECT_EQ(voice.clip_state().table_hash, after.table_hash);
    EXPECT_EQ(voice.clip_state().next_note, 4u);
    const NotesBlock third = voice.run(f32_constant(0.0f), 4, core);
    EXPECT_EQ(third.notes,
              (std::vector<NoteEvent>{{2, off, 1 ^ mix, 60, 0.0f}, {2, off, 4 ^ mix, 66, 0.0f}}));
}

// A swap before play has started puts the beat back at the new head start.
TEST(NotesClip, ASwapBeforeTheStartMovesToTheNewHeadStart) {
    NotesVoice voice(processor_of({note(-1, 1, 1, 60)}, {-1, 0, 2, 2}));
    EXPECT_TRUE(voice.run(f32_constant(1e9f), 4).notes.empty());
    voice.swap_to(processor_of({note(-2, 1, 1, 60)}, {-2, 0, 2, 2}));
    const NotesBlock block = voice.run(f32_constant(1e9f), 4);
    EXPECT_EQ(block.playhead, (std::array<float, 2>{-2.0f, 0.0f}));
    EXPECT_EQ(voice.clip_state().start_beat, -2.0);
    EXPECT_EQ(voice.clip_state().next_note, 0u);
}

// `reset` forgets the sounding notes without note offs and plays again from the head start.
TEST(NotesClip, ResetForgetsTheSoundingNotesSilently) {
    const double b = frame_beats;
    NotesVoice voice(processor_of({note(0, 10 * b, 1, 60), note(b, 10 * b, 2, 62)}, {0, 0, 1, 1}));
    const CoreInputs core{f32_constant(exact_tempo), seed_of(0)};
    EXPECT_EQ(voice.run(f32_constant(0.0f), 4, core).notes.size(), 2u);
    voice.state->reset();
    const NotesClipState& state = voice.clip_state();
    EXPECT_TRUE(state.active.empty());
    EXPECT_GE(state.active.capacity(), 2u);
    EXPECT_EQ(state.beat, 0.0);
    EXPECT_EQ(state.next_note, 0u);
    EXPECT_FALSE(state.started);
    EXPECT_FALSE(state.synced);
    EXPECT_TRUE(state.alive);
    EXPECT_EQ(voice.run(f32_constant(0.0f), 0, core).playhead, (std::array<float, 2>{0.0f, 0.0f}));
    EXPECT_EQ(voice.run(f32_constant(0.0f), 4, core).notes,
              (std::vector<NoteEvent>{{0, on, 1, 60, 1.0f}, {1, on, 2, 62, 1.0f}}));
}

// ---- the note override --------------------------------------------------------------------------

// A voice driven by note commands plays the runner's records at the window's first frame in
// place of the clip's notes; it is alive while a note is held.
TEST(NotesClip, TheNoteOverridePlaysTheRunnersRecords) {
    NotesVoice voice(processor_of({note(-1, 1, 1, 60)}, {-1, 0, 2, 2}));
    std::array<tindra::NoteRecord, 3> records{
        tindra::NoteRecord{0, 7, 60.0f, 0.8f},
        tindra::NoteRecord{1, 0xFFFFFFFFu, 62.0f, 0.3f},
        tindra::NoteRecord{5, 0x80000000u, 64.0f, 0.9f},
    };
    tindra::NoteOverride override_notes{records, true};
    voice.runner.voice.note_override = &override_notes;

    // Due from the first frame, yet the clip's own notes stay silent.
    const NotesBlock block = voice.run(f32_constant(0.0f), 4, {}, 2);
    EXPECT_EQ(block.notes, (std::vector<NoteEvent>{{2, on, 7, 60, 0.8f},
                                                   {2, off, 4294967295u, 62, 0.0f},
                                                   {2, off, 2147483648u, 64, 0.0f}}));
    EXPECT_TRUE(override_notes.pending.empty());
    EXPECT_EQ(block.tail, std::vector<float>(4, f32_max));
    EXPECT_EQ(block.playhead, (std::array<float, 2>{-1.0f, 0.0f}));
    EXPECT_TRUE(block.active);
    EXPECT_FALSE(voice.clip_state().started);
    EXPECT_EQ(voice.clip_state().next_note, 0u);

    // An empty block takes the records out but plays none of them.
    override_notes = {std::span<tindra::NoteRecord>(records).first(1), false};
    const NotesBlock empty = voice.run(f32_constant(0.0f), 0);
    EXPECT_TRUE(override_notes.pending.empty());
    EXPECT_TRUE(empty.notes.empty());
    EXPECT_FALSE(empty.active);

    override_notes.held = true;
    EXPECT_TRUE(voice.run(f32_constant(0.0f), 4).active);
    override_notes.held = false;
    const NotesBlock released = voice.run(f32_constant(0.0f), 4);
    EXPECT_FALSE(released.active);
    EXPECT_TRUE(released.notes.empty());
}

// ---- the event buffer, stops and allocation -------------------------------------------------

TEST(NotesClip, AFullEventBufferCountsWhatItDrops) {
    NotesVoice voice(processor_of({note(-1, -1, 1, 60), note(-1, 0, 2, 62)}, {-1, 0, 2, 3}), 2);
    const NotesBlock block = voice.run(f32_constant(24000.0f), 4);
    EXPECT_EQ(block.notes, (std::vector<NoteEvent>{{0, on, 1, 60, 1.0f}, {0, on, 2, 62, 1.0f}}));
    EXPECT_EQ(block.dropped, 1u);
    EXPECT_EQ(voice.clip_state().active.size(), 1u);  // the dropped off still ended its note
}

TEST(NotesClip, BrokenInvariantsStop) {
    const Processor processor =
        kernel_processor<NotesClipKernel>(processor_of({note(0, 1, 1, 60)}, {0, 0, 1, 1}));
    const std::unique_ptr<OperatorState> state = tindra::operator_new_state(processor);
    const std::unique_ptr<OperatorState> foreign = std::make_unique<AudioClipState>();
    const DenseData distance = f32_constant(0.0f);
    const DenseData stereo_distance = DenseData::stream(ElementVec::from_values<float>({0, 0}), 2);
    const DenseData tempo = f32_constant(120.0f);
    const DenseData seed = seed_of(0);
    ClipRunner runner;
    struct Row {
        const char* name;
        OperatorState* state;
        bool stereo_distance;
        bool dense_notes;
        bool stream_playhead;
        const char* stop;
    };
    const Row rows[] = {
        {"no state", nullptr, false, false, false,
         "Could not downcast state for ClipCoreProcessor::run()"},
        {"a foreign state", foreign.get(), false, false, false,
         "Could not downcast state for ClipCoreProcessor::run()"},
        {"a stereo distance", state.get(), true, false, false,
         "body_distance is a mono constant or stream"},
        {"dense notes", state.get(), false, true, false, "notes core output is a structured event"},
        {"a playhead stream", state.get(), false, false, true, "a playhead output is uniform"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DenseData tail = DenseData::output(stream_port(PrimitiveType::F32), 1);
        DenseData active = DenseData::output(uniform_port(PrimitiveType::Bool), 1);
        DenseData dense = DenseData::output(stream_port(PrimitiveType::F32), 1);
        tindra::testing::StructuredEventBuffer events(notes_port().fields(), 4);
        DenseData playhead = row.stream_playhead
                                 ? DenseData::output(stream_port(PrimitiveType::F32, 2), 1)
                                 : DenseData::output(uniform_port(PrimitiveType::F32, 2), 1);
        const tindra::DataRef inputs[] = {
            row.stereo_distance ? stereo_distance.in() : distance.in(), tempo.in(), seed.in()};
        const tindra::DataMut outputs[] = {
            tail.out(), active.out(),
            row.dense_notes ? dense.out() : tindra::DataMut(events.view()), playhead.out()};
        EXPECT_FATAL(runner.run(processor, inputs, outputs, 1, row.state), row.stop);
    }
}

// No heap traffic on the render path: notes on and off, an override, a reset, and a swap to a
// table of as many entries that ends a note.
TEST(NotesClipAllocation, RunsAllocateNothing) {
    const double b = frame_beats;
    const NotesClipProcessor first = processor_of(
        {note(0, 4 * b, 1, 60), note(b, 20 * b, 2, 62), note(2 * b, 20 * b, 3, 64)}, {0, 0, 1, 1});
    const NotesClipProcessor second = processor_of(
        {note(0, 4 * b, 1, 60), note(b, 20 * b, 2, 63), note(2 * b, 20 * b, 3, 64)}, {0, 0, 1, 1});
    NotesVoice voice(first);
    const DenseData distance = f32_constant(0.0f);
    const CoreInputs core{f32_constant(exact_tempo), seed_of(3)};
    std::array<tindra::NoteRecord, 1> records{tindra::NoteRecord{0, 1, 60.0f, 1.0f}};
    tindra::NoteOverride override_notes{records, true};

    tindra::testing::StructuredEventBuffer events(notes_port().fields(), 16);
    DenseData tail = DenseData::output(stream_port(PrimitiveType::F32), 8);
    DenseData active = DenseData::output(uniform_port(PrimitiveType::Bool), 8);
    DenseData playhead = DenseData::output(uniform_port(PrimitiveType::F32, 2), 8);
    const tindra::DataRef inputs[] = {distance.in(), core.tempo.in(), core.seed.in()};
    const tindra::DataMut outputs[] = {tail.out(), active.out(), tindra::DataMut(events.view()),
                                       playhead.out()};
    const auto run_counted = [&] {
        const support::testing::AllocationScope scope;
        EXPECT_TRUE(voice.runner.run(voice.processor, inputs, outputs, 8, voice.state.get()));
        return scope.counts();
    };
    const support::testing::AllocationCounts none;
    EXPECT_EQ(run_counted(), none);
    voice.swap_to(second);
    EXPECT_EQ(run_counted(), none);
    EXPECT_EQ(voice.clip_state().active.size(), 1u);
    {
        const support::testing::AllocationScope scope;
        voice.state->reset();
        EXPECT_EQ(scope.counts(), none);
    }
    EXPECT_EQ(run_counted(), none);
    voice.runner.voice.note_override = &override_notes;
    EXPECT_EQ(run_counted(), none);
    EXPECT_GT(events.len(), 0u);
}

}  // namespace
}  // namespace kalvo::ops
