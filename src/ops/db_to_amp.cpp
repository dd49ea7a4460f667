/*
 * Converts decibels to a linear amplitude factor as an engine operator with one F32 input and one
 * F32 output. DbToAmpOperator declares the ports, and at build time either folds a constant input
 * through db_to_amp_try_fold or becomes a DbToAmpKernel, whose process applies db_to_amp to every
 * value through the unary-map driver. Both paths call the same db_to_amp, so a folded value and a
 * run value have the same bits.
 */
#include "src/ops/db_to_amp.hpp"

#include "tindra/std/loops.hpp"
#include "tindra/std/math/libm.hpp"
#include "tindra/std/signature.hpp"

namespace kalvo::ops {
namespace {

constexpr std::string_view db_to_amp_name = "DbToAmp";

class DbToAmpKernel final : public KernelOf<ProcessorIndex::DbToAmp> {
public:
    RunResult process(const IoView& io, OperatorState*, RunContext&) const override {
        return db_to_amp_process(io);
    }
};

class DbToAmpOperator final : public EngineOperatorOf<DbToAmpOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::DbToAmp;

    std::uint64_t input_count() const override { return 1; }
    std::uint64_t output_count() const override { return 1; }
    InputPortType input_port(std::uint64_t index) const override {
        // Any index other than 0 stops through fail_no_input, which reports the operator's name
        // and the index.
        if (index != 0) tindra::fail_no_input(db_to_amp_name, index);
        return plain_input(f32_stream());
    }
    PortType output_port(std::uint64_t index) const override {
        if (index != 0) tindra::fail_no_output(db_to_amp_name, index);
        return f32_stream();
    }
    FoldResult try_fold(std::vector<ElementVec> inputs) const override {
        return db_to_amp_try_fold(std::move(inputs));
    }
    Processor into_processor(const ProcessorBuildContext&) const override {
        return kernel_processor<DbToAmpKernel>();
    }
};

}  // namespace

tindra::Operator db_to_amp_operator() { return engine_operator<DbToAmpOperator>(); }

// Example: x = −20 gives 10^−1 = 0.1, x = 0 gives exactly 1, and x = 6 gives about 1.995.
float db_to_amp(float x) { return tindra::math_pow(10.0f, x / 20.0f); }

RunResult db_to_amp_process(const IoView& io) {
    tindra::unary_map<float>(io, db_to_amp);
    return {};
}

// The element-type loop runs before the count check, so a non-F32 input declines even when the
// count is also wrong. Every decline is nullopt.
FoldResult db_to_amp_try_fold(std::vector<ElementVec> inputs) {
    for (const ElementVec& input : inputs) {
        if (input.element_type() != PrimitiveType::F32) return std::nullopt;
    }
    // An empty vector, more than one input, or a single input of zero or several values all
    // decline.
    if (inputs.size() != 1 || inputs[0].length() != 1) return std::nullopt;
    std::vector<ElementVec> out;
    out.push_back(ElementVec::from_values<float>({db_to_amp(inputs[0].values<float>()[0])}));
    return out;
}

}  // namespace kalvo::ops
