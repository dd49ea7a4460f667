// The logic operators: truth of Bool and F32 elements, scalar and slice inputs of any length,
// no inputs, `Not` of events, the facts, the folds and the stops.
#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_limits.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using O = OperatorIndex;
using PT = PrimitiveType;
using testing::nan;

// The kernel's bytes of `which` of `inputs` (of `ports`) into `output` over `frames` frames.
std::vector<std::uint8_t> combine(O which, const std::vector<const DenseData*>& inputs,
                                  std::vector<AtomPortType> ports, AtomPortType output,
                                  std::uint64_t frames) {
    // Each dense input becomes a read view, so the same data can feed several calls.
    std::vector<DataRef> views;
    for (const DenseData* input : inputs) views.push_back(input->in());
    return run_operator(element_wise_of(which, std::move(ports), output), views, frames)
        .values<bool>();
}

// Without inputs the output is the identity alone: 1 for All, 0 for Any, and None's 0 negated to
// 1.
TEST(LogicFolds, NoInputs) {
    const AtomPortType three = uniform_port(PT::Bool, 3);
    const AtomPortType stream = stream_port(PT::Bool, 2);
    EXPECT_EQ(combine(O::All, {}, {}, three, 1), bool_bytes({true, true, true}));
    EXPECT_EQ(combine(O::Any, {}, {}, three, 1), bool_bytes({false, false, false}));
    EXPECT_EQ(combine(O::None, {}, {}, three, 1), bool_bytes({true, true, true}));
    // A two-channel stream over two frames holds four elements, all filled from the identity.
    EXPECT_EQ(combine(O::None, {}, {}, stream, 2), bool_bytes({true, true, true, true}));
}

TEST(LogicFolds, TheTruthOfFloats) {
    // The truths are {false, false, true, true}: both zeros are false, and NaN and 2.5 are true.
    const DenseData x = DenseData::uniform(f32s({0.0f, -0.0f, nan, 2.5f}));
    const AtomPortType four = uniform_port(PT::F32, 4);
    // With one input, All is the identity 1 ANDed with each truth, so the output is just the
    // truths.
    EXPECT_EQ(combine(O::All, {&x}, {four}, uniform_port(PT::Bool, 4), 1),
              bool_bytes({false, false, true, true}));
    const std::vector<std::uint8_t> negated =
        run_operator(op::Not{{Timing::Uniform}}, {x.in()}, 1).values<bool>();
    EXPECT_EQ(negated, bool_bytes({true}));  // a one-lane output maps the first element only
    // A four-lane kernel output maps each element, negating {F, F, T, T} to {T, T, F, F}.
    DenseData out = DenseData::output(uniform_port(PT::Bool, 4), 1);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(op::Not{{Timing::Uniform}}), {x.in()}, {out.out()}, 1));
    EXPECT_EQ(out.values<bool>(), bool_bytes({true, true, false, false}));
}

TEST(LogicFolds, ScalarsSlicesAndShortInputs) {
    const DenseData yes = DenseData::uniform(bools({true}));
    const DenseData no = DenseData::uniform(bools({false}));
    const DenseData stream = DenseData::stream(bools({true, false, true}), 1);
    const AtomPortType scalar = uniform_port(PT::Bool);
    const AtomPortType mono = stream_port(PT::Bool);
    // The true scalar ANDs into every frame and leaves the stream {T, F, T} as it is.
    EXPECT_EQ(combine(O::All, {&yes, &stream}, {scalar, mono}, mono, 3),
              bool_bytes({true, false, true}));
    // The false scalar ORs into every frame and leaves the stream as it is.
    EXPECT_EQ(combine(O::Any, {&no, &stream}, {scalar, mono}, mono, 3),
              bool_bytes({true, false, true}));
    const DenseData a = DenseData::stream(bools({true, false}), 1);
    const DenseData b = DenseData::stream(bools({false, false}), 1);
    // Per frame the OR of a and b is {T, F}, which None negates to {F, T}.
    EXPECT_EQ(combine(O::None, {&a, &b}, {mono, mono}, mono, 2), bool_bytes({false, true}));
    // A slice shorter than the output combines into its own positions only.
    const DenseData two_false = DenseData::uniform(bools({false, false}));
    // Lanes 2 and 3 keep the identity 1 because the two-element slice never reaches them.
    EXPECT_EQ(
        combine(O::All, {&two_false}, {uniform_port(PT::Bool, 2)}, uniform_port(PT::Bool, 4), 1),
        bool_bytes({false, false, true, true}));
}

