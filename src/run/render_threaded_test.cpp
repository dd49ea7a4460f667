// Rendering a device block: the built-in inputs, runs cut at the largest block, failures, the
// mixing rule, the stand-in instrument, the gain, the interleaving, the playback instant, and
// what a short arena does to each of the block's requests.
#include "src/run/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/run/commands.hpp"
#include "src/run/testing/runner_fixture.hpp"
#include "src/run/update_link.hpp"
#include "support/chacha.hpp"
#include "support/testing/allocation_counter.hpp"
#include "tindra/operator/failure_store.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/kernel_kit.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace {

namespace run = kalvo::run;
using run::testing::add_failing_call;
using run::testing::clip_test_pipeline;
using run::testing::failing_call_text;
using run::testing::FailingCall;
using run::testing::clip_return;
using run::testing::mono;
using tindra::PipelineIndex;
using tindra::PrimitiveType;
using tindra::RunError;
using tindra::ScalarValue;
using tindra::testing::f32s;
using tindra::testing::i32s;
using tindra::testing::literal;
using tindra::testing::operands;
using tindra::testing::ScriptedKind;
using tindra::testing::ScriptLog;
using tindra::testing::TestPipeline;
using tindra::testing::TestProgram;
using Texts = std::vector<std::string>;


class CountingWaker final : public run::BlockWaker {
public:
    void wake() override { ++wakes; }
    std::uint64_t wakes = 0;
};

// Reports as texts; a failure names its error's kind.
std::string text(const run::LoopReport& report) {
    if (const auto* lifecycle = report.get_if<run::loop_report::VoiceLifecycle>();
        lifecycle != nullptr && lifecycle->kind == run::LifecycleKind::Failed) {
        return "failed v" + std::to_string(lifecycle->voice_id.value) + " " +
               std::to_string(static_cast<int>(lifecycle->error->kind()));
    }
    return run::testing::report_text(report);
}

std::string kind_text(RunError::Kind kind) { return std::to_string(static_cast<int>(kind)); }

// A device loop's render state over a program, with the other ends of its rings.
// Four slots, 2 inputs per voice and an arena of 1 MiB (the emitted-event list of a block takes
// 512 records per run).
run::RunnerConfig rig_config() {
    run::RunnerConfig config = run::testing::small_config(4);
    config.arena_bytes = 1 << 20;
    return config;
}

class Rig {
public:
    explicit Rig(std::uint64_t channels, run::RunnerConfig config = rig_config())
        : Rig(channels, std::move(config), support::make_spsc_ring<run::LoopCommand>(16),
              support::make_spsc_ring<run::LoopReport>(64),
              support::make_spsc_ring<run::RetiredValue>(64)) {}

    void install(std::shared_ptr<const tindra::Program> program, run::BindingTables tables = {}) {
        run::LoopReportWriter writer(state.loop, state.reports);
        run::RetireSink retire(state.retire);
        run::install_program(runner(), run::new_runner_program(std::move(program)),
                             std::move(tables), {}, writer, retire);
        reports();
        retired.drain([](run::RetiredValue) {});
    }

    run::SlotIndex start(PipelineIndex pipeline, std::vector<run::InitialInput> inputs = {},
                         bool note_driven = false) {
        run::RetireSink retire(state.retire);
        auto slot = run::occupy_voice_slot(
            runner(), pipeline, tindra::new_voice_state(*runner().program->program, pipeline),
            run::TriggerKey(7), inputs, note_driven, retire);
        EXPECT_TRUE(slot);
        return *slot;
    }

    std::vector<float> render(std::uint64_t len, run::CallbackTimestamps at = {}) {
        std::vector<float> buffer(len, 9.0f);
        run::render_device_block(state, buffer, at);
        return buffer;
    }

    Texts reports() {
        Texts texts;
        report_reader.drain([&](run::LoopReport report) { texts.push_back(text(report)); });
        return texts;
    }
    std::vector<run::LoopReport> report_records() {
        std::vector<run::LoopReport> records;
        report_reader.drain([&](run::LoopReport report) { records.push_back(std::move(report)); });
        return records;
    }

    run::Runner& runner() { return state.loop.runner; }

    run::DeviceRenderState state;
    support::SpscProducer<run::LoopCommand> commands;
    support::SpscConsumer<run::LoopReport> report_reader;
    support::SpscConsumer<run::RetiredValue> retired;
    CountingWaker waker;

private:
    Rig(std::uint64_t channels, run::RunnerConfig config,
        std::pair<support::SpscProducer<run::LoopCommand>, support::SpscConsumer<run::LoopCommand>>
            c,
        std::pair<support::SpscProducer<run::LoopReport>, support::SpscConsumer<run::LoopReport>>
            r,
        std::pair<support::SpscProducer<run::RetiredValue>,
                  support::SpscConsumer<run::RetiredValue>>
            v)
        : state{
              .loop = run::new_runner_audio_loop(48000, config, 16),
              .commands = std::move(c.second),
              .reports = std::move(r.first),
              .retire = std::move(v.first),
              .channels = channels,
              .frames_rendered = 0,
              .last_playback_nanos = 0,
              .waker = nullptr,
          },
          commands(std::move(c.first)),
          report_reader(std::move(r.second)),
          retired(std::move(v.second)) {
        state.waker = &waker;
    }
};

std::shared_ptr<const tindra::Program> shared(TestProgram& builder) {
    return std::make_shared<const tindra::Program>(builder.build());
}

TEST(RenderDeviceBlock, AnIdleBlockIsSilentFlushesAndWakes) {
    Rig rig(2);
    rig.state.loop.dropped_events = 3;
    EXPECT_EQ(rig.render(6), std::vector<float>(6, 0.0f));
    EXPECT_EQ(rig.reports(), (Texts{"overflow 3"}));
    EXPECT_EQ(rig.waker.wakes, 1u);
    EXPECT_EQ(rig.state.frames_rendered, 3u);
    EXPECT_FALSE(rig.state.loop.block_timing);
}

