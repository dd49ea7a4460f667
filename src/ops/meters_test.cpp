// `ActivityDetector`, `NoteActivityMeter`, `Pan` and `DbToAmp` over small blocks: contiguous,
// strided and constant channels, the hold, the meter's slots and levels, the gains and
// decibels against the platform's libm at run time, the fold beside the kernel, and runs that
// allocate nothing.
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "src/ops/activity_detector.hpp"
#include "src/ops/db_to_amp.hpp"
#include "src/ops/note_activity.hpp"
#include "src/ops/pan.hpp"
#include "src/ops/testing/clip_kit.hpp"
#include "src/ops/testing/device_harness.hpp"
#include "support/testing/allocation_counter.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/fold_harness.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace kalvo::ops {
namespace {

using testing::nan;
using tindra::ScalarValue;
using tindra::testing::DenseData;
using tindra::testing::FoldExpect;
using tindra::testing::FoldRow;
using tindra::testing::KernelRunner;
using tindra::testing::same_bits;
using tindra::testing::stream_port;
using tindra::testing::uniform_port;

using testing::f32_constant;
using testing::f32_stream_of;

// ---- ActivityDetector -------------------------------------------------------------------------

struct Detector {
    // Builds the processor for the given threshold, hold and channel count and makes its state
    // once, so successive `run` calls carry the hold and levels from block to block.
    Detector(float threshold_db, float hold_seconds, std::uint16_t channels)
        : processor(tindra::testing::processor_of(
              activity_detector_operator(threshold_db, hold_seconds, channels))),
          state(tindra::operator_new_state(processor)) {}

    // Runs one block and returns the single Bool output; a failed run is reported by the
    // `EXPECT_TRUE`, and the output's first value is still returned.
    bool run(const DenseData& input, std::uint64_t frames) {
        DenseData out = DenseData::output(uniform_port(PrimitiveType::Bool), frames);
        EXPECT_TRUE(runner.run(processor, {input.in()}, {out.out()}, frames, state.get()));
        return out.values<bool>().at(0) != 0;
    }
    // Reads the state the processor keeps, so levels and the hold count can be checked between
    // blocks.
    const ActivityDetectorState& detectors() const {
        return *tindra::state_as<ActivityDetectorState>(state.get());
    }

