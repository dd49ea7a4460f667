/*
 * Builds two engine operators, a delay and an audio clip player, each as an `EngineOperator` that
 * describes its ports and builds a `ProcessorKernel`; `op::Engine` wraps them in the two functions
 * at the end. `into_processor` copies values from the build context into the kernel: the engine
 * rate, or the bound contents, the channel count and the largest block. The kernel hashes those
 * values into its state signature and makes a state whose `reset` does nothing. Each `process`
 * call writes only the view's frame range: the delay copies its audio input through, and the clip
 * fills its outputs with constants.
 */
#include "tindra/std/testing/stand_ins.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "support/fatal.hpp"
#include "support/hash.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/signature.hpp"

namespace tindra {
namespace {

// Every stream port here is F32, and only the lane count varies: 1 for mono inputs and controls, 2
// for stereo audio.
PortType f32_stream(std::uint16_t lanes) {
    return PortType::atom(atom_type_of(PrimitiveType::F32, lanes), Timing::Stream);
}

// The shape hash of a state: SipHash-1-3 under zero keys over the little-endian words.
std::uint64_t shape_hash(std::initializer_list<std::uint64_t> words) {
    support::SipHasher hasher(support::SipKey{}, support::sip_1_3);
    // Words are fed in order, so both their values and their count shape the hash; {0} and {1, 2,
    // 64} hash differently.
    for (std::uint64_t word : words) hasher.write(&word, sizeof word);
    return hasher.finish();
}

// A whole-numbered float as an unsigned count: negative and NaN give 0, too large the maximum.
std::uint64_t saturating_count(float whole) {
    // The negated comparison sends NaN, which fails every comparison, to 0 along with zero and
    // negatives.
    if (!(whole > 0.0f)) return 0;
    // 0x1p64f is 2^64, the first value past the u64 range, and casting it or anything larger to
    // u64 is undefined, so it is clamped before the cast.
    if (whole >= 0x1p64f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(whole);
}

// Output `index` of the view, cut to its frames, filled with `value` in every channel.
void fill_output(const IoView& io, std::uint64_t index, const ScalarValue& value) {
    // The index is not checked here, so callers must pass one below the operator's output count.
    const DataMut& output = io.outputs.ports[index];
    fill_channels_from_scalar(output.slice_frames(io.outputs.frames.start, io.outputs.frames.end),
                              value);
}

// ---- Delay ------------------------------------------------------------------------------------

constexpr std::string_view delay_name = "Delay";

class DelayState final : public OperatorStateOf<DelayState> {
public:
    void reset() override {}
};

class DelayKernel final : public ProcessorKernel {
public:
    explicit DelayKernel(float rate) : rate_(rate) {}

    ProcessorIndex index() const override { return ProcessorIndex::Delay; }

    std::optional<StateSignature> state_signature() const override {
        // The products are in f32. At rate 48000, 48000 × 2000 is exactly 96000000, but times
        // 0.001f it rounds to 96000.0078 in f32, so the ceil gives 96001 frames.
        const std::uint64_t length = saturating_count(std::ceil(rate_ * 2000.0f * 0.001f));
        return StateSignature{state_type_id<DelayState>(), shape_hash({length})};
    }

    std::unique_ptr<OperatorState> new_state() const override {
        return std::make_unique<DelayState>();
    }

    std::expected<void, RunError> process(const IoView& io, OperatorState* state,
                                          RunContext&) const override {
        // Both checks abort through fatal instead of returning a RunError, so a missing or wrongly
        // typed state stops the run. The state's contents are never read.
        if (state == nullptr) support::fatal("Delay processor must have state");
        if (state_as<DelayState>(state) == nullptr) support::fatal("Could not downcast delay state");
        // Both ports are cut to the view's frame range, so frames outside the current block are
        // left untouched.
        const DataRef input =
            io.inputs.ports[0].slice_frames(io.inputs.frames.start, io.inputs.frames.end);
        const DataMut output =
            io.outputs.ports[0].slice_frames(io.outputs.frames.start, io.outputs.frames.end);
        // The input and the output both use `audio()`, so they have the same lane count for the
        // copy.
        compose_from(output, input);
        return {};
    }

private:
    float rate_;
};

class DelayOperator final : public EngineOperator {
public:
    explicit DelayOperator(bool stereo) : stereo_(stereo) {}

    OperatorIndex index() const override { return OperatorIndex::Delay; }
    std::unique_ptr<EngineOperator> clone() const override {
        return std::make_unique<DelayOperator>(*this);
    }
    std::uint64_t input_count() const override { return 4; }
    std::uint64_t output_count() const override { return 1; }
    InputPortType input_port(std::uint64_t index) const override {
        if (index >= 4) fail_no_input(delay_name, index);
        // Port 0 is the audio input; ports 1 to 3 (delay ms, feedback, mix) are mono F32 streams.
        return {index == 0 ? audio() : f32_stream(1), std::nullopt, std::nullopt};
    }
    PortType output_port(std::uint64_t index) const override {
        if (index != 0) fail_no_output(delay_name, index);
        return audio();
    }
    // Returns nullopt whatever the inputs are, so this operator never offers a folded result.
    std::optional<std::vector<ElementVec>> try_fold(std::vector<ElementVec>) const override {
        return std::nullopt;
    }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        // Only the engine rate reaches the kernel; the stereo flag affects the ports alone.
        return Processor(std::make_unique<DelayKernel>(context.engine_rate));
    }

private:
    PortType audio() const { return f32_stream(stereo_ ? 2 : 1); }

    bool stereo_;
};

// ---- AudioOperator ----------------------------------------------------------------------------

class AudioClipState final : public OperatorStateOf<AudioClipState> {
public:
    void reset() override {}
};

class AudioClipKernel final : public ProcessorKernel {
public:
    AudioClipKernel(BoundContents contents, bool streamed, std::uint64_t channels,
                    std::uint64_t max_block_len)
        : contents_(contents),
          streamed_(streamed),
          channels_(channels),
          max_block_len_(max_block_len) {}

