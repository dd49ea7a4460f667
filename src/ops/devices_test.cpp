// The mixer devices' frame (each device's three stops and the parameters' guards, block
// constants against the same values per frame) and the runs of `Filter`, `Compressor`,
// `Bitcrusher` and `Tremolo`: their parameter rules, state lifecycles and edge cases, libm
// results against the platform's libm at run time.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/testing/at_run_time.hpp"
#include "src/ops/bitcrusher.hpp"
#include "src/ops/compressor.hpp"
#include "src/ops/filter.hpp"
#include "src/ops/modulated_delay.hpp"
#include "src/ops/testing/device_harness.hpp"
#include "src/ops/tremolo.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::ops {
namespace {

using dravel::testing::at_run_time;
using testing::audio;
using testing::audio_of;
using testing::constant;
using testing::constant64;
using testing::device_cases;
using testing::device_inputs;
using testing::DeviceCase;
using testing::ForeignState;
using testing::inf;
using testing::Input;
using testing::nan;
using testing::per_frame;
using testing::per_frame64;
using testing::StageRun;
using tindra::testing::DenseData;
using tindra::testing::same_bits;

// ---- the frame --------------------------------------------------------------------------------

TEST(DeviceFrame, EveryDeviceStopsWithItsTexts) {
    // Each row names a device, the factory that builds it and the texts its stops must give. The
    // processor is built stereo, and the same four-frame inputs are reused for every wrong shape
    // below.
    for (const DeviceCase& row : device_cases()) {
        SCOPED_TRACE(row.name);
        StageRun stage(row.make(true));
        // The false flag gives the parameters as block constants. The test further down runs the
        // same row with true, and expects the same output from per-frame values.
        const std::vector<Input> inputs = device_inputs(row, 4, false);
        // `views` stays untouched through the test, so each wrong input below starts from a valid
        // set.
        const std::vector<tindra::DataRef> views = testing::views_of(inputs);
        std::vector<tindra::DataMut> outputs = stage.fresh_outputs(4);
        const tindra::Processor& processor = stage.processor();
        // With no state the kernel must stop with the row's missing-state text. Wrapping the text
        // in an optional makes a run that does not stop (an empty optional) fail the comparison.
        EXPECT_EQ(tindra::testing::kernel_stop(processor, views, outputs, 4, nullptr),
                  std::optional<std::string>(row.missing));
        // A state of some unrelated type must fail the downcast and give the row's foreign-state
        // text rather than run.
        ForeignState foreign;
        EXPECT_EQ(tindra::testing::kernel_stop(processor, views, outputs, 4, &foreign),
                  std::optional<std::string>(row.foreign));

        // Output 0 as events, then as a uniform value.
        const tindra::testing::EventData events(PrimitiveType::F32, 4);
        // Only output 0 is replaced, so the stop comes from the audio output's kind. An event
        // output is rejected before any frame runs.
        outputs[0] = events.out();
        EXPECT_FATAL(stage.run_into(views, outputs, 4),
                     "typecheck-unreachable: channels are a Uniform/Stream concept");
        // A two-lane uniform output is dense but not a stream. Its stop text differs per device,
        // so it comes from the row.
        DenseData uniform =
            DenseData::output(tindra::testing::uniform_port(PrimitiveType::F32, 2), 4);
        outputs[0] = uniform.out();
        EXPECT_FATAL(stage.run_into(views, outputs, 4), row.not_stream);

        // A parameter as events, then as I32 values.
        outputs = stage.fresh_outputs(4);
        // A copy of the valid views, so that only parameter 1 changes for each of the wrong
        // parameter kinds that follow.
        std::vector<tindra::DataRef> wrong = views;
        const tindra::testing::EventData param_events(PrimitiveType::F32, 4);
        wrong[1] = param_events.in();
        EXPECT_FATAL(stage.run_into(wrong, outputs, 4),
                     "typecheck-unreachable: Piecewise is dense-only; Event has no piecewise view");
        // A dense uniform of the wrong element type passes the dense check and stops on the
        // element type instead.
        const DenseData integers = DenseData::uniform(ElementVec::from_values<std::int32_t>({1}));
        wrong[1] = integers.in();
        EXPECT_FATAL(stage.run_into(wrong, outputs, 4), "expected f32, got i32");
        // A per-frame parameter shorter than the block.
        const Input short_lane = per_frame({1.0f, 2.0f});
        wrong[1] = short_lane.in();
        // `fatal_message_of` yields a value only when the callback stops, so this checks that the
        // short lane is caught rather than read past.
        EXPECT_TRUE(
            support::testing::fatal_message_of([&] { (void)stage.run_into(wrong, outputs, 4); }));
        // An event audio input.
        wrong = views;
        // The parameter events are reused as the audio input; `wrong` was reset to the valid views
        // first, so the audio is the only bad input.
        wrong[0] = param_events.in();
        EXPECT_FATAL(stage.run_into(wrong, outputs, 4),
                     "typecheck-unreachable: channels are a Uniform/Stream concept");
    }
}

// Chorus and Flanger share a state layout but not a type, so the flanger kernel must refuse a
// chorus state by its downcast text.
TEST(DeviceFrame, AChorusStateIsForeignToAFlanger) {
    StageRun chorus(chorus_operator(false));
    StageRun flanger(flanger_operator(false));
    // The inputs of the case at index 3 are fed to the flanger, so that case must have the
    // flanger's ports.
    const std::vector<Input> inputs = device_inputs(device_cases()[3], 4, false);
    std::vector<tindra::DataMut> outputs = flanger.fresh_outputs(4);
    // The chorus run's own state stands in as the flanger's state.
    EXPECT_EQ(tindra::testing::kernel_stop(flanger.processor(), testing::views_of(inputs), outputs,
                                           4, &chorus.state()),
              std::optional<std::string>("Could not downcast flanger state"));
}

// Two processors with separate states get the same parameter values, once as block constants and
// once repeated per frame.
TEST(DeviceFrame, AConstantGivenPerFrameGivesTheBlockConstantsOutput) {
    for (const DeviceCase& row : device_cases()) {
        SCOPED_TRACE(row.name);
        StageRun constants(row.make(true));
        StageRun frames(row.make(true));
        // Three blocks, so that the state carried from one block to the next must agree as well,
        // not only the first block's output.
        for (int block = 0; block < 3; ++block) {
            const std::vector<float> a = constants.run(device_inputs(row, 64, false), 64);
            const std::vector<float> b = frames.run(device_inputs(row, 64, true), 64);
            EXPECT_TRUE(same_bits(a, b));
            // Only the compressor has a second output; its gain reduction is compared bit for bit
            // too.
            if (row.make == compressor_operator) {
                EXPECT_TRUE(same_bits(constants.output(1), frames.output(1)));
            }
        }
    }
}

// A stereo stream is two mono ones: each output channel comes from its own input channel.
TEST(DeviceFrame, StereoChannelsRunApart) {
    for (const DeviceCase& row : device_cases()) {
        if (row.make == compressor_operator) continue;  // one gain from both channels
        SCOPED_TRACE(row.name);
        // The same device built stereo and mono. The mono run gets the left channel only, with the
        // same parameter inputs.
        StageRun stereo(row.make(true));
        StageRun left(row.make(false));
        std::vector<Input> inputs = device_inputs(row, 32, false);
        const std::vector<float> both = stereo.run(inputs, 32);
        // The stereo audio is interleaved, so the left channel is every even index of the input
        // and of the output.
        const std::vector<float> signal = inputs[0].data().values<float>();
        std::vector<float> left_in;
        std::vector<float> left_out;
        for (std::uint64_t i = 0; i < 32; ++i) {
            left_in.push_back(signal[2 * i]);
            left_out.push_back(both[2 * i]);
        }
        // Only the audio is replaced; inputs 1 onward are the same parameters the stereo run used.
        inputs[0] = audio(left_in);
        EXPECT_TRUE(same_bits(left.run(inputs, 32), left_out));
    }
}

// ---- Filter -----------------------------------------------------------------------------------

TEST(Filter, ParameterConversion) {
    // One conversion case: the raw cutoff in Hz, Q and mode at an engine rate, with the normalised
    // cutoff (cycles per sample), the Q and the response expected back.
    struct SettingRow {
        float cutoff;
        float q;
        float mode;
        float rate;
        float expected_cutoff;
        float expected_q;
        dravel::StateVariableFilter response;
    };
    using dravel::StateVariableFilter;
    // 0.49 × 22,050 = 10,804.5 Hz, limited again to 0.49 cycles.
    const float nyquist_limit = std::fmin(0.49f, (0.49f * 22050.0f) / 22050.0f);
    // The rows show the cutoff clamped to 20 Hz..20 kHz before it is divided by the rate, with NaN
    // and −∞ giving 20 Hz. Q is clamped to 0.1..10. The mode is rounded half away from zero and
    // clamped to the four responses: 0.5 gives high_pass, 1.5 band_pass, −0.5 low_pass. NaN and −∞
    // give low_pass, and +∞ and 7 give notch.
    const SettingRow rows[] = {
        {30000.0f, 1.0f, 0.0f, 48000.0f, 20000.0f / 48000.0f, 1.0f, StateVariableFilter::low_pass},
        {30000.0f, 1.0f, 0.0f, 22050.0f, nyquist_limit, 1.0f, StateVariableFilter::low_pass},
        {5.0f, 1.0f, 0.0f, 48000.0f, 20.0f / 48000.0f, 1.0f, StateVariableFilter::low_pass},
        {nan, 0.0f, 1.5f, 48000.0f, 20.0f / 48000.0f, 0.1f, StateVariableFilter::band_pass},
        {1000.0f, 50.0f, -3.0f, 48000.0f, 1000.0f / 48000.0f, 10.0f,
         StateVariableFilter::low_pass},
        {1000.0f, 2.0f, nan, 48000.0f, 1000.0f / 48000.0f, 2.0f, StateVariableFilter::low_pass},
        {1000.0f, 2.0f, 7.0f, 48000.0f, 1000.0f / 48000.0f, 2.0f, StateVariableFilter::notch},
        {1000.0f, 2.0f, 0.5f, 48000.0f, 1000.0f / 48000.0f, 2.0f, StateVariableFilter::high_pass},
        {1000.0f, 2.0f, -0.5f, 48000.0f, 1000.0f / 48000.0f, 2.0f, StateVariableFilter::low_pass},
        {-inf, 2.0f, inf, 48000.0f, 20.0f / 48000.0f, 2.0f, StateVariableFilter::notch},
        {inf, inf, -inf, 48000.0f, 20000.0f / 48000.0f, 10.0f, StateVariableFilter::low_pass},
    };
    // Each field is compared exactly, so the conversion must give these very bits, not merely
    // close values.
    for (const SettingRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.cutoff << " Hz, Q " << row.q << ", mode "
                                        << row.mode << " at " << row.rate);
        const FilterSetting setting = filter_setting(row.cutoff, row.q, row.mode, row.rate);
        EXPECT_EQ(setting.cutoff, row.expected_cutoff);
        EXPECT_EQ(setting.q, row.expected_q);
        EXPECT_EQ(setting.response, row.response);
    }
    // Readable checks of the derived constants: 20,000 / 48,000 ≈ 0.41667 and 20 / 48,000 ≈
    // 0.000417.
    EXPECT_NEAR(filter_setting(30000.0f, 1, 0, 48000.0f).cutoff, 0.41667f, 1e-5f);
    EXPECT_NEAR(nyquist_limit, 0.49f, 1e-6f);
    EXPECT_NEAR(filter_setting(5.0f, 1, 0, 48000.0f).cutoff, 0.000417f, 1e-6f);
    // Unlike the cutoff, a NaN Q is not replaced: it passes the clamp as NaN.
    EXPECT_TRUE(std::isnan(filter_setting(1000.0f, nan, 0, 48000.0f).q));
}

