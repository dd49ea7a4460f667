/*
 * Supplies the build tests with small-number ids, a document builder, a prepared clip compile
 * context, text dumps of a FunctionBuilder, and ways to run built code. ContextFixture binds the
 * clip function's four inputs in the order body_dist, trigger_key, instance_key, tempo, and
 * run_function and ModuleVoice::clip_inputs feed streams in that same order. run_function finishes
 * one builder into a module, compiles it at 48,000 frames per second, runs it block by block and
 * concatenates each result as doubles. ModuleVoice compiles a whole module once and runs single
 * blocks, returning outputs and emitted events.
 */
#include "src/build/testing/build_fixture.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "src/document/clip/graph_emit.hpp"
#include "support/debug.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/program/pipeline_index_table.hpp"
#include "tindra/machine/testing/test_voice.hpp"

namespace kalvo::build::testing {
namespace {

namespace emit = document::emit;
using tindra::PrimitiveType;
using tindra::Timing;
using tindra::testing::HostValue;

// The id under which run_function defines the finished builder and whose pipeline it runs.
constexpr tindra::FunctionId entry_function{1};

// Renders each argument with expr_text, separated by ", "; no arguments give an empty string.
std::string joined(const FunctionBuilder& builder, const std::vector<ExprId>& args) {
    std::string out;
    for (const ExprId arg : args) {
        if (!out.empty()) out += ", ";
        out += expr_text(builder, arg);
    }
    return out;
}

std::string atom_text(const tindra::AtomType& atom) {
    return std::string(tindra::debug_name(atom.element()));
}

// Widens every element, read as T, to double, so Bool gives 0 or 1; the caller picks T from the
// element type.
template <typename T>
std::vector<double> doubles(const HostValue& value) {
    std::vector<double> out;
    for (const T v : value.as<T>()) out.push_back(static_cast<double>(v));
    return out;
}

}  // namespace

// Each kind of id uses its own fixed first word and n as the second. Instance ids instead take the
// holding clip's number as the first word.
document::ClipId clip_id(std::uint64_t n) { return document::ClipId::from_u64s(0xc1, n); }
document::InstanceId instance_id(std::uint64_t holder, std::uint64_t n) {
    return document::InstanceId::from_u64s(holder, n);
}
document::ClipInputId input_id(std::uint64_t n) { return document::ClipInputId::from_u64s(0x1b, n); }
document::ModulatorId modulator_id(std::uint64_t n) {
    return document::ModulatorId::from_u64s(0x30, n);
}
document::AssetId asset_id(std::uint64_t n) { return document::AssetId::from_u64s(0xa5, n); }
document::ChannelId channel_id(std::uint64_t n) { return document::ChannelId::from_u64s(0, n); }

// Creates clip n if absent, or reuses it, and replaces its core with a stack. The stack holds one
// new instance per entry of played, in order, numbered from 1 under holder n and each pointing at
// that entry's clip id. The child clips themselves are not created here.
document::Clip& DocumentBuilder::add_clip(std::uint64_t n, const std::vector<std::uint64_t>& played) {
    document::Clip& clip = document.clips[clip_id(n)];
    document::StackCore stack;
    std::uint64_t k = 1;
    for (const std::uint64_t child : played) {
        const document::InstanceId instance = instance_id(n, k++);
        clip.instances[instance] = document::Instance{clip_id(child), {}, {}};
        stack.layers.push_back(instance);
    }
    clip.core = document::AnyClipCore{std::move(stack)};
    return clip;
}

// Replaces clip n's core with an audio core over the asset's id and the given range; the asset
// entry itself comes from add_asset.
document::Clip& DocumentBuilder::add_audio_clip(std::uint64_t n, std::uint64_t asset,
                                                document::ClipRange range) {
    document::Clip& clip = document.clips[clip_id(n)];
    clip.core = document::AnyClipCore{document::AudioCore{{}, asset_id(asset), range}};
    return clip;
}

// Stores only the sample rate and the length in frames as audio metadata, replacing any earlier
// asset under the same number.
void DocumentBuilder::add_asset(std::uint64_t n, std::uint32_t rate, std::uint64_t frames) {
    document::AssetEntry entry;
    document::AudioAssetMeta meta;
    meta.sample_rate = rate;
    meta.duration_frames = frames;
    entry.kind = meta;
    document.assets.entries.insert_or_assign(asset_id(n), std::move(entry));
}

// A repeated n replaces the map entry but appends the id to input_order again, so it then appears
// twice in the order.
void add_input(document::Clip& clip, std::uint64_t n, document::ClipInput input) {
    clip.inputs.insert_or_assign(input_id(n), std::move(input));
    clip.input_order.push_back(input_id(n));
}

// Keeps pointers to the document, its clip, the registry and this fixture's head_records and
// function_ids, so all of them must outlive the context. document.clips.at throws
// std::out_of_range if the clip is missing. The own head duration is zero, and bake chooses
// literal frequencies over live parameters. The four inputs are added in the order run_function
// feeds its streams.
ContextFixture::ContextFixture(const Document& document, document::ClipId clip,
                               LiveParamRegistry& registry, bool bake) {
    context.document = &document;
    context.clip = &document.clips.at(clip);
    context.clip_key = clip;
    context.assets = &document.assets;
    context.registry = &registry;
    context.head_records = &head_records;
    context.function_ids = &function_ids;
    context.own_head = HeadDuration{HeadDuration::Zero{}};
    context.bake_parameters = bake;
    FunctionBuilder& builder = context.builder;
    context.body_dist = builder.add_input(emit::f32_stream(), "body_dist");
    context.trigger_key = builder.add_input(emit::i64_stream(), "trigger_key");
    context.instance_key = builder.add_input(emit::i64_stream(), "instance_key");
    context.tempo = builder.add_input(emit::f32_stream(), "tempo");
}

// Recurses into casts, to-stream wrappers and arguments. A variable shows its name, or v plus its
// index when unnamed; any other expression kind shows as expr plus its id.
std::string expr_text(const FunctionBuilder& builder, ExprId id) {
    const tindra::Expr& expr = builder.exprs.at(id.value);
    if (const auto* var = expr.get_if<tindra::expr::Var>()) {
        const auto& name = builder.variables.at(var->var.value).name;
        return name ? *name : fmt::format("v{}", var->var.value);
    }
    if (const auto* literal = expr.get_if<tindra::expr::Literal>())
        return support::debug_text(literal->value);
    if (expr.get_if<tindra::expr::SampleRate>() != nullptr) return "SampleRate";
    if (const auto* param = expr.get_if<tindra::expr::Param>())
        return fmt::format("Param({})", param->key);
    if (const auto* apply = expr.get_if<tindra::expr::Apply>())
        return fmt::format("{}({})", tindra::operator_name(apply->op.index()),
                           joined(builder, apply->args));
    if (const auto* to_stream = expr.get_if<tindra::expr::ToStream>())
        return fmt::format("ToStream({})", expr_text(builder, to_stream->value));
    if (const auto* cast = expr.get_if<tindra::expr::Cast>())
        return fmt::format("Cast<{}>({})", atom_text(cast->to), expr_text(builder, cast->value));
    if (const auto* call = expr.get_if<tindra::expr::Call>())
        return fmt::format("Call#{}({})", call->callee.value, joined(builder, call->args));
    return fmt::format("expr{}", id.value);
}

// Lists each Let of exactly one variable, from statement index from onward, as "name =
// expression", with ? for an unnamed variable. Other statements are skipped, and from lets a dump
// begin after a setup prefix.
std::string node_dump(const FunctionBuilder& builder, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < builder.stmts.size(); ++i) {
        const auto* let = builder.stmts[i].get_if<tindra::stmt::Let>();
        if (let == nullptr || let->vars.size() != 1) continue;
        const auto& name = builder.variables.at(let->vars[0].value).name;
        out += fmt::format("{} = {}\n", name ? *name : "?", expr_text(builder, let->value));
    }
    return out;
}

