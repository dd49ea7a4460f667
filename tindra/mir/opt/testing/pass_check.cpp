/*
 * Implements the helpers declared in pass_check.hpp: text views of a function for test
 * comparisons, builders for element-wise Add and Mul, and the engine operator behind stand_in.
 * That operator takes its index, its ports and its fold entirely from a StandInSpec, so a pass
 * sees only the facts the test chose. It can be cloned, queried and folded, but building a
 * processor from it ends the run.
 */
#include "tindra/mir/opt/testing/pass_check.hpp"

#include <utility>

#include "support/fatal.hpp"
#include "tindra/mir/dump.hpp"
#include "tindra/mir/verify.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra::testing {

std::string blocks_text(const MirFunction& function) {
    const std::string dump = dump_mir_function(function);
    // The first block line is the first line that starts with 'b' after a newline; the header
    // above it is dropped. For "fn f\nb0:\n..." the result is "b0:\n...". A dump with no such line
    // yields an empty string.
    const std::size_t first = dump.find("\nb");
    return first == std::string::npos ? std::string() : dump.substr(first + 1);
}

std::string verifier_text(const MirFunction& function) {
    std::string text;
    // Each complaint, the last one included, ends with a newline, so a function with no complaints
    // gives the empty string that checked_run tests for.
    for (const std::string& line : verify_mir_function(function)) text += line + "\n";
    return text;
}

Operator add_of(std::vector<AtomPortType> inputs, AtomPortType output) {
    return op::Add{ElementWiseSignature{std::move(inputs), output}};
}

Operator mul_of(std::vector<AtomPortType> inputs, AtomPortType output) {
    return op::Mul{ElementWiseSignature{std::move(inputs), output}};
}

Operator add_n(PrimitiveType element, std::uint64_t inputs) {
    // `inputs` copies of one Uniform port; add_n(F32, 3) adds three Uniform F32 scalars into one.
    return add_of(std::vector<AtomPortType>(inputs, uniform_port(element)), uniform_port(element));
}

Operator mul_n(PrimitiveType element, std::uint64_t inputs) {
    return mul_of(std::vector<AtomPortType>(inputs, uniform_port(element)), uniform_port(element));
}

namespace {

class StandIn final : public EngineOperator {
public:
    explicit StandIn(StandInSpec spec) : spec_(std::move(spec)) {}

    OperatorIndex index() const override { return spec_.index; }
    // Builds a new spec from the same four fields, including the fold pointer.
    std::unique_ptr<EngineOperator> clone() const override {
        StandInSpec copy{spec_.index, spec_.inputs, spec_.outputs, spec_.fold};
        return std::make_unique<StandIn>(std::move(copy));
    }
    std::uint64_t input_count() const override { return spec_.inputs.size(); }
    std::uint64_t output_count() const override { return spec_.outputs.size(); }
    InputPortType input_port(std::uint64_t index) const override {
        // Out-of-range indices go to check_index before the vector is indexed.
        support::check_index(index, spec_.inputs.size());
        return spec_.inputs[index];
    }
    PortType output_port(std::uint64_t index) const override {
        support::check_index(index, spec_.outputs.size());
        return spec_.outputs[index];
    }
    std::optional<std::vector<ElementVec>> try_fold(std::vector<ElementVec> inputs) const override {
        // Without a fold function the operator never folds; otherwise the function's answer is
        // returned as it is, nullopt included.
        if (spec_.fold == nullptr) return std::nullopt;
        return spec_.fold(std::move(inputs));
    }
    Processor into_processor(const ProcessorBuildContext&) const override {
        // Only the analysis side is usable; any attempt to build a processor ends the run through
        // support::fatal.
        support::fatal("a stand-in operator does not run");
    }

private:
    StandInSpec spec_;
};

}  // namespace

Operator stand_in(StandInSpec spec) {
    // op::Engine takes ownership of the new operator through the unique_ptr.
    return op::Engine(std::make_unique<StandIn>(std::move(spec)));
}

}  // namespace tindra::testing
