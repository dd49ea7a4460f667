// Fixtures for the runner's tests: programs whose voice states carry a mark, small runner
// configurations, the rings of a loop with their reading ends, and one-line texts of reports and
// retired values to compare against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/run/loop_records.hpp"
#include "src/run/runner.hpp"
#include "support/spsc_ring.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/program/program.hpp"
#include "tindra/program/testing/test_program.hpp"

namespace kalvo::run::testing {

// A lane table word: owner slot + 1 in the low half, the generation in the high half.
inline std::uint64_t lane_word(std::uint64_t generation, std::uint64_t owner) {
    return generation << 32 | owner;
}

// A program of `pipelines` pipelines that do nothing; each state holds one I32 memory, the
// state's mark. `params` become its parameters, keys 0, 1, … in order.
std::shared_ptr<const tindra::Program> marked_program(std::uint64_t pipelines,
                                                      std::vector<tindra::ScalarValue> params = {});

// The state of a voice of `pipeline`, marked `mark`.
tindra::PipelineState marked_state(const tindra::Program& program, tindra::PipelineIndex pipeline,
                                   std::int32_t mark);
std::int32_t state_mark(const tindra::PipelineState& state);

// A runner configuration of `slots` slots, 2 inputs per voice, 4 lanes and a 64 KiB arena.
RunnerConfig small_config(std::uint64_t slots);

// The report and retire rings of one loop, with their reading ends.
struct LoopRings {
    explicit LoopRings(std::uint64_t report_capacity = 64, std::uint64_t retire_capacity = 64);

    // Everything the rings hold now, as texts.
    std::vector<std::string> take_reports();
    std::vector<std::string> take_retired();

    support::SpscProducer<LoopReport> reports;
    support::SpscConsumer<LoopReport> report_reader;
    support::SpscProducer<RetiredValue> retire;
    support::SpscConsumer<RetiredValue> retired;

private:
    LoopRings(std::pair<support::SpscProducer<LoopReport>, support::SpscConsumer<LoopReport>> r,
              std::pair<support::SpscProducer<RetiredValue>, support::SpscConsumer<RetiredValue>> v)
        : reports(std::move(r.first)),
          report_reader(std::move(r.second)),
          retire(std::move(v.first)),
          retired(std::move(v.second)) {}
};

// "started v1 p2 k7", "started v1 p2 k7 note", "ended v1", "failed v1", "part <tag>",
// "overflow 3", "retire-overflow 2", "swapped g5 counted" / "swapped g5 uncounted",
// "kept-lost g5", "timing 480".
std::string report_text(const LoopReport& report);

// "program <params or none> <kept entries>", "voice v1 mark 5 p2 d0 k7", "unstarted mark 5",
// "trigger", "batch <capacity>", "inputs <count>", "sources <resolver entries>", "binding-swap",
// "binding-handle", "resolution".
std::string retired_text(const RetiredValue& value);

// Records starts and ends as texts ("started v1 p2 k7", "ended v1").
class RecordingSink final : public VoiceReportSink {
public:
    void voice_started(const VoiceStart& start) override;
    void voice_ended(VoiceId voice) override;

    std::vector<std::string> events;
};

// A clip pipeline: the four built-in inputs, `own` inputs after them, the tail and stage outputs
// and `outputs` after them.
tindra::testing::TestPipeline clip_test_pipeline(std::vector<tindra::PortType> outputs = {},
                                            std::vector<tindra::PortType> own = {});
// A mono stream port.
tindra::PortType mono();
// Returns tail 0, `stage`, then `values`.
tindra::Stage clip_return(std::int32_t stage, std::vector<tindra::Operand> values = {});

// A pipeline whose one stage fails with an arena exhausted by `bytes` bytes, and a clip pipeline
// that calls it over its frames and returns stage 1.
struct FailingCall {
    tindra::PipelineIndex failing;
    tindra::PipelineIndex caller;
};
FailingCall add_failing_call(tindra::testing::TestProgram& builder, std::uint64_t bytes);

// The whole chain text of the failure of `call` in a run of `frames` frames.
std::string failing_call_text(const FailingCall& call, std::uint64_t frames, std::uint64_t bytes);

}  // namespace kalvo::run::testing