TEST(RenderDeviceBlock, ZeroFramesRunTheVoicesAndMixNothing) {
    TestProgram builder;
    const PipelineIndex keeps = builder.add(clip_test_pipeline({mono()}).stage(clip_return(1, operands(literal(f32s({1}))))).build());
    const PipelineIndex ends = builder.add(clip_test_pipeline().stage(clip_return(0)).build());
    Rig rig(2);
    rig.install(shared(builder));
    const run::SlotIndex kept = rig.start(keeps, {}, true);
    rig.start(ends);
    rig.reports();
    run::queue_note_event(rig.runner().slots[kept.value], run::NoteEvent{});
    EXPECT_EQ(rig.render(1), std::vector<float>(1, 0.0f));
    EXPECT_EQ(rig.reports(), (Texts{"ended v2"}));
    EXPECT_EQ(rig.runner().slots[kept.value].note_events.size(), 1u);
    EXPECT_EQ(rig.runner().active_voices, 1u);
}

TEST(RenderDeviceBlock, BodyDistanceCountsDownAndStaysAtZero) {
    TestProgram builder;
    const PipelineIndex echo =
        builder.add(clip_test_pipeline({mono()}).stage(clip_return(1, operands(tindra::testing::input(0)))).build());
    run::BindingTables tables;
    tables.body_lengths[echo] = 100;
    Rig rig(1);
    rig.install(shared(builder), std::move(tables));
    rig.start(echo);
    std::vector<float> first(64);
    for (std::uint64_t j = 0; j < 64; ++j) first[j] = static_cast<float>(100 - j);
    EXPECT_EQ(rig.render(64), first);
    const std::vector<float> second = rig.render(64);
    EXPECT_EQ(second[0], 36.0f);
    EXPECT_EQ(second[36], 0.0f);
    EXPECT_EQ(second[63], 0.0f);
    EXPECT_EQ(rig.render(4), std::vector<float>(4, 0.0f));
    EXPECT_EQ(rig.runner().slots[0].body_distance, 0u);
}

// The trigger key, the tempo and a voice's own value hold over the block (each one element read
// at every frame): added to the body distance, which counts down inside the first block and is 0
// over the second, every frame sums as a per-frame form of each input gives.
TEST(RenderDeviceBlock, HeldInputsMeetTheBodyDistanceFrameByFrame) {
    using tindra::OperatorIndex;
    using tindra::testing::element_wise_of;
    using tindra::testing::processor_of;
    using tindra::testing::reg;
    const tindra::AtomPortType frames{tindra::AtomType::primitive(PrimitiveType::F32),
                                      tindra::Timing::Stream};
    TestProgram builder;
    const PipelineIndex sum = builder.add(
        clip_test_pipeline({mono()}, {mono()})
            .registers(2)
            .stage(tindra::testing::cast(tindra::testing::input(1), 0,
                                         tindra::AtomType::primitive(PrimitiveType::F32)))
            .stage(tindra::testing::process(
                processor_of(element_wise_of(OperatorIndex::Add,
                                             {frames, frames, frames, frames}, frames)),
                operands(tindra::testing::input(0), tindra::testing::input(3),
                         tindra::testing::input(4), reg(0)),
                {1}, {mono()}))
            .stage(clip_return(1, operands(reg(1))))
            .build());
    run::BindingTables tables;
    tables.body_lengths[sum] = 3;
    tables.tempo = 120.0f;
    Rig rig(1);
    rig.install(shared(builder), std::move(tables));
    rig.start(sum, {run::InitialInput{run::InputIndex(0), ScalarValue::of(0.25f)}});
    // Per frame: the distance, the tempo, the own value and the key (7), added in that order.
    const auto per_frame = [](std::uint64_t distance, std::uint64_t count) {
        std::vector<float> out;
        for (std::uint64_t j = 0; j < count; ++j) {
            const float d = static_cast<float>(j < distance ? distance - j : 0);
            out.push_back(((d + 120.0f) + 0.25f) + 7.0f);
        }
        return out;
    };
    EXPECT_EQ(rig.render(8), per_frame(3, 8));
    EXPECT_EQ(rig.render(8), per_frame(0, 8));
    EXPECT_EQ(rig.reports(), Texts{});
}

// Far bodies, within and past what 32 bits hold: each frame the float of its distance.
TEST(RenderDeviceBlock, FarBodyDistancesAreTheFloatsOfTheirDistances) {
    TestProgram builder;
    const PipelineIndex echo =
        builder.add(clip_test_pipeline({mono()})
                        .stage(clip_return(1, operands(tindra::testing::input(0))))
                        .build());
    const auto program = shared(builder);
    constexpr std::uint64_t narrow_high = 0x7fff'ffff;
    for (const std::uint64_t body : {narrow_high, narrow_high + 1, narrow_high + 5,
                                     std::uint64_t{1} << 40, std::uint64_t{1} << 63}) {
        SCOPED_TRACE(body);
        run::BindingTables tables;
        tables.body_lengths[echo] = body;
        Rig rig(1);
        rig.install(program, std::move(tables));
        rig.start(echo);
        std::vector<float> expected;
        for (std::uint64_t j = 0; j < 4; ++j) expected.push_back(static_cast<float>(body - j));
        EXPECT_EQ(rig.render(4), expected);
    }
}

TEST(RenderDeviceBlock, RunsAreCutAtTheLargestBlockAndStopAtAFailure) {
    auto log = std::make_shared<ScriptLog>();
    TestProgram builder;
    builder.max_block_size(256);
    const PipelineIndex failing = builder.add(
        clip_test_pipeline({mono()})
            .stage(tindra::testing::process(
                tindra::testing::scripted_processor(
                    {.kind = ScriptedKind::Fail,
                     .error = [] { return RunError(RunError::ArenaExhausted{5}); },
                     .passes = 1},
                    log),
                {}, {}, {}))
            .stage(clip_return(1, operands(literal(f32s({0.5f})))))
            .build());
    Rig rig(1);
    rig.install(shared(builder));
    rig.start(failing);
    rig.reports();
    const std::vector<float> out = rig.render(600);
    EXPECT_EQ(log->process_calls, 2u);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[255], 0.5f);
    EXPECT_EQ(out[256], 0.0f);
    EXPECT_EQ(out[599], 0.0f);
    EXPECT_EQ(rig.reports(),
              (Texts{"failed v1 " + kind_text(RunError::Kind::PipelineFailed), "ended v1"}));
}