TEST(Filter, TheRateIsTheReciprocalOfThePeriod) {
    // At 32,000 Hz the period's reciprocal is 31,999.998 Hz, not the engine rate.
    const float rate = 1.0f / (1.0f / 32000.0f);
    // This guards the premise: if the round trip gave 32,000 exactly, the check below could not
    // tell the two rates apart.
    EXPECT_NE(rate, 32000.0f);
    // The second argument sets the engine rate of the run.
    StageRun filter(filter_operator(false), 32000.0f);
    filter.run({audio({0.5f}), constant(1000.0f), constant(0.7f), constant(0.0f)}, 1);
    const FilterState& s = filter.state_as<FilterState>();
    // The cached cutoff matches the setting built from the period's reciprocal, so the filter
    // derives its rate from the sample period, not from the engine rate.
    EXPECT_EQ(s.cache.cutoff, filter_setting(1000.0f, 0.7f, 0.0f, rate).cutoff);
    // Mode 0 is cached as response type 0, and a Q of 0.7 lies inside 0.1..10 and is cached
    // unchanged.
    EXPECT_EQ(s.cache.type, 0);
    EXPECT_EQ(s.cache.q, 0.7f);
}

TEST(Filter, AMonoStreamLeavesTheRightStateAtZero) {
    StageRun filter(filter_operator(false));
    // A mono run in band-pass mode (2) with a nonzero input, so the left line must have moved.
    filter.run({audio({1.0f, 0.5f, -0.25f}), constant(500.0f), constant(2.0f), constant(2.0f)}, 3);
    const FilterState& s = filter.state_as<FilterState>();
    // Only the first line is used in mono; the second one's integrator states stay at their reset
    // value.
    EXPECT_NE(s.lines[0].ic1eq, 0.0f);
    EXPECT_EQ(s.lines[1].ic1eq, 0.0f);
    EXPECT_EQ(s.lines[1].ic2eq, 0.0f);
}

