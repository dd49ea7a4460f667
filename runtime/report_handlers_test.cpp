// The audio runtime's handlers over hand-made batches: the room given back, a stopped run's
// warnings, the voice table and its events, the clock anchor and the instants of clip events, the
// resolvers a swap takes, the stream-error logs and stop reasons; and the voice input types.
#include "runtime/report_handlers.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio_loop/backend/testing/fake_audio_host.hpp"
#include "runtime/audio_runtime.hpp"
#include "support/testing/fatal_capture.hpp"
#include "support/testing/log_capture.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace kalvo::runtime {
namespace {

using audio_loop::OpenGeneration;
using run::LoopReport;
using run::VoiceId;
using support::LogLevel;
using tindra::PipelineIndex;
namespace report = run::loop_report;
using Texts = std::vector<std::string>;

// Two distinct clip ids so that events can be told apart by the short names `clip_name` gives
// them.
const document::ClipId clip_a = document::ClipId::from_u64s(1, 1);
const document::ClipId clip_b = document::ClipId::from_u64s(2, 2);

std::string clip_name(const document::ClipId& clip) {
    if (clip == clip_a) return "a";
    if (clip == clip_b) return "b";
    return "?";
}

// Pads nanoseconds to nine digits, so {500, 100000000} prints as "500.100000000" and expected
// strings can compare whole instants exactly.
std::string instant_text(const ProcessInstant& instant) {
    return fmt::format("{}.{:09}", instant.seconds, instant.nanoseconds);
}

// Flattens each runtime event into one line of text, so a test can compare the sinks' output
// against a plain list of strings.
std::string event_text(const RuntimeEvent& event) {
    switch (event.kind()) {
        case RuntimeEventKind::VoiceStarted: {
            const auto& e = *event.get_if<runtime_event::VoiceStarted>();
            return fmt::format("started v{} {}{}", e.voice, clip_name(e.clip),
                               e.note_driven ? " note" : "");
        }
        case RuntimeEventKind::VoiceEnded:
            return fmt::format("ended v{}", event.get_if<runtime_event::VoiceEnded>()->voice);
        case RuntimeEventKind::VoiceFailed: {
            const auto& e = *event.get_if<runtime_event::VoiceFailed>();
            // A failed voice that the voice table did not know has no clip and prints "-".
            return fmt::format("failed v{} {} [{}]", e.voice, e.clip ? clip_name(*e.clip) : "-",
                               e.text);
        }
        case RuntimeEventKind::ClipEvent: {
            const auto& e = *event.get_if<runtime_event::ClipEvent>();
            return fmt::format("clip type {} {} v{} at {} frames {}", e.event.type,
                               clip_name(e.event.clip), e.event.voice, instant_text(e.instant),
                               e.frames);
        }
        case RuntimeEventKind::DeviceStopped:
            return "stopped: " +
                   audio_loop::display_text(event.get_if<runtime_event::DeviceStopped>()->reason);
    }
    // Only reached when the kind falls outside the five cases handled above.
    return "?";
}

// Collects only the events logged under the runtime's target. Each one must carry exactly one
// field, which is what `log_message` writes.
std::vector<std::pair<LogLevel, std::string>> runtime_logs(
    const support::testing::LogCapture& capture) {
    std::vector<std::pair<LogLevel, std::string>> logs;
    for (const auto& event : capture.events()) {
        if (event.target != log_target) continue;
        EXPECT_EQ(event.fields.size(), 1u);
        logs.emplace_back(event.level, event.fields.at(0).second);
    }
    return logs;
}

// A program of one pipeline whose stage 0 is an operator (it may emit the operators' events).
std::shared_ptr<const tindra::Program> operator_program() {
    auto log = std::make_shared<tindra::testing::ScriptLog>();
    tindra::testing::TestProgram builder;
    builder.add(tindra::testing::TestPipeline()
                    .stage(tindra::testing::process(
                        tindra::testing::scripted_processor({}, log), {}, {}, {}))
                    .build());
    return std::make_shared<const tindra::Program>(builder.build());
}

// The resolver of a build whose pipeline 0 plays clip a.
std::shared_ptr<const resolve::Resolver> resolver_of_a() {
    // Pipeline 0 maps to clip a in both directions, so a started voice on pipeline 0 is reported
    // as clip a.
    auto resolver = std::make_shared<resolve::Resolver>();
    resolver->program = operator_program();
    resolver->clip_pipelines.emplace(clip_a, PipelineIndex{0});
    resolver->pipeline_clips.emplace(PipelineIndex{0}, clip_a);
    return resolver;
}

template <typename... Reports>
std::vector<LoopReport> reports(Reports&&... items) {
    std::vector<LoopReport> list;
    (list.push_back(std::forward<Reports>(items)), ...);
    return list;
}

// The clock the handler reads is global, so every test that checks instants sets it first.
ProcessInstant fake_now_value;
ProcessInstant fake_now() { return fake_now_value; }

// The shared parts of a runtime, the report handler over them, and what the sink received.
struct Rig {
    // Delegates to the private constructor so that the sender and the handler's receiver come from
    // one channel.
    Rig() : Rig(make_resolver_channel()) {}

