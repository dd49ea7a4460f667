/*
 * Builds the runner tests' fixtures: programs whose pipelines do nothing but whose voice states
 * carry one I32 memory as a mark, a small runner configuration, a loop's report and retire rings,
 * and one-line texts of reports, retired values and voice events, so tests compare strings instead
 * of variants. marked_state writes the mark into memory 0 and state_mark reads it back, which lets
 * a retired voice state's text show which state came back. clip_test_pipeline and clip_return give
 * a clip pipeline its ports and its return. add_failing_call adds a failing pipeline and a clip
 * that calls it, and failing_call_text spells the failure chain from those two indices.
 */
#include "src/run/testing/runner_fixture.hpp"

#include <fmt/format.h>

#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace kalvo::run::testing {

// Each pipeline gets one I32 memory holding 0 and a single stage that returns nothing. The
// parameters are added after all the pipelines, in the order given.
std::shared_ptr<const tindra::Program> marked_program(std::uint64_t pipelines,
                                                      std::vector<tindra::ScalarValue> params) {
    tindra::testing::TestProgram builder;
    // Zero pipelines gives a program with only the parameters.
    for (std::uint64_t i = 0; i < pipelines; ++i) {
        builder.add(tindra::testing::TestPipeline()
                        .memory(tindra::ElementVec::from_values<std::int32_t>({0}))
                        .stage(tindra::testing::ret(std::vector<tindra::Operand>{}))
                        .build());
    }
    for (const tindra::ScalarValue& value : params) builder.param(value);
    return std::make_shared<const tindra::Program>(builder.build());
}

// new_voice_state builds the voice's state. Memory 0 is the I32 memory every marked_program
// pipeline has, so the mark overwrites its only element. A pipeline without memories would leave
// nothing at index 0 to write.
tindra::PipelineState marked_state(const tindra::Program& program, tindra::PipelineIndex pipeline,
                                   std::int32_t mark) {
    tindra::PipelineState state = tindra::new_voice_state(program, pipeline);
    state.memory(0).values_mut<std::int32_t>()[0] = mark;
    return state;
}

// Element 0 of memory 0, the value marked_state wrote. retired_text calls this on every retired
// voice state, so those states must come from a marked program.
std::int32_t state_mark(const tindra::PipelineState& state) {
    return state.memories.at(0).values<std::int32_t>()[0];
}

RunnerConfig small_config(std::uint64_t slots) {
    RunnerConfig config;
    // 64 * 1024 = 65536 bytes.
    config.arena_bytes = 64 * 1024;
    config.voice_slots = slots;
    config.inputs_per_voice = 2;
    config.stream_lanes = 4;
    return config;
}

// Delegates to the private constructor, which splits each producer/consumer pair from
// make_spsc_ring into the public writing and reading ends.
LoopRings::LoopRings(std::uint64_t report_capacity, std::uint64_t retire_capacity)
    : LoopRings(support::make_spsc_ring<LoopReport>(report_capacity),
                support::make_spsc_ring<RetiredValue>(retire_capacity)) {}

// Texts come out in the order drain hands the reports over. If nothing is waiting, the result is
// an empty vector.
std::vector<std::string> LoopRings::take_reports() {
    std::vector<std::string> texts;
    report_reader.drain([&](LoopReport report) { texts.push_back(report_text(report)); });
    return texts;
}

std::vector<std::string> LoopRings::take_retired() {
    std::vector<std::string> texts;
    retired.drain([&](RetiredValue value) { texts.push_back(retired_text(value)); });
    return texts;
}

