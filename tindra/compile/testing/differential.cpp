/*
 * Compiles one lowered module twice, once as lowered and once after `optimize_module` on a clone,
 * into two test voices. It then runs both voices on the same block, so their outputs and emitted
 * events can be compared as text. `value_text` and `event_text` do the rendering: floats get each
 * NaN's bits appended, and signed zeros can be folded. Failures from either compile are collected
 * in `error_`, and `run` dereferences both voices, so it needs an empty `error()` first.
 */
#include "tindra/compile/testing/differential.hpp"

#include <bit>
#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "support/debug.hpp"
#include "tindra/compile/testing/compile_harness.hpp"
#include "tindra/mir/dump.hpp"
#include "tindra/mir/opt/shared.hpp"

namespace tindra::testing {
namespace {

// The Debug text of `values`, then the bits of every NaN (the Debug text writes them all as one).
template <class T>
std::string float_text(const ElementVec& values, ValueText mode) {
    std::vector<T> copy;
    for (T value : values.values<T>()) {
        // In `ZeroSignIgnored` mode, -0.0 compares equal to 0 and is written as +0.0, so two
        // voices that differ only in the sign of a zero give equal text.
        copy.push_back(mode == ValueText::ZeroSignIgnored && value == T(0) ? T(0) : value);
    }
    std::string text = support::debug_text(ElementVec::from_values<T>(std::span<const T>(copy)));
    using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
    for (std::size_t i = 0; i < copy.size(); ++i) {
        if (std::isnan(copy[i])) {
            // Each NaN's index and bit pattern are appended in hex with a 0x prefix, so NaNs with
            // different payloads give different text.
            text += fmt::format(" [{}] bits {:#x}", i, std::bit_cast<Bits>(copy[i]));
        }
    }
    return text;
}

std::vector<std::string> events_of(const RunContext& context, ValueText mode) {
    std::vector<std::string> events;
    for (const EmittedEvent& event : context.emitted_events.items()) {
        events.push_back(event_text(event, mode));
    }
    return events;
}

BlockOutcome run_voice(TestVoice& voice, std::span<const HostValue> inputs,
                       std::span<const OutputSpec> outputs, std::uint64_t frames, ValueText mode) {
    std::vector<DataRef> ins;
    for (const HostValue& value : inputs) ins.push_back(value.in());
    std::vector<HostValue> outs;
    for (const OutputSpec& spec : outputs) {
        // Output buffers start zeroed: a stream of `frames` frames, or a uniform of `channels`
        // lanes.
        outs.push_back(spec.stream ? HostValue::zero_stream(spec.element, spec.channels, frames)
                                   : HostValue::uniform(element_vec_zeroed(
                                         AtomType::primitive(spec.element), spec.channels)));
    }
    std::vector<DataMut> muts;
    for (HostValue& value : outs) muts.push_back(value.out());
    BlockOutcome outcome;
    // `ins` and `muts` are views into `inputs` and `outs`, which both outlive the call.
    auto result = voice.run(ins, muts, frames);
    // On failure only the error is set; outputs and events stay empty.
    if (!result) {
        outcome.error = support::debug_text(result.error());
        return outcome;
    }
    // Outputs are read back after the run, in the order of `outputs`.
    for (const HostValue& value : outs) outcome.outputs.push_back(value_text(value.values(), mode));
    outcome.events = events_of(*result, mode);
    // The context is moved only after `events_of` has read its events.
    outcome.context = std::move(*result);
    return outcome;
}

}  // namespace

std::string value_text(const ElementVec& values, ValueText mode) {
    switch (values.element_type()) {
        case PrimitiveType::F32: return float_text<float>(values, mode);
        case PrimitiveType::F64: return float_text<double>(values, mode);
        default: return support::debug_text(values);
    }
}

std::string event_text(const EmittedEvent& event, ValueText mode) {
    std::string text = fmt::format("code {} pipeline {} segment {}..{} path", event.code,
                                   event.pipeline.value, event.segment.start, event.segment.end);
    for (const CallSite& site : event.path) text += fmt::format(" {}", site.pipeline.value);
    // Without a payload the event ends in " bare". A payload that is not uniform is named only,
    // not shown.
    if (!event.payload) return text + " bare";
    const ElementSlice* payload = event.payload->uniform();
    if (payload == nullptr) return text + " event payload";
    switch (payload->element_type) {
        case PrimitiveType::F32:
            return text + " " + value_text(ElementVec::from_values(payload->typed<float>()), mode);
        case PrimitiveType::F64:
            return text + " " + value_text(ElementVec::from_values(payload->typed<double>()), mode);
        default: break;
    }
    // Other element types print their name, then `count × element_width` raw bytes as two-digit
    // hex.
    text += fmt::format(" {}", display_name(payload->element_type));
    const auto* bytes = static_cast<const std::uint8_t*>(payload->data);
    for (std::uint64_t i = 0; i < payload->count * element_width(payload->element_type); ++i) {
        text += fmt::format(" {:02x}", bytes[i]);
    }
    return text;
}

DifferentialVoices::DifferentialVoices(const MirModule& lowered, FunctionId entry,
                                       CompileOptions options, const BuildOptions& build,
                                       std::uint64_t arena_bytes)
    : lowered_dump_(dump_mir_module(lowered)) {
    // Only a clone is optimised, so `lowered_dump_` describes the untouched module.
    MirModule optimised = clone_module(lowered);
    optimize_module(optimised, build);
    optimised_dump_ = dump_mir_module(optimised);
    const auto voice_of = [&](const MirModule& module, const char* which,
                              std::optional<TestVoice>& voice) {
        // An empty build is passed, so `compile_lowered` does not optimise again and each voice
        // compiles its module exactly as given.
        auto compiled = compile_lowered(module, options, {}, {});
        if (!compiled) {
            error_ += fmt::format("{}: {}\n", which, compiled.error());
            return;
        }
        const auto found = compiled->function_pipelines.find(entry);
        if (found == compiled->function_pipelines.end()) {
            error_ += fmt::format("{}: no function {}\n", which, entry);
            return;
        }
        // On either failure the voice stays empty and `error_` gains a line naming "plain" or
        // "optimised".
        voice.emplace(std::move(compiled->program), found->second, arena_bytes);
    };
    voice_of(lowered, "plain", plain_voice_);
    voice_of(optimised, "optimised", optimised_voice_);
}

std::string DifferentialVoices::dumps() const {
    return fmt::format("lowered:\n{}\noptimised:\n{}", lowered_dump_, optimised_dump_);
}

std::pair<BlockOutcome, BlockOutcome> DifferentialVoices::run(std::span<const HostValue> inputs,
                                                              std::span<const OutputSpec> outputs,
                                                              std::uint64_t frames,
                                                              ValueText mode) {
    // Both voices get the same inputs, output specs, frame count and text mode.
    return {run_voice(*plain_voice_, inputs, outputs, frames, mode),
            run_voice(*optimised_voice_, inputs, outputs, frames, mode)};
}

}  // namespace tindra::testing