// A clip for blocks of at most `max_block` frames that counts its runs in a memory and plays its
// body distance less that count, so that every run of every voice sounds apart.
std::shared_ptr<const tindra::Program> run_counter(std::uint64_t max_block,
                                                   PipelineIndex& pipeline) {
    using tindra::OperatorIndex;
    using tindra::testing::element_wise_of;
    using tindra::testing::processor_of;
    using tindra::testing::reg;
    const auto port = [](tindra::Timing timing) {
        return tindra::AtomPortType{tindra::AtomType::primitive(PrimitiveType::F32), timing};
    };
    const tindra::AtomPortType one = port(tindra::Timing::Uniform);
    const tindra::AtomPortType frames = port(tindra::Timing::Stream);
    TestProgram builder;
    builder.max_block_size(max_block);
    pipeline = builder.add(
        clip_test_pipeline({mono()})
            .memory(tindra::testing::f32s({0}))
            .registers(4)
            .stage(tindra::testing::load(0, 0))
            .stage(tindra::testing::process(
                processor_of(element_wise_of(OperatorIndex::Add, {one, one}, one)),
                operands(reg(0), literal(f32s({1}))), {1},
                {tindra::testing::uniform(PrimitiveType::F32)}))
            .stage(tindra::testing::store(reg(1), 0))
            .stage(tindra::testing::to_stream(reg(1), 2))
            .stage(tindra::testing::process(
                processor_of(element_wise_of(OperatorIndex::Sub, {frames, frames}, frames)),
                operands(tindra::testing::input(0), reg(2)), {3}, {mono()}))
            .stage(clip_return(1, operands(reg(3))))
            .build());
    return shared(builder);
}

// Three voices of `program`'s clip `pipeline` (body 5000 frames long) on a mono device over
// `frames` frames in host buffers of `buffer` frames; the samples, and the arena's high water.
std::pair<std::vector<float>, std::uint64_t> render_voices(
    std::shared_ptr<const tindra::Program> program, PipelineIndex pipeline, std::uint64_t frames,
    std::uint64_t buffer) {
    run::RunnerConfig config = rig_config();
    config.arena_bytes = 20971520;  // the runner's default
    Rig rig(1, config);
    run::BindingTables tables;
    tables.body_lengths[pipeline] = 5000;
    rig.install(std::move(program), std::move(tables));
    for (int voice = 0; voice < 3; ++voice) rig.start(pipeline);
    rig.reports();
    std::vector<float> samples;
    while (samples.size() < frames) {
        const std::vector<float> block = rig.render(buffer);
        samples.insert(samples.end(), block.begin(), block.end());
    }
    samples.resize(frames);
    EXPECT_EQ(rig.reports(), Texts{});
    return {samples, rig.runner().arena.high_water()};
}

// A host buffer cut into many runs sounds as buffers of one run each, and each run gives its
// memory back when it ends: beyond the voice's records over the host buffer (four built-in
// inputs of at most 8 bytes a frame, the tail and the output of 4 each and the interleave buffer,
// under 64 bytes a frame) the arena holds at most twice its figure for buffers of one run.
// Keeping every run's memory (and an emitted-event list of 512 records for each run) would take
// tens of megabytes for the 1,563 runs of the 100,000-frame buffers.
TEST(RenderDeviceBlock, ManyRunsToAHostBufferSoundAsOneRunToEach) {
    struct Case {
        std::uint64_t max_block;
        std::uint64_t buffer;
        std::uint64_t frames;
    };
    for (const Case& c : {Case{1, 4096, 8192}, Case{64, 100000, 100000}}) {
        SCOPED_TRACE(fmt::format("blocks of {} in buffers of {}", c.max_block, c.buffer));
        PipelineIndex pipeline;
        const auto program = run_counter(c.max_block, pipeline);
        const auto [whole, whole_high_water] =
            render_voices(program, pipeline, c.frames, c.max_block);
        const auto [cut, cut_high_water] = render_voices(program, pipeline, c.frames, c.buffer);
        const float runs_to_frame_1 = c.max_block == 1 ? 2.0f : 1.0f;
        EXPECT_EQ(whole[1], 3.0f * (4999.0f - runs_to_frame_1));
        EXPECT_EQ(cut, whole);
        EXPECT_LE(cut_high_water, 2 * whole_high_water + 64 * c.buffer);
    }
}

TEST(RenderDeviceBlock, AStageNeverWrittenEndsTheVoice) {
    TestProgram builder;
    const PipelineIndex silent =
        builder.add(clip_test_pipeline().stage(tindra::testing::ret(operands(literal(f32s({0}))))).build());
    Rig rig(1);
    rig.install(shared(builder));
    rig.start(silent);
    rig.reports();
    rig.render(8);
    EXPECT_EQ(rig.reports(), (Texts{"ended v1"}));
}

TEST(RenderDeviceBlock, MonoReachesEveryChannelAndExtraChannelsAreDropped) {
    TestProgram builder;
    const PipelineIndex one =
        builder.add(clip_test_pipeline({mono()}).stage(clip_return(1, operands(literal(f32s({0.25f}))))).build());
    const PipelineIndex four = builder.add(
        clip_test_pipeline({tindra::testing::stream(PrimitiveType::F32, 4)})
            .registers(1)
            .stage(tindra::testing::to_stream(literal(f32s({1, 2, 3, 4})), 0))
            .stage(clip_return(1, operands(tindra::testing::reg(0))))
            .build());
    Rig rig(2);
    rig.install(shared(builder));
    rig.start(one);
    rig.start(four);
    EXPECT_EQ(rig.render(6), (std::vector<float>{1.25f, 2.25f, 1.25f, 2.25f, 1.25f, 2.25f}));
}

