// Test support for the optimisation passes: a checked run (the verifier after every run), the
// block part of the canonical dump, element-wise operators by port type, and an engine-operator
// double that stands for any of the engine's indices with port types and algebraic facts of the
// test's choosing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tindra/mir/function.hpp"
#include "tindra/std/operator.hpp"

namespace tindra::testing {

// The dump from the first block on (the function's header lines left out).
std::string blocks_text(const MirFunction& function);

// The verifier's complaints about `function`, one per line; empty for a sound function.
std::string verifier_text(const MirFunction& function);

// Runs `pass` on `function` and fails the test when the verifier then finds anything; returns
// the pass's count. Header-only, for test programs.
template <typename Pass>
std::uint64_t checked_run(Pass&& pass, MirFunction& function) {
    const std::uint64_t count = pass(function);
    const std::string complaints = verifier_text(function);
    if (!complaints.empty()) ADD_FAILURE() << "the pass left an unsound function:\n" << complaints;
    return count;
}

// The element-wise `Add` and `Mul` with these input ports and output port.
Operator add_of(std::vector<AtomPortType> inputs, AtomPortType output);
Operator mul_of(std::vector<AtomPortType> inputs, AtomPortType output);
// `inputs` Uniform scalars of `element` into a Uniform scalar of `element`.
Operator add_n(PrimitiveType element, std::uint64_t inputs);
Operator mul_n(PrimitiveType element, std::uint64_t inputs);

// An engine operator of any engine index: the given input ports (each with its optional
// facts) and output ports; `fold` is what `try_fold` answers.
struct StandInSpec {
    OperatorIndex index = OperatorIndex::Delay;
    std::vector<InputPortType> inputs;
    std::vector<PortType> outputs;
    std::optional<std::vector<ElementVec>> (*fold)(std::vector<ElementVec>) = nullptr;
};
Operator stand_in(StandInSpec spec);

}  // namespace tindra::testing