// Each kind maps to a fixed prefix. Each get_if result is dereferenced without a check, which
// relies on the variant holding the alternative that kind() names.
std::string report_text(const LoopReport& report) {
    switch (report.kind()) {
        case LoopReportKind::VoiceLifecycle: {
            const auto& r = *report.get_if<loop_report::VoiceLifecycle>();
            switch (r.kind) {
                case LifecycleKind::Started:
                    // Voice 1 on pipeline 2 with key 7, driven by a note, gives "started v1 p2 k7
                    // note"; without the note it gives "started v1 p2 k7".
                    return fmt::format("started v{} p{} k{}{}", r.voice_id, r.pipeline.value,
                                       r.trigger_key, r.note_driven ? " note" : "");
                case LifecycleKind::Ended: return fmt::format("ended v{}", r.voice_id);
                case LifecycleKind::Failed: return fmt::format("failed v{}", r.voice_id);
            }
            // Reached only if the lifecycle kind holds a value outside the three cases.
            return "lifecycle?";
        }
        case LoopReportKind::EventPart:
            // The tag is cast to int so the enum prints as its number.
            return fmt::format("part {}",
                               static_cast<int>(report.get_if<loop_report::EventPart>()->part.tag));
        case LoopReportKind::EventRoomOverflow:
            return fmt::format("overflow {}",
                               report.get_if<loop_report::EventRoomOverflow>()->dropped);
        case LoopReportKind::RetireOverflow:
            return fmt::format("retire-overflow {}",
                               report.get_if<loop_report::RetireOverflow>()->released);
        case LoopReportKind::ProgramSwapped: {
            const auto& r = *report.get_if<loop_report::ProgramSwapped>();
            return fmt::format("swapped g{} {}", r.generation, r.counted ? "counted" : "uncounted");
        }
        case LoopReportKind::KeptVoicesLost:
            return fmt::format("kept-lost g{}",
                               report.get_if<loop_report::KeptVoicesLost>()->generation);
        case LoopReportKind::BlockTiming:
            return fmt::format("timing {}",
                               report.get_if<loop_report::BlockTiming>()->timing.frames_before);
    }
    // Reached only if kind() returns a value that none of the cases cover.
    return "report?";
}

std::string retired_text(const RetiredValue& value) {
    switch (value.kind()) {
        case RetiredValueKind::ProgramInstance: {
            const auto& v = *value.get_if<retired::ProgramInstance>();
            return fmt::format(
                "program {} kept {}",
                v.program ? fmt::format("{}", v.program->param_values.size()) : std::string("none"),
                v.kept_voices.size());
        }
        case RetiredValueKind::VoiceState: {
            const auto& v = *value.get_if<retired::VoiceState>();
            // Voice 1 marked 5 on pipeline 2, with body distance 0 and key 7, gives "voice v1 mark
            // 5 p2 d0 k7".
            return fmt::format("voice v{} mark {} p{} d{} k{}{}", v.voice_id, state_mark(v.state),
                               v.pipeline.value, v.body_distance, v.trigger_key,
                               v.note_driven ? " note" : "");
        }
        case RetiredValueKind::UnstartedVoiceState:
            return fmt::format("unstarted mark {}",
                               state_mark(value.get_if<retired::UnstartedVoiceState>()->state));
        case RetiredValueKind::Trigger: return "trigger";
        case RetiredValueKind::CommandBatch:
            return fmt::format("batch {}",
                               value.get_if<retired::CommandBatch>()->storage.capacity());
        case RetiredValueKind::InputValues:
            return fmt::format("inputs {}", value.get_if<retired::InputValues>()->storage.size());
        case RetiredValueKind::StreamSources:
            return fmt::format("sources {}",
                               value.get_if<retired::StreamSources>()->sources.resolver.size());
        case RetiredValueKind::BindingSwap: return "binding-swap";
        case RetiredValueKind::BindingHandle: return "binding-handle";
        case RetiredValueKind::Resolution: return "resolution";
    }
    return "retired?";
}

void RecordingSink::voice_started(const VoiceStart& start) {
    // Uses the same format as the Started report in report_text, so texts from the sink and from
    // reports can be compared directly.
    events.push_back(fmt::format("started v{} p{} k{}{}", start.voice_id, start.pipeline.value,
                                 start.trigger_key, start.note_driven ? " note" : ""));
}

void RecordingSink::voice_ended(VoiceId voice) {
    events.push_back(fmt::format("ended v{}", voice));
}