TEST(Filter, ACutoffRampUsesEachFramesCoefficients) {
    std::vector<float> cutoffs;
    std::vector<float> samples;
    for (int i = 0; i < 48; ++i) {
        // The cutoff climbs 300 Hz per frame, from 200 Hz to 14,300 Hz at frame 47, so every frame
        // needs new coefficients.
        cutoffs.push_back(200.0f + 300.0f * static_cast<float>(i));
        // Impulses of 1 every seventh frame and small negative values in between, so that both the
        // input and the state vary.
        samples.push_back(i % 7 == 0 ? 1.0f : -0.125f * static_cast<float>(i % 3));
    }
    StageRun ramp(filter_operator(false));
    const std::vector<float> out =
        ramp.run({audio(samples), per_frame(cutoffs), constant(3.0f), constant(0.0f)}, 48);
    // One processor run 48 times for one frame each. Its state carries between the runs, as the
    // ramp's state carries inside its single block.
    StageRun single(filter_operator(false));
    std::vector<float> by_frame;
    for (int i = 0; i < 48; ++i) {
        by_frame.push_back(
            single.run({audio({samples[i]}), constant(cutoffs[i]), constant(3.0f), constant(0.0f)},
                       1)[0]);
    }
    // Bit equality shows the ramp run recomputes the coefficients at each frame, exactly as a
    // one-frame block would.
    EXPECT_TRUE(same_bits(out, by_frame));
    // A constant response of 1 at the last cutoff would differ.
    EXPECT_NE(out, StageRun(filter_operator(false))
                       .run({audio(samples), constant(cutoffs.back()), constant(3.0f),
                             constant(0.0f)},
                            48));
}