TEST(LogicFolds, EveryInputIsReadWhole) {
    // The first input decides All, but the second is still read, and stops.
    const DenseData no = DenseData::uniform(bools({false}));
    const DenseData number = DenseData::uniform(f32s({1}));
    const Operator all = element_wise_of(O::All, {uniform_port(PT::Bool), uniform_port(PT::Bool)},
                                         uniform_port(PT::Bool));
    DenseData out = DenseData::output(uniform_port(PT::Bool), 1);
    KernelRunner runner;
    // Input 0 fixes the type as Bool, so resolving the F32 input as Bool stops, even though false
    // already decides the result.
    EXPECT_FATAL(runner.run(processor_of(all), {no.in(), number.in()}, {out.out()}, 1),
                 "expected bool, got f32");
}

// Two-element event capacity for an input carrying three events: the output keeps offsets 1 and 3
// with their values negated, and the event at 5 is counted as dropped.
TEST(LogicFolds, NotOfBoolEvents) {
    EventData in(PT::Bool, 4);
    in.push(1, ScalarValue::of(true)).push(3, ScalarValue::of(false));
    in.push(5, ScalarValue::of(true));
    const EventData out(PT::Bool, 2);
    KernelRunner runner;
    ASSERT_TRUE(runner.run(processor_of(op::Not{{Timing::Event}}), {in.in()}, {out.out()}, 8));
    EXPECT_EQ(out.buffer().offsets(), std::vector<std::uint32_t>({1, 3}));
    EXPECT_EQ(out.buffer().values<bool>(), std::vector<bool>({false, true}));
    EXPECT_EQ(out.buffer().dropped(), 1u);

    EventData numbers(PT::F32, 2);
    // Not of -0.0 is true and Not of NaN is false, since NaN counts as true.
    numbers.push(0, ScalarValue::of(-0.0f)).push(2, ScalarValue::of(nan));
    const EventData flags(PT::Bool, 2);
    ASSERT_TRUE(
        runner.run(processor_of(op::Not{{Timing::Event}}), {numbers.in()}, {flags.out()}, 4));
    EXPECT_EQ(flags.buffer().values<bool>(), std::vector<bool>({true, false}));
}

TEST(LogicFolds, NotOfDenseData) {
    const DenseData flags = DenseData::stream(bools({true, false, false}), 1);
    DenseData out = DenseData::output(stream_port(PT::Bool), 3);
    KernelRunner runner;
    // Each frame of the stream is negated on its own.
    ASSERT_TRUE(runner.run(processor_of(op::Not{{Timing::Stream}}), {flags.in()}, {out.out()}, 3));
    EXPECT_EQ(out.values<bool>(), bool_bytes({false, true, true}));
    // A uniform single -0.0 is a scalar, so its negation, true, fills all three frames of the
    // stream output.
    const DenseData zero = DenseData::uniform(f32s({-0.0f}));
    DenseData filled = DenseData::output(stream_port(PT::Bool), 3);
    ASSERT_TRUE(
        runner.run(processor_of(op::Not{{Timing::Stream}}), {zero.in()}, {filled.out()}, 3));
    EXPECT_EQ(filled.values<bool>(), bool_bytes({true, true, true}));
}

TEST(LogicFolds, Facts) {
    const AtomPortType in = stream_port(PT::Bool, 2);
    // The expected port is the input atom with its timing, and every input of the three folds
    // shares it.
    const PortType port = PortType::atom(in.atom, in.timing);
    const Operator all = element_wise_of(O::All, {in, in}, in);
    const Operator any = element_wise_of(O::Any, {in, in}, in);
    const Operator none = element_wise_of(O::None, {in, in}, in);
    const AlgebraicElement truth{ScalarValue::of(true), false, false};
    const AlgebraicElement falsity{ScalarValue::of(false), false, false};
    // All: identity true and absorbing false. Any: the reverse. None: neither.
    EXPECT_EQ(operator_input_port(all, 1), (InputPortType{port, truth, falsity}));
    EXPECT_EQ(operator_input_port(any, 0), (InputPortType{port, falsity, truth}));
    EXPECT_EQ(operator_input_port(none, 1), (InputPortType{port, std::nullopt, std::nullopt}));
    const PortType bools = PortType::atom(AtomType::primitive(PT::Bool), Timing::Event);
    // Not declares Bool ports of its stored timing on both sides, here Event.
    const Operator negate = op::Not{{Timing::Event}};
    EXPECT_EQ(operator_input_port(negate, 0), (InputPortType{bools, std::nullopt, std::nullopt}));
    EXPECT_EQ(operator_output_port(negate, 0), bools);
}

