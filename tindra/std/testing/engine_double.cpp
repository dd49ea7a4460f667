/*
 * Provides a test double for engine operators. DoubleOperator reports ports from its spec, never
 * folds, and builds a DoubleKernel whose process does nothing. When stateful, the kernel makes an
 * EngineDoubleState and derives a signature from the engine rate. Contents bound at build time are
 * kept on the kernel, where engine_double_contents reads them back.
 */
#include "tindra/std/testing/engine_double.hpp"

#include <bit>
#include <memory>

#include "support/fatal.hpp"
#include "support/hash.hpp"
#include "tindra/std/signature.hpp"

namespace tindra::testing {
namespace {

class DoubleKernel final : public ProcessorKernel {
public:
    DoubleKernel(ProcessorIndex index, bool stateful, float rate,
                 std::optional<BoundContents> contents)
        : index_(index), stateful_(stateful), rate_(rate), contents_(contents) {}

    ProcessorIndex index() const override { return index_; }
    std::optional<StateSignature> state_signature() const override {
        if (!stateful_) return std::nullopt;
        // The rate's bit pattern is hashed, so processors built at different engine rates get
        // different signatures.
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(rate_);
        return StateSignature{state_type_id<EngineDoubleState>(),
                              support::siphash13(support::SipKey{}, &bits, sizeof bits)};
    }
    std::unique_ptr<OperatorState> new_state() const override {
        // A stateless double falls back to the base kernel's new_state.
        if (!stateful_) return ProcessorKernel::new_state();
        return std::make_unique<EngineDoubleState>();
    }
    std::expected<void, RunError> process(const IoView&, OperatorState*,
                                          RunContext&) const override {
        return {};
    }

    std::optional<BoundContents> contents() const { return contents_; }

private:
    ProcessorIndex index_;
    bool stateful_;
    float rate_;
    std::optional<BoundContents> contents_;
};

class DoubleOperator final : public EngineOperator {
public:
    // The spec is given in order: index, inputs, outputs, stateful, contents request.
    explicit DoubleOperator(EngineDoubleSpec spec) : spec_(std::move(spec)) {}

    OperatorIndex index() const override { return spec_.index; }
    std::unique_ptr<EngineOperator> clone() const override {
        return std::make_unique<DoubleOperator>(*this);
    }
    std::uint64_t input_count() const override { return spec_.inputs.size(); }
    std::uint64_t output_count() const override { return spec_.outputs.size(); }
    InputPortType input_port(std::uint64_t index) const override {
        // Bounds are checked before indexing spec_.inputs.
        if (index >= spec_.inputs.size()) fail_no_input(operator_name(spec_.index), index);
        return {spec_.inputs[index], std::nullopt, std::nullopt};
    }
    PortType output_port(std::uint64_t index) const override {
        if (index >= spec_.outputs.size()) fail_no_output(operator_name(spec_.index), index);
        return spec_.outputs[index];
    }
    std::optional<std::vector<ElementVec>> try_fold(std::vector<ElementVec>) const override {
        return std::nullopt;
    }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        std::optional<BoundContents> contents;
        if (spec_.contents) {
            if (context.bound_contents == nullptr) {
                // A spec that requests contents needs them bound by the build context.
                support::fatal("the compile binds exactly the one declared resource");
            }
            // Copied into the kernel so they stay readable after the context is gone.
            contents = *context.bound_contents;
        }
        return Processor(std::make_unique<DoubleKernel>(
            processor_index_of(spec_.index), spec_.stateful, context.engine_rate, contents));
    }
    const ContentsRequest* contents_request() const override {
        // Points into spec_, so it stays valid only as long as this operator.
        return spec_.contents ? &*spec_.contents : nullptr;
    }

private:
    EngineDoubleSpec spec_;
};

PortType f32_stream() {
    return PortType::atom(AtomType::primitive(PrimitiveType::F32), Timing::Stream);
}

}  // namespace

Operator engine_double(EngineDoubleSpec spec) {
    return op::Engine(std::make_unique<DoubleOperator>(std::move(spec)));
}

std::optional<BoundContents> engine_double_contents(const Processor& processor) {
    // Processors built from other kernels yield nullopt, the same as a double without contents.
    const auto* kernel = dynamic_cast<const DoubleKernel*>(processor.kernel());
    return kernel != nullptr ? kernel->contents() : std::nullopt;
}

Operator delay_double() {
    // Four F32 Stream inputs and one output, stateful, with no contents request.
    return engine_double({OperatorIndex::Delay,
                          {f32_stream(), f32_stream(), f32_stream(), f32_stream()},
                          {f32_stream()},
                          true,
                          std::nullopt});
}

Operator audio_double(ContentsRequest request) {
    // One F32 Stream input and four outputs of mixed timing, stateful, and requesting the given
    // contents.
    return engine_double(
        {OperatorIndex::AudioOperator,
         {f32_stream()},
         {f32_stream(), PortType::atom(AtomType::primitive(PrimitiveType::Bool), Timing::Uniform),
          f32_stream(), PortType::atom(AtomType::vector(PrimitiveType::F32, 2), Timing::Uniform)},
         true,
         std::move(request)});
}

}  // namespace tindra::testing