    Processor processor;
    std::unique_ptr<OperatorState> state;
    KernelRunner runner;
};

// A threshold of -20 dB is an amplitude of 0.1. The right channel's constant 0.5 has a level of
// 0.5 and makes the block active, while the silent left stays inactive. With a hold of 0 s, an
// all-silent block at once reports inactive.
TEST(ActivityDetector, AStereoSignalLoudOnTheRightOnly) {
    // Interleaved, so each channel is strided: left silent, right at 0.5 (threshold 0.1).
    std::vector<float> frames;
    for (int i = 0; i < 8; ++i) frames.insert(frames.end(), {0.0f, 0.5f});
    Detector detector(-20.0f, 0.0f, 2);
    EXPECT_TRUE(detector.run(f32_stream_of(frames, 2), 8));
    EXPECT_FALSE(detector.detectors().detectors[0].is_active());
    EXPECT_EQ(detector.detectors().detectors[1].level(), 0.5f);
    EXPECT_FALSE(detector.run(f32_stream_of(std::vector<float>(16, 0.0f), 2), 8));
}

TEST(ActivityDetector, AConstantFillsTheScratch) {
    Detector detector(-20.0f, 0.0f, 1);
    // A constant input over 16 frames gives the constant itself, 0.5, as the level.
    EXPECT_TRUE(detector.run(f32_constant(0.5f), 16));
    EXPECT_EQ(detector.detectors().detectors[0].level(), 0.5f);
    // Three of four samples of a strided view over an odd backing, gathered along the stride.
    const DenseData strided = DenseData::strided(
        ElementVec::from_values<float>({0.3f, 9.0f, 0.4f, 9.0f, 0.0f}), {1, 3, 2, 1});
    // The expected level uses only 0.3, 0.4 and 0.0, so the 9.0 elements between them must stay
    // out: sqrt((0.09 + 0.16 + 0) / 3), about 0.289.
    EXPECT_TRUE(detector.run(strided, 3));
    EXPECT_EQ(detector.detectors().detectors[0].level(),
              std::sqrt((0.3f * 0.3f + 0.4f * 0.4f + 0.0f) / 3.0f));
}

TEST(ActivityDetector, HoldsForItsHoldAfterTheLastLoudBlock) {
    // 0.01 s at 48 kHz holds 480 frames: blocks of 128 silent frames count it down.
    Detector detector(-60.0f, 0.01f, 1);
    const DenseData silence = f32_stream_of(std::vector<float>(128, 0.0f));
    // The first silent block already reports active, so a new detector starts with its hold full;
    // three blocks leave 480 - 3 * 128 = 96 frames.
    EXPECT_TRUE(detector.run(silence, 128));
    EXPECT_TRUE(detector.run(silence, 128));
    EXPECT_TRUE(detector.run(silence, 128));
    EXPECT_EQ(detector.detectors().detectors[0].remaining(), 96u);
    // The remaining 96 frames are fewer than this block's 128, so the hold runs out and the block
    // is inactive.
    EXPECT_FALSE(detector.run(silence, 128));
    // A loud block restores the hold; an empty one measures nothing.
    EXPECT_TRUE(detector.run(f32_stream_of(std::vector<float>(128, 1.0f)), 128));
    EXPECT_TRUE(detector.run(f32_stream_of({}), 0));
    EXPECT_EQ(detector.detectors().detectors[0].remaining(), 480u);
    detector.state->reset();
    // Reset leaves the hold full at 480, the same count a new detector starts with.
    EXPECT_EQ(detector.detectors().detectors[0].remaining(), 480u);
}

TEST(ActivityDetector, NoChannelsIsNeverActive) {
    // With zero channels there are no detectors, so even a full-scale input cannot make the block
    // active.
    Detector detector(-60.0f, 1.0f, 0);
    EXPECT_TRUE(detector.detectors().detectors.empty());
    EXPECT_FALSE(detector.run(f32_stream_of({1.0f, 1.0f}), 2));
}

// ---- NoteActivityMeter ------------------------------------------------------------------------

struct MeterNoteEvent {
    std::int32_t kind;
    float pitch;
    float velocity;
};

class Meter {
public:
    // Makes the processor and its state once; slot levels and held counts carry over from one
    // `run` to the next.
    Meter()
        : processor_(tindra::testing::processor_of(note_activity_operator())),
          state_(tindra::operator_new_state(processor_)) {}

    // One block of these events; the 260 output lanes.
    std::vector<std::int32_t> run(const std::vector<MeterNoteEvent>& events) {
        // Every event goes in at frame 0 with a fresh key, in the order given, so all events of
        // one call fall in one block of four frames.
        tindra::testing::StructuredEventBuffer notes(notes_port().fields(), 16);
        std::int64_t key = 0;
        for (const MeterNoteEvent& event : events) {
            const ScalarValue row[] = {ScalarValue::of(event.kind), ScalarValue::of(key++),
                                       ScalarValue::of(event.pitch),
                                       ScalarValue::of(event.velocity)};
            notes.view().push(0, row);
        }
        const tindra::DataRef input = notes.view().into_ref();
        // The tests read a slot's level at the slot's index and a second value for the same slot
        // 130 lanes further on.
        DenseData out = DenseData::output(uniform_port(PrimitiveType::I32, 260), 4);
        EXPECT_TRUE(runner_.run(processor_, {input}, {out.out()}, 4, state_.get()));
        return out.values<std::int32_t>();
    }
    NoteActivityState& state() { return *tindra::state_as<NoteActivityState>(state_.get()); }

private:
    Processor processor_;
    std::unique_ptr<OperatorState> state_;
    KernelRunner runner_;
};

TEST(NoteActivityMeter, PitchesRoundIntoTheirSlots) {
    Meter meter;
    // Seven notes at full velocity fill five slots: 60.4 and 60.5 round to 60 and 61, -0.4 rounds
    // to 0, and the rest land in 128 and 129, with two held in 129.
    const std::vector<std::int32_t> lanes = meter.run({{1, 60.4f, 1},
                                                       {1, 60.5f, 1},
                                                       {1, -3, 1},
                                                       {1, 200, 1},
                                                       {1, nan, 1},
                                                       {1, -0.4f, 1},
                                                       {1, 127.5f, 1}});
    for (std::uint64_t slot : {60, 61, 128, 129, 0}) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(lanes[slot], 127);
        EXPECT_EQ(lanes[130 + slot], 1);
    }
    std::int32_t total = 0;
    for (std::int32_t lane : lanes) total += lane;
    // Each of the five slots adds 127 + 1 = 128, so a total of 5 * 128 means every other lane is
    // 0.
    EXPECT_EQ(total, 5 * 128) << "no other lane is set";
    EXPECT_EQ(meter.state().slots[129].held, 2u);
}