    ProcessorIndex index() const override { return ProcessorIndex::AudioClip; }

    std::optional<StateSignature> state_signature() const override {
        // The leading 1 or 0 marks the mode, so the two modes hash different words. A held clip
        // hashes neither channels nor block length, so changing them leaves its signature
        // unchanged.
        const std::uint64_t hash = streamed_ ? shape_hash({1, channels_, max_block_len_})
                                             : shape_hash({0});
        return StateSignature{state_type_id<AudioClipState>(), hash};
    }

    std::unique_ptr<OperatorState> new_state() const override {
        return std::make_unique<AudioClipState>();
    }

    std::expected<void, RunError> process(const IoView& io, OperatorState* state,
                                          RunContext&) const override {
        if (state_as<AudioClipState>(state) == nullptr) {
            support::fatal("Could not downcast state for ClipCoreProcessor::run()");
        }
        // The outputs are written in `output_port` order. Every channel gets the same value, so
        // both stereo lanes carry the handle, and both playhead lanes are 0.
        fill_output(io, 0, ScalarValue::of(0.0f));
        fill_output(io, 1, ScalarValue::of(true));
        fill_output(io, 2, ScalarValue::of(static_cast<float>(contents_)));
        fill_output(io, 3, ScalarValue::of(0.0f));
        return {};
    }

private:
    BoundContents contents_;
    bool streamed_;
    std::uint64_t channels_;
    std::uint64_t max_block_len_;
};

class AudioClipOperator final : public EngineOperator {
public:
    AudioClipOperator(ContentsRequest request, bool stereo)
        : request_(std::move(request)), stereo_(stereo) {}

    OperatorIndex index() const override { return OperatorIndex::AudioOperator; }
    std::unique_ptr<EngineOperator> clone() const override {
        return std::make_unique<AudioClipOperator>(*this);
    }
    std::uint64_t input_count() const override { return 1; }
    std::uint64_t output_count() const override { return 4; }
    InputPortType input_port(std::uint64_t index) const override {
        if (index != 0) support::fatal("AudioOperator has no inputs");
        return {f32_stream(1), std::nullopt, std::nullopt};
    }
    PortType output_port(std::uint64_t index) const override {
        switch (index) {
            case 0: return f32_stream(1);
            // The active and playhead outputs are uniform, not streams, so each holds one value
            // per block.
            case 1: return PortType::atom(AtomType::primitive(PrimitiveType::Bool), Timing::Uniform);
            case 2: return f32_stream(stereo_ ? 2 : 1);
            case 3: return PortType::atom(AtomType::vector(PrimitiveType::F32, 2), Timing::Uniform);
            default: support::fatal("Invalid output index: {}", index);
        }
    }
    std::optional<std::vector<ElementVec>> try_fold(std::vector<ElementVec>) const override {
        return std::nullopt;
    }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        // Without bound contents there is nothing to play, so building aborts rather than making a
        // kernel.
        if (context.bound_contents == nullptr) {
            support::fatal("the compile binds exactly the one declared resource");
        }
        // Only the `Prime` part streams; any other part of the request is held in memory.
        const bool streamed = std::holds_alternative<contents_part::Prime>(request_.part);
        return Processor(std::make_unique<AudioClipKernel>(
            *context.bound_contents, streamed, stereo_ ? 2 : 1, context.max_block_len));
    }
    // The pointer refers to this operator's own member, so it stays valid only while the operator
    // lives.
    const ContentsRequest* contents_request() const override { return &request_; }

private:
    ContentsRequest request_;
    bool stereo_;
};

}  // namespace

Operator delay_operator(bool stereo) {
    return op::Engine(std::make_unique<DelayOperator>(stereo));
}

Operator audio_operator(ContentsRequest request, bool stereo) {
    return op::Engine(std::make_unique<AudioClipOperator>(std::move(request), stereo));
}

}  // namespace tindra
