// A module built twice, as lowered and optimised, with one voice of each, so that a test can run
// the same blocks on both and compare what they give: every output's values and every emitted
// event.
//
//   DifferentialVoices voices(lowered, 1, {4, 48000.0f}, {.optimize = true});
//   ASSERT_EQ(voices.error(), "");
//   const auto [plain, optimised] = voices.run(inputs, {{F32}}, 7);
//   EXPECT_EQ(optimised.outputs, plain.outputs) << voices.dumps();
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tindra/compile/module_compiler.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/mir/function.hpp"
#include "tindra/mir/opt/optimize.hpp"

namespace tindra::testing {

// One output port of the entry function as the host offers it.
struct OutputSpec {
    PrimitiveType element;
    std::uint16_t channels = 1;
    bool stream = false;
};

// How output values are written down for comparison. `Exact` keeps every bit (−0.0 apart from
// +0.0, and each NaN's payload); `ZeroSignIgnored` writes −0.0 as +0.0, for builds that may
// drop the sign of a zero.
enum class ValueText : std::uint8_t { Exact, ZeroSignIgnored };

std::string value_text(const ElementVec& values, ValueText mode = ValueText::Exact);

// What an emitted event says apart from the stage that reported it (stage indices change under
// optimisation): its code, payload bits, segment, pipeline and the pipelines of its path. A float
// payload is written as `value_text` writes it.
std::string event_text(const EmittedEvent& event, ValueText mode = ValueText::Exact);

// What one block gave: the text of every output, the text of every event, and the run's context
// (none when the block failed, and then `error` holds the failure's Debug text).
struct BlockOutcome {
    std::vector<std::string> outputs;
    std::vector<std::string> events;
    std::optional<RunContext> context;
    std::string error;
};

class DifferentialVoices {
public:
    // Compiles `lowered` as it is and a copy optimised with `build` (its `optimize` is not
    // read); the voices run function `entry`, each with an arena of `arena_bytes`.
    DifferentialVoices(const MirModule& lowered, FunctionId entry, CompileOptions options,
                       const BuildOptions& build, std::uint64_t arena_bytes = 1 << 20);

    // Empty when both builds compiled; otherwise what failed.
    const std::string& error() const { return error_; }
    // The plain build's program and its entry pipeline.
    const Program& program() const { return plain_voice_->program; }
    const Pipeline& entry() const { return program().pipeline(plain_voice_->entry); }
    // The lowered module and its optimised copy, as dumps, for failure messages.
    std::string dumps() const;
    // The most bytes the plain voice's arena has held at once.
    std::uint64_t arena_high_water() const { return plain_voice_->arena.high_water(); }

    // One block of `frames` frames over `inputs` on each voice: (plain, optimised).
    std::pair<BlockOutcome, BlockOutcome> run(std::span<const HostValue> inputs,
                                              std::span<const OutputSpec> outputs,
                                              std::uint64_t frames,
                                              ValueText mode = ValueText::Exact);

private:
    std::string lowered_dump_;
    std::string optimised_dump_;
    std::optional<TestVoice> plain_voice_;
    std::optional<TestVoice> optimised_voice_;
    std::string error_;
};

}  // namespace tindra::testing
