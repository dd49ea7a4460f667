// Every stop of Sub, Div, Pow, Atan2, Modulo, Remainder and Clamp with its exact text, in the
// order in which the kernels test their ports: output 0 and its element type, the inputs in
// order, then output 0's flat run.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using O = OperatorIndex;
using PT = PrimitiveType;

// One loop below builds the rows for every member; their stop texts differ only in name, arity and
// supported element types.
const O members[] = {O::Sub, O::Div, O::Pow, O::Atan2, O::Modulo, O::Remainder, O::Clamp};

// The rows index inputs from 0 to arity − 1, so Clamp's rows reach index 2 and the others' index
// 1.
std::uint64_t arity(O which) { return which == O::Clamp ? 3 : 2; }

// `which` over `inputs` Uniform inputs of one element of `type`, under a Uniform output.
Operator member(O which, PT type, std::uint64_t inputs) {
    // Every input and the output share one element type and are one-lane Uniform, so only the part
    // a row changes can cause the stop.
    return element_wise_of(which, std::vector<AtomPortType>(inputs, uniform_port(type)),
                           uniform_port(type));
}

// The rows' lambdas capture `p` by reference, so this must stay alive until the loop at the end of
// the test has run every row.
struct Ports {
    DenseData f32_one = DenseData::uniform(f32s({1}));
    DenseData i32_one = DenseData::uniform(i32s({1}));
    DenseData bool_one = DenseData::uniform(bools({true}));
    DenseData f32_out = DenseData::output(uniform_port(PT::F32), 1);
    DenseData i32_out = DenseData::output(uniform_port(PT::I32), 1);
    DenseData i64_out = DenseData::output(uniform_port(PT::I64), 1);
    DenseData bool_out = DenseData::output(uniform_port(PT::Bool), 1);
    DenseData unit_out = DenseData::output(uniform_port(PT::Unit), 1);
    EventData f32_events = EventData(PT::F32, 4);
    EventData i32_events = EventData(PT::I32, 4);
    // A structured event of an I32 field and an F32 field, which has no single element type, for
    // the rows that pass it as an input or an output.
    StructuredEventBuffer notes =
        StructuredEventBuffer({AtomType::primitive(PT::I32), AtomType::primitive(PT::F32)}, 2);
};

struct ArithmeticMessageRow {
    std::string name;
    // Runs one call that should stop and gives back its text; the result is compared as an
    // optional with `expected`.
    std::function<std::optional<std::string>()> stop;
    std::string expected;
};

