// The dispatch over the 62 operators: every operation that the compiler and the machine ask of
// an `Operator` or a `Processor`, each one switch over the member's index that runs the member's
// own function with its stored fields (or what its processor keeps) and the extras its row
// names. The dispatch keeps no state of its own.
//
//   compile time  operator_input_count, operator_output_count, operator_input_port,
//                 operator_output_port, operator_try_fold, operator_clone,
//                 operator_into_processor, operator_contents_request
//   run time      operator_state_signature, operator_new_state, operator_process (the last two
//                 are the machine's calls, declared in tindra/operator/processor.hpp)
//
// How a member joins: with one row in tindra/operator/operators.def, which numbers and names it
// in both sets and says what each operation here runs for it; every switch of dispatch.cpp has
// one case per row, made from that row, so no other case changes.
//   - A standard member (a `TINDRA_STANDARD` row, 0–44) has its variant in both sets
//     (tindra/std/operator.hpp, tindra/std/processor.hpp) at its fixed index, with its stored
//     fields and its processor's payload. Its row names its family's prefix and, per operation,
//     the handler the dispatch runs: the family's `<family>_input_type`, `_output_type`,
//     `_try_fold` and `_process` (`_state_signature` and `_new_state` when it is stateful), the
//     counts its stored fields give, and for a processor that keeps data the dispatch's own
//     `<family>_processor` and `<family>_run` (the legend is in operators.def).
//   - An engine member (a `TINDRA_ENGINE` row, 45–61) lives above this library (src/ops) and
//     joins through two interfaces: an `EngineOperator` (its compile-time side,
//     tindra/std/operator.hpp, carried by `Operator` as `op::Engine`) whose `into_processor`
//     returns a `Processor` over its `ProcessorKernel` (its run-time side,
//     tindra/operator/processor.hpp, carried as `proc::External`). Each answers its own index:
//     the operator its `OperatorIndex`, the kernel `processor_index_of` of it (the Processor
//     order differs at 58–61), which `operator_into_processor` checks. Every switch routes an
//     engine row to those objects, with the stage's state and the run context for `process`, so
//     an engine member, provisional or final, changes nothing in this library and renumbers
//     nothing.
//   - Test doubles run as external kernels too (tindra/std/testing/scripted_processor.hpp, and
//     the engine-member double of tindra/std/testing/engine_double.hpp), so tests and
//     production see the same two sets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/operator/processor.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"
#include "tindra/std/processor.hpp"

namespace tindra {

// The number of inputs: `Merge` `lanes` (absent: 1), `Latch` 1 + `stream_input`, the stored
// counts and signature lengths, the fixed counts.
std::uint64_t operator_input_count(const Operator& op);
// The number of outputs: `Split` `lanes` (absent: 1), 1 for every other standard member.
std::uint64_t operator_output_count(const Operator& op);

// The type of input `index` with its algebraic facts; an index past the inputs stops with the
// member's "{name} has no input at index {}".
InputPortType operator_input_port(const Operator& op, std::uint64_t index);
// The type of output `index`. For the fourteen element-wise members without an output function
// of their own (`All`, `None`, `Any`, `Add`, `Atan2`, `Clamp`, `Div`, `Modulo`, `Mul`, `Pow`,
// `Remainder`, `Sub`, `Min`, `Max`) the dispatch answers: output 0 is the stored `output`, any
// other index stops with "{name} has no output at index {}".
PortType operator_output_port(const Operator& op, std::uint64_t index);

// The constant evaluation: one `ElementVec` per output, or nothing. The inputs are consumed on
// every path; `Constant`, `Split`, `EventMerge`, `RandomBool`, `Rms` and `Peak` never fold.
FoldResult operator_try_fold(const Operator& op, std::vector<ElementVec> inputs);

// A full copy.
Operator operator_clone(const Operator& op);

// The processor of one operator stage: what the member's kernel is handed.
Processor operator_into_processor(const Operator& op, const ProcessorBuildContext& context);

// The contents request an `AudioOperator` carries; null for every other operator.
const ContentsRequest* operator_contents_request(const Operator& op);

// The state signature of a stateful processor; none for a stateless one.
std::optional<StateSignature> operator_state_signature(const Processor& processor);

}  // namespace tindra