tindra::testing::TestPipeline clip_test_pipeline(std::vector<tindra::PortType> outputs,
                                            std::vector<tindra::PortType> own) {
    using tindra::PrimitiveType;
    tindra::testing::TestPipeline pipeline;
    // The inputs run F32 stream, I64 stream, I64 stream, F32 stream, then the `own` inputs. The
    // outputs are an F32 stream (the tail) and an I32 uniform (the stage), then `outputs`. No
    // stage is added here, so callers must add their own stages.
    pipeline.input(tindra::testing::stream(PrimitiveType::F32))
        .input(tindra::testing::stream(PrimitiveType::I64))
        .input(tindra::testing::stream(PrimitiveType::I64))
        .input(tindra::testing::stream(PrimitiveType::F32));
    for (tindra::PortType& input : own) pipeline.input(std::move(input));
    pipeline.output(tindra::testing::stream(PrimitiveType::F32))
        .output(tindra::testing::uniform(PrimitiveType::I32));
    for (tindra::PortType& output : outputs) pipeline.output(std::move(output));
    return pipeline;
}

tindra::PortType mono() { return tindra::testing::stream(tindra::PrimitiveType::F32); }

tindra::Stage clip_return(std::int32_t stage, std::vector<tindra::Operand> values) {
    using tindra::testing::literal;
    // The first two operands match the two built-in outputs: the tail as f32 0 and the stage
    // number as i32. The caller's values follow them.
    std::vector<tindra::Operand> all = tindra::testing::operands(
        literal(tindra::testing::f32s({0})), literal(tindra::testing::i32s({stage})));
    for (tindra::Operand& value : values) all.push_back(std::move(value));
    return tindra::testing::ret(std::move(all));
}

FailingCall add_failing_call(tindra::testing::TestProgram& builder, std::uint64_t bytes) {
    // The error is built by a factory that captures `bytes`, so each failure carries the same
    // ArenaExhausted size.
    const auto error = [bytes] { return tindra::RunError(tindra::RunError::ArenaExhausted{bytes}); };
    // The failing pipeline runs one scripted processor set to Fail, then returns. A fresh
    // ScriptLog is made on every call and is not kept.
    const tindra::PipelineIndex failing =
        builder.add(tindra::testing::TestPipeline()
                        .stage(tindra::testing::process(
                            tindra::testing::scripted_processor(
                                {.kind = tindra::testing::ScriptedKind::Fail, .error = error},
                                std::make_shared<tindra::testing::ScriptLog>()),
                            {}, {}, {}))
                        .stage(tindra::testing::ret(std::vector<tindra::Operand>{}))
                        .build());
    // The caller is a clip pipeline with one call slot for the failing pipeline. It calls that
    // pipeline and then returns stage 1, so it returns only if the call succeeds.
    const tindra::PipelineIndex caller =
        builder.add(clip_test_pipeline()
                        .call_slot(failing)
                        .stage(tindra::testing::call(failing, 0, {}, {}, {}))
                        .stage(clip_return(1))
                        .build());
    return {failing, caller};
}

std::string failing_call_text(const FailingCall& call, std::uint64_t frames, std::uint64_t bytes) {
    // The doubled braces print literal braces through fmt. The root frame is the caller, with no
    // call site, over frames 0..frames. With caller 1 and frames 480 this gives "CallFrame {
    // pipeline: PipelineIndex(1), call_site: None, segment: 0..480 }".
    const std::string root = fmt::format(
        "CallFrame {{ pipeline: PipelineIndex({}), call_site: None, segment: 0..{} }}",
        call.caller.value, frames);
    const std::string callee = fmt::format(
        "CallFrame {{ pipeline: PipelineIndex({}), call_site: Some(CallSite {{ pipeline: "
        "PipelineIndex({}), stage: 0 }}), segment: 0..{} }}",
        call.failing.value, call.caller.value, frames);
    // The root frame appears twice: once as the outer chain, and again ahead of the callee frame
    // in the inner chain. The callee's call site is stage 0 of the caller.
    return fmt::format(
        "Running pipeline [{}] failed: Running pipeline [{}, {}] failed: out of memory: the run's "
        "arena cannot supply {} bytes",
        root, root, callee, bytes);
}

}  // namespace kalvo::run::testing