// Per-frame parameters that stand still over a block, and ones that change inside it (at its
// second or last frame, in the middle and back again) give what the filter gives run one frame at a time with each frame's values as block constants,
// mono and stereo, over two blocks that carry the state from one to the next.
TEST(Filter, PerFrameParametersGiveTheFrameByFrameOutput) {
    constexpr std::size_t frames = 12;
    // `steady` gives one value for all twelve frames, and `with` overwrites the frames in [from,
    // to) with another value.
    const auto steady = [](float v) { return std::vector<float>(frames, v); };
    const auto with = [](std::vector<float> values, std::size_t from, std::size_t to, float v) {
        for (std::size_t i = from; i < to; ++i) values[i] = v;
        return values;
    };
    struct PerFrameRow {
        const char* name;
        std::vector<float> cutoff, q, mode;
    };
    const std::vector<PerFrameRow> rows = {
        {"all three steady", steady(800.0f), steady(0.7f), steady(1.0f)},
        {"a steady NaN cutoff", steady(nan), steady(0.7f), steady(0.0f)},
        {"the cutoff changes at the last frame", with(steady(800.0f), frames - 1, frames, 801.0f),
         steady(0.7f), steady(0.0f)},
        {"the Q changes at the second frame", steady(800.0f), with(steady(0.7f), 1, frames, 4.0f),
         steady(0.0f)},
        {"the mode changes in the middle and back", steady(3000.0f), steady(2.0f),
         with(steady(0.0f), 4, 8, 2.0f)},
        {"the cutoff goes and comes back", with(steady(500.0f), 3, 4, 9000.0f), steady(1.5f),
         steady(3.0f)},
        {"the Q moves by its last bit at the last frame", steady(800.0f),
         with(steady(0.7f), frames - 1, frames, std::nextafter(0.7f, 1.0f)), steady(0.0f)},
        {"a zero cutoff turns to minus zero at the second frame",
         with(steady(0.0f), 1, frames, -0.0f), steady(0.7f), steady(1.0f)},
    };
    for (const PerFrameRow& row : rows) {
        // Each case runs mono and stereo; stereo interleaves two channels per frame.
        for (const std::uint16_t channels : {1, 2}) {
            SCOPED_TRACE(std::string(row.name) + (channels == 2 ? ", stereo" : ", mono"));
            std::vector<float> samples;
            // Twelve frames of samples, times the channel count, with an impulse every fifth
            // sample.
            for (std::size_t i = 0; i < frames * channels; ++i)
                samples.push_back(i % 5 == 0 ? 1.0f : -0.25f * static_cast<float>(i % 3));
            StageRun blocks(filter_operator(channels == 2));
            StageRun single(filter_operator(channels == 2));
            // Both blocks feed the same samples; the second block starts from the state the first
            // one left, in both processors.
            for (int block = 0; block < 2; ++block) {
                const std::vector<float> out =
                    blocks.run({audio(samples, channels), per_frame(row.cutoff), per_frame(row.q),
                                per_frame(row.mode)},
                               frames);
                std::vector<float> by_frame;
                for (std::size_t i = 0; i < frames; ++i) {
                    // One frame's worth of interleaved samples, all its channels, for a one-frame
                    // run.
                    const std::vector<float> frame(samples.begin() + i * channels,
                                                   samples.begin() + (i + 1) * channels);
                    for (const float x : single.run({audio(frame, channels), constant(row.cutoff[i]),
                                                     constant(row.q[i]), constant(row.mode[i])},
                                                    1))
                        by_frame.push_back(x);
                }
                // The per-frame run must match the one-frame runs bit for bit. This includes a Q
                // that moves by one bit and a zero cutoff that turns into minus zero, so the
                // parameter change check must notice both.
                EXPECT_TRUE(same_bits(out, by_frame));
            }
        }
    }
}

TEST(Filter, ResponsesSettleOnAConstantAndResetStartsFromZero) {
    struct SettleRow {
        float mode;
        float settles_at;
    };
    // A DC input of 1 settles at 1 through the low-pass (0) and the notch (3), and at 0 through
    // the high-pass (1) and the band-pass (2).
    for (const SettleRow& row : {SettleRow{0, 1}, SettleRow{1, 0}, SettleRow{2, 0},
                                 SettleRow{3, 1}}) {
        SCOPED_TRACE(row.mode);
        StageRun filter(filter_operator(false));
        const std::vector<Input> inputs{audio_of(1.0f, 4800), constant(2000.0f),
                                            constant(0.7071f), constant(row.mode)};
        // 4,800 frames of DC at 2,000 Hz, Q 0.7071, at the default 48 kHz, leave time to settle
        // within 1e-4.
        const std::vector<float> first = filter.run(inputs, 4800);
        EXPECT_NEAR(first.back(), row.settles_at, 1e-4f);
        // Reset clears the line, empties the cache slot and sets the coefficients back (m0 to 1).
        // A second run from there must then give the first run's output bit for bit.
        filter.state().reset();
        const FilterState& s = filter.state_as<FilterState>();
        EXPECT_EQ(s.lines[0].ic1eq, 0.0f);
        EXPECT_EQ(s.cache.type, dravel::SvfCache::empty_slot);
        EXPECT_EQ(s.coefficients.m0, 1.0f);
        EXPECT_TRUE(same_bits(filter.run(inputs, 4800), first));
    }
}

// ---- Compressor -------------------------------------------------------------------------------

float db(float amplitude) { return 20.0f * ::log10f(at_run_time(amplitude)); }

// A compressor state at 48 kHz set to these six values.
std::unique_ptr<CompressorState> compressor_with(const std::array<float, 6>& values) {
    // The six values are, in order, threshold (dB), compression fraction, attack (ms), release
    // (ms), knee (dB) and makeup (dB), as the clamping test below shows.
    std::unique_ptr<CompressorState> state = new_compressor_state(48000.0f);
    update_compressor_params(*state, values, 48000.0f);
    return state;
}