TEST(ArithmeticMessages, EveryStopWithItsText) {
    Ports p;
    std::vector<ArithmeticMessageRow> rows;
    for (const O which : members) {
        const std::string n(operator_name(which));
        const std::uint64_t k = arity(which);
        // Every stop on an unsupported element type begins with this prefix followed by the
        // member's name.
        const std::string unreachable = "internal error: entered unreachable code: " + n;
        // Pow and Atan2 take only floats, so their text lists two types and they get an extra I64
        // row.
        const bool floats_only = which == O::Pow || which == O::Atan2;
        const std::string supported = floats_only ? " only supports F32/F64, got "
                                                  : " only supports I32/I64/F32/F64, got ";
        // k F32 scalar inputs, the valid set that later rows copy and spoil at one position.
        auto f32 = [&p, k] { return std::vector<DataRef>(k, p.f32_one.in()); };
        rows.push_back({n + " of Bool",
                        [&p, which, k] {
                            // A Bool output with Bool inputs stops on the element type before any
                            // input is checked.
                            return kernel_stop(member(which, PT::Bool, k),
                                        std::vector<DataRef>(k, p.bool_one.in()),
                                        {p.bool_out.out()});
                        },
                        unreachable + supported + "Bool"});
        rows.push_back({n + " of Unit",
                        [&p, which, k] {
                            // Unit rows pass no inputs, which is enough because the element type
                            // of output 0 is checked first.
                            return kernel_stop(member(which, PT::Unit, k), {}, {p.unit_out.out()});
                        },
                        unreachable + supported + "Unit"});
        if (floats_only) {
            rows.push_back({n + " of I64",
                            [&p, which, k] {
                                return kernel_stop(member(which, PT::I64, k), {}, {p.i64_out.out()});
                            },
                            unreachable + supported + "I64"});
        }
        // With no outputs at all, looking up output 0 is the first thing that fails.
        rows.push_back({n + " without output 0",
                        [which, k, f32] { return kernel_stop(member(which, PT::F32, k), f32(), {}); },
                        "index out of bounds: the len is 0 but the index is 0"});
        // A structured-event view as output 0 stops before any element type is read.
        rows.push_back({n + " into a structured event",
                        [&p, which, k, f32] {
                            return kernel_stop(member(which, PT::F32, k), f32(),
                                        {DataMut(p.notes.view())});
                        },
                        "structured-event slice_frames needs an owned ref; use into_ref"});
        // Dropping the last input leaves k − 1 inputs, so index k − 1 is one past the end: 1 for
        // the binary members and 2 for Clamp.
        rows.push_back({n + " short of its last input",
                        [&p, which, k] {
                            return kernel_stop(member(which, PT::F32, k),
                                        std::vector<DataRef>(k - 1, p.f32_one.in()),
                                        {p.f32_out.out()});
                        },
                        "index out of bounds: the len is " + std::to_string(k - 1) +
                            " but the index is " + std::to_string(k - 1)});
        // An I32 input 1 under an F32 output: the type check names both types.
        rows.push_back({n + " of another type at input 1",
                        [&p, which, k, f32] {
                            std::vector<DataRef> inputs = f32();
                            inputs[1] = p.i32_one.in();
                            return kernel_stop(member(which, PT::F32, k), inputs, {p.f32_out.out()});
                        },
                        "expected f32, got i32"});
        // F32 atom events at input 0 have the right element type but no dense view.
        rows.push_back({n + " of atom events at input 0",
                        [&p, which, k, f32] {
                            std::vector<DataRef> inputs = f32();
                            inputs[0] = p.f32_events.in();
                            return kernel_stop(member(which, PT::F32, k), inputs, {p.f32_out.out()});
                        },
                        "typecheck-unreachable: Piecewise is dense-only; Event has no piecewise "
                        "view"});
        // I32 events at the last input give the plain type mismatch, so the element type is
        // checked before the kind of data, unlike the F32 events at input 0.
        rows.push_back({n + " of events of another type",
                        [&p, which, k, f32] {
                            std::vector<DataRef> inputs = f32();
                            inputs[k - 1] = p.i32_events.in();
                            return kernel_stop(member(which, PT::F32, k), inputs, {p.f32_out.out()});
                        },
                        "expected f32, got i32"});
        // A structured event at input 0, passed as an owned ref so it gets past the view check and
        // stops on its element type.
        rows.push_back({n + " of a structured event",
                        [&p, which, k, f32] {
                            std::vector<DataRef> inputs = f32();
                            inputs[0] = DataRef(p.notes.view().into_ref());
                            return kernel_stop(member(which, PT::F32, k), inputs, {p.f32_out.out()});
                        },
                        "typecheck-unreachable: a structured event has no single element type"});
        // Atom events as output 0 pass every input check and stop when output 0's flat run is
        // taken last.
        rows.push_back({n + " into atom events",
                        [&p, which, k, f32] {
                            return kernel_stop(member(which, PT::F32, k), f32(), {p.f32_events.out()});
                        },
                        "typecheck-unreachable: Event has no flat mutable slice view"});
        // An operator storing k + 1 inputs asked for input k: the member's own arity check stops
        // first and names the member.
        rows.push_back({n + " has no input",
                        [which, k] {
                            return support::testing::fatal_message_of([&] {
                                operator_input_port(member(which, PT::F32, k + 1), k);
                            });
                        },
                        n + " has no input at index " + std::to_string(k)});
        // Each member has one output, so index 1 stops.
        rows.push_back({n + " has no output",
                        [which, k] {
                            return support::testing::fatal_message_of(
                                [&] { operator_output_port(member(which, PT::F32, k), 1); });
                        },
                        n + " has no output at index 1"});
        // With k − 1 stored inputs, index k − 1 is inside the member's arity but past the stored
        // ports, so the signature's check stops instead.
        rows.push_back({n + " past its stored inputs",
                        [which, k] {
                            return support::testing::fatal_message_of([&] {
                                operator_input_port(member(which, PT::F32, k - 1), k - 1);
                            });
                        },
                        "element-wise signature has no input at index " + std::to_string(k - 1)});
    }
    // Div and Pow make the value 1 of the element type even for input 0, so a Bool element stops
    // there already.
    for (const O which : {O::Div, O::Pow}) {
        rows.push_back({std::string(operator_name(which)) + " of Bool facts",
                        [which] {
                            return support::testing::fatal_message_of(
                                [&] { operator_input_port(member(which, PT::Bool, 2), 0); });
                        },
                        "PrimitiveType has no multiplicative identity"});
    }
    for (const ArithmeticMessageRow& row : rows) {
        // Names the failing row, since every row shares one assertion.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.stop(), std::optional<std::string>(row.expected));
    }
}

}  // namespace
}  // namespace tindra