TEST(RenderDeviceBlock, GainFollowsTheStandInAndOneLeavesSamplesAlone) {
    const auto with_gain = [](float gain) {
        Rig rig(1);
        dravel::poly_note_on(rig.runner().stand_in, 1, 69.0f, 1.0f);
        rig.runner().gain = gain;
        return rig.render(32);
    };
    const std::vector<float> whole = with_gain(1.0f);
    const std::vector<float> half = with_gain(0.5f);
    bool sounding = false;
    for (std::uint64_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(half[i], whole[i] * 0.5f);
        sounding = sounding || whole[i] != 0.0f;
    }
    EXPECT_TRUE(sounding);
    for (const float sample : with_gain(std::numeric_limits<float>::quiet_NaN()))
        EXPECT_TRUE(std::isnan(sample));

    TestProgram builder;
    const float odd = 0.1f;
    const PipelineIndex clip_index =
        builder.add(clip_test_pipeline({mono()}).stage(clip_return(1, operands(literal(f32s({odd}))))).build());
    Rig rig(1);
    rig.install(shared(builder));
    rig.start(clip_index);
    EXPECT_EQ(rig.render(3), std::vector<float>(3, odd));
}

TEST(RenderStandIn, IsTheCorrectedTriangleTimesLevelAndGain) {
    dravel::StandInPoly poly = dravel::new_stand_in_poly(48000.0f, 512);
    dravel::poly_note_on(poly, 1, 69.0f, 1.0f);
    dravel::StandInPoly twin = poly;
    std::vector<float> out(4, 0.0f);
    run::render_stand_in(poly, out);
    dravel::StandInVoice& v = twin.voice(0);
    const float dt = v.increment;
    for (std::uint64_t i = 0; i < out.size(); ++i) {
        const float p = v.phase;
        v.phase = v.phase + v.increment;
        float wave = 2.0f * (std::fabs(2.0f * p - 1.0f) - 0.5f);
        if (p < dt) {
            const float u = p / dt - 1.0f;
            wave -= 4.0f * dt * (-u * u * u / 3.0f);
        }
        const float level = v.envelope.tick();
        EXPECT_EQ(out[i], 0.0f + wave * level * v.gain) << i;
    }
}

TEST(RenderDeviceBlock, ThePlaybackInstantNeverGoesBack) {
    TestProgram builder;
    auto log = std::make_shared<ScriptLog>();
    const PipelineIndex emits = builder.add(
        clip_test_pipeline()
            .stage(tindra::testing::process(
                tindra::testing::scripted_processor(
                    {.kind = ScriptedKind::EmitFrameEvent, .code = 3}, log),
                {}, {}, {}))
            .stage(clip_return(1))
            .build());
    Rig rig(1);
    rig.install(shared(builder));
    rig.start(emits);
    rig.reports();
    const auto playback_of = [&](run::HostInstant playback) {
        rig.render(4, run::CallbackTimestamps{.callback = {}, .playback = playback});
        for (const run::LoopReport& report : rig.report_records())
            if (const auto* timing = report.get_if<run::loop_report::BlockTiming>())
                return timing->timing.playback;
        ADD_FAILURE() << "no timing";
        return run::StreamInstant{};
    };
    EXPECT_EQ(playback_of({5, 10}), (run::StreamInstant{5, 10}));
    EXPECT_EQ(playback_of({4, 999}), (run::StreamInstant{5, 10}));
    EXPECT_EQ(playback_of({-3, 7}), (run::StreamInstant{5, 10}));
    EXPECT_EQ(playback_of({6, 0}), (run::StreamInstant{6, 0}));
    EXPECT_EQ(run::host_instant_nanos({-1, 5}), 0u);
    EXPECT_EQ(run::host_instant_nanos({std::numeric_limits<std::int64_t>::max(), 0}),
              std::numeric_limits<std::uint64_t>::max());
}

// A short arena: each of the block's requests failing in turn.
TEST(RenderDeviceBlock, AShortArenaFailsVoicesOrSkipsWhatItCannotHold) {
    TestProgram builder;
    const PipelineIndex plays =
        builder.add(clip_test_pipeline({mono()}).stage(clip_return(1, operands(literal(f32s({1}))))).build());
    const auto program = shared(builder);
    const auto rig_with = [](std::uint64_t bytes) {
        run::RunnerConfig config = run::testing::small_config(4);
        config.arena_bytes = bytes;
        config.probe_events_per_block = 1;
        return std::make_unique<Rig>(2, config);
    };
    const std::string exhausted = kind_text(RunError::Kind::ArenaExhausted);
    {  // No tail scratch: every voice of the block fails, unrun.
        auto rig = rig_with(8);
        rig->install(program);
        rig->start(plays);
        rig->start(plays);
        rig->reports();
        EXPECT_EQ(rig->render(8), std::vector<float>(8, 0.0f));
        EXPECT_EQ(rig->reports(),
                  (Texts{"failed v1 " + exhausted, "ended v1", "failed v2 " + exhausted, "ended v2"}));
    }
    {  // The tail scratch but no emitted-event list: every voice of the block fails, unrun.
        auto rig = rig_with(16);
        rig->install(program);
        rig->start(plays);
        rig->start(plays);
        rig->reports();
        EXPECT_EQ(rig->render(8), std::vector<float>(8, 0.0f));
        EXPECT_EQ(rig->reports(), (Texts{"failed v1 " + exhausted, "ended v1",
                                         "failed v2 " + exhausted, "ended v2"}));
    }
    {  // The tail scratch and the event list, but no voice records.
        auto rig = rig_with(16 + sizeof(tindra::EmittedEvent));
        rig->install(program);
        rig->start(plays);
        rig->reports();
        EXPECT_EQ(rig->render(8), std::vector<float>(8, 0.0f));
        EXPECT_EQ(rig->reports(), (Texts{"failed v1 " + exhausted, "ended v1"}));
    }
    {  // Room for one voice's buffers serves every voice: each takes the memory of the one
       // before.
        auto probe = rig_with(1 << 20);
        probe->install(program);
        probe->start(plays);
        probe->render(8);
        auto rig = rig_with(probe->runner().arena.high_water());
        rig->install(program);
        for (int i = 0; i < 3; ++i) rig->start(plays);
        rig->reports();
        EXPECT_EQ(rig->render(8), std::vector<float>(8, 3.0f));
        EXPECT_EQ(rig->reports(), Texts{});
    }
    {  // No stand-in buffer: the stand-in skips the block and keeps its place.
        auto rig = rig_with(8);
        dravel::poly_note_on(rig->runner().stand_in, 1, 69.0f, 1.0f);
        EXPECT_EQ(rig->render(8), std::vector<float>(8, 0.0f));
        EXPECT_EQ(rig->runner().stand_in.voice(0).phase, 0.0f);
    }
    {  // The stand-in buffer, but no interleave buffer: the block is silent.
        auto rig = rig_with(16);
        dravel::poly_note_on(rig->runner().stand_in, 1, 69.0f, 1.0f);
        EXPECT_EQ(rig->render(8), std::vector<float>(8, 0.0f));
        EXPECT_NE(rig->runner().stand_in.voice(0).phase, 0.0f);
    }
}