TEST(Compressor, TheTargetAcrossTheKnee) {
    struct KneeRow {
        float knee;
        float level_db;
        float target;
    };
    // Ratio 4 (s = −0.75), threshold −18.
    const KneeRow rows[] = {
        {0.0f, -18.0f, 0.0f},              // at the threshold with no knee
        {0.0f, -8.0f, -7.5f},              // 10 dB over
        {6.0f, -21.0f, 0.0f},              // 3 dB below: the knee's start
        {6.0f, -15.0f, -2.25f},            // 3 dB above: s·6²/12 = s·3
        {6.0f, -18.0f, -0.75f * 9.0f / 12.0f},  // mid-knee
        {6.0f, 0.0f, -13.5f},              // 0 dBFS
        {6.0f, -inf, 0.0f},                // silence
        {6.0f, nan, 0.0f},
        {nan, -8.0f, -7.5f},               // a NaN knee counts as none
    };
    for (const KneeRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "knee " << row.knee << ", level " << row.level_db);
        // A fresh state for each row, so a cache left by an earlier row cannot affect the target.
        const auto state = compressor_with({-18.0f, 0.75f, 10.0f, 120.0f, row.knee, 0.0f});
        EXPECT_EQ(compressor_target(*state, row.level_db), row.target);
    }
    // A NaN threshold or ratio gives no reduction.
    EXPECT_EQ(compressor_target(*compressor_with({nan, 0.75f, 10, 120, 6, 0}), 0.0f), 0.0f);
    EXPECT_EQ(compressor_target(*compressor_with({-18, nan, 10, 120, 6, 0}), 0.0f), 0.0f);
}

