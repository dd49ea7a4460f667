// Every stop of the operator contract, the variadic folds and the comparisons, each with its
// exact text, in the order in which the drivers test their ports.
#include <functional>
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

// Texts reached by several rows below: structured_guard when a structured event is asked for one
// element type, flat_guard when an Event port is an output, piecewise_guard when an Event port is
// read as an input.
const char* const structured_guard =
    "typecheck-unreachable: a structured event has no single element type";
const char* const flat_guard = "typecheck-unreachable: Event has no flat mutable slice view";
const char* const piecewise_guard =
    "typecheck-unreachable: Piecewise is dense-only; Event has no piecewise view";

// The ports of the table, built once.
struct Ports {
    // One-lane Uniform constants of each type; f32_stream covers 3 frames, as the view rows at the
    // end show.
    DenseData f32_one = DenseData::uniform(f32s({1}));
    DenseData i32_one = DenseData::uniform(i32s({1}));
    DenseData bool_one = DenseData::uniform(bools({true}));
    DenseData unit_one = DenseData::uniform(ElementVec::unit(1));
    DenseData f32_stream = DenseData::stream(f32s({1, 2, 3}), 1);
    DenseData f32_out = DenseData::output(uniform_port(PT::F32), 1);
    DenseData bool_out = DenseData::output(uniform_port(PT::Bool), 1);
    DenseData unit_out = DenseData::output(uniform_port(PT::Unit), 1);
    DenseData f32_stream_out = DenseData::output(stream_port(PT::F32), 3);
    // The Event buffers serve both as inputs and as outputs, to reach the piecewise and flat
    // guards.
    EventData f32_events = EventData(PT::F32, 4);
    EventData i32_events = EventData(PT::I32, 4);
    EventData bool_events = EventData(PT::Bool, 4);
    // Its atoms are I32 and F32, so it has no single element type.
    StructuredEventBuffer notes =
        StructuredEventBuffer({AtomType::primitive(PT::I32), AtomType::primitive(PT::F32)}, 2);

    // The input goes through into_ref, but the output passes the bare view, which is what the row
    // "Add into a structured event" expects to stop on.
    DataRef structured_in() const { return DataRef(notes.view().into_ref()); }
    DataMut structured_out() const { return DataMut(notes.view()); }
};

// `which` over `inputs` one-lane Uniform inputs of `type`, into one of the same.
Operator ew_of(O which, std::uint64_t inputs, PT type = PT::F32) {
    // The output port has the input type even for comparisons, as the stored signature holds the
    // compared type; inputs = 0 makes an operator with no inputs, used by the rows without inputs.
    return element_wise_of(which, std::vector<AtomPortType>(inputs, uniform_port(type)),
                           uniform_port(type));
}

// Takes the index from an op::Member alias, so ew<op::Add>(2) is Add over two F32 inputs.
template <typename Member>
Operator ew(std::uint64_t inputs, PT type = PT::F32) {
    return ew_of(Member::member_index, inputs, type);
}

// `stop` returns the fatal text, or nullopt if the case runs through, which then fails the
// comparison against `expected`; `name` labels the failure.
struct MessageRow {
    std::string name;
    std::function<std::optional<std::string>()> stop;
    std::string expected;
};