// Blocks that start, steer and stop voices, change programs, emit events, play the stand-in, end
// voices and retire values allocate nothing on the rendering thread (operator new and delete).
TEST(RenderDeviceBlock, AllocatesNothingOnTheSuccessPath) {
    auto log = std::make_shared<ScriptLog>();
    TestProgram builder;
    const PipelineIndex emits = builder.add(
        clip_test_pipeline({mono()})
            .stage(tindra::testing::process(
                tindra::testing::scripted_processor(
                    {.kind = ScriptedKind::EmitFrameEvent, .code = 3}, log),
                {}, {}, {}))
            .stage(clip_return(1, operands(literal(f32s({0.5f})))))
            .build());
    const PipelineIndex ends = builder.add(clip_test_pipeline().stage(clip_return(0)).build());
    const auto program = shared(builder);
    Rig rig(2);
    rig.install(program);
    std::vector<run::VoiceId> voices;
    for (int i = 0; i < 3; ++i) rig.start(emits);
    rig.start(ends);
    rig.reports();
    const auto command = [&](run::RunnerCommand c) {
        EXPECT_FALSE(rig.commands.try_push(run::loop_command::Command{std::move(c)}));
    };
    command(run::runner_command::SetGain{0.5f});
    command(run::runner_command::StandInNoteOn{run::StandInNoteId(1), 60.0f, 1.0f});
    command(run::runner_command::SetVoiceInput{ScalarValue::of(1.0f), run::InputIndex(0),
                                               run::VoiceId(1)});
    command(run::runner_command::StopVoice{run::VoiceId(2)});
    command(run::runner_command::StartVoice{tindra::new_voice_state(*program, emits), {}, emits,
                                            run::TriggerKey(3)});
    std::vector<float> buffer(512, 0.0f);
    support::testing::AllocationScope scope;
    for (int block = 0; block < 4; ++block) {
        run::render_device_block(rig.state, buffer, {});
        rig.report_reader.drain([](run::LoopReport) {});
    }
    const support::testing::AllocationCounts counts = scope.counts();
    EXPECT_EQ(counts, support::testing::AllocationCounts{});
    EXPECT_GT(log->process_calls, 0u);
}

// What one device block did on the rendering thread.
struct BlockCalls {
    support::testing::AllocationCounts heap;
    support::testing::LockCounts locks;

    void add(const BlockCalls& other) {
        heap.allocations += other.heap.allocations;
        heap.frees += other.heap.frees;
        locks.mutex_locks += other.locks.mutex_locks;
        locks.mutex_unlocks += other.locks.mutex_unlocks;
        locks.rwlock_reads += other.locks.rwlock_reads;
        locks.rwlock_writes += other.locks.rwlock_writes;
        locks.rwlock_try_writes += other.locks.rwlock_try_writes;
        locks.rwlock_unlocks += other.locks.rwlock_unlocks;
        locks.condition_waits += other.locks.condition_waits;
        locks.condition_signals += other.locks.condition_signals;
    }
};

// The heap and lock calls of one `render_device_block`, and of nothing else.
BlockCalls counted_block(Rig& rig, std::span<float> buffer) {
    const support::testing::LockScope locks;
    const support::testing::AllocationScope heap;
    run::render_device_block(rig.state, buffer, {});
    const support::testing::AllocationCounts heap_counts = heap.counts();
    return {heap_counts, locks.counts()};
}

// The lock calls of publishing stream sources `publications` times: one try-write and one unlock
// each.
support::testing::LockCounts publishing(std::uint64_t publications) {
    return {.rwlock_try_writes = publications, .rwlock_unlocks = publications};
}

run::LoopCommand program_change(std::shared_ptr<const tindra::Program> program,
                                std::optional<std::uint64_t> previous, std::uint64_t id,
                                run::KeptVoiceTable kept = {}) {
    return run::loop_command::ProgramChange{
        previous ? std::optional(run::ProgramId(*previous)) : std::nullopt,
        run::new_runner_program(std::move(program)),
        run::BindingTables{},
        std::move(kept),
        run::ProgramId(id),
        run::BuildGeneration(id)};
}

dravel::StreamSources sources_of(std::uint64_t entries) {
    dravel::StreamSources sources;
    for (std::uint64_t i = 0; i < entries; ++i)
        sources.resolver[support::Uuid::from_u64s(i, 1)] = dravel::StreamEntry{};
    return sources;
}