TEST(Compressor, CompressionFromNoneToALimiter) {
    // 0 %: ratio 1, only the makeup gain.
    StageRun none(compressor_operator(false));
    // A fraction of 0 gives a ratio of 1, so there is no reduction at any level. Only the 6 dB
    // makeup scales the signal.
    const std::vector<float> out = none.run({audio({1.0f, -0.5f, 0.25f}), constant(-30.0f),
                                             constant(0.0f), constant(10.0f), constant(120.0f),
                                             constant(0.0f), constant(6.0f)},
                                            3);
    const float makeup = ::powf(10.0f, at_run_time(6.0f) / 20.0f);
    // The expected gain is built the way the compressor builds it, as 10^(0/20) times the makeup,
    // so that the bits agree.
    const float unity = ::powf(10.0f, at_run_time(0.0f) / 20.0f) * makeup;
    EXPECT_TRUE(same_bits(out, {1.0f * unity, -0.5f * unity, 0.25f * unity}));
    EXPECT_TRUE(same_bits(none.output(1), {0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(none.state_as<CompressorState>().ratio, 1.0f);

    // 100 %: ratio +∞, a 0 dBFS peak settles at the threshold.
    StageRun limiter(compressor_operator(false));
    // A fraction of 1 gives a ratio of +∞. With 4,800 frames of full scale, the output settles at
    // the −18 dB threshold.
    const std::vector<float> limited =
        limiter.run({audio_of(1.0f, 4800), constant(-18.0f), constant(1.0f), constant(10.0f),
                     constant(120.0f), constant(0.0f), constant(0.0f)},
                    4800);
    EXPECT_EQ(limiter.state_as<CompressorState>().ratio, inf);
    EXPECT_NEAR(db(limited.back()), -18.0f, 1e-3f);
}

TEST(Compressor, TheWorkedExample) {
    // Defaults: −18 dB, ratio 4, knee 6, makeup 0; a steady 0 dBFS peak.
    StageRun compressor(compressor_operator(false));
    // The defaults with a steady 0 dBFS input. The target reduction is −13.5 dB, the 0 dBFS row of
    // the knee table.
    const std::vector<Input> inputs{audio_of(1.0f, 480), constant(-18.0f), constant(0.75f),
                                        constant(10.0f), constant(120.0f), constant(6.0f),
                                        constant(0.0f)};
    compressor.run(inputs, 480);
    const CompressorState& s = compressor.state_as<CompressorState>();
    // One tenth of the distance is left after 480 frames at 10 ms.
    EXPECT_NEAR(compressor.output(1).back(), -13.5f * 0.9f, 0.01f);
    // Output 1 holds the smoothed reduction: the first frame moved one attack step.
    EXPECT_EQ(compressor.output(1)[0], -13.5f * s.attack.b0 + 0.0f * s.attack.p);
    // Twenty more blocks (9,600 frames) let the reduction reach its target within 1e-4 dB.
    for (int block = 0; block < 20; ++block) compressor.run(inputs, 480);
    EXPECT_NEAR(s.reduction, -13.5f, 1e-4f);
    // The input is 1 and the makeup 0 dB, so the output's level in dB equals the reduction.
    EXPECT_NEAR(db(compressor.output(0).back()), -13.5f, 1e-3f);
}

TEST(Compressor, SilenceReleasesAndResetClears) {
    StageRun compressor(compressor_operator(false));
    const auto block = [](float level) {
        return std::vector<Input>{audio_of(level, 64), constant(-18.0f), constant(0.75f),
                                      constant(10.0f), constant(120.0f), constant(6.0f),
                                      constant(0.0f)};
    };
    // 64 frames at full scale build a reduction deeper than −1 dB, which is what `held` keeps.
    compressor.run(block(1.0f), 64);
    CompressorState& s = compressor.state_as<CompressorState>();
    const float held = s.reduction;
    ASSERT_LT(held, -1.0f);
    // One silent frame makes the target 0, so the reduction moves one release step from `held`.
    compressor.run(block(0.0f), 1);
    EXPECT_EQ(s.reduction, 0.0f * s.release.b0 + held * s.release.p);
    // The release coefficients come from the 120 ms release at 48 kHz.
    EXPECT_EQ(s.release.b0, dravel::OnePole::from_settling_time(120.0f, 48000.0f).b0);
    // Reset: the detector, the reduction and the cache's validity, not the coefficients.
    const PoleCoefficients attack = s.attack;
    s.reset();
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.reduction, 0.0f);
    EXPECT_EQ(s.detector.y, 0.0f);
    EXPECT_EQ(s.attack.p, attack.p);
}

TEST(Compressor, BothChannelsTakeTheLouderOnesGain) {
    StageRun compressor(compressor_operator(true));
    // Left at 0.01 and right at 1.0 in each of two frames. Only the right channel is loud enough
    // to cross the threshold.
    const std::vector<float> out =
        compressor.run({audio({0.01f, 1.0f, 0.01f, 1.0f}, 2), constant(-18.0f), constant(0.75f),
                        constant(10.0f), constant(120.0f), constant(6.0f), constant(0.0f)},
                       2);
    EXPECT_LT(out[1], 1.0f);
    // The right input is 1, so out[1] is the gain itself. The quiet left channel gets the same
    // gain instead of its own.
    EXPECT_EQ(out[0], 0.01f * out[1]);
    EXPECT_EQ(out[2], 0.01f * out[3]);

    // A NaN on the left counts as silence, on the right it is ignored.
    const auto reductions = [](float left, float right) {
        // A fresh stereo compressor for one frame; its reduction output is returned for
        // comparison.
        StageRun run(compressor_operator(true));
        run.run({audio({left, right}, 2), constant(-18.0f), constant(0.75f), constant(10.0f),
                 constant(120.0f), constant(6.0f), constant(0.0f)},
                1);
        return run.output(1);
    };
    EXPECT_TRUE(same_bits(reductions(nan, 1.0f), reductions(0.0f, 1.0f)));
    EXPECT_TRUE(same_bits(reductions(1.0f, nan), reductions(1.0f, 0.0f)));
}

TEST(Compressor, AThresholdRampAndTheCache) {
    std::vector<float> thresholds;
    // Integer division holds each threshold for two frames, from −70 dB up to −32.5 dB in 2.5 dB
    // steps.
    for (int i = 0; i < 32; ++i) thresholds.push_back(-70.0f + 2.5f * static_cast<float>(i / 2));
    StageRun ramp(compressor_operator(false));
    const std::vector<float> out =
        ramp.run({audio_of(0.5f, 32), per_frame(thresholds), constant(0.75f), constant(10.0f),
                  constant(120.0f), constant(6.0f), constant(0.0f)},
                 32);
    // One-frame runs carry the state between frames, so each must equal the ramp's frame.
    StageRun single(compressor_operator(false));
    for (int i = 0; i < 32; ++i) {
        const std::vector<float> one =
            single.run({audio({0.5f}), constant(thresholds[i]), constant(0.75f), constant(10.0f),
                        constant(120.0f), constant(6.0f), constant(0.0f)},
                       1);
        EXPECT_EQ(one[0], out[i]) << "frame " << i;
    }
    // The cache holds the last frame's clamped values; −70 clamps to −60.
    EXPECT_EQ(ramp.state_as<CompressorState>().cached.threshold, thresholds.back());
    // Every value out of range: −70 dB clamps up to −60, a fraction of 2 to 1, 0 ms attack to 0.1,
    // 5,000 ms release to 2,000 and a 30 dB knee to 24.
    const auto state = compressor_with({-70.0f, 2.0f, 0.0f, 5000.0f, 30.0f, -30.0f});
    EXPECT_EQ(state->cached.threshold, -60.0f);
    EXPECT_EQ(state->cached.fraction, 1.0f);
    EXPECT_EQ(state->cached.attack, 0.1f);
    EXPECT_EQ(state->cached.release, 2000.0f);
    EXPECT_EQ(state->cached.knee, 24.0f);
    // The makeup of −30 dB is clamped to −24 before it is turned into a gain.
    EXPECT_EQ(state->makeup, ::powf(10.0f, at_run_time(-24.0f) / 20.0f));
}

TEST(Compressor, NanTimesTakeTheirLowerBounds) {
    // NaN attack and release become their lower bounds, 0.1 ms and 5 ms.
    const auto state = compressor_with({-18.0f, 0.75f, nan, nan, 6.0f, 0.0f});
    EXPECT_EQ(state->cached.attack, 0.1f);
    EXPECT_EQ(state->cached.release, 5.0f);
    const dravel::OnePole attack = dravel::OnePole::from_settling_time(0.1f, 48000.0f);
    const dravel::OnePole release = dravel::OnePole::from_settling_time(5.0f, 48000.0f);
    EXPECT_EQ(state->attack.b0, attack.b0);
    EXPECT_EQ(state->attack.p, attack.p);
    EXPECT_EQ(state->release.b0, release.b0);
    EXPECT_EQ(state->release.p, release.p);
    // The next update with NaN again finds the cache valid.
    const float p = state->attack.p;
    // A marker value in `attack.p`. If the next update recomputes the poles it overwrites the
    // marker, and if it finds the cache valid the marker stays.
    state->attack.p = 0.5f;
    update_compressor_params(*state, {-18.0f, 0.75f, nan, nan, 6.0f, 0.0f}, 48000.0f);
    EXPECT_EQ(state->attack.p, 0.5f);
    // An explicit 0.1 equals the cached value, so the update skips the recomputation.
    update_compressor_params(*state, {-18.0f, 0.75f, 0.1f, 5.0f, 6.0f, 0.0f}, 48000.0f);
    EXPECT_EQ(state->attack.p, 0.5f) << "0.1 is the value cached for NaN";
    // 0.2 differs from the cache, so the poles are rebuilt and `p` moves off its 0.1 value.
    update_compressor_params(*state, {-18.0f, 0.75f, 0.2f, 5.0f, 6.0f, 0.0f}, 48000.0f);
    EXPECT_NE(state->attack.p, p);
}

TEST(Compressor, ARateThatIsNotPositiveStopsTheConstruction) {
    // The state builds its poles from the rate, so a rate of 0 or NaN stops with the settling-time
    // message.
    EXPECT_FATAL(new_compressor_state(0.0f), "Settling time must be > 0");
    EXPECT_FATAL(new_compressor_state(nan), "Settling time must be > 0");
}

TEST(Compressor, AGainReductionWithoutAChannelStops) {
    StageRun compressor(compressor_operator(false));
    const std::vector<Input> inputs{audio({1.0f}), constant(-18.0f), constant(0.75f),
                                        constant(10.0f), constant(120.0f), constant(6.0f),
                                        constant(0.0f)};
    std::vector<tindra::DataMut> outputs = compressor.fresh_outputs(1);
    // A strided buffer with no values and the shape {1, 1, 1, 0}, in place of the reduction
    // output.
    DenseData empty =
        DenseData::strided(ElementVec::from_values<float>(std::span<const float>()), {1, 1, 1, 0});
    outputs[1] = empty.out();
    EXPECT_FATAL(compressor.run_into(testing::views_of(inputs), outputs, 1),
                 "the gain reduction is mono");
}

// ---- Bitcrusher -------------------------------------------------------------------------------

TEST(Bitcrusher, RoundsTheHeldSampleToItsStep) {
    struct CrushRow {
        float bits;
        float in;
        float out;
    };
    // At 8 bits the step is 2^(1−8) = 1/128. So 0.3 is 38.4 steps and gives 38/128 = 0.296875, and
    // 0.7 is 89.6 steps and gives 90/128. At 1 bit the step is 1 and ties round to even: 0.5 gives
    // 0 and 1.5 gives 2. −∞ bits passes the sample through.
    const CrushRow rows[] = {
        {8, 0.3f, 0.296875f}, {8, -0.3f, -0.296875f}, {8, 0.5f, 0.5f},  {8, 0.7f, 0.703125f},
        {1, 0.3f, 0.0f},      {1, -0.3f, -0.0f},      {1, 0.5f, 0.0f},  {1, 0.7f, 1.0f},
        {1, -0.7f, -1.0f},    {1, 1.5f, 2.0f},        {-inf, 0.3f, 0.3f},
    };
    for (const CrushRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.bits << " bits, " << row.in);
        // A rate at the engine rate captures every frame; mix 1 is the crushed signal only.
        StageRun crusher(bitcrusher_operator(false), 44100.0f);
        const std::vector<float> out =
            crusher.run({audio({row.in}), constant(row.bits), constant(44100.0f), constant(1.0f)},
                        1);
        EXPECT_TRUE(same_bits(out, {row.out}));
    }
    // Checks the 8-bit step against the platform's `exp2f`.
    EXPECT_EQ(::exp2f(at_run_time(1.0f - 8.0f)), 0.0078125f);
    // A step of 0 leaves the sample as it is.
    EXPECT_EQ(crush(0.3f, 0.0f), 0.3f);
}

std::vector<float> ramp_of(int frames) {
    std::vector<float> ramp;
    // Multiples of 1/16 are whole multiples of the 8-bit step (8/128), so crushing leaves them
    // unchanged and only the hold shows.
    for (int i = 0; i < frames; ++i) ramp.push_back(static_cast<float>(i + 1) / 16.0f);
    return ramp;
}

TEST(Bitcrusher, HoldsAtItsRate) {
    StageRun quarter(bitcrusher_operator(false), 44100.0f);
    const std::vector<float> ramp = ramp_of(12);
    const std::vector<float> out =
        quarter.run({audio(ramp), constant(8.0f), constant(11025.0f), constant(1.0f)}, 12);
    // Frame i shows the sample captured at the start of its group of four: frames 0–3 show frame
    // 0, 4–7 show frame 4.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], ramp[i / 4 * 4]) << "frame " << i;

    // Rate 0 captures once, then holds through later blocks until a reset.
    StageRun still(bitcrusher_operator(false), 44100.0f);
    EXPECT_TRUE(same_bits(
        still.run({audio(ramp), constant(8.0f), constant(0.0f), constant(1.0f)}, 12),
        std::vector<float>(12, ramp[0])));
    // A negative rate also captures nothing new. The sample from the earlier block is still held.
    EXPECT_TRUE(same_bits(
        still.run({audio({0.75f, 0.5f}), constant(8.0f), constant(-5.0f), constant(1.0f)}, 2),
        {ramp[0], ramp[0]}));
    still.state().reset();
    // After the reset a NaN rate captures the first frame (0.75) and holds it, as rate 0 does.
    EXPECT_TRUE(same_bits(
        still.run({audio({0.75f, 0.5f}), constant(8.0f), constant(nan), constant(1.0f)}, 2),
        {0.75f, 0.75f}));

    // +∞ captures every frame, with a hold phase of 0.
    StageRun fast(bitcrusher_operator(false), 44100.0f);
    EXPECT_TRUE(same_bits(
        fast.run({audio({0.25f, 0.5f}), constant(8.0f), constant(inf), constant(1.0f)}, 2),
        {0.25f, 0.5f}));
    // An infinite rate leaves the hold phase at 0 after each capture.
    EXPECT_EQ(fast.state_as<BitcrusherState>().hold_phase, 0.0);
}

TEST(Bitcrusher, TheMixBetweenDryAndCrushed) {
    StageRun dry(bitcrusher_operator(true), 44100.0f);
    const std::vector<float> signal{0.3f, -0.7f, 0.123f, 0.9f};
    // Mix 0 passes the dry signal bit for bit, whatever the bits and the rate.
    EXPECT_TRUE(same_bits(
        dry.run({audio(signal, 2), constant(1.0f), constant(1000.0f), constant(0.0f)}, 2),
        signal));
    StageRun half(bitcrusher_operator(true), 44100.0f);
    const std::vector<float> out =
        half.run({audio(signal, 2), constant(1.0f), constant(44100.0f), constant(0.5f)}, 2);
    // At 1 bit the right channel's −0.7 rounds to −1, and half of that is mixed with half of the
    // dry value.
    EXPECT_EQ(out[1], -1.0f * 0.5f + -0.7f * 0.5f);
    // 0.123 rounds to 0 at 1 bit, so only the dry half remains.
    EXPECT_EQ(out[2], 0.0f * 0.5f + 0.123f * 0.5f);
}

// ---- Tremolo ----------------------------------------------------------------------------------

// The gain at a phase, as the platform's libm gives it.
float libm_tremolo(double phase, float depth) {
    // The gain swings between 0 and 1 with the phase: at phase 0.5 the cosine is −1, so the gain
    // is 0. Depth scales it around 1 − depth.
    const float g = static_cast<float>((::cos(6.283185307179586 * at_run_time(phase)) + 1.0) * 0.5);
    return g * depth + (1.0f - depth);
}

TEST(Tremolo, DepthAndPhase) {
    // 1 Hz at 48 kHz: position 24,000 is phase 0.5, 12,000 is 0.25.
    StageRun tremolo(tremolo_operator(false));
    // At 1 Hz the phase is position × 1 / 48,000, so 24,000 gives 0.5 and 36,000 gives 0.75.
    const std::vector<float> out =
        tremolo.run({audio_of(1.0f, 3), constant(1.0f), constant(1.0f),
                     per_frame64({24000.0, 24000.0, 36000.0})},
                    3);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_EQ(out[1], out[0]) << "a standing position holds the phase";
    EXPECT_NEAR(out[2], libm_tremolo(0.75, 1.0f), 1e-6f);
    // The device's gain equals the platform libm result exactly, not just within a tolerance.
    EXPECT_EQ(tremolo_gain(0.3, 0.25f), libm_tremolo(0.3, 0.25f));
    // At phase 0 the cosine is 1, so the gain is 1 for any depth.
    EXPECT_EQ(tremolo_gain(0.0, 0.25f), 1.0f);
    // Depth 0 is unity; 1.5 clamps to 1; 50 Hz clamps to 20.
    StageRun unity(tremolo_operator(false));
    EXPECT_TRUE(same_bits(
        unity.run({audio({0.5f, -0.25f}), constant(0.0f), constant(3.0f),
                   per_frame64({100.0, 200.0})},
                  2),
        {0.5f, -0.25f}));
    // Each call builds a new tremolo, so the compared runs start from the same state.
    const auto run = [](float depth, float rate) {
        return StageRun(tremolo_operator(false))
            .run({audio_of(1.0f, 4), constant(depth), constant(rate),
                  per_frame64({0.0, 300.0, 700.0, 1000.0})},
                 4);
    };
    EXPECT_TRUE(same_bits(run(1.5f, 7.0f), run(1.0f, 7.0f)));
    EXPECT_TRUE(same_bits(run(0.5f, 50.0f), run(0.5f, 20.0f)));
    const std::vector<float> twenty = run(0.5f, 20.0f);
    // Position 300 at the clamped 20 Hz is phase 300 × 20 / 48,000 = 0.125.
    EXPECT_EQ(twenty[1], libm_tremolo(300.0 * (20.0 / 48000.0), 0.5f));
}

TEST(Tremolo, ConstantPositionsStereoAndReset) {
    StageRun tremolo(tremolo_operator(true));
    const std::vector<Input> inputs{audio_of(1.0f, 4, 2), constant(0.8f), constant(2.0f),
                                        constant64(5000.0)};
    const std::vector<float> out = tremolo.run(inputs, 4);
    // 5,000 × 2 / 48,000 ≈ 0.2083; its floor is 0, so the phase is that fraction.
    const float gain = libm_tremolo(5000.0 * (2.0 / 48000.0) - std::floor(5000.0 * (2.0 / 48000.0)),
                                    0.8f);
    // A constant position holds the phase, so all four frames of both channels get the same gain.
    EXPECT_TRUE(same_bits(out, std::vector<float>(8, gain)));
    // The phase goes on from the last position; a reset derives it from the position again.
    const TremoloState& s = tremolo.state_as<TremoloState>();
    // Each channel keeps its own phase entry; the right one has synced once.
    EXPECT_EQ(s.phases[1].synced, 1u);
    // One more frame at position 6,000, which moves the phase.
    const std::vector<float> moved = tremolo.run(
        {audio_of(1.0f, 1, 2), constant(0.8f), constant(2.0f), constant64(6000.0)}, 1);
    tremolo.state().reset();
    // Reset clears each channel's sync and phase, so the next run derives the phase from the
    // position again and repeats the first output.
    EXPECT_EQ(s.phases[0].synced, 0u);
    EXPECT_EQ(s.phases[0].phase, 0.0);
    EXPECT_TRUE(same_bits(tremolo.run(inputs, 4), out));
    EXPECT_NE(moved[0], gain);
}

}  // namespace
}  // namespace kalvo::ops