TEST(NoteActivityMeter, VelocitiesBecomeLevels) {
    Meter meter;
    // A note on's velocity becomes a level from 1 to 127: 0.5 * 127 = 63.5 rounds to 64, 2.0 stops
    // at 127, and 0, NaN and -1 all give 1 rather than 0.
    const std::vector<std::int32_t> lanes =
        meter.run({{1, 10, 0.0f}, {1, 11, 0.5f}, {1, 12, 2.0f}, {1, 13, nan}, {1, 14, -1.0f}});
    EXPECT_EQ(lanes[10], 1);
    EXPECT_EQ(lanes[11], 64);  // round(63.5)
    EXPECT_EQ(lanes[12], 127);
    EXPECT_EQ(lanes[13], 1);
    EXPECT_EQ(lanes[14], 1);
}

TEST(NoteActivityMeter, HeldNotesAndTheirOffs) {
    Meter meter;
    // Two notes on at 60 and one off: still held, with its level.
    std::vector<std::int32_t> lanes = meter.run({{1, 60, 0.5f}, {1, 60, 0.25f}, {0, 60, 0}});
    EXPECT_EQ(lanes[60], 64);
    // Lane 190 is slot 60's second value: it is 1 in the block with the events and 0 in the empty
    // block after, while the level 64 stays as long as a note is held.
    EXPECT_EQ(lanes[190], 1);
    lanes = meter.run({});
    EXPECT_EQ(lanes[60], 64);
    EXPECT_EQ(lanes[190], 0);
    // The second off clears it from the next block on; kinds other than 0 and 1 are ignored.
    lanes = meter.run({{0, 60, 0}, {7, 60, 1}});
    EXPECT_EQ(lanes[60], 64);
    // The off's own block still shows 64; only the block after reads 0.
    EXPECT_EQ(meter.run({})[60], 0);
    // An off with nothing held stays at 0.
    EXPECT_EQ(meter.run({{0, 20, 0}})[20], 0);
    EXPECT_EQ(meter.state().slots[20].held, 0u);
    // Held saturates at the u32 maximum.
    meter.state().slots[30].held = UINT32_MAX;
    // One more note on at the maximum does not wrap the count round to 0.
    meter.run({{1, 30, 1}});
    EXPECT_EQ(meter.state().slots[30].held, UINT32_MAX);
}

TEST(NoteActivityMeter, AnOnAndItsOffInOneBlock) {
    Meter meter;
    // An on and its off within one block still show level 127 and a second value of 1; the next
    // block clears both.
    std::vector<std::int32_t> lanes = meter.run({{1, 60, 1}, {0, 60, 0}});
    EXPECT_EQ(lanes[60], 127);
    EXPECT_EQ(lanes[190], 1);
    lanes = meter.run({});
    EXPECT_EQ(lanes[60], 0);
    EXPECT_EQ(lanes[190], 0);
    meter.run({{1, 61, 1}});
    // Reset clears the held note at 61, so the next empty block reads 0 there.
    meter.state().reset();
    EXPECT_EQ(meter.run({})[61], 0);
}

// ---- Pan --------------------------------------------------------------------------------------