// The clips of the busy blocks: one emitting an event per run and playing 0.5, one ending at once.
std::shared_ptr<const tindra::Program> busy_program(std::shared_ptr<ScriptLog> log) {
    TestProgram builder;
    builder.max_block_size(64);
    builder.param(ScalarValue::of(0.0f));
    builder.add(clip_test_pipeline({mono()})
                    .stage(tindra::testing::process(
                        tindra::testing::scripted_processor(
                            {.kind = ScriptedKind::EmitFrameEvent, .code = 3}, log),
                        {}, {}, {}))
                    .stage(clip_return(1, operands(literal(f32s({0.5f})))))
                    .build());
    builder.add(clip_test_pipeline().stage(clip_return(0)).build());
    return shared(builder);
}

// Blocks that start, steer (inputs, parameters, notes) and stop voices, change the program
// keeping voices, publish stream sources, cut runs at the largest block, emit events, play the
// stand-in, end voices and retire values: on the rendering thread no heap call and no lock call
// but the publication's try-write and unlock.
TEST(RenderDeviceBlock, NeitherAllocatesNorLocksButToPublishSources) {
    auto log = std::make_shared<ScriptLog>();
    const PipelineIndex emits{0};
    const PipelineIndex ends{1};
    const auto first = busy_program(log);
    const auto second = busy_program(log);
    run::RunnerConfig config = rig_config();
    config.voice_slots = 8;
    Rig rig(2, config);
    const auto command = [&](run::LoopCommand c) {
        EXPECT_FALSE(rig.commands.try_push(std::move(c)));
    };
    const auto runner_command = [&](run::RunnerCommand c) {
        command(run::loop_command::Command{std::move(c)});
    };
    std::vector<float> buffer(512, 0.0f);  // 256 frames: 4 runs of 64
    command(program_change(first, std::nullopt, 1));
    run::render_device_block(rig.state, buffer, {});
    for (int i = 0; i < 3; ++i) rig.start(emits);
    rig.start(ends);
    rig.reports();

    BlockCalls calls;
    const auto block = [&] {
        calls.add(counted_block(rig, buffer));
        rig.report_reader.drain([](run::LoopReport) {});
    };
    runner_command(run::runner_command::SetGain{0.5f});
    runner_command(run::runner_command::StandInNoteOn{run::StandInNoteId(1), 60.0f, 1.0f});
    runner_command(run::runner_command::SetVoiceInput{ScalarValue::of(1.0f), run::InputIndex(0),
                                                      run::VoiceId(1)});
    runner_command(run::runner_command::StopVoice{run::VoiceId(2)});
    runner_command(run::runner_command::StartVoice{
        tindra::new_voice_state(*first, emits), {}, emits, run::TriggerKey(3)});
    runner_command(run::runner_command::SetStreamSources{sources_of(2)});
    runner_command(run::runner_command::SetParameter{ScalarValue::of(0.5f), run::ParamKey(0)});
    runner_command(run::runner_command::NoteOn{tindra::new_voice_state(*first, emits),
                                               emits,
                                               run::TriggerKey(4),
                                               run::NoteKey(60),
                                               {60.0f, 1.0f}});
    runner_command(run::runner_command::NoteOn{tindra::new_voice_state(*first, emits),
                                               emits,
                                               run::TriggerKey(4),
                                               run::NoteKey(62),
                                               {62.0f, 1.0f}});
    block();
    runner_command(run::runner_command::NoteOff{emits, run::NoteKey(60)});
    // The voices of `emits` stay under the second program; the others end.
    command(program_change(second, 1, 2, {{true, emits}, {false, {}}}));
    block();
    const std::uint64_t kept = rig.runner().active_voices;
    runner_command(run::runner_command::StandInNoteOff{run::StandInNoteId(1)});
    block();
    runner_command(run::runner_command::StopAllVoices{});
    block();

    EXPECT_EQ(calls.heap, support::testing::AllocationCounts{});
    EXPECT_EQ(calls.locks, publishing(1));
    EXPECT_EQ(kept, 4u);  // v1, v3, the one StartVoice started and the one the notes started
    EXPECT_EQ(rig.runner().active_voices, 0u);
    EXPECT_EQ(rig.runner().program->program, second);
    EXPECT_EQ(rig.runner().stream_pool.sources()->sources.resolver.size(), 2u);
    EXPECT_GE(log->process_calls, 3u * 4u * 2u);
}

// The failures among `reports`, each as its voice and the chain text of its error.
Texts failure_texts(const std::vector<run::LoopReport>& reports) {
    Texts texts;
    for (const run::LoopReport& report : reports) {
        const auto* lifecycle = report.get_if<run::loop_report::VoiceLifecycle>();
        if (lifecycle == nullptr || lifecycle->kind != run::LifecycleKind::Failed) continue;
        texts.push_back("v" + std::to_string(lifecycle->voice_id.value) + " " +
                        tindra::run_error_chain_text(*lifecycle->error));
    }
    return texts;
}

