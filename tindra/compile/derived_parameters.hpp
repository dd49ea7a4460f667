// Derived parameters: the element-wise arithmetic of a program's pipelines that depends on
// nothing a block brings, lifted out of them.
//
// A device's build makes each of its settings a live parameter and converts it to engine units
// inside the voice, with element-wise stages over the parameter and constants: each such stage
// computes the same one value in every voice and block until a parameter changes. The
// `ParameterDeriver` makes each of them the derivation of a new program parameter (see
// `Derivation` in tindra/program/program.hpp), computed when the program is built and again on
// every change of a parameter it reads, and puts in the stage's place a `Copy` of that parameter.
//
// A `Process` stage is lifted when
//   - its processor maps elements (`operator_maps_elements`) and the stage owns no state;
//   - it writes one output of one element of a type that takes room: a one-lane Uniform value or
//     a one-channel Stream;
//   - it reads at most `max_derivation_inputs` inputs, each a value known before any block runs:
//     a parameter, a parameter repeated as a stream, a one-element literal, a one-channel stream
//     constant, or a register whose only writer in the pipeline is a `Copy` of such a value that
//     stands before the stage (a lifted stage is one);
//   - with a Uniform output, every input is read as a Uniform value.
// The `Copy` reads `Parameter{p}` for a Uniform output and `StreamRepeatOf{Parameter{p}}` for a
// Stream one: the one element the stage's output held, over every frame, as the machine's
// one-frame road repeats it.
//
// Then every operand that reads a register whose only writer is a copy of a parameter standing
// before it (a lifted stage or any other) reads the parameter itself, which gives it the same
// view; and each run of
// two or more copies of parameters whose registers nothing reads any more, with no jump target
// after its first stage, begins with a `Jump` past the run, so that a block no longer pays for
// them. The copies a loop carries into its next pass count as read.
//
// Every stage keeps its index, so jump targets, stage maps, stage annotations and the stages that
// events name keep their meaning (only element-wise stages, which emit nothing, and copies are
// replaced).
//
// Lifted stages of one processor (one that keeps nothing) over the same inputs with the same
// output share one derived parameter. Pipelines are taken in index order and their stages in
// order, so the parameters' numbering follows from the program alone.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "tindra/data_type/primitive_type.hpp"
#include "tindra/program/program.hpp"

namespace tindra {

class ParameterDeriver {
public:
    // For a program whose declared parameters have these element types, in index order.
    explicit ParameterDeriver(std::vector<PrimitiveType> declared);

    // Lifts the stages of `pipeline` that qualify, then lets the readers of parameter copies
    // read the parameters (see above).
    void lift(Pipeline& pipeline);

    // The derivations made so far, in dependency order: derivation i sets parameter
    // declared + i.
    std::vector<Derivation> take() &&;

private:
    std::uint32_t derived_parameter(stage::Process& process, std::vector<DerivationInput> inputs,
                                    PrimitiveType element, bool stream);

    std::vector<PrimitiveType> types_;  // of every parameter, declared and derived
    std::vector<Derivation> derivations_;
    // A lifted stage's processor index, output and inputs → the parameter it derived.
    std::map<std::vector<std::uint64_t>, std::uint32_t> shared_;
};

}  // namespace tindra