// The gains as the platform's libm gives them.
std::pair<float, float> libm_gains(float pan) {
    // NaN passes the clamp unchanged; any other pan is held to [-1, 1] and then mapped to an angle
    // from 0 to pi/2 (0.7853982 is pi/4 in f32). So -1 gives gains (1, 0), and 0 gives about
    // 0.7071 on each side.
    const float p = std::isnan(pan) ? pan : std::fmin(1.0f, std::fmax(-1.0f, pan));
    const float angle = (p + 1.0f) * 0.7853982f;
    return {::cosf(angle), ::sinf(angle)};
}

TEST(Pan, GainsAgainstTheLibm) {
    const Processor processor = tindra::testing::processor_of(pan_operator(false));
    // Mono audio {1, -2} under each constant pan must give, bit for bit, the two gains times each
    // sample, interleaved left then right; 2 and -5 check the clamp, and NaN checks that it passes
    // through.
    for (float pan : {0.0f, -1.0f, 1.0f, 2.0f, -5.0f, 0.5f, -0.25f, nan}) {
        SCOPED_TRACE(pan);
        const DenseData audio = f32_stream_of({1.0f, -2.0f});
        DenseData out = DenseData::output(stream_port(PrimitiveType::F32, 2), 2);
        KernelRunner runner;
        ASSERT_TRUE(runner.run(processor, {audio.in(), f32_constant(pan).in()}, {out.out()}, 2));
        const auto [left, right] = libm_gains(pan);
        EXPECT_TRUE(same_bits(out.values<float>(), {left, right, left * -2.0f, right * -2.0f}));
    }
    EXPECT_FLOAT_EQ(libm_gains(0.0f).first, 0.70710677f);
    EXPECT_EQ(libm_gains(-1.0f), (std::pair<float, float>{1.0f, 0.0f}));
}

TEST(Pan, StereoScalesEachSideAndAStreamPansPerFrame) {
    const Processor processor = tindra::testing::processor_of(pan_operator(true));
    // Three stereo frames of (1, 2) under pans -1, 0 and 1: the left sample takes its own frame's
    // left gain and the right sample its right gain, so hard left gives a right output of 0 * 2.
    const DenseData audio = f32_stream_of({1.0f, 2.0f, 1.0f, 2.0f, 1.0f, 2.0f}, 2);
    const DenseData pans = f32_stream_of({-1.0f, 0.0f, 1.0f});
    DenseData out = DenseData::output(stream_port(PrimitiveType::F32, 2), 3);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor, {audio.in(), pans.in()}, {out.out()}, 3));
    const auto hard_left = libm_gains(-1.0f);
    const auto centre = libm_gains(0.0f);
    const auto hard_right = libm_gains(1.0f);
    EXPECT_TRUE(
        same_bits(out.values<float>(),
                  {hard_left.first * 1.0f, hard_left.second * 2.0f, centre.first * 1.0f,
                   centre.second * 2.0f, hard_right.first * 1.0f, hard_right.second * 2.0f}));
}