// A block whose voice fails inside a call allocates, frees and locks nothing: the error is kept
// in the program's failure store, whose record goes back when the reader drops the report. The
// report reads as the whole chain.
TEST(RenderDeviceBlock, AFailingVoiceAllocatesNothingAndLocksNothing) {
    TestProgram builder;
    const FailingCall call = add_failing_call(builder, 5);
    const PipelineIndex plays =
        builder.add(clip_test_pipeline({mono()}).stage(clip_return(1, operands(literal(f32s({1}))))).build());
    Rig rig(2);
    rig.install(shared(builder));
    rig.start(plays);
    rig.start(call.caller);
    rig.reports();
    std::vector<float> buffer(64, 0.0f);
    const BlockCalls failed = counted_block(rig, buffer);
    std::vector<run::LoopReport> reports = rig.report_records();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(text(reports[0]), "failed v2 " + kind_text(RunError::Kind::PipelineFailed));
    EXPECT_EQ(failure_texts(reports), Texts{"v2 " + failing_call_text(call, 32, 5)});
    EXPECT_EQ(text(reports[1]), "ended v2");
    // The program's store: as deep as the longest call chain of its pipelines.
    const tindra::FailureStore& store = *rig.runner().program->failures;
    EXPECT_EQ(store.record_count(), run::program_failure_records);
    EXPECT_EQ(store.depth(), std::ranges::max(rig.runner().program->program->nesting_depths));
    EXPECT_EQ(store.records_in_use(), 1u);
    support::testing::AllocationScope reading;
    reports.clear();
    EXPECT_TRUE(reading.none());
    EXPECT_EQ(store.records_in_use(), 0u);
    EXPECT_EQ(failed.heap, support::testing::AllocationCounts{});
    EXPECT_EQ(failed.locks, support::testing::LockCounts{});
    EXPECT_EQ(buffer[0], 1.0f);

    const BlockCalls next = counted_block(rig, buffer);
    EXPECT_EQ(next.heap, support::testing::AllocationCounts{});
    EXPECT_EQ(next.locks, support::testing::LockCounts{});
}

// Failures wait whole for the reader while their slot plays again; once the store is full a
// failure is reported with its failing error alone and counted, and a record the reader gave
// back serves again.
TEST(RenderDeviceBlock, UnreadFailuresStayWholeWhileTheirSlotPlaysAgain) {
    TestProgram builder;
    const FailingCall first = add_failing_call(builder, 5);
    const FailingCall second = add_failing_call(builder, 7);
    Rig rig(1);
    rig.install(shared(builder));
    rig.runner().program->failures = tindra::new_failure_store(2, 2);
    const tindra::FailureStore& store = *rig.runner().program->failures;
    std::vector<float> buffer(16, 0.0f);
    std::vector<run::LoopReport> unread;
    BlockCalls calls;
    for (const PipelineIndex caller : {first.caller, second.caller, first.caller}) {
        EXPECT_EQ(rig.start(caller).value, 0u);  // the slot the previous voice failed in
        calls.add(counted_block(rig, buffer));
        for (run::LoopReport& report : rig.report_records()) unread.push_back(std::move(report));
    }
    EXPECT_EQ(calls.heap, support::testing::AllocationCounts{});
    EXPECT_EQ(calls.locks, support::testing::LockCounts{});
    EXPECT_EQ(failure_texts(unread),
              (Texts{"v1 " + failing_call_text(first, 16, 5),
                     "v2 " + failing_call_text(second, 16, 7),
                     "v3 out of memory: the run's arena cannot supply 5 bytes"}));
    EXPECT_EQ(store.cut_short(), 1u);

    unread.clear();
    EXPECT_EQ(store.records_in_use(), 0u);
    rig.start(second.caller);
    rig.render(16);
    EXPECT_EQ(failure_texts(rig.report_records()),
              Texts{"v4 " + failing_call_text(second, 16, 7)});
    EXPECT_EQ(store.cut_short(), 1u);
}

// The processor path's item sink over the update link's writer: lifecycle updates, and each
// event's parts as one group.
class UpdateSink final : public run::BlockItemSink {
public:
    explicit UpdateSink(run::UpdateWriter& writer) : writer_(&writer) {}

    void voice_started(const run::VoiceStart& start) override {
        run::LifecycleEvent event;
        event.kind = run::LifecycleEventKind::Started;
        event.voice = start.voice_id;
        event.pipeline = start.pipeline;
        run::push_runner_update(*writer_, std::move(event));
    }
    void voice_ended(run::VoiceId voice) override {
        run::LifecycleEvent event;
        event.kind = run::LifecycleEventKind::Ended;
        event.voice = voice;
        run::push_runner_update(*writer_, std::move(event));
    }
    void voice_failed(run::VoiceId voice, RunError error) override {
        run::LifecycleEvent event;
        event.kind = run::LifecycleEventKind::Failed;
        event.voice = voice;
        event.error = std::move(error);
        run::push_runner_update(*writer_, std::move(event));
    }
    void event_emitted(const run::EmittedEvent& event) override {
        const run::EventPartCursor cursor = run::probe_event_parts(event);
        if (!run::reserve_update_group(*writer_, cursor.part_count())) return;
        for (std::uint64_t i = 0; i < cursor.part_count(); ++i)
            run::write_group_update(*writer_,
                                    run::runner_update::ProbePart{std::nullopt, cursor.part(i)});
    }

private:
    run::UpdateWriter* writer_;
};

// On the processor path a program bound on the audio thread goes out as ProgramBound ahead of
// the block's updates; binding, flushing and rendering the block allocate and lock nothing.
TEST(RenderRunnerBlock, ABoundProgramAndTheBlocksUpdatesNeitherAllocateNorLock) {
    auto log = std::make_shared<ScriptLog>();
    const auto program = busy_program(log);
    Rig rig(2);
    rig.install(program);
    rig.start(PipelineIndex{0});
    rig.start(PipelineIndex{1});
    rig.reports();
    run::UpdateLink link = run::new_update_link(8, false, 4);
    auto releases = std::make_shared<int>(0);
    auto owner = std::shared_ptr<int>(new int(0), [releases](int* p) {
        ++*releases;
        delete p;
    });
    run::ResolutionRef resolution(owner,
                                  reinterpret_cast<const run::ProgramResolution*>(owner.get()));
    owner.reset();
    UpdateSink sink(link.writer);
    run::RetireSink retire(rig.state.retire);
    std::vector<float> planar(2 * 64, 0.0f);  // one run: one event

    const support::testing::LockScope locks;
    const support::testing::AllocationScope heap;
    run::ResolutionRef replaced = run::set_pending_resolution(link.writer, std::move(resolution));
    run::flush_pending_update(link.writer);
    const bool rendered = run::render_runner_block(rig.runner(), planar, 2, sink, retire);
    const support::testing::AllocationCounts heap_counts = heap.counts();
    EXPECT_EQ(heap_counts, support::testing::AllocationCounts{});
    EXPECT_EQ(locks.counts(), support::testing::LockCounts{});

    EXPECT_TRUE(rendered);
    EXPECT_EQ(replaced, nullptr);
    Texts updates;
    while (auto update = run::read_runner_update(link.reader))
        updates.push_back(std::to_string(static_cast<int>(update->kind())));
    // ProgramBound, then the event's one part; a link that is not listening drops starts and
    // ends.
    EXPECT_EQ(updates, (Texts{"2", "1"}));
    EXPECT_NE(link.reader.resolution, nullptr);
    EXPECT_EQ(*releases, 0);
    link.reader.resolution.reset();
    EXPECT_EQ(*releases, 1);
}