// Every result must be a variable, and its declared type becomes the output type. The finished
// builder becomes function entry_function beside the functions of others, and params are added to
// the module's params. On success values[i] holds frames entries, gathered block by block.
RunResult run_function(FunctionBuilder builder, const std::vector<ExprId>& results,
                       std::uint64_t frames, const BlockInputs& inputs,
                       const std::map<tindra::ParamKey, tindra::ScalarValue>& params,
                       tindra::HirModule others, std::uint64_t block) {
    RunResult result;
    // The output types are read back from the variables the results name.
    std::vector<tindra::ValueType> outputs;
    for (const ExprId id : results) {
        const auto* var = builder.exprs.at(id.value).get_if<tindra::expr::Var>();
        if (var == nullptr) {
            result.error = "a result is no variable";
            return result;
        }
        outputs.push_back(builder.variables.at(var->var.value).ty);
    }
    tindra::HirModule module = std::move(others);
    module.params.insert(params.begin(), params.end());
    module.define_function(entry_function,
                           std::move(builder).finish(outputs, results, std::string("clip")));
    // Compiled with block as the maximum block size at 48,000 frames per second; a failure returns
    // its message with no values.
    auto compiled = tindra::testing::lower_and_compile(std::move(module), {block, 48000.0f});
    if (!compiled) {
        result.error = compiled.error();
        return result;
    }
    tindra::testing::TestVoice voice(std::move(compiled->program),
                                     compiled->function_pipelines.at(entry_function), 8 << 20);
    result.values.resize(results.size());
    // Example: 150 frames with block 64 run as blocks of 64, 64 and 22.
    for (std::uint64_t done = 0; done < frames;) {
        const std::uint64_t n = std::min(block, frames - done);
        // body_dist falls by one per frame counted from the start of the whole run, not of the
        // block: with body_dist 10, the second block of 64 starts at −54.
        std::vector<float> distances(n);
        for (std::uint64_t i = 0; i < n; ++i)
            distances[i] = inputs.body_dist - static_cast<float>(done + i);
        std::vector<HostValue> ins;
        // Streams go in the order the fixture bound its inputs: distances, trigger_key,
        // instance_key, tempo, then each extra as a constant stream.
        ins.push_back(HostValue::stream(tindra::ElementVec::from_values<float>(distances), 1));
        ins.push_back(HostValue::stream(
            tindra::ElementVec::from_values<std::int64_t>(std::vector<std::int64_t>(n, inputs.trigger_key)), 1));
        ins.push_back(HostValue::stream(
            tindra::ElementVec::from_values<std::int64_t>(std::vector<std::int64_t>(n, inputs.instance_key)), 1));
        ins.push_back(HostValue::stream(
            tindra::ElementVec::from_values<float>(std::vector<float>(n, inputs.tempo)), 1));
        for (const float extra : inputs.extra)
            ins.push_back(HostValue::stream(
                tindra::ElementVec::from_values<float>(std::vector<float>(n, extra)), 1));
        std::vector<tindra::DataRef> refs;
        for (const HostValue& value : ins) refs.push_back(value.in());
        std::vector<HostValue> outs;
        // Every output gets a zeroed one-lane stream of its element type, n frames long.
        for (const tindra::ValueType& type : outputs)
            outs.push_back(HostValue::zero_stream(type.tree.atom().element(), 1, n));
        std::vector<tindra::DataMut> muts;
        for (HostValue& value : outs) muts.push_back(value.out());
        auto run = voice.run(refs, muts, n);
        if (!run) {
            result.error = support::debug_text(run.error());
            return result;
        }
        for (std::size_t i = 0; i < outs.size(); ++i) {
            std::vector<double> values;
            switch (outs[i].values().element_type()) {
                case PrimitiveType::F32: values = doubles<float>(outs[i]); break;
                case PrimitiveType::F64: values = doubles<double>(outs[i]); break;
                case PrimitiveType::I32: values = doubles<std::int32_t>(outs[i]); break;
                case PrimitiveType::Bool: values = doubles<bool>(outs[i]); break;
                // Element types other than F32, F64, I32 and Bool stop the run with an error.
                default: result.error = "an output of an unread type"; return result;
            }
            // Each block's values are appended, so a result reads as one continuous run.
            result.values[i].insert(result.values[i].end(), values.begin(), values.end());
        }
        done += n;
    }
    return result;
}

