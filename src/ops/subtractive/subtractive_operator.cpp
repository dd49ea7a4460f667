#include "src/ops/subtractive/subtractive_operator.hpp"

#include "tindra/std/signature.hpp"

namespace kalvo::ops {
namespace {

constexpr std::string_view subtractive_name = "SubtractiveOperator";

class SubtractiveOperator final : public EngineOperatorOf<SubtractiveOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::SubtractiveOperator;

    explicit SubtractiveOperator(std::uint64_t voices) : voices_(voices) {}

    std::uint64_t input_count() const override { return 16; }
    std::uint64_t output_count() const override { return 1; }
    InputPortType input_port(std::uint64_t index) const override {
        if (index > 15) tindra::fail_no_input(subtractive_name, index);
        return plain_input(index == 0 ? notes_port() : f32_stream());
    }
    PortType output_port(std::uint64_t index) const override {
        if (index != 0) tindra::fail_no_output(subtractive_name, index);
        return f32_stream();
    }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        return kernel_processor<SubtractiveKernel>(context.engine_rate, context.max_block_len,
                                                   voices_);
    }

private:
    std::uint64_t voices_;
};

}  // namespace

tindra::Operator subtractive_operator(std::uint64_t voices) {
    return engine_operator<SubtractiveOperator>(voices);
}

std::optional<StateSignature> SubtractiveKernel::state_signature() const {
    return signature_of<SubtractiveState>(
        ShapeHash().f32_bits(rate_).u64(max_block_len_).u64(voices_).finish());
}

std::unique_ptr<OperatorState> SubtractiveKernel::new_state() const { fail_interim(); }

RunResult SubtractiveKernel::process(const IoView&, OperatorState*, RunContext&) const {
    fail_interim();
}

}  // namespace kalvo::ops