// An event of 40 values emitted ten calls deep crosses the report ring in two parts and comes
// back whole.
TEST(RenderDeviceBlock, ALongEventCrossesTheReportRingWhole) {
    std::vector<float> values(40);
    for (std::uint64_t i = 0; i < values.size(); ++i) values[i] = 0.25f * static_cast<float>(i);
    TestProgram builder;
    tindra::ElementVec payload = tindra::ElementVec::from_values<float>(values);
    PipelineIndex callee = builder.add(
        TestPipeline()
            .stage(tindra::testing::emit_event(literal(i32s({1030})), literal(std::move(payload))))
            .stage(tindra::testing::ret({}))
            .build());
    const PipelineIndex emitter = callee;
    std::vector<PipelineIndex> chain;  // the callers, innermost first
    for (int depth = 0; depth < 9; ++depth) {
        callee = builder.add(TestPipeline()
                                 .call_slot(callee)
                                 .stage(tindra::testing::call(callee, 0, {}, {}, {}))
                                 .stage(tindra::testing::ret({}))
                                 .build());
        chain.push_back(callee);
    }
    const PipelineIndex root = builder.add(clip_test_pipeline()
                                               .call_slot(callee)
                                               .stage(tindra::testing::call(callee, 0, {}, {}, {}))
                                               .stage(clip_return(1))
                                               .build());
    chain.push_back(root);
    Rig rig(1);
    rig.install(shared(builder));
    rig.start(root);
    rig.reports();
    rig.render(16);

    run::EventAssembler assembler;
    std::vector<run::AssembledEvent> events;
    std::uint64_t parts = 0;
    for (const run::LoopReport& report : rig.report_records()) {
        const auto* part = report.get_if<run::loop_report::EventPart>();
        if (part == nullptr) continue;
        ++parts;
        if (auto event = run::assemble_probe_parts(assembler, part->part))
            events.push_back(std::move(*event));
    }
    EXPECT_EQ(parts, 2u);
    ASSERT_EQ(events.size(), 1u);
    const run::AssembledEvent& event = events[0];
    std::vector<tindra::CallSite> path;
    for (auto caller = chain.rbegin(); caller != chain.rend(); ++caller)
        path.push_back(tindra::CallSite{*caller, 0});
    EXPECT_EQ(event.path, path);
    const auto* floats = event.values.get_if<run::event_values::F32>();
    ASSERT_NE(floats, nullptr);
    EXPECT_EQ(floats->values, values);
    EXPECT_EQ(event.pipeline, emitter);
    EXPECT_EQ(event.stage, 0u);
    EXPECT_EQ(event.segment_start, 0u);
    EXPECT_EQ(event.segment_end, 16u);
    EXPECT_EQ(event.voice_id, run::VoiceId(1));
    EXPECT_EQ(event.kind, 1030u);
}

// Sources that a reader of the slot keeps pending are published by the first block that finds
// the lock free, whether or not anything plays; each attempt is one try-write, and only a
// publication unlocks.
TEST(RenderDeviceBlock, PendingSourcesArePublishedByTheFirstFreeBlock) {
    Rig rig(2);
    dravel::SharedStreamSources& shared = *rig.runner().stream_pool.sources();
    std::vector<float> buffer(8, 0.0f);
    BlockCalls held;
    {
        std::shared_lock reading(shared.lock);
        EXPECT_FALSE(rig.commands.try_push(
            run::loop_command::Command{run::runner_command::SetStreamSources{sources_of(3)}}));
        held.add(counted_block(rig, buffer));
        held.add(counted_block(rig, buffer));
        EXPECT_TRUE(rig.runner().pending_stream_sources);
        EXPECT_EQ(shared.sources.resolver.size(), 0u);
    }
    // The command tries at once, then each block before it renders.
    EXPECT_EQ(held.locks, (support::testing::LockCounts{.rwlock_try_writes = 3}));
    std::vector<std::string> retired;
    rig.retired.drain(
        [&](run::RetiredValue v) { retired.push_back(run::testing::retired_text(v)); });
    EXPECT_TRUE(retired.empty());

    const BlockCalls free = counted_block(rig, buffer);
    EXPECT_EQ(free.locks, publishing(1));
    EXPECT_EQ(free.heap, support::testing::AllocationCounts{});
    EXPECT_FALSE(rig.runner().pending_stream_sources);
    EXPECT_EQ(shared.sources.resolver.size(), 3u);
    rig.retired.drain(
        [&](run::RetiredValue v) { retired.push_back(run::testing::retired_text(v)); });
    EXPECT_EQ(retired, (Texts{"sources 0"}));
    EXPECT_EQ(rig.waker.wakes, 3u);
    EXPECT_EQ(counted_block(rig, buffer).locks, support::testing::LockCounts{});
}

TEST(Runner, TheSeededGeneratorDrawsAsItsTwin) {
    run::RunnerConfig config = run::testing::small_config(1);
    std::array<std::uint8_t, 32> seed{};
    for (std::uint64_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7);
    config.random_seed = seed;
    Rig rig(1, config);
    support::ChaCha12Rng twin(seed);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(rig.runner().random.next_u32(), twin.next_u32());
}

}  // namespace
