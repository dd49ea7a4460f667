// What the standard kernels cannot run. An `Operator` stores its port types, and nothing stops a
// module from storing ports that its member's kernel cannot run: a `Sqrt` of I32, a `Sub` of
// Bool or of three inputs, an `Add` whose Uniform two-lane input meets a Stream output. Type
// checking asks `operator_refusal` of every application first and refuses these with an error,
// so that the kernels' own stops stay invariants that no module reaches.
//
// What each member takes comes from its row of tindra/operator/operators.def (the `elements`
// and `arity` columns); the rules, per kind of member:
//   - element-wise members (a stored `ElementWiseSignature`): the stored count of inputs where the
//     row names one (2 or 3); dense data only (Uniform or Stream); one element type E of the
//     row's domain for every input (for the arithmetic members the output's; for the comparisons
//     the one their stored output names, their port being Bool; for the logic members Bool or
//     F32 as input 0 chooses, with a Bool output); and every input laid out like the output (its
//     timing and lane count), or a single element (a one-lane Uniform), since the kernels pair
//     elements by their position in the flat data;
//   - the unary maps: the port's element type in the row's domain;
//   - the routing members, `SpliceAt` and `Latch`: any element type but Unit, and `SpliceAt` no
//     event-timed data; `Rms` and `Peak`: F32 or F64; `EventMerge`: an event type without a
//     vector of no lanes (type checking refuses such event types wherever else they could enter
//     a function, and event data holds at least one payload lane);
//   - `Merge` of events, a `Channel` whose index is not below its lanes and an `EventMerge` of
//     structured events without fields are forms no kernel runs;
//   - `Not`, `RandomBool`, `HashFloatUniform` and the engine's own members: nothing (their ports
//     are fixed, or their own).
#pragma once

#include <cstdint>
#include <optional>

#include "tindra/data_type/port_type.hpp"
#include "tindra/data_type/primitive_type.hpp"
#include "tindra/std/operator.hpp"

namespace tindra {

// The `elements` column of a standard row.
enum class ElementDomain : std::uint8_t {
    Any,      // Bool, I32, I64, F32, F64
    Numbers,  // I32, I64, F32, F64
    Floats,   // F32, F64
    Logic,    // Bool or F32 in, Bool out
    Events,   // event types only
    Fixed,    // nothing to choose
};

// Whether `element` is one of `domain`'s (Logic: of its inputs; Events and Fixed: any).
bool element_in_domain(ElementDomain domain, PrimitiveType element);

// The columns of a standard member's row; an engine member's are `Fixed` and 0.
struct OperatorAccepts {
    ElementDomain elements = ElementDomain::Fixed;
    std::uint64_t arity = 0;  // the one count of inputs its kernel reads; 0: any
};
OperatorAccepts operator_accepts(OperatorIndex index);

struct OperatorRefusal {
    enum class Kind : std::uint8_t {
        Form,    // a `Merge` of events, a `Channel` past its lanes, fieldless structured events
        Arity,   // not the count of inputs the kernel reads
        Input,   // an input of an element type or timing the member does not take
        Output,  // an output of an element type or timing the member does not give
        Layout,  // an input laid out unlike the output, and not a single element
    };
    Kind kind = Kind::Form;
    std::uint64_t input = 0;         // Input, Layout: which
    std::uint64_t arity = 0;         // Arity: what the kernel reads
    std::uint64_t inputs = 0;        // Arity: what the stored fields give
    std::optional<PortType> port;    // Input, Layout: the input's type; Output: the output's
    std::optional<PortType> output;  // Layout: the output's type
};

// Why no kernel runs `op`, or none when one does. Reads only the stored fields: it asks no port
// function, so it never meets their stops.
std::optional<OperatorRefusal> operator_refusal(const Operator& op);

}  // namespace tindra
