// Test support for the program build's parts, standing in for the clip compiler: documents made
// in code, a clip compile context filled by hand over one of their clips (with the clip
// function's four fixed inputs), a text of the variables a builder bound, and a runner that
// compiles the builder's function and runs blocks of it on one voice.
//
//   DocumentBuilder d;
//   d.add_clip(1);
//   LiveParamRegistry registry;
//   ContextFixture f(d.document, clip_id(1), registry);
//   emit_clamp(f.context.builder, f.context.tempo, 20.0f, 999.0f);
//   EXPECT_EQ(node_dump(f.context.builder), "clamped = Clamp(tempo, F32([20]), F32([999]))\n");
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "src/build/clip_compiler.hpp"
#include "src/build/mod.hpp"
#include "src/build/timing.hpp"
#include "src/document/document.hpp"
#include "tindra/compile/module_compiler.hpp"
#include "tindra/hir/hir.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/mir/function.hpp"

namespace kalvo::build::testing {

document::ClipId clip_id(std::uint64_t n);
document::InstanceId instance_id(std::uint64_t holder, std::uint64_t n);
document::ClipInputId input_id(std::uint64_t n);
document::ModulatorId modulator_id(std::uint64_t n);
document::AssetId asset_id(std::uint64_t n);
document::ChannelId channel_id(std::uint64_t n);

// A modulation of `depth` by `source`, mapped as a number.
inline document::ModulationSource by(document::SourceRef source, float depth = 1.0f) {
    return {source, document::ModulationMapping{document::ModulationMapping::Number{depth}}};
}
// Modulation sources: clip input `n`, modulator `n`, and the tempo of the context.
inline document::SourceRef input_source(std::uint64_t n) {
    return document::SourceRef{document::SourceRef::Input{input_id(n)}};
}
inline document::SourceRef modulator_source(std::uint64_t n) {
    return document::SourceRef{document::SourceRef::Modulator{modulator_id(n)}};
}
inline const document::SourceRef tempo_source{document::SourceRef::Context{}};

// A number range from `min` to `max` of `origin`.
inline ValueRange number(ValueOrigin origin, double min, double max) {
    return ValueRange{ValueRange::Number{std::move(origin), min, max}};
}

struct DocumentBuilder {
    Document document;
    // A stack clip numbered `n` with one layer per played clip (instance ids (n, 1), (n, 2), …).
    document::Clip& add_clip(std::uint64_t n, const std::vector<std::uint64_t>& played = {});
    // An audio clip playing the asset numbered `asset` over `range`.
    document::Clip& add_audio_clip(std::uint64_t n, std::uint64_t asset, document::ClipRange range);
    void add_asset(std::uint64_t n, std::uint32_t rate, std::uint64_t frames);
    document::Clip& clip(std::uint64_t n) { return document.clips.at(clip_id(n)); }
};

// Appends an input the clip declares, numbered `n`.
void add_input(document::Clip& clip, std::uint64_t n, document::ClipInput input);

// A clip compile context over the clip `clip` of `document`, its four fixed inputs added
// ("body_dist", "trigger_key", "instance_key", "tempo"), parameters baked as `bake` says.
struct ContextFixture {
    ContextFixture(const Document& document, document::ClipId clip, LiveParamRegistry& registry,
                   bool bake = true);
    ClipCompileContext context;
    support::HashMap<document::ClipId, HeadRecord> head_records;
    support::HashMap<document::ClipId, FunctionId> function_ids;
};

// Every variable the builder's `Let`s bind from statement `from` on, one per line:
// "name = Op(arg, …)", arguments written out down to variables (by name), literals
// (`ElementVec` debug texts), inputs, `SampleRate`, `Param(n)` and calls.
std::string node_dump(const FunctionBuilder& builder, std::size_t from = 0);

// The text of one expression as `node_dump` writes it.
std::string expr_text(const FunctionBuilder& builder, ExprId expr);

// One block's inputs: "body_dist" starts at `body_dist` and falls by one per frame; every extra
// input (after the four fixed ones) is an F32 stream of one value.
struct BlockInputs {
    float body_dist = 0.0f;
    std::int64_t trigger_key = 0;
    std::int64_t instance_key = 0;
    float tempo = 120.0f;
    std::vector<float> extra = {};
};

// What a run gave: each result's values frame by frame as doubles, or the failure.
struct RunResult {
    std::vector<std::vector<double>> values;
    std::string error;
};

// Compiles the function of `builder` (its results `results`, each a one-lane stream) into a
// module with `params` and the functions of `others`, and runs `frames` frames in blocks of at
// most `block` frames on one voice, "body_dist" falling on across blocks.
RunResult run_function(FunctionBuilder builder, const std::vector<ExprId>& results,
                       std::uint64_t frames, const BlockInputs& inputs,
                       const std::map<tindra::ParamKey, tindra::ScalarValue>& params = {},
                       tindra::HirModule others = {}, std::uint64_t block = 4096);

// One block of a `ModuleVoice`: each output's elements (every lane of every frame, frame by frame)
// as doubles, the text of every event it emitted (tindra::testing::event_text), or the failure.
struct VoiceBlock {
    std::vector<std::vector<double>> outputs;
    std::vector<std::string> events;
    std::vector<std::int32_t> codes;  // each event's code
    // Each event's labels: "{kind}:{number}" per label of its statement, joined by spaces.
    std::vector<std::string> labels;
    std::string error;
};

// A voice of one function of a lowered module, compiled at `rate` with blocks of at most
// `max_block` frames, whose outputs are `outputs`; each block is fed the host values given.
// `derived_parameters` clear compiles the stages over parameters alone as they are.
class ModuleVoice {
public:
    ModuleVoice(const tindra::MirModule& module, tindra::FunctionId entry,
                std::vector<tindra::ValueType> outputs, float rate, std::uint64_t max_block,
                const tindra::ContentsResources& resources = {}, bool derived_parameters = true);

    // Empty when the module compiled, else the compile's error.
    const std::string& error() const { return error_; }
    // The derived parameters of the compiled program (0 when it did not compile).
    std::uint64_t derivation_count() const {
        return voice_ ? voice_->program.derivations.size() : 0;
    }

    VoiceBlock run(const std::vector<tindra::testing::HostValue>& inputs, std::uint64_t frames);

    // The four fixed inputs of a clip function for one block: "body_dist" from `body_dist`
    // falling by one per frame, the keys and the tempo constant.
    static std::vector<tindra::testing::HostValue> clip_inputs(std::uint64_t frames,
                                                               float body_dist, float tempo,
                                                               std::int64_t trigger_key = 0,
                                                               std::int64_t instance_key = 0);

private:
    std::vector<tindra::ValueType> outputs_;
    std::optional<tindra::testing::TestVoice> voice_;
    std::string error_;
};

}  // namespace kalvo::build::testing