// Compiles with a fresh pipeline index table. A failed compile, or an entry missing from the
// result, keeps its message in error_ and leaves voice_ empty, which run then reports on every
// call.
ModuleVoice::ModuleVoice(const tindra::MirModule& module, tindra::FunctionId entry,
                         std::vector<tindra::ValueType> outputs, float rate,
                         std::uint64_t max_block, const tindra::ContentsResources& resources,
                         bool derived_parameters)
    : outputs_(std::move(outputs)) {
    tindra::PipelineIndexTable table;
    auto compiled =
        tindra::compile_module(table, module, {max_block, rate, derived_parameters}, resources);
    if (!compiled) {
        error_ = support::debug_text(compiled.error());
        return;
    }
    const auto pipeline = compiled->function_pipelines.find(entry);
    if (pipeline == compiled->function_pipelines.end()) {
        error_ = "the entry function is not in the module";
        return;
    }
    voice_.emplace(std::move(compiled->program), pipeline->second, 8 << 20);
}

// One block of the four clip inputs in bound order. The distance is body_dist on the first frame
// and falls by one per frame; the other three inputs are constant.
std::vector<HostValue> ModuleVoice::clip_inputs(std::uint64_t frames, float body_dist, float tempo,
                                                std::int64_t trigger_key,
                                                std::int64_t instance_key) {
    std::vector<float> distances(frames);
    for (std::uint64_t i = 0; i < frames; ++i) distances[i] = body_dist - static_cast<float>(i);
    std::vector<HostValue> ins;
    ins.push_back(HostValue::stream(tindra::ElementVec::from_values<float>(distances), 1));
    ins.push_back(HostValue::stream(tindra::ElementVec::from_values<std::int64_t>(
                                        std::vector<std::int64_t>(frames, trigger_key)),
                                    1));
    ins.push_back(HostValue::stream(tindra::ElementVec::from_values<std::int64_t>(
                                        std::vector<std::int64_t>(frames, instance_key)),
                                    1));
    ins.push_back(HostValue::stream(
        tindra::ElementVec::from_values<float>(std::vector<float>(frames, tempo)), 1));
    return ins;
}

