#include "src/ops/clip/audio/audio_operator.hpp"

namespace kalvo::ops {
namespace {

class AudioOperator final : public EngineOperatorOf<AudioOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::AudioOperator;

    explicit AudioOperator(const AudioOperatorFields& fields)
        : fields_(fields), request_(audio_contents_request(fields)) {}

    std::uint64_t input_count() const override { return 1; }
    std::uint64_t output_count() const override { return 4; }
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
    // The compile binds the one declared resource, which the processor keeps.
    Processor into_processor(const ProcessorBuildContext& context) const override {
        if (context.bound_contents == nullptr) {
            support::fatal_message("the compile binds exactly the one declared resource");
        }
        return kernel_processor<AudioClipKernel>(*context.bound_contents, fields_.load_mode,
                                                 fields_.stereo ? 2 : 1, context.max_block_len);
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
    if (fields.load_mode == LoadMode::InMemory) {
        return {fields.asset, tindra::contents_part::Whole{}};
    }
    return {fields.asset, tindra::contents_part::Prime{fields.prime_start, fields.prime_body,
                                                       fields.prefetch_ms}};
}

std::optional<StateSignature> AudioClipKernel::state_signature() const {
    ShapeHash hash;
    hash.u64(static_cast<std::uint64_t>(mode_));
    if (mode_ == LoadMode::Streamed) hash.u64(channels_).u64(max_block_len_);
    return signature_of<AudioClipState>(hash.finish());
}

std::unique_ptr<OperatorState> AudioClipKernel::new_state() const { fail_interim(); }

RunResult AudioClipKernel::process(const IoView&, OperatorState*, RunContext&) const {
    fail_interim();
}

}  // namespace kalvo::ops
