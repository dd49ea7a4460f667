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
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using O = OperatorIndex;
using PT = PrimitiveType;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// The kernel's bytes of `which` of `inputs` (of `ports`) into `output` over `frames` frames.
std::vector<std::uint8_t> combine(O which, const std::vector<const DenseData*>& inputs,
                                  std::vector<AtomPortType> ports, AtomPortType output,
                                  std::uint64_t frames) {
    std::vector<DataRef> views;
    for (const DenseData* input : inputs) views.push_back(input->in());
    return run_operator(element_wise_of(which, std::move(ports), output), views, frames)
        .values<bool>();
}

TEST(LogicFolds, NoInputs) {
    const AtomPortType three = uniform_port(PT::Bool, 3);
    const AtomPortType stream = stream_port(PT::Bool, 2);
    EXPECT_EQ(combine(O::All, {}, {}, three, 1), bool_bytes({true, true, true}));
    EXPECT_EQ(combine(O::Any, {}, {}, three, 1), bool_bytes({false, false, false}));
    EXPECT_EQ(combine(O::None, {}, {}, three, 1), bool_bytes({true, true, true}));
    EXPECT_EQ(combine(O::None, {}, {}, stream, 2), bool_bytes({true, true, true, true}));
}

TEST(LogicFolds, TheTruthOfFloats) {
    const DenseData x = DenseData::uniform(f32s({0.0f, -0.0f, nan, 2.5f}));
    const AtomPortType four = uniform_port(PT::F32, 4);
    EXPECT_EQ(combine(O::All, {&x}, {four}, uniform_port(PT::Bool, 4), 1),
              bool_bytes({false, false, true, true}));
    const std::vector<std::uint8_t> negated =
        run_operator(op::Not{{Timing::Uniform}}, {x.in()}, 1).values<bool>();
    EXPECT_EQ(negated, bool_bytes({true}));  // a one-lane output maps the first element only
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
    EXPECT_EQ(combine(O::All, {&yes, &stream}, {scalar, mono}, mono, 3),
              bool_bytes({true, false, true}));
    EXPECT_EQ(combine(O::Any, {&no, &stream}, {scalar, mono}, mono, 3),
              bool_bytes({true, false, true}));
    const DenseData a = DenseData::stream(bools({true, false}), 1);
    const DenseData b = DenseData::stream(bools({false, false}), 1);
    EXPECT_EQ(combine(O::None, {&a, &b}, {mono, mono}, mono, 2), bool_bytes({false, true}));
    // A slice shorter than the output combines into its own positions only.
    const DenseData two_false = DenseData::uniform(bools({false, false}));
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
    EXPECT_FATAL(runner.run(processor_of(all), {no.in(), number.in()}, {out.out()}, 1),
                 "expected bool, got f32");
}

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
    ASSERT_TRUE(runner.run(processor_of(op::Not{{Timing::Stream}}), {flags.in()}, {out.out()}, 3));
    EXPECT_EQ(out.values<bool>(), bool_bytes({false, true, true}));
    const DenseData zero = DenseData::uniform(f32s({-0.0f}));
    DenseData filled = DenseData::output(stream_port(PT::Bool), 3);
    ASSERT_TRUE(
        runner.run(processor_of(op::Not{{Timing::Stream}}), {zero.in()}, {filled.out()}, 3));
    EXPECT_EQ(filled.values<bool>(), bool_bytes({true, true, true}));
}

TEST(LogicFolds, Facts) {
    const AtomPortType in = stream_port(PT::Bool, 2);
    const PortType port = PortType::atom(in.atom, in.timing);
    const Operator all = element_wise_of(O::All, {in, in}, in);
    const Operator any = element_wise_of(O::Any, {in, in}, in);
    const Operator none = element_wise_of(O::None, {in, in}, in);
    const AlgebraicElement truth{ScalarValue::of(true), false, false};
    const AlgebraicElement falsity{ScalarValue::of(false), false, false};
    EXPECT_EQ(operator_input_port(all, 1), (InputPortType{port, truth, falsity}));
    EXPECT_EQ(operator_input_port(any, 0), (InputPortType{port, falsity, truth}));
    EXPECT_EQ(operator_input_port(none, 1), (InputPortType{port, std::nullopt, std::nullopt}));
    const PortType bools = PortType::atom(AtomType::primitive(PT::Bool), Timing::Event);
    const Operator negate = op::Not{{Timing::Event}};
    EXPECT_EQ(operator_input_port(negate, 0), (InputPortType{bools, std::nullopt, std::nullopt}));
    EXPECT_EQ(operator_output_port(negate, 0), bools);
}