// A pan stream of one repeated value (NaN too), one value spread at frame stride 0, and streams
// that change anywhere in the block (by the least step of the float, at the first, a middle or
// the last frame, or throughout) give the bits of the gains taken frame by frame, for mono and
// stereo audio.
TEST(Pan, StreamsOfOneValueAndChangingStreamsGiveThePerFrameBits) {
    constexpr std::uint64_t frames = 64;
    // The next float above 0.3, so a changed frame differs by the smallest possible step.
    const float nudged = std::nextafter(0.3f, 1.0f);
    const std::vector<float> same(frames, 0.3f);
    const auto changed_at = [&](std::uint64_t frame) {
        std::vector<float> pans = same;
        pans[frame] = nudged;
        return pans;
    };
    std::vector<float> ramp;
    for (std::uint64_t f = 0; f < frames; ++f)
        ramp.push_back(-1.0f + 2.0f * float(f) / (frames - 1));
    const struct {
        const char* name;
        std::vector<float> pans;
    } cases[] = {
        {"one value", same},
        {"one NaN", std::vector<float>(frames, nan)},
        {"the first frame differs", changed_at(0)},
        {"a middle frame differs", changed_at(frames / 2)},
        {"the last frame differs", changed_at(frames - 1)},
        {"a ramp", ramp},
    };
    for (const bool stereo : {false, true}) {
        const std::uint16_t lanes = stereo ? 2 : 1;
        std::vector<float> samples;
        for (std::uint64_t i = 0; i < frames * lanes; ++i)
            samples.push_back(float(int(i % 11) - 5) * 0.375f);
        const DenseData audio = f32_stream_of(samples, lanes);
        const Processor processor = tindra::testing::processor_of(pan_operator(stereo));
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (stereo ? ", stereo" : ", mono"));
            const DenseData pans = f32_stream_of(c.pans);
            DenseData out = DenseData::output(stream_port(PrimitiveType::F32, 2), frames);
            KernelRunner runner;
            ASSERT_TRUE(runner.run(processor, {audio.in(), pans.in()}, {out.out()}, frames));
            std::vector<float> expected;
            for (std::uint64_t f = 0; f < frames; ++f) {
                const auto [left, right] = libm_gains(c.pans[f]);
                // For mono, `f * lanes + lanes - 1` is the same sample as `f * lanes`, so both
                // outputs scale it; for stereo the two indices are the frame's left and right
                // samples.
                expected.push_back(left * samples[f * lanes]);
                expected.push_back(right * samples[f * lanes + lanes - 1]);
            }
            EXPECT_TRUE(same_bits(out.values<float>(), expected));
        }
        // One value held over the block as a host gives it: one element at frame stride 0.
        SCOPED_TRACE(stereo ? "one value spread, stereo" : "one value spread, mono");
        const DenseData spread = DenseData::strided(
            ElementVec::from_values<float>({0.3f}),
            tindra::StreamShape{.channel_stride = 0, .frame_count = frames, .frame_stride = 0,
                                .channels = 1});
        DenseData out = DenseData::output(stream_port(PrimitiveType::F32, 2), frames);
        KernelRunner runner;
        ASSERT_TRUE(runner.run(processor, {audio.in(), spread.in()}, {out.out()}, frames));
        std::vector<float> expected;
        for (std::uint64_t f = 0; f < frames; ++f) {
            // The spread value equals the `same` case, so its expected output is that case's
            // frame-by-frame gains.
            const auto [left, right] = libm_gains(same[f]);
            expected.push_back(left * samples[f * lanes]);
            expected.push_back(right * samples[f * lanes + lanes - 1]);
        }
        EXPECT_TRUE(same_bits(out.values<float>(), expected));
    }
}

// ---- DbToAmp ----------------------------------------------------------------------------------

TEST(DbToAmp, DecibelsAgainstTheLibm) {
    const std::vector<float> decibels{
        0.0f, -6.0f, 20.0f, -20.0f, -std::numeric_limits<float>::infinity(), nan, 1e30f};
    std::vector<float> expected;
    // Each expected amplitude is 10^(dB / 20) from `powf`, and the kernel must match it bit for
    // bit: 0 dB gives 1, 20 dB gives 10, -inf gives 0, and -6 dB gives about 0.501.
    for (float x : decibels) expected.push_back(::powf(10.0f, x / 20.0f));
    const DenseData input = f32_stream_of(decibels);
    const DenseData out =
        tindra::testing::run_operator(db_to_amp_operator(), {input.in()}, decibels.size());
    EXPECT_TRUE(same_bits(out.values<float>(), expected));
    EXPECT_EQ(expected[0], 1.0f);
    EXPECT_EQ(expected[2], 10.0f);
    EXPECT_EQ(expected[4], 0.0f);
    EXPECT_FLOAT_EQ(expected[1], 0.5011872f);
}