TEST(LogicFolds, Folds) {
    const AtomPortType four = uniform_port(PT::Bool, 4);
    const AtomPortType two = uniform_port(PT::Bool, 2);
    const Operator negate = op::Not{{Timing::Uniform}};
    // With no inputs, each fold gives its identity, with None's negated.
    EXPECT_TRUE(folds_to(element_wise_of(O::All, {}, two), vec_list(), bools({true, true})));
    EXPECT_TRUE(folds_to(element_wise_of(O::None, {}, two), vec_list(), bools({true, true})));
    EXPECT_TRUE(folds_to(element_wise_of(O::Any, {}, two), vec_list(), bools({false, false})));
    // Any length combines: a scalar into every lane, a slice below both lengths, an empty one
    // not at all.
    EXPECT_TRUE(folds_to(element_wise_of(O::Any, {four, four}, four),
                         vec_list(bools({true}), bools({false, false, true})),
                         bools({true, true, true, true})));
    // The slice {F, T} covers lanes 0 and 1, and lanes 2 and 3 keep the identity true.
    EXPECT_TRUE(folds_to(element_wise_of(O::All, {four}, four), vec_list(bools({false, true})),
                         bools({false, true, true, true})));
    // Only the first two elements of the five-element slice meet the two lanes, and the empty
    // slice combines into no lane.
    EXPECT_TRUE(folds_to(element_wise_of(O::All, {two, two}, two),
                         vec_list(bools({true, false, false, false, false}), bools({})),
                         bools({true, false})));
    // The truths {F, F, T, T} are ORed into the identity 0 and then negated.
    EXPECT_TRUE(folds_to(element_wise_of(O::None, {four}, four),
                         vec_list(f32s({0.0f, -0.0f, nan, 2.5f})),
                         bools({true, true, false, false})));
    // Mixed Bool and F32 inputs decline, and so does I32.
    EXPECT_TRUE(folds_to(element_wise_of(O::All, {two, two}, two),
                         vec_list(bools({true}), f32s({1})), std::nullopt));
    EXPECT_TRUE(folds_to(element_wise_of(O::Any, {two}, two), vec_list(i32s({1})), std::nullopt));
    // An empty input gives false. Otherwise only the first element is negated: -0.0 gives true.
    EXPECT_TRUE(folds_to(negate, vec_list(bools({})), bools({false})));
    EXPECT_TRUE(folds_to(negate, vec_list(f32s({-0.0f, 1})), bools({true})));
    // Two inputs decline, and so does an F64 input.
    EXPECT_TRUE(folds_to(negate, vec_list(bools({true}), bools({true})), std::nullopt));
    EXPECT_TRUE(folds_to(negate, vec_list(f64s({0})), std::nullopt));
}

