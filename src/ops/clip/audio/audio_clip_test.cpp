// The audio clip processor: its range at the engine rate, its contents, the start of play and
// the end, its stops, streaming from lanes that a test's worker passes fill (no lanes, owned
// lanes, a full ring, a slow lane, failing lanes, stale claims, swaps, resets) and runs without
// heap traffic.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "src/ops/clip/audio/audio_clip.hpp"
#include "src/ops/testing/clip_kit.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace kalvo::ops {
namespace {

using testing::ClipRunner;
using testing::f32_constant;
using testing::f32_stream_of;
using testing::Planes;
using testing::StreamLanes;
using tindra::testing::DenseData;
using tindra::testing::stream_port;
using tindra::testing::uniform_port;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
const support::Uuid asset = support::Uuid::from_u64s(0, 7);

AudioOperatorFields fields_of(LoadMode mode, AudioRange range, std::uint32_t asset_rate = 48000,
                              bool stereo = false) {
    AudioOperatorFields fields;
    fields.load_mode = mode;
    fields.asset = asset;
    fields.range = range;
    fields.asset_rate = asset_rate;
    fields.stereo = stereo;
    fields.prime_start = range.head_start;
    fields.prime_body = range.body_start;
    return fields;
}

tindra::BoundContents entry_of(std::shared_ptr<const dravel::AudioBuffer> audio) {
    return std::make_shared<const tindra::ContentsEntry>(tindra::ContentsEntry{std::move(audio)});
}

AudioClipProcessor processor_of(const AudioOperatorFields& fields,
                                const tindra::BoundContents& contents, std::uint64_t max_block = 16,
                                float rate = 48000.0f) {
    return audio_operator_into_processor(fields, ProcessorBuildContext{max_block, rate, &contents});
}

// What one block wrote.
struct AudioBlock {
    std::vector<float> tail;
    bool active = false;
    Planes audio;  // one vector per channel
    std::array<float, 2> playhead{};
    std::vector<std::uint32_t> events;
};

// Fresh outputs of one block: tail, active, audio, playhead.
struct AudioPorts {
    AudioPorts(std::uint64_t channels_, std::uint64_t frames_)
        : channels(channels_), frames(frames_) {
        outs.push_back(DenseData::output(stream_port(PrimitiveType::F32), frames));
        outs.push_back(DenseData::output(uniform_port(PrimitiveType::Bool), frames));
        outs.push_back(DenseData::output(
            stream_port(PrimitiveType::F32, static_cast<std::uint16_t>(channels)), frames));
        outs.push_back(DenseData::output(uniform_port(PrimitiveType::F32, 2), frames));
        for (DenseData& out : outs) views.push_back(out.out());
    }

    AudioBlock block(const ClipRunner& runner) const {
        AudioBlock block;
        block.tail = outs[0].values<float>();
        block.active = outs[1].values<bool>().at(0) != 0;
        const std::vector<float> interleaved = outs[2].values<float>();
        block.audio.assign(channels, std::vector<float>(frames));
        for (std::uint64_t f = 0; f < frames; ++f) {
            for (std::uint64_t c = 0; c < channels; ++c) {
                block.audio[c][f] = interleaved[f * channels + c];
            }
        }
        const std::vector<float> playhead = outs[3].values<float>();
        block.playhead = {playhead.at(0), playhead.at(1)};
        block.events = runner.event_codes();
        return block;
    }

    std::uint64_t channels;
    std::uint64_t frames;
    std::vector<DenseData> outs;
    std::vector<tindra::DataMut> views;
};

// One voice of an audio clip processor.
struct AudioVoice {
    explicit AudioVoice(const AudioClipProcessor& made)
        : processor(kernel_processor<AudioClipKernel>(made)),
          state(tindra::operator_new_state(processor)) {}

    AudioBlock run(const DenseData& distance, std::uint64_t frames) {
        AudioPorts ports(kernel().processor().channels, frames);
        const tindra::DataRef inputs[] = {distance.in()};
        const RunResult result = runner.run(processor, inputs, ports.views, frames, state.get());
        EXPECT_TRUE(result.has_value());
        return ports.block(runner);
    }
    // Runs with another processor, which keeps this voice's state.
    void swap_to(const AudioClipProcessor& made) {
        processor = kernel_processor<AudioClipKernel>(made);
    }

    const AudioClipKernel& kernel() const {
        return static_cast<const AudioClipKernel&>(*processor.kernel());
    }
    AudioClipState& clip_state() { return static_cast<AudioClipState&>(*state); }

