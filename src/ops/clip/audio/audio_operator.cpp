/*
 * Turns an audio clip's fields into an engine operator with one F32 stream input and four outputs.
 * At build time, the fields and the contents the compile bound are made into an
 * AudioClipProcessor. An AudioClipKernel then wraps that processor, and its state signature, new
 * state and run all read it.
 */
#include "src/ops/clip/audio/audio_operator.hpp"

#include "src/ops/clip/audio/audio_clip.hpp"
#include "src/ops/host.hpp"

namespace kalvo::ops {
namespace {

class AudioOperator final : public EngineOperatorOf<AudioOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::AudioOperator;

    // The contents request is built once here, so contents_request can hand out a pointer to it
    // that stays valid as long as the operator lives.
    explicit AudioOperator(const AudioOperatorFields& fields)
        : fields_(fields), request_(audio_contents_request(fields)) {}

    std::uint64_t input_count() const override { return 1; }
    std::uint64_t output_count() const override { return 4; }
    // Only index 0 is accepted; any other index stops the program.
    InputPortType input_port(std::uint64_t index) const override {
        if (index != 0) support::fatal_message("AudioOperator has no inputs");
        return plain_input(f32_stream());
    }
    PortType output_port(std::uint64_t index) const override {
        switch (index) {
            case 0: return f32_stream();
            case 1: return bool_uniform();
            case 2: return audio_port(fields_.stereo);
            case 3: return playhead_port();
            default: support::fatal("Invalid output index: {}", index);
        }
    }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        return kernel_processor<AudioClipKernel>(audio_operator_into_processor(fields_, context));
    }
    const tindra::ContentsRequest* contents_request() const override { return &request_; }

private:
    AudioOperatorFields fields_;
    tindra::ContentsRequest request_;
};

}  // namespace

tindra::Operator audio_clip_operator(const AudioOperatorFields& fields) {
    return engine_operator<AudioOperator>(fields);
}

tindra::ContentsRequest audio_contents_request(const AudioOperatorFields& fields) {
    // In-memory mode asks for the whole asset; any other mode asks for a Prime part made of
    // prime_start, prime_body and prefetch_ms.
    if (fields.load_mode == LoadMode::InMemory) {
        return {fields.asset, tindra::contents_part::Whole{}};
    }
    return {fields.asset, tindra::contents_part::Prime{fields.prime_start, fields.prime_body,
                                                       fields.prefetch_ms}};
}

AudioClipProcessor audio_operator_into_processor(const AudioOperatorFields& fields,
                                                 const ProcessorBuildContext& context) {
    // A build context with no bound contents stops the build instead of producing a clip.
    if (context.bound_contents == nullptr) {
        support::fatal_message("the compile binds exactly the one declared resource");
    }
    const std::uint32_t engine_rate = saturating_hertz(context.engine_rate);
    // An engine rate of 0 stops the build. So does a rate that differs from its whole-hertz value
    // read back as a float, such as 44100.5, which no integer can equal.
    if (engine_rate == 0 || static_cast<float>(engine_rate) != context.engine_rate) {
        support::fatal_message("the engine runs at a whole number of hertz");
    }

    AudioClipProcessor processor;
    processor.mode = fields.load_mode;
    processor.channels = fields.stereo ? 2 : 1;
    processor.max_block_len = context.max_block_len;
    processor.asset = fields.asset;
    const std::uint32_t asset_rate = fields.asset_rate;
    // Returning here leaves the default range, kind Missing, null contents and a rate_ratio of 0.
    if (asset_rate == 0) {
        // Nothing can be rounded from a rate of 0: a silent clip that ends on its first block.
        return processor;
    }
    processor.range = engine_range(fields.range, asset_rate, engine_rate);
    // When no audio is bound, kind stays Missing and contents stays null, so the clip plays
    // silence.
    std::shared_ptr<const dravel::AudioBuffer> audio = bound_audio(*context.bound_contents);
    if (audio != nullptr) {
        processor.kind = fields.load_mode == LoadMode::InMemory ? ContentsKind::InMemory
                                                                : ContentsKind::Streamed;
        processor.contents = std::move(audio);
    }
    // For example, a 48000 Hz asset on a 44100 Hz engine gives a ratio of 48000 / 44100 ≈ 1.088.
    processor.rate_ratio = static_cast<double>(asset_rate) / static_cast<double>(engine_rate);
    processor.asset_rate = static_cast<float>(asset_rate);
    return processor;
}

StateSignature audio_clip_state_signature(const AudioClipProcessor& processor) {
    ShapeHash hash;
    // Only streamed clips add their channel count and block length, so in-memory clips differ in
    // signature by mode alone.
    hash.u64(static_cast<std::uint64_t>(processor.mode));
    if (processor.mode == LoadMode::Streamed) {
        hash.u64(processor.channels).u64(processor.max_block_len);
    }
    return signature_of<AudioClipState>(hash.finish());
}

std::optional<StateSignature> AudioClipKernel::state_signature() const {
    return audio_clip_state_signature(processor_);
}

std::unique_ptr<OperatorState> AudioClipKernel::new_state() const {
    return new_audio_clip_state(processor_);
}

// Each of these kernel methods hands the stored processor to the matching free function.
RunResult AudioClipKernel::process(const IoView& io, OperatorState* state,
                                   RunContext& context) const {
    return audio_clip_processor_run(processor_, io, state, context);
}

}  // namespace kalvo::ops