TEST(DbToAmp, FoldsBesideTheKernel) {
    std::vector<FoldRow> rows;
    // Wraps one constant's values as the single input of a fold.
    const auto one = [](std::vector<float> values) {
        std::vector<ElementVec> inputs;
        inputs.push_back(ElementVec::from_values<float>(std::span<const float>(values)));
        return inputs;
    };
    rows.push_back(FoldRow("-20 dB", db_to_amp_operator(), one({-20.0f})));
    rows.push_back(FoldRow("-6 dB", db_to_amp_operator(), one({-6.0f})));
    rows.push_back(FoldRow("NaN", db_to_amp_operator(), one({nan})));
    // Two lanes, two inputs or an I32 input each make the fold decline; the rows without
    // `FoldExpect::Declines` are expected to fold.
    rows.push_back(FoldRow("a two-lane constant", db_to_amp_operator(), one({1.0f, 2.0f}),
                           FoldExpect::Declines));
    std::vector<ElementVec> two = one({1.0f});
    two.push_back(ElementVec::from_values<float>({2.0f}));
    rows.push_back(
        FoldRow("two inputs", db_to_amp_operator(), std::move(two), FoldExpect::Declines));
    std::vector<ElementVec> integer;
    integer.push_back(ElementVec::from_values<std::int32_t>({-20}));
    rows.push_back(
        FoldRow("an I32 input", db_to_amp_operator(), std::move(integer), FoldExpect::Declines));
    for (const FoldRow& row : rows) EXPECT_TRUE(check_fold_row(row)) << row.name;
    // Folding -20 dB directly must give one output equal to powf(10, -1), which is 10^(-20 / 20)
    // by the kernel's formula.
    const FoldResult tenth = db_to_amp_try_fold(one({-20.0f}));
    ASSERT_TRUE(tenth.has_value());
    EXPECT_TRUE(same_bits((*tenth)[0], ElementVec::from_values<float>({::powf(10.0f, -1.0f)})));
}

// ---- the render thread ------------------------------------------------------------------------

TEST(Meters, RunWithoutAllocating) {
    Detector detector(-20.0f, 0.01f, 2);
    // 64 interleaved values over two channels make 32 stereo frames, the block length of every run
    // below.
    const DenseData stereo = f32_stream_of(std::vector<float>(64, 0.25f), 2);
    Meter meter;
    // One note on at pitch 60 at frame 0, held in a buffer made before the counting starts.
    tindra::testing::StructuredEventBuffer notes(notes_port().fields(), 4);
    const ScalarValue row[] = {ScalarValue::of(std::int32_t{1}), ScalarValue::of(std::int64_t{0}),
                               ScalarValue::of(60.0f), ScalarValue::of(1.0f)};
    notes.view().push(0, row);
    const tindra::DataRef note_input = notes.view().into_ref();
    const Processor meter_processor = tindra::testing::processor_of(note_activity_operator());
    const std::unique_ptr<OperatorState> meter_state = tindra::operator_new_state(meter_processor);
    const Processor pan = tindra::testing::processor_of(pan_operator(true));
    const Processor db = tindra::testing::processor_of(db_to_amp_operator());
    const DenseData mono = f32_stream_of(std::vector<float>(32, -6.0f));
    DenseData active = DenseData::output(uniform_port(PrimitiveType::Bool), 32);
    DenseData levels = DenseData::output(uniform_port(PrimitiveType::I32, 260), 32);
    DenseData panned = DenseData::output(stream_port(PrimitiveType::F32, 2), 32);
    DenseData amps = DenseData::output(stream_port(PrimitiveType::F32), 32);
    const DenseData pan_stream = f32_stream_of(std::vector<float>(32, 0.3f));
    KernelRunner runner;
    // Every processor, state, input and output is built before this scope opens, so the scope
    // counts only what the four runs inside it allocate.
    const support::testing::AllocationScope scope;
    EXPECT_TRUE(
        runner.run(detector.processor, {stereo.in()}, {active.out()}, 32, detector.state.get()));
    EXPECT_TRUE(runner.run(meter_processor, {note_input}, {levels.out()}, 32, meter_state.get()));
    EXPECT_TRUE(runner.run(pan, {stereo.in(), pan_stream.in()}, {panned.out()}, 32));
    EXPECT_TRUE(runner.run(db, {mono.in()}, {amps.out()}, 32));
    EXPECT_TRUE(scope.none());
}

}  // namespace
}  // namespace kalvo::ops