    Processor processor;
    std::unique_ptr<OperatorState> state;
    ClipRunner runner;
};

// Frames [start, end) of channel 0 of `planes`, zero past their end or from frame `limit` on.
std::vector<float> frames_of(const Planes& planes, std::uint64_t start, std::uint64_t end,
                             std::uint64_t limit = u64_max) {
    std::vector<float> out(end - start, 0.0f);
    for (std::uint64_t f = start; f < end && f < planes[0].size() && f < limit; ++f) {
        out[f - start] = planes[0][f];
    }
    return out;
}

// ---- the range at the engine rate -----------------------------------------------------------

TEST(AudioClipRange, FramesMoveToTheirNearestEngineFrameAndTheHeadIsMeasuredBack) {
    struct Row {
        const char* name;
        std::uint32_t asset_rate;
        std::uint32_t engine_rate;
        AudioRange range;
        AudioRange moved;
    };
    const Row rows[] = {
        {"44.1 kHz up", 44100, 48000, {0, 44100, 88200, 88200}, {0, 48000, 96000, 96000}},
        {"equal rates", 48000, 48000, {100, 48100, 90000, 96000}, {100, 48100, 90000, 96000}},
        // 80 frames are 73.5 at 44.1 kHz: the body rounds up to 74, the head's 73.5 frames down.
        {"a half rounds up", 48000, 44100, {0, 80, 80, 160}, {1, 74, 74, 147}},
        // The head's 10.88 frames round down to 10, back from the body's 11.97 rounded to 12.
        {"a head rounds down", 44100, 48000, {1, 11, 11, 11}, {2, 12, 12, 12}},
        // Six engine frames per asset frame: beyond 2^64 they stop at its largest value.
        {"a tail past u64", 8000, 48000, {0, 8000, 16000, u64_max - 9}, {0, 48000, 96000, u64_max}},
        {"everything past u64",
         8000,
         48000,
         {0, u64_max, u64_max, u64_max},
         {0, u64_max, u64_max, u64_max}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(engine_range(row.range, row.asset_rate, row.engine_rate), row.moved);
        EXPECT_EQ(engine_head(row.range.head_start, row.range.body_start, row.asset_rate,
                              row.engine_rate),
                  (EngineHead{row.moved.head_start, row.moved.body_start}));
        // The loader's exact head is the same one, and none where the processor clamps.
        const bool clamped = row.moved.body_start == u64_max;
        EXPECT_EQ(exact_engine_head(row.range.head_start, row.range.body_start, row.asset_rate,
                                    row.engine_rate),
                  clamped ? std::nullopt
                          : std::optional(EngineHead{row.moved.head_start, row.moved.body_start}));
        // The processor holds the same range.
        const AudioClipProcessor processor =
            processor_of(fields_of(LoadMode::InMemory, row.range, row.asset_rate), nullptr, 16,
                         static_cast<float>(row.engine_rate));
        EXPECT_EQ(processor.range, row.moved);
    }
}

TEST(AudioClipRange, EngineRatesInWholeHertz) {
    EXPECT_EQ(saturating_hertz(48000.0f), 48000u);
    EXPECT_EQ(saturating_hertz(48000.5f), 48000u);
    EXPECT_EQ(saturating_hertz(-1.0f), 0u);
    EXPECT_EQ(saturating_hertz(std::numeric_limits<float>::quiet_NaN()), 0u);
    EXPECT_EQ(saturating_hertz(4294967040.0f), 4294967040u);
    EXPECT_EQ(saturating_hertz(1e10f), std::numeric_limits<std::uint32_t>::max());
    const AudioOperatorFields fields = fields_of(LoadMode::InMemory, {0, 0, 10, 10});
    for (float rate : {48000.5f, 0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(rate);
        EXPECT_FATAL(processor_of(fields, nullptr, 16, rate),
                     "the engine runs at a whole number of hertz");
    }
    EXPECT_FATAL(audio_operator_into_processor(fields, ProcessorBuildContext{16, 48000.0f}),
                 "the compile binds exactly the one declared resource");
}

TEST(AudioClipProcessor, TheBoundAudioDecidesTheContents) {
    const auto audio = std::make_shared<const dravel::AudioBuffer>(2, 8);
    const AudioRange range{0, 44100, 88200, 88200};
    struct Row {
        LoadMode mode;
        tindra::BoundContents bound;
        ContentsKind kind;
    };
    const Row rows[] = {
        {LoadMode::InMemory, entry_of(audio), ContentsKind::InMemory},
        {LoadMode::Streamed, entry_of(audio), ContentsKind::Streamed},
        {LoadMode::InMemory, entry_of(nullptr), ContentsKind::Missing},
        {LoadMode::Streamed, nullptr, ContentsKind::Missing},
    };
    for (const Row& row : rows) {
        const AudioClipProcessor processor =
            processor_of(fields_of(row.mode, range, 44100, true), row.bound, 64);
        EXPECT_EQ(processor.kind, row.kind);
        EXPECT_EQ(processor.contents, row.kind == ContentsKind::Missing ? nullptr : audio);
        EXPECT_EQ(processor.channels, 2u);
        EXPECT_EQ(processor.max_block_len, 64u);
        EXPECT_EQ(processor.rate_ratio, 44100.0 / 48000.0);
        EXPECT_EQ(processor.asset_rate, 44100.0f);
        EXPECT_EQ(processor.asset, asset);
    }
}

// A rate of 0 never reaches a division: the clip is silent, with an empty range, and ends.
TEST(AudioClipProcessor, AnAssetRateOfZeroPlaysNothingAndEnds) {
    const auto audio = std::make_shared<const dravel::AudioBuffer>(1, 8);
    const AudioClipProcessor processor =
        processor_of(fields_of(LoadMode::InMemory, {0, 10, 20, 30}, 0), entry_of(audio));
    EXPECT_EQ(processor.kind, ContentsKind::Missing);
    EXPECT_EQ(processor.range, (AudioRange{0, 0, 0, 0}));
    AudioVoice voice(processor);
    const AudioBlock block = voice.run(f32_constant(0.0f), 4);
    EXPECT_FALSE(block.active);
    EXPECT_EQ(block.tail, std::vector<float>(4, 0.0f));
    EXPECT_EQ(block.audio[0], std::vector<float>(4, 0.0f));
    EXPECT_EQ(block.playhead, (std::array<float, 2>{0.0f, 0.0f}));
}

TEST(AudioClipProcessor, ARangePastU64PlaysOn) {
    const auto audio = std::make_shared<const dravel::AudioBuffer>(1, 8);
    AudioVoice voice(
        processor_of(fields_of(LoadMode::InMemory, {0, 0, 1, u64_max - 9}, 8000), entry_of(audio)));
    const AudioBlock block = voice.run(f32_constant(0.0f), 4);
    EXPECT_TRUE(block.active);
    EXPECT_EQ(block.tail, (std::vector<float>{6, 5, 4, 3}));
    EXPECT_EQ(voice.clip_state().position, 4u);
}

// Tail distances far from the tail start, within and past what 32 bits hold: the floats of the
// 64-bit distances, frame by frame.
TEST(AudioClipProcessor, FarTailDistancesAreTheFloatsOfTheirDistances) {
    const auto audio = std::make_shared<const dravel::AudioBuffer>(1, 8);
    constexpr std::uint64_t narrow_high = 0x7fff'ffff;
    for (const std::uint64_t tail_start :
         {narrow_high, narrow_high + 2, narrow_high + 3, std::uint64_t{1} << 40}) {
        SCOPED_TRACE(tail_start);
        AudioVoice voice(
            processor_of(fields_of(LoadMode::InMemory, {0, 0, tail_start, tail_start + 8}, 48000),
                         entry_of(audio)));
        const AudioBlock block = voice.run(f32_constant(0.0f), 4);
        std::vector<float> expected;
        for (std::int64_t k = 0; k < 4; ++k)
            expected.push_back(static_cast<float>(static_cast<std::int64_t>(tail_start) - k));
        EXPECT_EQ(block.tail, expected);
    }
}

// ---- start and end ----------------------------------------------------------------------------

TEST(AudioClip, PlayStartsOnTheFirstFrameWhoseHeadIsDue) {
    const Planes asset_frames = testing::pcm_ramp(1, 40);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char* name;
        DenseData distance;
        std::optional<std::uint64_t> start;
    };
    // A head of 10 frames.
    const Row rows[] = {
        {"10.5 is not yet due", f32_constant(10.5f), std::nullopt},
        {"10 is", f32_constant(10.0f), 0},
        {"five frames before the head", f32_stream_of({15, 14, 13, 12, 11, 10, 9, 8}), 5},
        {"NaN never is", f32_stream_of({nan, nan, 10, 9, 8, 7, 6, 5}), 2},
        {"all NaN", f32_stream_of(std::vector<float>(8, nan)), std::nullopt},
        {"a constant NaN", f32_constant(nan), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AudioVoice voice(processor_of(fields_of(LoadMode::InMemory, {0, 10, 20, 30}),
                                      entry_of(testing::buffer_of(asset_frames, 0, 40))));
        const AudioBlock block = voice.run(row.distance, 8);
        EXPECT_TRUE(block.active);
        if (!row.start) {
            EXPECT_EQ(block.tail, std::vector<float>(8, f32_max));
            EXPECT_EQ(block.audio[0], std::vector<float>(8, 0.0f));
            EXPECT_EQ(block.playhead, (std::array<float, 2>{0.0f, 0.0f}));
            EXPECT_EQ(voice.clip_state().position, 0u);
            continue;
        }
        const std::uint64_t i = *row.start;
        std::vector<float> tail(i, f32_max);
        std::vector<float> audio(i, 0.0f);
        for (std::uint64_t k = 0; i + k < 8; ++k) {
            tail.push_back(20.0f - static_cast<float>(k));
            audio.push_back(asset_frames[0][k]);
        }
        EXPECT_EQ(block.tail, tail);
        EXPECT_EQ(block.audio[0], audio);
        EXPECT_EQ(block.playhead, (std::array<float, 2>{7.0f - static_cast<float>(i), 48000.0f}));
        EXPECT_EQ(voice.clip_state().position, 8 - i);
    }
}

// Range {0, 10, 20, 30} over blocks of 10 frames, from a buffer of 25 frames: the tail counts
// down through 0 into negative frames, frames past the buffer are silent, the block of the last
// frame keeps the clip alive, an empty block changes nothing, and the next block ends the clip.
TEST(AudioClip, PlaysToItsEndAndEndsOnTheNextBlock) {
    const Planes asset_frames = testing::pcm_ramp(1, 40);
    AudioVoice voice(processor_of(fields_of(LoadMode::InMemory, {0, 10, 20, 30}),
                                  entry_of(testing::buffer_of(asset_frames, 0, 25))));
    for (std::uint64_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        const AudioBlock block = voice.run(f32_constant(10.0f), 10);
        EXPECT_TRUE(block.active);
        std::vector<float> tail;
        for (std::uint64_t k = 0; k < 10; ++k) {
            tail.push_back(20.0f - static_cast<float>(10 * b + k));
        }
        EXPECT_EQ(block.tail, tail);
        EXPECT_EQ(block.audio[0], frames_of(asset_frames, 10 * b, 10 * b + 10, 25));
        EXPECT_EQ(block.playhead, (std::array<float, 2>{static_cast<float>(10 * b + 9), 48000.0f}));
    }
    const AudioBlock empty = voice.run(f32_constant(10.0f), 0);
    EXPECT_TRUE(empty.active);
    EXPECT_EQ(empty.playhead, (std::array<float, 2>{29.0f, 48000.0f}));
    EXPECT_EQ(voice.clip_state().position, 30u);

    const AudioBlock after = voice.run(f32_constant(10.0f), 10);
    EXPECT_FALSE(after.active);
    EXPECT_EQ(after.tail, std::vector<float>(10, 0.0f));
    EXPECT_EQ(after.audio[0], std::vector<float>(10, 0.0f));
    EXPECT_EQ(after.playhead, (std::array<float, 2>{30.0f, 0.0f}));
    EXPECT_EQ(voice.run(f32_constant(10.0f), 0).playhead, (std::array<float, 2>{30.0f, 0.0f}));
}

// Nothing loaded: silence, with the distances, the playhead and the end as if it played.
TEST(AudioClip, MissingContentsPlaySilence) {
    AudioVoice voice(
        processor_of(fields_of(LoadMode::Streamed, {0, 2, 4, 6}, 44100, true), entry_of(nullptr)));
    const AudioBlock block = voice.run(f32_stream_of({3, 2, 1, 0, -1, -2, -3, -4}), 8);
    // At 48 kHz the range is {0, 2, 4, 7}: the head is due at frame 1, and the block plays all
    // seven frames.
    EXPECT_EQ(block.tail, (std::vector<float>{f32_max, 4, 3, 2, 1, 0, -1, -2}));
    EXPECT_EQ(block.audio, Planes(2, std::vector<float>(8, 0.0f)));
    EXPECT_TRUE(block.active);
    EXPECT_EQ(block.playhead,
              (std::array<float, 2>{static_cast<float>(6 * (44100.0 / 48000.0)), 44100.0f}));
    EXPECT_FALSE(voice.run(f32_constant(-5.0f), 1).active);
    EXPECT_TRUE(voice.runner.event_codes().empty());
}

// In-memory states share one signature whatever the channels: a mono clip's state plays on in
// a stereo clip's processor.
TEST(AudioClip, AnInMemoryStatePlaysOnAcrossChannelCounts) {
    const Planes mono = testing::pcm_ramp(1, 20);
    const Planes stereo = testing::pcm_ramp(2, 20);
    const AudioClipProcessor first = processor_of(fields_of(LoadMode::InMemory, {0, 0, 20, 20}),
                                                  entry_of(testing::buffer_of(mono, 0, 20)));
    const AudioClipProcessor second =
        processor_of(fields_of(LoadMode::InMemory, {0, 0, 20, 20}, 48000, true),
                     entry_of(testing::buffer_of(stereo, 0, 20)), 64);
    ASSERT_EQ(audio_clip_state_signature(first), audio_clip_state_signature(second));
    AudioVoice voice(first);
    EXPECT_EQ(voice.run(f32_constant(0.0f), 4).audio[0], frames_of(mono, 0, 4));
    voice.swap_to(second);
    const AudioBlock block = voice.run(f32_constant(0.0f), 4);
    EXPECT_EQ(block.audio[0], frames_of(stereo, 4, 8));
    EXPECT_EQ(block.audio[1], std::vector<float>(stereo[1].begin() + 4, stereo[1].begin() + 8));
}

TEST(AudioClip, BrokenInvariantsStop) {
    const AudioClipProcessor made =
        processor_of(fields_of(LoadMode::InMemory, {0, 0, 4, 4}), entry_of(nullptr));
    const Processor processor = kernel_processor<AudioClipKernel>(made);
    const std::unique_ptr<OperatorState> state = tindra::operator_new_state(processor);
    const DenseData distance = f32_constant(0.0f);
    const DenseData stereo_distance = DenseData::stream(ElementVec::from_values<float>({0, 0}), 2);
    ClipRunner runner;
    struct Row {
        const char* name;
        bool stereo_distance;
        bool extra_input;
        std::uint64_t outputs;
        bool stream_playhead;
        bool own_state;
        const char* stop;
    };
    const Row rows[] = {
        {"no state", false, false, 4, false, false,
         "Could not downcast state for ClipCoreProcessor::run()"},
        {"a stereo distance", true, false, 4, false, true,
         "body_distance is a mono constant or stream"},
        {"a core input", false, true, 4, false, true, "Audio processor must have no core inputs"},
        {"five outputs", false, false, 5, false, true,
         "Audio processor must have exactly two core outputs (output + position)"},
        {"a playhead stream", false, false, 4, true, true, "a playhead output is uniform"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<DenseData> outs;
        outs.push_back(DenseData::output(stream_port(PrimitiveType::F32), 1));
        outs.push_back(DenseData::output(uniform_port(PrimitiveType::Bool), 1));
        outs.push_back(DenseData::output(stream_port(PrimitiveType::F32), 1));
        outs.push_back(row.stream_playhead
                           ? DenseData::output(stream_port(PrimitiveType::F32, 2), 1)
                           : DenseData::output(uniform_port(PrimitiveType::F32, 2), 1));
        if (row.outputs == 5) outs.push_back(DenseData::output(stream_port(PrimitiveType::F32), 1));
        std::vector<tindra::DataMut> views;
        for (DenseData& out : outs) views.push_back(out.out());
        std::vector<tindra::DataRef> inputs{row.stereo_distance ? stereo_distance.in()
                                                                : distance.in()};
        if (row.extra_input) inputs.push_back(distance.in());
        EXPECT_FATAL(runner.run(processor, inputs, views, 1, row.own_state ? state.get() : nullptr),
                     row.stop);
    }
}

// ---- streaming ------------------------------------------------------------------------------

constexpr std::uint32_t voice_slot = 3;

// A streamed mono clip of `frames` asset frames at 48 kHz whose head (the first `head` frames)
// is held in memory, played in blocks of `block` frames; the asset's file is in `lanes`.
struct StreamedClip {
    StreamedClip(std::uint64_t frames, std::uint64_t head, std::uint64_t block_,
                 std::uint32_t lane_count = 2)
        : block(block_),
          lanes(lane_count),
          asset_frames(testing::pcm_ramp(1, frames)),
          head_buffer(testing::buffer_of(asset_frames, 0, head)),
          made(processor_of(fields_of(LoadMode::Streamed, {0, head, frames, frames}),
                            entry_of(head_buffer), block)),
          voice(made) {
        lanes.attach(voice.runner.voice, voice_slot);
    }

    void add_file() { lanes.add_wav(asset, "a.wav", asset_frames, 48000); }
    // One block of `block` frames; the body distance keeps the head due.
    AudioBlock run() { return voice.run(f32_constant(0.0f), block); }
    std::uint64_t word(std::uint32_t lane) const { return lanes.table->word(lane).load(); }

    std::uint64_t block;
    StreamLanes lanes;
    Planes asset_frames;
    std::shared_ptr<const dravel::AudioBuffer> head_buffer;
    AudioClipProcessor made;
    AudioVoice voice;
};

// Owner `slot` + 1 at generation `generation`.
std::uint64_t owned(std::uint32_t slot, std::uint64_t generation = 0) {
    return generation << 32 | (slot + 1);
}

TEST(AudioClipStream, TheHeadThenTheLaneToTheEndThenARelease) {
    StreamedClip clip(48, 20, 16);
    clip.add_file();
    const AudioBlock first = clip.run();
    EXPECT_EQ(first.audio[0], frames_of(clip.asset_frames, 0, 16));
    EXPECT_TRUE(first.events.empty());
    EXPECT_EQ(clip.word(0), owned(voice_slot));
    const dravel::StreamLane& lane = clip.lanes.set.lanes[0];
    EXPECT_EQ(lane.seq, 1u);
    EXPECT_EQ(lane.head, clip.head_buffer);  // served by the lane before its ring
    clip.lanes.pass();
    EXPECT_EQ(clip.run().audio[0], frames_of(clip.asset_frames, 16, 32));
    const AudioBlock last = clip.run();
    EXPECT_EQ(last.audio[0], frames_of(clip.asset_frames, 32, 48));
    EXPECT_TRUE(last.active);
    EXPECT_EQ(last.playhead, (std::array<float, 2>{47.0f, 48000.0f}));
    EXPECT_EQ(clip.word(0), owned(voice_slot));

    // The next block ends the clip and gives the lane back with a stop word.
    const AudioBlock after = clip.run();
    EXPECT_FALSE(after.active);
    EXPECT_EQ(after.playhead, (std::array<float, 2>{48.0f, 0.0f}));
    EXPECT_TRUE(after.events.empty());
    EXPECT_EQ(lane.seq, 2u);
    EXPECT_EQ(lane.status->stop.load(), 2u | dravel::stop_flag);
    EXPECT_FALSE(lane.active);
    EXPECT_EQ(lane.head, nullptr);
    EXPECT_EQ(clip.word(0), 1ull << 32);
    EXPECT_FALSE(clip.voice.clip_state().lane.claim.has_value());
}

// Without a lane to claim the clip plays its head buffer, then silence: one event for the one
// claim attempt.
TEST(AudioClipStream, WithoutAFreeLaneOnlyTheHeadPlays) {
    struct Row {
        const char* name;
        bool lanes;
        bool owned_by_others;
    };
    for (const Row row : {Row{"no lanes", false, false}, Row{"lanes of others", true, true}}) {
        SCOPED_TRACE(row.name);
        StreamedClip clip(64, 24, 16);
        clip.add_file();
        if (!row.lanes) clip.voice.runner.voice = {};
        if (row.owned_by_others) {
            clip.lanes.table->word(0).store(owned(0, 4));
            clip.lanes.table->word(1).store(owned(9));
        }
        const AudioBlock first = clip.run();
        EXPECT_EQ(first.events, (std::vector<std::uint32_t>{no_free_lane_event}));
        EXPECT_EQ(first.audio[0], frames_of(clip.asset_frames, 0, 16));
        clip.lanes.pass();
        const AudioBlock second = clip.run();
        EXPECT_TRUE(second.events.empty());
        EXPECT_EQ(second.audio[0], frames_of(clip.asset_frames, 16, 32, 24));
        const AudioBlock third = clip.run();
        EXPECT_TRUE(third.events.empty());
        EXPECT_EQ(third.audio[0], std::vector<float>(16, 0.0f));
        EXPECT_FALSE(clip.lanes.set.lanes[0].active);
        if (row.owned_by_others) {
            EXPECT_EQ(clip.word(0), owned(0, 4));
        }
    }
}

// A ring full of requests the worker will not take up: the request waits a block, meanwhile the
// head buffer plays, and then the lane serves what the block before played from memory.
TEST(AudioClipStream, AFullCommandRingQueuesTheRequestABlockLater) {
    StreamedClip clip(64, 40, 16, 1);
    clip.add_file();
    dravel::StreamLane& lane = clip.lanes.set.lanes[0];
    for (std::uint64_t k = 0; k < dravel::lane_command_slots; ++k) {
        ASSERT_TRUE(lane.commands.push(dravel::LaneRequest{asset, 0, 0, 0}));
    }
    const AudioBlock first = clip.run();
    EXPECT_EQ(first.audio[0], frames_of(clip.asset_frames, 0, 16));
    EXPECT_EQ(clip.voice.clip_state().lane.pending, PendingRequest::WithHead);
    EXPECT_EQ(lane.seq, 0u);
    clip.lanes.pass();  // takes the stale requests out, opens nothing
    std::vector<float> played;
    for (int b = 0; b < 3; ++b) {
        const AudioBlock block = clip.run();
        EXPECT_TRUE(block.events.empty());
        played.insert(played.end(), block.audio[0].begin(), block.audio[0].end());
        if (b == 0) {
            EXPECT_EQ(clip.voice.clip_state().lane.pending, PendingRequest::NoRequest);
            EXPECT_EQ(lane.seq, 1u);
            clip.lanes.pass();
        }
    }
    EXPECT_EQ(played, frames_of(clip.asset_frames, 16, 64));
    EXPECT_EQ(clip.lanes.files->opened(), std::vector<std::string>{"a.wav"});
}

// A lane that falls behind after it has played reports once; a covered block ends the episode,
// and the next shortfall reports again. A ring holds six blocks of mono frames, and one pass of
// the worker fills it.
TEST(AudioClipStream, ASlowLaneReportsOncePerEpisode) {
    constexpr std::uint64_t block = 4096;
    StreamedClip clip(60000, block, block);
    clip.add_file();
    const std::vector<float> silence(block, 0.0f);
    const std::vector<std::uint32_t> too_slow{stream_too_slow_event};
    EXPECT_TRUE(clip.run().events.empty());  // the head
    const AudioBlock late = clip.run();      // the worker has not taken the request up
    EXPECT_EQ(late.events, too_slow);
    EXPECT_EQ(late.audio[0], silence);
    clip.lanes.pass();  // frames 4096 to 28672

    // The late block's frames are read and thrown away; five blocks play, the sixth finds the
    // ring dry and reports, the seventh is short as well and does not.
    std::uint64_t position = 2 * block;
    const auto plays_on = [&](std::uint64_t blocks) {
        for (std::uint64_t b = 0; b < blocks; ++b, position += block) {
            const AudioBlock played = clip.run();
            EXPECT_TRUE(played.events.empty()) << position;
            EXPECT_EQ(played.audio[0], frames_of(clip.asset_frames, position, position + block))
                << position;
        }
    };
    plays_on(5);
    const AudioBlock dry = clip.run();
    EXPECT_EQ(dry.events, too_slow);
    EXPECT_EQ(dry.audio[0], silence);
    EXPECT_TRUE(clip.run().events.empty());
    position += 2 * block;
    clip.lanes.pass();  // frames 28672 to 53248

    // Caught up: the missed frames are skipped, the episode ends, and the next shortfall is a
    // new one.
    plays_on(4);
    const AudioBlock again = clip.run();
    EXPECT_EQ(again.events, too_slow);
    EXPECT_EQ(again.audio[0], silence);
    EXPECT_TRUE(clip.voice.clip_state().alive);
}

// A clip that holds nothing in memory, or whose request waits for room in the lane's ring past
// its head, plays silence until the lane delivers: the first such block says so, once, and the
// lane's frames play from the block it catches up in.
TEST(AudioClipStream, FramesTheLaneHasNotDeliveredYetAreReportedOnce) {
    struct Row {
        const char* name;
        std::uint64_t head;
        bool full_ring;
    };
    for (const Row row : {Row{"no head", 0, false}, Row{"a waiting request", 16, true}}) {
        SCOPED_TRACE(row.name);
        StreamedClip clip(96, row.head, 16, 1);
        clip.add_file();
        dravel::StreamLane& lane = clip.lanes.set.lanes[0];
        for (std::uint64_t k = 0; row.full_ring && k < dravel::lane_command_slots; ++k)
            ASSERT_TRUE(lane.commands.push(dravel::LaneRequest{asset, 0, 0, 0}));
        const std::vector<float> silence(16, 0.0f);
        const auto plays_silence = [&](bool reported) {
            const AudioBlock block = clip.run();
            EXPECT_EQ(block.events, reported ? std::vector<std::uint32_t>{stream_too_slow_event}
                                             : std::vector<std::uint32_t>{});
            EXPECT_EQ(block.audio[0], silence);
        };
        std::uint64_t position = 0;
        if (row.head > 0) {
            const AudioBlock held = clip.run();
            EXPECT_TRUE(held.events.empty());
            EXPECT_EQ(held.audio[0], frames_of(clip.asset_frames, 0, 16));
            position += 16;
        }
        plays_silence(true);
        plays_silence(false);  // nothing is there yet
        position += 32;
        if (row.full_ring) {
            EXPECT_EQ(clip.voice.clip_state().lane.pending, PendingRequest::WithHead);
            clip.lanes.pass();     // takes the stale requests out, opens nothing
            plays_silence(false);  // the request goes in
            position += 16;
        }
        clip.lanes.pass();
        const AudioBlock caught_up = clip.run();
        EXPECT_TRUE(caught_up.events.empty());
        EXPECT_EQ(caught_up.audio[0], frames_of(clip.asset_frames, position, position + 16));
    }
}

// A lane that fails to take its request up: the head plays to its end, then silence, with one
// failure report and never a report of slowness.
TEST(AudioClipStream, AFailingLaneReportsOnceAndFallsSilent) {
    struct Row {
        const char* name;
        void (*setup)(StreamedClip&);
    };
    const Row rows[] = {
        {"the file is missing",
         [](StreamedClip& c) { c.lanes.add_missing(asset, "a.wav", 200, 48000, false); }},
        {"the file has another rate",
         [](StreamedClip& c) { c.lanes.add_wav(asset, "a.wav", c.asset_frames, 44100, 48000); }},
        {"the file is shorter than declared",
         [](StreamedClip& c) {
             c.lanes.add_wav(asset, "a.wav", testing::pcm_ramp(1, 100), 48000, 48000, 200);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StreamedClip clip(200, 32, 16);
        row.setup(clip);
        std::vector<std::vector<std::uint32_t>> events;
        std::vector<float> played;
        for (int b = 0; b < 5; ++b) {
            const AudioBlock block = clip.run();
            events.push_back(block.events);
            played.insert(played.end(), block.audio[0].begin(), block.audio[0].end());
            clip.lanes.pass();
        }
        EXPECT_EQ(events, (std::vector<std::vector<std::uint32_t>>{{}, {}, {3}, {}, {}}));
        EXPECT_EQ(played, frames_of(clip.asset_frames, 0, 80, 32));
        EXPECT_NE(clip.lanes.set.lanes[0].status->ack.load() & dravel::ack_failed, 0u);
        EXPECT_TRUE(clip.voice.clip_state().alive);
    }
}

// Another voice took the lane after its word was freed: the claim is stale, the clip claims a
// lane afresh without a head, plays silence while the new lane starts (and says so), catches up
// and never touches the old lane again.
TEST(AudioClipStream, AStaleClaimClaimsAgainWithoutAHead) {
    StreamedClip clip(64, 20, 16);
    clip.add_file();
    EXPECT_EQ(clip.run().audio[0], frames_of(clip.asset_frames, 0, 16));
    clip.lanes.pass();
    dravel::release_claim_in_table(*clip.voice.clip_state().lane.claim);
    const std::optional<dravel::LaneClaim> other = dravel::claim_free_lane(clip.lanes.table, 7);
    ASSERT_TRUE(other && other->lane == 0);
    const dravel::StreamLane& old_lane = clip.lanes.set.lanes[0];
    const std::uint64_t consumed = old_lane.consumed;

    const AudioBlock stale = clip.run();
    EXPECT_EQ(stale.audio[0], std::vector<float>(16, 0.0f));
    EXPECT_EQ(stale.events, std::vector<std::uint32_t>{stream_too_slow_event});
    const AudioClipState& state = clip.voice.clip_state();
    ASSERT_TRUE(state.lane.claim.has_value());
    EXPECT_EQ(state.lane.claim->lane, 1u);
    EXPECT_EQ(clip.word(0), owned(7, 1));
    EXPECT_EQ(clip.word(1), owned(voice_slot));
    EXPECT_EQ(clip.lanes.set.lanes[1].head, nullptr);
    clip.lanes.pass();
    EXPECT_EQ(clip.run().audio[0], frames_of(clip.asset_frames, 32, 48));
    EXPECT_EQ(old_lane.consumed, consumed);
    EXPECT_EQ(old_lane.seq, 1u);
}

// A program swap brings a processor of the same signature with another head buffer: the state
// stays, its claim is stale for the new head, and the lane (still its own) is asked again from
// the position on, without a head; the block that waits for it is silent and says so.
TEST(AudioClipStream, ASwapToAnotherHeadBufferRequestsAgain) {
    StreamedClip clip(64, 20, 16);
    clip.add_file();
    EXPECT_EQ(clip.run().audio[0], frames_of(clip.asset_frames, 0, 16));
    clip.lanes.pass();
    const auto new_head = testing::buffer_of(clip.asset_frames, 0, 20);
    const AudioClipProcessor swapped =
        processor_of(fields_of(LoadMode::Streamed, {0, 20, 64, 64}), entry_of(new_head), 16);
    ASSERT_EQ(audio_clip_state_signature(swapped), audio_clip_state_signature(clip.made));
    clip.voice.swap_to(swapped);
    const AudioBlock after = clip.run();
    EXPECT_EQ(after.audio[0], std::vector<float>(16, 0.0f));
    EXPECT_EQ(after.events, std::vector<std::uint32_t>{stream_too_slow_event});
    const dravel::StreamLane& lane = clip.lanes.set.lanes[0];
    EXPECT_EQ(clip.voice.clip_state().lane.claimed_head, new_head.get());
    EXPECT_EQ(clip.word(0), owned(voice_slot));
    EXPECT_EQ(lane.seq, 2u);
    EXPECT_EQ(lane.head, nullptr);
    clip.lanes.pass();
    EXPECT_EQ(clip.run().audio[0], frames_of(clip.asset_frames, 32, 48));
}

// `reset` and dropping the state free the table word only: the lane keeps its sequence number,
// stop word and head until the runner or the next claim deals with it.
TEST(AudioClipStream, ResetAndDropFreeTheTableWordOnly) {
    StreamedClip clip(64, 20, 16);
    clip.add_file();
    clip.run();
    const dravel::StreamLane& lane = clip.lanes.set.lanes[0];
    clip.voice.state->reset();
    const AudioClipState& state = clip.voice.clip_state();
    EXPECT_EQ(clip.word(0), 1ull << 32);
    EXPECT_EQ(lane.seq, 1u);
    EXPECT_EQ(lane.status->stop.load(), 0u);
    EXPECT_EQ(lane.head, clip.head_buffer);
    EXPECT_FALSE(state.lane.claim.has_value());
    EXPECT_FALSE(state.claim_attempted);
    EXPECT_EQ(state.position, 0u);
    EXPECT_EQ(state.cursor->start_frame, 0u);
    EXPECT_EQ(state.cursor->buffered, 0u);
    EXPECT_EQ(state.last_playhead, (std::array<float, 2>{0.0f, 0.0f}));
    EXPECT_TRUE(state.alive);

    // Played again from the head, on the lane claimed anew.
    EXPECT_EQ(clip.run().audio[0], frames_of(clip.asset_frames, 0, 16));
    EXPECT_EQ(clip.word(0), owned(voice_slot, 1));
    EXPECT_EQ(lane.seq, 2u);
    clip.voice.state.reset();
    EXPECT_EQ(clip.word(0), 2ull << 32);
    EXPECT_EQ(lane.seq, 2u);
    EXPECT_EQ(lane.status->stop.load(), 0u);
}

// No heap traffic on the render path, the contents held as a program holds them: blocks from
// memory, streamed blocks with a claim, a catch-up, a swap that claims again, and the release.
TEST(AudioClipAllocation, RunsAllocateNothing) {
    const auto run_counted = [](AudioVoice& voice, std::uint64_t frames) {
        const DenseData distance = f32_constant(0.0f);
        AudioPorts ports(voice.kernel().processor().channels, frames);
        const tindra::DataRef inputs[] = {distance.in()};
        const support::testing::AllocationScope scope;
        const RunResult result =
            voice.runner.run(voice.processor, inputs, ports.views, frames, voice.state.get());
        EXPECT_TRUE(result.has_value());
        return scope.counts();
    };
    const support::testing::AllocationCounts none;
    const Planes stereo = testing::pcm_ramp(2, 64);
    AudioVoice memory(processor_of(fields_of(LoadMode::InMemory, {0, 8, 40, 48}, 44100, true),
                                   entry_of(testing::buffer_of(stereo, 0, 64))));
    for (int b = 0; b < 5; ++b) EXPECT_EQ(run_counted(memory, 12), none) << b;

    StreamedClip clip(64, 20, 16);
    clip.add_file();
    EXPECT_EQ(run_counted(clip.voice, 16), none);
    clip.lanes.pass();
    EXPECT_EQ(run_counted(clip.voice, 16), none);
    const AudioClipProcessor swapped =
        processor_of(fields_of(LoadMode::Streamed, {0, 20, 64, 64}),
                     entry_of(testing::buffer_of(clip.asset_frames, 0, 20)), 16);
    clip.voice.swap_to(swapped);
    EXPECT_EQ(run_counted(clip.voice, 16), none);
    clip.lanes.pass();
    for (int b = 0; b < 3; ++b) EXPECT_EQ(run_counted(clip.voice, 16), none) << b;
    EXPECT_FALSE(clip.voice.clip_state().lane.claim.has_value());  // released at the end
}

}  // namespace
}  // namespace kalvo::ops