// Rows are gathered first and all run in the one loop at the end, so every mismatch is reported
// under its name.
TEST(StandardMessages, EveryStopWithItsText) {
    // Row lambdas capture p by reference; it lives until the final loop has run them.
    Ports p;
    std::vector<MessageRow> rows;
    auto row = [&](std::string name, std::function<std::optional<std::string>()> run,
                   std::string expected) {
        rows.push_back({std::move(name), std::move(run), std::move(expected)});
    };
    // For questions that only build or query an operator, with no kernel run: the query is run
    // under fatal_message_of and its message becomes the stop.
    auto port_stop = [](auto query) {
        return [query] { return support::testing::fatal_message_of(query); };
    };

    // ---- the variadic driver: output 0's element type, its flat run, then the inputs --------
    for (const O which : {O::Add, O::Mul, O::Min, O::Max}) {
        // The name is spliced into the texts, e.g. Add gives "Add only supports I32/I64/F32/F64,
        // got Bool".
        const std::string n(operator_name(which));
        // Captures `which` by value and is itself copied into each row, since the rows run after
        // the loop.
        auto make = [which](std::uint64_t inputs, PT type) { return ew_of(which, inputs, type); };
        row(
            n + " of Bool",
            [&, make] { return kernel_stop(make(1, PT::Bool), {p.bool_one.in()}, {p.bool_out.out()}); },
            "internal error: entered unreachable code: " + n +
                " only supports I32/I64/F32/F64, got Bool");
        // With no inputs, only output 0's type can stop it.
        row(
            n + " of Unit", [&, make] { return kernel_stop(make(0, PT::Unit), {}, {p.unit_out.out()}); },
            "internal error: entered unreachable code: " + n +
                " only supports I32/I64/F32/F64, got Unit");
        // Two inputs, so index 2 is one past the last.
        row(n + " has no input", port_stop([make] { operator_input_port(make(2, PT::F32), 2); }),
            n + " has no input at index 2");
        row(n + " has no output", port_stop([make] { operator_output_port(make(2, PT::F32), 1); }),
            n + " has no output at index 1");
    }
    // No inputs, so output 0 is the first thing met.
    row(
        "Add into a structured event",
        [&] { return kernel_stop(ew<op::Add>(0), {}, {p.structured_out()}); },
        "structured-event slice_frames needs an owned ref; use into_ref");
    row(
        "Add into atom events", [&] { return kernel_stop(ew<op::Add>(0), {}, {p.f32_events.out()}); },
        flat_guard);
    // Input 0 is valid, so the stop comes from reading input 1 as a piecewise view.
    row(
        "Add of atom events",
        [&] {
            return kernel_stop(ew<op::Add>(2), {p.f32_one.in(), p.f32_events.in()}, {p.f32_out.out()});
        },
        piecewise_guard);
    // The element type is checked before the view, so the mismatch wins over piecewise_guard.
    row(
        "Add of events of another type",
        [&] { return kernel_stop(ew<op::Add>(1), {p.i32_events.in()}, {p.f32_out.out()}); },
        "expected f32, got i32");
    row(
        "Add of a structured event",
        [&] { return kernel_stop(ew<op::Add>(1), {p.structured_in()}, {p.f32_out.out()}); },
        structured_guard);
    row(
        "Mul of another type",
        [&] {
            return kernel_stop(ew<op::Mul>(2), {p.f32_one.in(), p.i32_one.in()}, {p.f32_out.out()});
        },
        "expected f32, got i32");
    // The fourth argument is the view's frame count: 3 frames of the stream against the one-lane
    // output gives 3 against 1.
    row(
        "Max with a first input of another length",
        [&] { return kernel_stop(ew<op::Max>(1), {p.f32_stream.in()}, {p.f32_out.out()}, 3); },
        "source slice length (3) does not match destination slice length (1)");
    // The output list is empty, so reading output 0 stops on the index.
    row(
        "Add without output 0", [&] { return kernel_stop(ew<op::Add>(0), {}, {}); },
        "index out of bounds: the len is 0 but the index is 0");
    // Asking for an input port computes its algebraic facts, so an unsupported type stops here;
    // Min and Max omit the ", got …" that their kernels add.
    row("Mul of Bool facts", port_stop([] { operator_input_port(ew<op::Mul>(1, PT::Bool), 0); }),
        "PrimitiveType has no multiplicative identity");
    row("Min of Unit facts", port_stop([] { operator_input_port(ew<op::Min>(1, PT::Unit), 0); }),
        "internal error: entered unreachable code: Min only supports I32/I64/F32/F64");
    row("Max of Bool facts", port_stop([] { operator_input_port(ew<op::Max>(1, PT::Bool), 0); }),
        "internal error: entered unreachable code: Max only supports I32/I64/F32/F64");

    // ---- the ordering driver: the type of input 0, inputs 0 and 1, then the Bool output -----
    for (const O which : {O::GreaterThan, O::GreaterOrEqual, O::LessThan, O::LessOrEqual}) {
        const std::string n(operator_name(which));
        // Always two inputs, the arity the ordering driver reads.
        auto make = [which](PT type) { return ew_of(which, 2, type); };
        row(
            n + " of Bool",
            [&, make] {
                // Input 0's type is read first, so Bool stops there even though the output is
                // Bool.
                return kernel_stop(make(PT::Bool), {p.bool_one.in(), p.bool_one.in()}, {p.bool_out.out()});
            },
            "internal error: entered unreachable code: " + n +
                " only supports I32/I64/F32/F64, got Bool");
        row(
            n + " of Unit",
            [&, make] {
                return kernel_stop(make(PT::Unit), {p.unit_one.in(), p.unit_one.in()}, {p.bool_out.out()});
            },
            "internal error: entered unreachable code: " + n +
                " only supports I32/I64/F32/F64, got Unit");
        row(n + " has no input", port_stop([make] { operator_input_port(make(PT::F32), 2); }),
            n + " has no input at index 2");
        row(n + " has no output", port_stop([make] { operator_output_port(make(PT::F32), 1); }),
            n + " has no output at index 1");
    }
    row(
        "GreaterThan of a structured event",
        [&] {
            return kernel_stop(ew<op::GreaterThan>(2), {p.structured_in(), p.f32_one.in()},
                        {p.bool_out.out()});
        },
        structured_guard);
    row(
        "GreaterThan of events",
        [&] {
            return kernel_stop(ew<op::GreaterThan>(2), {p.f32_events.in(), p.f32_one.in()},
                        {p.bool_out.out()});
        },
        piecewise_guard);
    // Input 1's type is checked before its view, so the mismatch wins over piecewise_guard.
    row(
        "LessThan of events of another type as input 1",
        [&] {
            return kernel_stop(ew<op::LessThan>(2), {p.f32_one.in(), p.i32_events.in()},
                        {p.bool_out.out()});
        },
        "expected f32, got i32");
    // Inputs are checked before the output, so the F32 output never reaches "expected bool".
    row(
        "LessThan of another type as input 1, before the output",
        [&] {
            return kernel_stop(ew<op::LessThan>(2), {p.f32_one.in(), p.i32_one.in()}, {p.f32_out.out()});
        },
        "expected f32, got i32");
    row(
        "LessOrEqual into numbers",
        [&] {
            return kernel_stop(ew<op::LessOrEqual>(2), {p.f32_one.in(), p.f32_one.in()},
                        {p.f32_out.out()});
        },
        "expected bool, got f32");
    // Right type, but an Event output has no flat slice.
    row(
        "LessOrEqual into Bool events",
        [&] {
            return kernel_stop(ew<op::LessOrEqual>(2), {p.f32_one.in(), p.f32_one.in()},
                        {p.bool_events.out()});
        },
        flat_guard);
    // The output's type is checked before its view, so F32 events stop on the type, not on
    // flat_guard.
    row(
        "GreaterOrEqual into F32 events",
        [&] {
            return kernel_stop(ew<op::GreaterOrEqual>(2), {p.f32_one.in(), p.f32_one.in()},
                        {p.f32_events.out()});
        },
        "expected bool, got f32");
    // Input 0 is read first, so the empty input list stops there before the empty outputs.
    row(
        "GreaterThan without input 0", [&] { return kernel_stop(ew<op::GreaterThan>(2), {}, {}); },
        "index out of bounds: the len is 0 but the index is 0");
    row(
        "GreaterThan without input 1",
        [&] { return kernel_stop(ew<op::GreaterThan>(2), {p.f32_one.in()}, {p.bool_out.out()}); },
        "index out of bounds: the len is 1 but the index is 1");
    row(
        "GreaterThan without output 0",
        [&] {
            return kernel_stop(ew<op::GreaterThan>(2), {p.f32_one.in(), p.f32_one.in()}, {});
        },
        "index out of bounds: the len is 0 but the index is 0");

    // ---- the equality driver: the type of input 0 (none without inputs), the output, inputs --
    for (const O which : {O::Equal, O::NotEqual}) {
        const std::string n(operator_name(which));
        // Arguments are (type, inputs), the reverse of the variadic make.
        auto make = [which](PT type, std::uint64_t inputs) { return ew_of(which, inputs, type); };
        row(
            n + " of Bool",
            [&, make] { return kernel_stop(make(PT::Bool, 1), {p.bool_one.in()}, {p.bool_out.out()}); },
            "internal error: entered unreachable code: " + n +
                " only supports I32/I64/F32/F64, got Bool");
        row(
            n + " of Unit",
            [&, make] { return kernel_stop(make(PT::Unit, 1), {p.unit_one.in()}, {p.bool_out.out()}); },
            "internal error: entered unreachable code: " + n +
                " only supports I32/I64/F32/F64, got Unit");
        // Three inputs, so index 3 is one past the last.
        row(n + " has no input", port_stop([make] { operator_input_port(make(PT::I32, 3), 3); }),
            n + " has no input at index 3");
        row(n + " has no output", port_stop([make] { operator_output_port(make(PT::I32, 3), 1); }),
            n + " has no output at index 1");
        // With no inputs there is no input 0 to read, so the output check comes first.
        row(
            n + " without inputs into numbers",
            [&, make] { return kernel_stop(make(PT::F32, 0), {}, {p.f32_out.out()}); },
            "expected bool, got f32");
        row(
            n + " without output 0", [&, make] { return kernel_stop(make(PT::F32, 0), {}, {}); },
            "index out of bounds: the len is 0 but the index is 0");
    }
    row(
        "Equal of a structured event",
        [&] { return kernel_stop(ew<op::Equal>(1), {p.structured_in()}, {p.bool_out.out()}); },
        structured_guard);
    // The output is checked before input 0's view, so this stops on the type, while the next row,
    // with a Bool output, reaches piecewise_guard.
    row(
        "Equal into numbers before reading input 0",
        [&] { return kernel_stop(ew<op::Equal>(1), {p.f32_events.in()}, {p.f32_out.out()}); },
        "expected bool, got f32");
    row(
        "Equal of events",
        [&] { return kernel_stop(ew<op::Equal>(1), {p.f32_events.in()}, {p.bool_out.out()}); },
        piecewise_guard);
    // Inputs 0 and 1 agree; input 2 is the first that differs.
    row(
        "NotEqual of another type as input 2",
        [&] {
            return kernel_stop(ew<op::NotEqual>(3), {p.f32_one.in(), p.f32_one.in(), p.i32_one.in()},
                        {p.bool_out.out()});
        },
        "expected f32, got i32");
    row(
        "NotEqual into Bool events",
        [&] { return kernel_stop(ew<op::NotEqual>(1), {p.f32_one.in()}, {p.bool_events.out()}); },
        flat_guard);

    // ---- the contract and the views ---------------------------------------------------------
    row("new state of Add", port_stop([] { operator_new_state(processor_of(ew<op::Add>(1))); }),
        "ProcessorState::new_state called without an override on a stage that owns a state "
        "slot; override new_state on this processor");
    // The stream covers 3 frames, the view asks for 4.
    row(
        "a stream shorter than the view",
        [&] { return kernel_stop(ew<op::Add>(1), {p.f32_stream.in()}, {p.f32_stream_out.out()}, 4); },
        "port 0 covers 3 frames, short of the view's 4");
    // The IoView is built by hand so that inputs and outputs both get the range 0..5, past the
    // stream's 3 frames.
    row(
        "a frame range past a stream",
        [&] {
            const Processor add = processor_of(ew<op::Add>(1));
            const DataRef inputs[] = {p.f32_stream.in()};
            const DataMut outputs[] = {p.f32_out.out()};
            const IoView io{{inputs, {0, 5}}, {outputs, {0, 5}}};
            return support::testing::fatal_message_of([&] {
                // Supplies the context the kernel runs in; the result is discarded, as only the
                // stop matters.
                KernelRunner runner;
                (void)operator_process(add, io, nullptr, runner.context());
            });
        },
        "frame range 0..5 out of range for 3 frames");

    for (const MessageRow& r : rows) {
        // Compares the optional text so that a row that never stops also fails, with its name
        // attached.
        EXPECT_EQ(r.stop(), std::optional<std::string>(r.expected)) << r.name;
    }
}

}  // namespace
}  // namespace tindra