TEST(LogicFolds, Folds) {
    struct Row {
        const char* name;
        Operator op;
        std::vector<ElementVec> inputs;
        std::optional<ElementVec> expected;  // none: declines
    };
    const AtomPortType four = uniform_port(PT::Bool, 4);
    const AtomPortType two = uniform_port(PT::Bool, 2);
    std::vector<Row> rows;
    rows.push_back(
        {"All of nothing", element_wise_of(O::All, {}, two), vec_list(), bools({true, true})});
    rows.push_back(
        {"None of nothing", element_wise_of(O::None, {}, two), vec_list(), bools({true, true})});
    rows.push_back(
        {"Any of nothing", element_wise_of(O::Any, {}, two), vec_list(), bools({false, false})});
    rows.push_back({"Any of a scalar and a slice", element_wise_of(O::Any, {four, four}, four),
                    vec_list(bools({true}), bools({false, false, true})),
                    bools({true, true, true, true})});
    rows.push_back({"All of a short slice", element_wise_of(O::All, {four}, four),
                    vec_list(bools({false, true})), bools({false, true, true, true})});
    rows.push_back(
        {"All of a long slice and an empty one", element_wise_of(O::All, {two, two}, two),
         vec_list(bools({true, false, false, false, false}), bools({})), bools({true, false})});
    rows.push_back({"None of floats", element_wise_of(O::None, {four}, four),
                    vec_list(f32s({0.0f, -0.0f, nan, 2.5f})), bools({true, true, false, false})});
    rows.push_back({"All of Bool and F32", element_wise_of(O::All, {two, two}, two),
                    vec_list(bools({true}), f32s({1})), std::nullopt});
    rows.push_back(
        {"Any of I32", element_wise_of(O::Any, {two}, two), vec_list(i32s({1})), std::nullopt});
    rows.push_back(
        {"Not of an empty input", op::Not{{Timing::Uniform}}, vec_list(bools({})), bools({false})});
    rows.push_back(
        {"Not of a float", op::Not{{Timing::Uniform}}, vec_list(f32s({-0.0f, 1})), bools({true})});
    rows.push_back({"Not of two inputs", op::Not{{Timing::Uniform}},
                    vec_list(bools({true}), bools({true})), std::nullopt});
    rows.push_back({"Not of F64", op::Not{{Timing::Uniform}}, vec_list(f64s({0})), std::nullopt});
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FoldResult fold = operator_try_fold(row.op, std::move(row.inputs));
        if (!row.expected) {
            EXPECT_FALSE(fold.has_value());
            continue;
        }
        ASSERT_TRUE(fold.has_value());
        ASSERT_EQ(fold->size(), 1u);
        EXPECT_TRUE(same_bits(fold->front(), *row.expected));
    }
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

    const Operator all = element_wise_of(O::All, {}, uniform_port(PT::Bool));
    const Operator any = element_wise_of(O::Any, {}, uniform_port(PT::Bool));
    const Operator none = element_wise_of(O::None, {}, uniform_port(PT::Bool));
    const Operator negate = op::Not{{Timing::Uniform}};
    struct Row {
        std::string name;
        const Operator* op;
        std::vector<DataRef> inputs;
        std::vector<DataMut> outputs;
        std::string expected;
    };
    const std::string unreachable = "internal error: entered unreachable code: ";
    const std::string structured =
        "typecheck-unreachable: a structured event has no single element type";
    const std::vector<Row> rows = {
        {"All of I32",
         &all,
         {i32_one.in()},
         {bool_out.out()},
         unreachable + "All only supports Bool/F32, got I32"},
        {"Any of Unit",
         &any,
         {unit_one.in()},
         {bool_out.out()},
         unreachable + "Any only supports Bool/F32, got Unit"},
        {"None of F64",
         &none,
         {f64_one.in()},
         {bool_out.out()},
         unreachable + "None only supports Bool/F32, got F64"},
        {"All of a structured event", &all, {structured_in}, {bool_out.out()}, structured},
        {"All into events",
         &all,
         {bool_one.in()},
         {bool_events.out()},
         "typecheck-unreachable: Event has no flat mutable slice view"},
        {"All into numbers", &all, {bool_one.in()}, {f32_out.out()}, "expected bool, got f32"},
        {"Any of events",
         &any,
         {bool_one.in(), bool_events.in()},
         {bool_out.out()},
         "typecheck-unreachable: Piecewise is dense-only; Event has no piecewise view"},
        {"None of mixed types",
         &none,
         {f32_one.in(), bool_one.in()},
         {bool_out.out()},
         "expected f32, got bool"},
        {"All without output",
         &all,
         {},
         {},
         "index out of bounds: the len is 0 but the index is 0"},
        {"Not of I64",
         &negate,
         {i64_one.in()},
         {bool_out.out()},
         unreachable + "Not only supports Bool/F32, got I64"},
        {"Not of a structured event", &negate, {structured_in}, {bool_out.out()}, structured},
        {"Not of events into dense data",
         &negate,
         {bool_events.in()},
         {bool_out.out()},
         "expected an event-timed port"},
        {"Not of events into a structured event",
         &negate,
         {bool_events.in()},
         {structured_out},
         structured},
        {"Not of events into numbers",
         &negate,
         {bool_events.in()},
         {f32_events.out()},
         "expected bool, got f32"},
        {"Not of dense data into events",
         &negate,
         {bool_one.in()},
         {bool_events.out()},
         "typecheck-unreachable: Event has no flat mutable slice view"},
        {"Not without input",
         &negate,
         {},
         {bool_out.out()},
         "index out of bounds: the len is 0 but the index is 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Processor processor = processor_of(*row.op);
        KernelRunner runner;
        EXPECT_EQ(support::testing::fatal_message_of(
                      [&] { (void)runner.run(processor, row.inputs, row.outputs, 1); }),
                  std::optional<std::string>(row.expected));
    }
    const Operator two = element_wise_of(O::All, {uniform_port(PT::Bool), uniform_port(PT::Bool)},
                                         uniform_port(PT::Bool));
    EXPECT_FATAL(operator_input_port(two, 2), "All has no input at index 2");
    EXPECT_FATAL(operator_input_port(any, 0), "Any has no input at index 0");
    EXPECT_FATAL(operator_input_port(none, 0), "None has no input at index 0");
    EXPECT_FATAL(operator_output_port(none, 1), "None has no output at index 1");
    EXPECT_FATAL(operator_input_port(negate, 1), "Not has no input at index 1");
    EXPECT_FATAL(operator_output_port(negate, 1), "Not has no output at index 1");
}

}  // namespace
}  // namespace tindra