// Stream outputs get lane_count lanes over frames frames, and other timings get one zeroed value
// of the atom. An unread element type yields an empty vector, so output indices stay aligned.
VoiceBlock ModuleVoice::run(const std::vector<HostValue>& inputs, std::uint64_t frames) {
    VoiceBlock block;
    if (!voice_) {
        block.error = error_;
        return block;
    }
    std::vector<tindra::DataRef> refs;
    for (const HostValue& value : inputs) refs.push_back(value.in());
    std::vector<HostValue> outs;
    for (const tindra::ValueType& type : outputs_) {
        const tindra::AtomType atom = type.tree.atom();
        outs.push_back(type.timing == Timing::Stream
                           ? HostValue::zero_stream(atom.element(), atom.lane_count(), frames)
                           : HostValue::uniform(tindra::element_vec_zeroed(atom, atom.lane_count())));
    }
    std::vector<tindra::DataMut> muts;
    for (HostValue& value : outs) muts.push_back(value.out());
    auto run = voice_->run(refs, muts, frames);
    if (!run) {
        block.error = support::debug_text(run.error());
        return block;
    }
    for (const HostValue& out : outs) {
        switch (out.values().element_type()) {
            case PrimitiveType::F32: block.outputs.push_back(doubles<float>(out)); break;
            case PrimitiveType::F64: block.outputs.push_back(doubles<double>(out)); break;
            case PrimitiveType::I32: block.outputs.push_back(doubles<std::int32_t>(out)); break;
            case PrimitiveType::Bool: block.outputs.push_back(doubles<bool>(out)); break;
            default: block.outputs.emplace_back(); break;
        }
    }
    // Each emitted event adds one entry to each of events, codes and labels, so the three stay
    // parallel. Labels are "kind:number" pairs separated by spaces, taken from the EmitEvent stage
    // the event names. An out-of-range stage or another stage kind leaves an empty string.
    for (const tindra::EmittedEvent& event : run->emitted_events.items()) {
        block.events.push_back(tindra::testing::event_text(event));
        block.codes.push_back(event.code);
        std::string labels;
        const tindra::Pipeline& pipeline = voice_->program.pipeline(event.pipeline);
        if (event.stage < pipeline.stages.size()) {
            if (const auto* emit = pipeline.stages[event.stage].get_if<tindra::stage::EmitEvent>()) {
                for (const tindra::Label& label : emit->labels) {
                    if (!labels.empty()) labels += ' ';
                    labels += fmt::format("{}:{}", label.kind, label.number);
                }
            }
        }
        block.labels.push_back(std::move(labels));
    }
    return block;
}

}  // namespace kalvo::build::testing