    std::shared_ptr<SharedRunnerCounters> counters = std::make_shared<SharedRunnerCounters>();
    std::shared_ptr<EventSinks> sinks = std::make_shared<EventSinks>();
    std::shared_ptr<SharedVoiceTable> table = std::make_shared<SharedVoiceTable>();
    ResolverSender sender;
    ReportHandlerState state;
    std::shared_ptr<std::vector<std::pair<OpenGeneration, Texts>>> received =
        std::make_shared<std::vector<std::pair<OpenGeneration, Texts>>>();

    // The stream of `generation` runs: the table lists its voices and the counters are its own.
    void run(std::uint64_t generation) {
        table->table.loop_generation = OpenGeneration(generation);
        // Four voice slots and two fresh counters at zero. Each call replaces them, so the counts
        // start over for the new generation.
        counters->counters = RunnerCounters{OpenGeneration(generation), 4,
                                            std::make_shared<std::atomic<std::uint64_t>>(0),
                                            std::make_shared<std::atomic<std::uint64_t>>(0)};
    }
    void listen() {
        // The lambda holds its own pointer to `received`, so the sink can append through it.
        register_event_sink(*sinks, [received = received](OpenGeneration generation,
                                                          std::span<const RuntimeEvent> events) {
            Texts texts;
            for (const RuntimeEvent& event : events) texts.push_back(event_text(event));
            received->emplace_back(generation, std::move(texts));
        });
    }
    // The swap of build `build` in `generation`, its resolver sent first.
    void swap_in(std::uint64_t generation, std::uint64_t build) {
        // The resolver has to be queued before the swap report, or the handler stops with a
        // defect.
        ASSERT_TRUE(sender.send(run::BuildGeneration(build), resolver_of_a()));
        handle(generation, reports(LoopReport(report::ProgramSwapped{run::BuildGeneration(build), true})));
    }
    void handle(std::uint64_t generation, std::vector<LoopReport> reports) {
        // The batch is tagged with the stream generation the test names, which need not match the
        // running one.
        handle_report_batch(state, audio_loop::ReportBatch{reports, OpenGeneration(generation)});
    }
    std::uint64_t returned() const { return counters->counters->reports_returned->load(); }
    std::uint64_t acknowledged() const { return counters->counters->ended_acknowledged->load(); }
    Texts take_events() {
        Texts all;
        for (auto& [generation, texts] : *received)
            for (std::string& text : texts) all.push_back(std::move(text));
        received->clear();
        return all;
    }

private:
    // `sender` and `state` are built from the two ends of `channel` in their declaration order,
    // after the three shared parts.
    explicit Rig(std::pair<ResolverSender, ResolverReceiver> channel)
        : sender(std::move(channel.first)),
          state(counters, sinks, table, std::move(channel.second)) {
        // Replaces the real monotonic clock, so the instants are set by each test.
        state.now = fake_now;
    }
};

LoopReport started(std::uint32_t voice, std::uint64_t pipeline, bool note_driven = false) {
    return LoopReport(report::VoiceLifecycle{run::LifecycleKind::Started, note_driven, VoiceId(voice),
                                             PipelineIndex{pipeline}, run::TriggerKey(0), {}});
}
LoopReport ended(std::uint32_t voice) {
    return LoopReport(report::VoiceLifecycle{run::LifecycleKind::Ended, false, VoiceId(voice), {},
                                             run::TriggerKey(0), {}});
}
tindra::RunError nested_error() {
    return tindra::RunError::PipelineFailed{std::vector<tindra::CallFrame>{},
                                            tindra::RunError::MissingInput{3}};
}
LoopReport failed(std::uint32_t voice) {
    return LoopReport(report::VoiceLifecycle{run::LifecycleKind::Failed, false, VoiceId(voice), {},
                                             run::TriggerKey(0), nested_error()});
}
// Every block timing uses a rate of 48000 frames a second. The playback instant defaults to zero.
LoopReport timing(run::StreamInstant callback, run::StreamInstant playback = {}) {
    return LoopReport(report::BlockTiming{run::BlockTiming{callback, playback, 0, 48000}});
}
// A one-part operator event (kind 3) of voice 4 at stage 0 of pipeline 0, over [start, end).
LoopReport operator_event(std::uint64_t start, std::uint64_t end) {
    // Voice 4 on pipeline 0. The tests put voice 4 in the table as clip b, so the event resolves
    // to b.
    run::EventPart part;
    part.tag = run::PartTag::FirstBare;
    part.header.pipeline = PipelineIndex{0};
    part.header.segment_start = start;
    part.header.segment_end = end;
    part.header.voice_id = VoiceId(4);
    part.header.kind = 3;
    part.body = run::PartPayload{};
    return LoopReport(report::EventPart{part});
}

// One batch and the counts the handler must give back for it: `returned` goes to reports_returned
// and `acknowledged` to ended_acknowledged.
struct RoomCase {
    const char* name;
    std::vector<LoopReport> (*batch)();
    std::uint64_t returned;
    std::uint64_t acknowledged;
};

TEST(HandleReportBatch, GivesRoomBackForEveryReportButLifecycleAndUncountedSwaps) {
    const RoomCase cases[] = {
        {"one of each counted kind",
         [] {
             // Five reports and five returned: overflow, retire overflow, timing, kept-voices-lost
             // and the event part each give one back.
             return reports(LoopReport(report::EventRoomOverflow{2}),
                            LoopReport(report::RetireOverflow{1}), timing({1, 0}),
                            LoopReport(report::KeptVoicesLost{run::BuildGeneration(0)}),
                            operator_event(0, 1));
         },
         5, 0},
        {"swaps by their byte",
         [] {
             // Only the swap whose flag is true gives room back, so two swaps count 1.
             return reports(LoopReport(report::ProgramSwapped{run::BuildGeneration(0), true}),
                            LoopReport(report::ProgramSwapped{run::BuildGeneration(1), false}));
         },
         1, 0},
        {"lifecycle: only ends, towards the ended count",
         [] { return reports(started(1, 0), ended(1), failed(2), ended(2)); }, 0, 2},
    };
    for (const RoomCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.run(3);
        // The table has no generation, so the counters still give room back even though the run's
        // reports are only logged.
        rig.table->table.loop_generation.reset();  // a stopped run: only logged, room still back
        support::testing::LogCapture capture;
        rig.handle(3, c.batch());
        EXPECT_EQ(rig.returned(), c.returned);
        EXPECT_EQ(rig.acknowledged(), c.acknowledged);
        // The counters belong to generation 3, so a batch tagged 2 leaves both counts where they
        // were.
        rig.handle(2, c.batch());  // another stream's batch gives this one nothing
        EXPECT_EQ(rig.returned(), c.returned);
        EXPECT_EQ(rig.acknowledged(), c.acknowledged);
    }
}

TEST(HandleReportBatch, ABatchOfAStoppedRunOnlyLogsItsWarnings) {
    Rig rig;
    rig.listen();
    rig.run(1);
    support::testing::LogCapture capture;
    // The batch is tagged 0 while the run is 1. Only the failure and the two overflows are logged;
    // the starts, ends and lost kept voices produce no log and no sink event.
    rig.handle(0, reports(started(3, 0), failed(7), LoopReport(report::EventRoomOverflow{4}),
                          LoopReport(report::RetireOverflow{2}),
                          LoopReport(report::KeptVoicesLost{run::BuildGeneration(1)}), ended(3)));
    const std::vector<std::pair<LogLevel, std::string>> expected = {
        {LogLevel::Warn, "voice 7 of a stopped run failed: " +
                             tindra::run_error_chain_text(nested_error())},
        {LogLevel::Warn, "audio loop event room was full: 4 events and reports dropped"},
        {LogLevel::Warn, "audio loop retire queue was full: 2 values freed on the audio thread"},
    };
    EXPECT_EQ(runtime_logs(capture), expected);
    EXPECT_TRUE(rig.received->empty());
}

TEST(HandleReportBatch, KeepsTheVoiceTableAndTellsTheSinks) {
    Rig rig;
    rig.listen();
    rig.run(0);
    support::testing::LogCapture capture;
    // Nothing is listed and no event goes out, since no resolver has been taken yet.
    rig.handle(0, reports(started(1, 0)));  // before any swap: no resolver, nothing known
    rig.swap_in(0, 0);
    // Voice 3 starts on pipeline 9, which the resolver does not map. So no start event is sent,
    // voice 3 is not listed, and its failure shows "-" as its clip.
    rig.handle(0, reports(started(2, 0, true), started(3, 9), failed(2), failed(3), ended(3),
                          LoopReport(report::KeptVoicesLost{run::BuildGeneration(5)})));
    const std::string text = tindra::run_error_chain_text(nested_error());
    EXPECT_EQ(rig.take_events(), (Texts{"started v2 a note", "failed v2 a [" + text + "]",
                                        "failed v3 - [" + text + "]", "ended v3"}));
    EXPECT_EQ(runtime_logs(capture),
              (std::vector<std::pair<LogLevel, std::string>>{
                  {LogLevel::Error, "the build of generation 5 replaced a program the audio loop "
                                    "didn't hold, so it kept no voice"}}));
    // Only voice 2 is listed: its failure left it in the table, and only its later end removes it.
    EXPECT_EQ(rig.table->table.voices.size(), 1u);  // voice 2; a failed voice stays listed
    rig.handle(0, reports(ended(2)));
    EXPECT_EQ(rig.take_events(), (Texts{"ended v2"}));
    EXPECT_TRUE(rig.table->table.voices.empty());
}

TEST(HandleReportBatch, WithoutSinksKeepsTheTableAndTheRoomButBuildsNoEvents) {
    Rig rig;
    rig.run(0);
    rig.swap_in(0, 0);
    // With no sink registered the table is still updated, but no event text is built.
    rig.handle(0, reports(started(5, 0), operator_event(0, 4), failed(5)));
    EXPECT_EQ(rig.table->table.voices.count(VoiceId(5)), 1u);
    EXPECT_EQ(rig.returned(), 2u);  // the swap and the event part
    // Nor does a resolver taken over in an earlier open count for this one.
    rig.listen();
    rig.run(1);
    // The resolver was taken in generation 0, so in generation 1 the start of voice 6 is not
    // resolved. The end of voice 5 still reaches the new sink.
    rig.handle(1, reports(started(6, 0), ended(5)));
    EXPECT_EQ(rig.take_events(), (Texts{"ended v5"}));
    EXPECT_EQ(rig.table->table.voices.count(VoiceId(6)), 0u);
}

TEST(HandleReportBatch, TheLastBlockTimingOfABatchInTimeMovesTheAnchor) {
    Rig rig;
    rig.run(0);
    fake_now_value = {100, 0};
    // Of the two timings in one batch, only the later one at 2 s becomes the anchor, paired with
    // the clock reading at that moment.
    rig.handle(0, reports(timing({1, 0}), timing({2, 0})));
    ASSERT_TRUE(rig.state.anchor);
    EXPECT_EQ(rig.state.anchor->stream, (run::StreamInstant{2, 0}));
    EXPECT_EQ(rig.state.anchor->clock, (ProcessInstant{100, 0}));
    // One second of stream later, the deadline is 101.001 s.
    fake_now_value = {101, 1000001};
    // At 1 ns past the 101.001 s deadline the timing counts as late, and the anchor from 2 s
    // stays.
    rig.handle(0, reports(timing({3, 0})));
    EXPECT_EQ(rig.state.anchor->stream, (run::StreamInstant{2, 0}));  // late: kept
    // Two seconds of stream past the anchor gives a deadline of 102.002 s. A clock reading equal
    // to the deadline counts as in time, so the anchor moves to 4 s.
    fake_now_value = {102, 2000000};  // exactly on the deadline for a timing at 4 s
    rig.handle(0, reports(timing({4, 0})));
    EXPECT_EQ(rig.state.anchor->stream, (run::StreamInstant{4, 0}));
    EXPECT_EQ(rig.state.anchor->clock, (ProcessInstant{102, 2000000}));
    // A batch of another stream drops the anchor and the timing, and anchors anew.
    rig.run(1);
    fake_now_value = {500, 0};
    // A batch of generation 1 clears the old stream's anchor and block timing, even though it
    // carries no timing of its own.
    rig.handle(1, reports(ended(1)));
    EXPECT_FALSE(rig.state.anchor);
    EXPECT_FALSE(rig.state.block_timing);
    // The first timing of the new stream anchors it, with generation 1 and the clock at 500 s.
    rig.handle(1, reports(timing({0, 5})));
    EXPECT_EQ(rig.state.anchor->stream, (run::StreamInstant{0, 5}));
    EXPECT_EQ(rig.state.anchor->generation, OpenGeneration(1));
}

TEST(HandleReportBatch, AClipEventPlaysAtItsLastFrameOnTheProcessClock) {
    Rig rig;
    rig.listen();
    rig.run(0);
    rig.swap_in(0, 0);
    rig.table->table.voices.emplace(VoiceId(4), clip_b);
    fake_now_value = {500, 0};
    // Anchored at a callback of 9.9 s; the block plays from 10 s on.
    rig.handle(0, reports(timing({9, 900000000}, {10, 0}), operator_event(16, 64),
                          operator_event(5, 0)));
    EXPECT_EQ(rig.take_events(),
              (Texts{"clip type 23 b v4 at 500.101312500 frames 48",  // 63 frames in at 48 kHz
                     "clip type 23 b v4 at 500.100000000 frames 0"}));
    // Before its stream's anchor: the clock goes back as far.
    rig.handle(0, reports(timing({9, 900000000}, {9, 800000000}), operator_event(0, 1)));
    EXPECT_EQ(rig.take_events(), (Texts{"clip type 23 b v4 at 499.900000000 frames 1"}));
}

TEST(HandleReportBatch, AClipEventWithoutABlockTimingIsADefect) {
    Rig rig;
    rig.listen();
    rig.run(0);
    rig.swap_in(0, 0);
    rig.table->table.voices.emplace(VoiceId(4), clip_b);
    // An event part with no block timing earlier in its stream stops the process with this
    // message.
    EXPECT_FATAL(rig.handle(0, reports(operator_event(0, 1))), "a block's timing precedes its events");
}

// Builds 3 to 5 are queued, and the swap to 5 pops the queue up to its own build. The resolvers of
// 3 and 4 are released, and 5 is kept as current, tagged with generation 0.
TEST(HandleReportBatch, ASwapTakesItsBuildsResolverAndReleasesOlderOnes) {
    Rig rig;
    rig.run(0);
    std::vector<std::weak_ptr<const resolve::Resolver>> sent;
    for (std::uint64_t build = 3; build <= 5; ++build) {
        auto resolver = resolver_of_a();
        sent.emplace_back(resolver);
        ASSERT_TRUE(rig.sender.send(run::BuildGeneration(build), std::move(resolver)));
    }
    rig.handle(0, reports(LoopReport(report::ProgramSwapped{run::BuildGeneration(5), true})));
    EXPECT_TRUE(sent[0].expired());
    EXPECT_TRUE(sent[1].expired());
    ASSERT_TRUE(rig.state.current);
    EXPECT_EQ(rig.state.current->resolver, sent[2].lock());
    EXPECT_EQ(rig.state.current->taken_in, OpenGeneration(0));

    // An empty channel, or a newer build first in it, cannot happen.
    EXPECT_FATAL(rig.handle(0, reports(LoopReport(report::ProgramSwapped{run::BuildGeneration(6), true}))),
                 "`set_build` sends a build's resolver before its program");
    ASSERT_TRUE(rig.sender.send(run::BuildGeneration(8), resolver_of_a()));
    // The queue's front is build 8, which is newer than the swap to 7, so this is a defect.
    EXPECT_FATAL(rig.handle(0, reports(LoopReport(report::ProgramSwapped{run::BuildGeneration(7), true}))),
                 "program swaps arrive in build order");
}

TEST(ResolverChannel, SendsInOrderUntilTheReceiverIsGone) {
    auto [sender, receiver] = make_resolver_channel();
    auto resolver = resolver_of_a();
    const std::weak_ptr<const resolve::Resolver> watched = resolver;
    EXPECT_TRUE(sender.send(run::BuildGeneration(1), resolver_of_a()));
    EXPECT_TRUE(sender.send(run::BuildGeneration(2), std::move(resolver)));
    {
        // Moving the receiver into this scope ends the channel when the scope closes. The one
        // receive takes build 1, which was first in.
        ResolverReceiver gone = std::move(receiver);
        EXPECT_EQ(gone.try_receive()->generation, run::BuildGeneration(1));
    }
    // Build 2's resolver was still queued when the receiver was destroyed, so it is released. No
    // other owner remains once `resolver` has been moved into the send.
    EXPECT_TRUE(watched.expired());  // released with the receiver
    // After the receiver is gone, every send returns false.
    EXPECT_FALSE(sender.send(run::BuildGeneration(3), resolver_of_a()));
}

// ---- stream errors ----

struct ErrorCase {
    const char* name;
    std::vector<std::pair<run::StreamErrorKind, const char*>> errors;
    std::uint64_t dropped;
    bool stopped;
    // The table in each case lists voices 2 and 1 under generation 1. Setting this to 0 gives a
    // batch from another stream.
    std::uint64_t generation;  // the table lists generation 1
    std::vector<std::pair<LogLevel, std::string>> logs;
    Texts events;
};

TEST(HandleStreamErrorBatch, LogsTheErrorsAndEndsAStoppedStreamsVoices) {
    using K = run::StreamErrorKind;
    const auto warn = [](std::string text) { return std::pair(LogLevel::Warn, std::move(text)); };
    // A route change logs at Info and the other errors at Warn. The stop reason follows the cases:
    // an unavailable device wins even over a later configuration error, a configuration error
    // alone reads as a changed configuration, and otherwise the last error's text is used.
    const ErrorCase cases[] = {
        {"dropped only", {}, 3, false, 1, {warn("audio stream errors dropped: 3")}, {}},
        {"a moved stream and an underrun",
         {{K::RouteChanged, "moved"}, {K::BufferXrun, "late"}}, 0, false, 1,
         {{LogLevel::Info, "audio stream: moved"}, warn("audio stream error: late")}, {}},
        {"unplugged after an underrun",
         {{K::BufferXrun, "late"}, {K::DeviceNotAvailable, "gone"}, {K::ConfigurationInvalid, "x"}},
         0, true, 1,
         {warn("audio stream error: late"), warn("audio stream error: gone"),
          warn("audio stream error: x"),
          warn("audio loop stopped: The audio output device is no longer available")},
         {"ended v1", "ended v2", "stopped: The audio output device is no longer available"}},
        {"configuration changed",
         {{K::ConfigurationInvalid, "reset"}}, 0, true, 1,
         {warn("audio stream error: reset"),
          warn("audio loop stopped: The audio output device's configuration changed")},
         {"ended v1", "ended v2", "stopped: The audio output device's configuration changed"}},
        {"another error stopped it: the last one's text",
         {{K::Backend, "first"}, {K::Other, "second"}}, 0, true, 1,
         {warn("audio stream error: first"), warn("audio stream error: second"),
          warn("audio loop stopped: second")},
         {"ended v1", "ended v2", "stopped: second"}},
        {"a stop of another stream",
         {{K::DeviceNotAvailable, "gone"}}, 0, true, 0,
         {warn("audio stream error: gone"),
          warn("audio loop stopped: The audio output device is no longer available")},
         {}},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.listen();
        rig.table->table.loop_generation = OpenGeneration(1);
        // The voices are inserted as 2 then 1, yet the expected events end v1 before v2.
        rig.table->table.voices = {{VoiceId(2), clip_a}, {VoiceId(1), clip_b}};
        StreamErrorHandlerState state{rig.table, rig.sinks};
        std::vector<run::LoopStreamError> errors;
        for (const auto& [kind, text] : c.errors) errors.push_back(audio_loop::audio_error(kind, text));
        support::testing::LogCapture capture;
        handle_stream_error_batch(state, {errors, OpenGeneration(c.generation), c.dropped, c.stopped});
        EXPECT_EQ(runtime_logs(capture), c.logs);
        EXPECT_EQ(rig.take_events(), c.events);
        // Voices are ended, and the table's generation and voices cleared, only when a stopped
        // batch belongs to the table's generation, which is exactly the cases that expect events.
        const bool cleared = !c.events.empty();
        EXPECT_EQ(rig.table->table.loop_generation.has_value(), !cleared);
        EXPECT_EQ(rig.table->table.voices.empty(), cleared);
    }
}

TEST(HandleStreamErrorBatch, AStopWithoutItsErrorIsADefect) {
    Rig rig;
    StreamErrorHandlerState state{rig.table, rig.sinks};
    // The batch has stopped set but carries no errors, only a dropped count, so it has no error to
    // give as the stop reason.
    EXPECT_FATAL(handle_stream_error_batch(state, {{}, OpenGeneration(0), 1, true}),
                 "a batch that stopped the loop carries the error that stopped it");
}

TEST(Handlers, TheCallOnceFormsReleaseTheirState) {
    Rig rig;
    rig.run(0);
    // The use count before the calls. Each once-form takes its state by value and must drop that
    // state's reference to the table before returning.
    const long before = rig.table.use_count();
    handle_stream_error_batch_once(StreamErrorHandlerState{rig.table, rig.sinks},
                                   {{}, OpenGeneration(0), 1, false});
    EXPECT_EQ(rig.table.use_count(), before);
    auto [sender, receiver] = make_resolver_channel();
    handle_report_batch_once(ReportHandlerState(rig.counters, rig.sinks, rig.table, std::move(receiver)),
                             {{}, OpenGeneration(0)});
    EXPECT_EQ(rig.table.use_count(), before);
    // The send fails, which shows that the receiver moved into the handler state was destroyed
    // with it.
    EXPECT_FALSE(sender.send(run::BuildGeneration(0), resolver_of_a()));  // the receiver went too
}

// ---- voice input types ----

TEST(VoiceInputValueType, LooksTheVoicesClipUpInTheCurrentProgram) {
    // Manual housekeeping on a fake host, so the test sets the voice table and program tables
    // directly.
    auto runtime = spawn_loop_housekeeping(std::make_unique<audio_loop::testing::FakeAudioHost>(),
                                           audio_loop::DeviceLoop::Housekeeping::Manual);
    ASSERT_TRUE(runtime.has_value());
    using tindra::PrimitiveType;
    using F = run::InputTypeFailure;
    // A fresh runtime has no voices, so voice 1 has no clip.
    EXPECT_EQ(voice_input_value_type(*runtime, VoiceId(1), 0).error(), F::NoClip);  // just opened
    runtime->voice_table->table.voices = {{VoiceId(1), clip_a}, {VoiceId(2), clip_b}};
    // Voice 1 is now listed, but with no program tables its clip still resolves to NoClip.
    EXPECT_EQ(voice_input_value_type(*runtime, VoiceId(1), 0).error(), F::NoClip);  // no program
    // Clip a: the four built-in inputs, then an I32 and a stereo F32 input.
    tindra::testing::TestProgram builder;
    tindra::testing::TestPipeline pipeline;
    // The first four inputs are the built-in ones, so input index 0 names the I32 input and index
    // 1 the stereo F32 input.
    pipeline.input(tindra::testing::stream(PrimitiveType::F32))
        .input(tindra::testing::stream(PrimitiveType::I64))
        .input(tindra::testing::stream(PrimitiveType::I64))
        .input(tindra::testing::stream(PrimitiveType::F32))
        .input(tindra::testing::stream(PrimitiveType::I32))
        .input(tindra::testing::stream(PrimitiveType::F32, 2))
        .stage(tindra::testing::ret({}));
    builder.add(pipeline.build());
    auto tables = std::make_shared<run::ProgramTables>();
    tables->program = std::make_shared<const tindra::Program>(builder.build());
    // Clip a is found through its function and then that function's pipeline. Clip b has no entry,
    // so voice 2 gets NoClip.
    tables->clip_functions = {{clip_a, tindra::FunctionId(1)}};
    tables->function_pipelines = {{tindra::FunctionId(1), PipelineIndex{0}}};
    runtime->current_tables = tables;
    EXPECT_EQ(*voice_input_value_type(*runtime, VoiceId(1), 0),
              tindra::atom_type_of(PrimitiveType::I32, 1));
    EXPECT_EQ(*voice_input_value_type(*runtime, VoiceId(1), 1),
              tindra::atom_type_of(PrimitiveType::F32, 2));
    EXPECT_EQ(voice_input_value_type(*runtime, VoiceId(1), 2).error(), F::InputOutOfBounds);
    // The largest index is reported out of bounds, the same as index 2.
    EXPECT_EQ(voice_input_value_type(*runtime, VoiceId(1), ~std::uint64_t{0}).error(),
              F::InputOutOfBounds);
    EXPECT_EQ(voice_input_value_type(*runtime, VoiceId(2), 0).error(), F::NoClip);  // not in it
    EXPECT_EQ(voice_input_value_type(*runtime, VoiceId(3), 0).error(), F::NoClip);  // no voice
    // The table's stream is not consulted.
    runtime->voice_table->table.loop_generation = OpenGeneration(7);
    EXPECT_TRUE(voice_input_value_type(*runtime, VoiceId(1), 0).has_value());
    close_running_loop(*runtime);
    // Closing the loop drops the program tables, so the lookup falls back to NoClip.
    EXPECT_EQ(runtime->current_tables, nullptr);
    EXPECT_EQ(voice_input_value_type(*runtime, VoiceId(1), 0).error(), F::NoClip);
}

}  // namespace
}  // namespace kalvo::runtime