TEST(LogicFolds, EveryStopWithItsText) {
    const DenseData bool_one = DenseData::uniform(bools({true}));
    const DenseData f32_one = DenseData::uniform(f32s({1}));
    const DenseData i32_one = DenseData::uniform(i32s({1}));
    const DenseData i64_one = DenseData::uniform(i64s({1}));
    const DenseData f64_one = DenseData::uniform(f64s({1}));
    const DenseData unit_one = DenseData::uniform(ElementVec::unit(1));
    DenseData bool_out = DenseData::output(uniform_port(PT::Bool), 1);
    DenseData f32_out = DenseData::output(uniform_port(PT::F32), 1);
    EventData bool_events(PT::Bool, 2);
    const EventData f32_events(PT::F32, 2);
    const StructuredEventBuffer notes({AtomType::primitive(PT::Bool)}, 2);
    const DataRef structured_in = DataRef(notes.view().into_ref());
    const DataMut structured_out = DataMut(notes.view());
    const Operator negate = op::Not{{Timing::Uniform}};
    // Runs one frame and returns the text of the fatal stop.
    auto stop = [](const Operator& op, std::vector<DataRef> inputs, std::vector<DataMut> outputs) {
        return kernel_stop(processor_of(op), inputs, outputs, 1);
    };
    // No input ports are declared, but the kernel still reads the inputs it is handed.
    auto fold = [](O which) { return element_wise_of(which, {}, uniform_port(PT::Bool)); };
    const std::string unreachable = "internal error: entered unreachable code: ";
    const std::string structured =
        "typecheck-unreachable: a structured event has no single element type";

    EXPECT_EQ(stop(fold(O::All), {i32_one.in()}, {bool_out.out()}),
              unreachable + "All only supports Bool/F32, got I32");
    EXPECT_EQ(stop(fold(O::Any), {unit_one.in()}, {bool_out.out()}),
              unreachable + "Any only supports Bool/F32, got Unit");
    EXPECT_EQ(stop(fold(O::None), {f64_one.in()}, {bool_out.out()}),
              unreachable + "None only supports Bool/F32, got F64");
    // A structured event input stops when its element type is read from input 0.
    EXPECT_EQ(stop(fold(O::All), {structured_in}, {bool_out.out()}), structured);
    // Bool elements but an event output: the flat output run has no view of events.
    EXPECT_EQ(stop(fold(O::All), {bool_one.in()}, {bool_events.out()}),
              "typecheck-unreachable: Event has no flat mutable slice view");
    // Bool taken from input 0 does not match the F32 output run.
    EXPECT_EQ(stop(fold(O::All), {bool_one.in()}, {f32_out.out()}), "expected bool, got f32");
    // The second input is Bool events, so cutting it into a dense piece hits the piecewise guard.
    EXPECT_EQ(stop(fold(O::Any), {bool_one.in(), bool_events.in()}, {bool_out.out()}),
              "typecheck-unreachable: Piecewise is dense-only; Event has no piecewise view");
    // Input 0 makes the type F32, so the Bool input stops.
    EXPECT_EQ(stop(fold(O::None), {f32_one.in(), bool_one.in()}, {bool_out.out()}),
              "expected f32, got bool");
    // Without inputs the type defaults to F32, and the output lookup then fails at index 0 of
    // none.
    EXPECT_EQ(stop(fold(O::All), {}, {}), "index out of bounds: the len is 0 but the index is 0");
    EXPECT_EQ(stop(negate, {i64_one.in()}, {bool_out.out()}),
              unreachable + "Not only supports Bool/F32, got I64");
    EXPECT_EQ(stop(negate, {structured_in}, {bool_out.out()}), structured);
    // Event input with a dense output: the event output check stops first.
    EXPECT_EQ(stop(negate, {bool_events.in()}, {bool_out.out()}), "expected an event-timed port");
    // A structured output stops in the typed view; an F32 event output stops on the type check.
    EXPECT_EQ(stop(negate, {bool_events.in()}, {structured_out}), structured);
    EXPECT_EQ(stop(negate, {bool_events.in()}, {f32_events.out()}), "expected bool, got f32");
    // Dense input with an event output ends in the flat-mutable-slice guard.
    EXPECT_EQ(stop(negate, {bool_one.in()}, {bool_events.out()}),
              "typecheck-unreachable: Event has no flat mutable slice view");
    // Without inputs, reading input 0 for its type stops.
    EXPECT_EQ(stop(negate, {}, {bool_out.out()}),
              "index out of bounds: the len is 0 but the index is 0");

    const Operator two = element_wise_of(O::All, {uniform_port(PT::Bool), uniform_port(PT::Bool)},
                                         uniform_port(PT::Bool));
    // Port queries past the declared ports stop with the operator's name.
    EXPECT_FATAL(operator_input_port(two, 2), "All has no input at index 2");
    EXPECT_FATAL(operator_input_port(fold(O::Any), 0), "Any has no input at index 0");
    EXPECT_FATAL(operator_input_port(fold(O::None), 0), "None has no input at index 0");
    EXPECT_FATAL(operator_output_port(fold(O::None), 1), "None has no output at index 1");
    EXPECT_FATAL(operator_input_port(negate, 1), "Not has no input at index 1");
    EXPECT_FATAL(operator_output_port(negate, 1), "Not has no output at index 1");
}

}  // namespace
}  // namespace tindra
