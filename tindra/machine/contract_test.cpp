// The contract of the operator sets, checked against their one list
// (tindra/operator/operators.def): the names, indices and processors of every member and the
// numbers that never change, the counts, ports and processors of the standard members, the
// members that never fold, the dispatch's own output ports and results, the states, the engine
// members' road through their interfaces, and one machine run of `Add`.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/machine/testing/test_voice.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using testing::element_wise;
using testing::f32s;
using testing::i32s;
using testing::stream_port;
using testing::uniform_port;
using testing::vec_list;
using O = OperatorIndex;
using Proc = ProcessorIndex;
using PT = PrimitiveType;

// The dispatch columns of tindra/operator/operators.def that the contract checks, per member in
// index order.
struct Handled {
    // The member's index as the def row names it; the first test checks that entry i carries the
    // index of operator_rows[i], so the two tables stay in step.
    O index;
    bool stored_output;  // the dispatch answers output 0 from the stored signature
    // True where the row's fold column is the bare token never, compared as the stringised macro
    // argument.
    bool never_folds;
};

// Expanding operators.def here yields one entry per member in the def file's order.
// TINDRA_STANDARD rows compare their stringised output and fold columns with "stored" and "never".
// TINDRA_ENGINE rows get false for both flags, so engine members are never picked by the
// stored-output or never-fold tests.
constexpr Handled handled[] = {
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, inputs, \
                        outputs, output, fold, ...)                                               \
    {O::name, std::string_view(#output) == "stored", std::string_view(#fold) == "never"},
#define TINDRA_ENGINE(name, ...) {O::name, false, false},
#include "tindra/operator/operators.def"
};

// Walks the members by position: each row's index must equal its position, and every lookup
// function must give back what the row states.
TEST(OperatorSets, NamesAndIndicesOfEveryMember) {
    // Both tables need one entry per member; the loop below indexes them both by position up to
    // operator_set_size.
    ASSERT_EQ(std::size(operator_rows), operator_set_size);
    ASSERT_EQ(std::size(handled), operator_set_size);
    for (std::uint8_t i = 0; i < operator_set_size; ++i) {
        const OperatorRow& row = operator_rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(index_value(row.index), i);
        EXPECT_EQ(handled[i].index, row.index);
        EXPECT_EQ(operator_name(row.index), row.name);
        EXPECT_EQ(processor_name(row.processor), row.processor_name);
        // Goes from the operator index to its processor index; for members below 58 the two values
        // are equal, and at 58–61 they differ, as the next test shows.
        EXPECT_EQ(processor_index_of(row.index), row.processor);
        // is_standard answers for a processor index as well as an operator index, and both must
        // agree with the row.
        EXPECT_EQ(is_standard(row.index), row.standard);
        EXPECT_EQ(is_standard(row.processor), row.standard);
        EXPECT_EQ(is_foldable(row.index), row.foldable);
        EXPECT_EQ(is_stateful(row.index), row.stateful);
        // A member whose applications must stay never folds either.
        if (row.standard && !row.foldable) {
            EXPECT_TRUE(handled[i].never_folds);
        }
    }
    // Past the members.
    const auto past = static_cast<O>(operator_set_size);
    // processor_index_of does not stop on a value past the members; it maps it to the same value
    // among the processors.
    EXPECT_EQ(index_value(processor_index_of(past)), operator_set_size);
    // The flag lookups answer false past the members instead of stopping.
    EXPECT_FALSE(is_foldable(past));
    EXPECT_FALSE(is_stateful(past));
    const std::string past_text = "operator index " + std::to_string(operator_set_size) +
                                  " is past the " + std::to_string(operator_set_size) + " members";
    // The name lookups stop instead, with a message naming the index and the member count.
    EXPECT_FATAL(operator_name(past), past_text);
    // The processor-name lookup stops with the same text, which speaks of an operator index.
    EXPECT_FATAL(processor_name(static_cast<Proc>(operator_set_size)), past_text);
}

// The numbers are fixed: compiled programs and the engine's own operators carry them. The two
// orders agree up to 57; the clip and synthesiser members sit in another order at 58–61.
TEST(OperatorSets, TheIndicesKeepTheirValues) {
    // Below 58 each member's processor shares its number and its name.
    for (const OperatorRow& row : operator_rows) {
        // The four members from 58 up are checked separately against the moved table.
        if (index_value(row.index) >= 58) continue;
        SCOPED_TRACE(row.name);
        EXPECT_EQ(int(index_value(row.processor)), int(index_value(row.index)));
        EXPECT_EQ(row.processor_name, row.name);
    }
    // For one of the four: its operator value, its processor value and the processor's name.
    struct Moved {
        O index;
        int value;
        int processor;
        const char* processor_name;
    };
    // The processors are a rotation of 58–61: AudioOperator at 61 has processor 58, and the other
    // three each have the processor one above their own value (58→59, 59→60, 60→61).
    const Moved moved[] = {{O::NotesOperator, 58, 59, "NotesClip"},
                           {O::TimelineClock, 59, 60, "TimelineClock"},
                           {O::SubtractiveOperator, 60, 61, "Subtractive"},
                           {O::AudioOperator, 61, 58, "AudioClip"}};
    for (const Moved& m : moved) {
        SCOPED_TRACE(operator_name(m.index));
        EXPECT_EQ(int(index_value(m.index)), m.value);
        EXPECT_EQ(int(index_value(processor_index_of(m.index))), m.processor);
        EXPECT_EQ(processor_name(processor_index_of(m.index)), m.processor_name);
    }
    // Spot checks of fixed values on both sides of the standard/engine boundary: Peak at 44 is a
    // standard member and Filter at 45 an engine member.
    EXPECT_EQ(processor_index_of(O::Bitcrusher), Proc::Bitcrusher);
    EXPECT_EQ(index_value(O::Sin), 42);
    EXPECT_EQ(index_value(O::Latch), 41);
    EXPECT_EQ(index_value(O::Peak), 44);
    EXPECT_EQ(index_value(O::Filter), 45);
    EXPECT_EQ(index_value(O::Bitcrusher), 57);
}

// `inputs` Uniform F32 input ports and a Uniform F32 output; with 0 the member takes no inputs, as
// the None, Mul and NotEqual samples do.
ElementWiseSignature signature(std::uint64_t inputs) {
    return {std::vector<AtomPortType>(inputs, uniform_port(PT::F32)), uniform_port(PT::F32)};
}

// The single Stream F32 port of a one-input member such as Abs or Sin.
UnaryFields unary() { return {stream_port(PT::F32)}; }

// One operator of each standard member, in index order, with the counts it must report.
struct Sample {
    // An operator of the member at this position of the list.
    Operator op;
    // The input and output counts the operator must report for these fields.
    std::uint64_t inputs;
    std::uint64_t outputs;
};

// The order must match operator_rows, because the tests pair all[i] with operator_rows[i]; the
// first test below checks the size against standard_operator_count.
std::vector<Sample> samples() {
    std::vector<Sample> s;
    auto add = [&](Operator op, std::uint64_t inputs, std::uint64_t outputs) {
        s.push_back({std::move(op), inputs, outputs});
    };
    add(op::Constant{{ScalarValue::of(0.5f)}}, 0, 1);
    // A lane count of 3 gives Merge three inputs and one output, and gives Split one input and
    // three outputs.
    add(op::Merge{{std::uint16_t{3}, Timing::Stream, PT::F32}}, 3, 1);
    add(op::Split{{std::uint16_t{3}, Timing::Stream, PT::F32}}, 1, 3);
    add(op::Channel{{2, std::uint16_t{4}, Timing::Uniform, PT::I32}}, 1, 1);
    // SpliceAt reports three inputs for these fields.
    add(op::SpliceAt{{AtomType::vector(PT::F32, 2), Timing::Stream, Timing::Uniform, true}}, 3, 1);
    // EventMerge takes its input count, here 4, from its last field.
    add(op::EventMerge{{PortType::atom(AtomType::primitive(PT::F32), Timing::Event), 4}}, 4, 1);
    add(op::All{signature(3)}, 3, 1);
    add(op::None{signature(0)}, 0, 1);
    add(op::Any{signature(2)}, 2, 1);
    add(op::Not{{Timing::Event}}, 1, 1);
    add(op::Abs{unary()}, 1, 1);
    add(op::Add{signature(3)}, 3, 1);
    add(op::Atan2{signature(2)}, 2, 1);
    add(op::Ceil{unary()}, 1, 1);
    add(op::Clamp{signature(3)}, 3, 1);
    add(op::Cos{unary()}, 1, 1);
    add(op::Div{signature(2)}, 2, 1);
    add(op::Exp{unary()}, 1, 1);
    add(op::Floor{unary()}, 1, 1);
    add(op::Fract{unary()}, 1, 1);
    add(op::Log{unary()}, 1, 1);
    add(op::Modulo{signature(2)}, 2, 1);
    add(op::Mul{signature(0)}, 0, 1);
    add(op::Negate{unary()}, 1, 1);
    add(op::Pow{signature(2)}, 2, 1);
    add(op::Remainder{signature(2)}, 2, 1);
    add(op::Round{unary()}, 1, 1);
    add(op::Sqrt{unary()}, 1, 1);
    add(op::Sub{signature(2)}, 2, 1);
    add(op::Tan{unary()}, 1, 1);
    add(op::Trunc{unary()}, 1, 1);
    add(op::Equal{signature(3)}, 3, 1);
    add(op::NotEqual{signature(0)}, 0, 1);
    add(op::LessThan{signature(2)}, 2, 1);
    add(op::LessOrEqual{signature(2)}, 2, 1);
    add(op::GreaterThan{signature(2)}, 2, 1);
    add(op::GreaterOrEqual{signature(2)}, 2, 1);
    add(op::Min{signature(1)}, 1, 1);
    add(op::Max{signature(5)}, 5, 1);
    add(op::RandomBool{}, 0, 1);
    // The last field, 2, is the input count; CountsFollowTheStoredFields shows 0 giving no inputs.
    add(op::HashFloatUniform{{7, -1.0f, 1.0f, 2}}, 2, 1);
    // With the second field true Latch reports two inputs; CountsFollowTheStoredFields shows false
    // with one input.
    add(op::Latch{{std::nullopt, true, PT::F32}}, 2, 1);
    add(op::Sin{unary()}, 1, 1);
    add(op::Rms{{std::nullopt, PT::F32}}, 1, 1);
    add(op::Peak{{std::uint16_t{2}, PT::F64}}, 1, 1);
    return s;
}

// Each sample must sit at its row's index and report its counts, its port bounds, its processor
// and its copy.
TEST(OperatorSets, EveryStandardMemberAtItsIndexWithItsCounts) {
    const std::vector<Sample> all = samples();
    ASSERT_EQ(all.size(), standard_operator_count);
    for (std::uint8_t i = 0; i < standard_operator_count; ++i) {
        const Sample& sample = all[i];
        const OperatorRow& row = operator_rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sample.op.index(), row.index);
        EXPECT_EQ(operator_input_count(sample.op), sample.inputs);
        EXPECT_EQ(operator_output_count(sample.op), sample.outputs);
        // The ports end where the counts do, and the stops name the member.
        const std::string name(row.name);
        // The first port index past the count stops, naming the member; e.g. Add with 3 inputs
        // stops at "Add has no input at index 3".
        EXPECT_FATAL(operator_input_port(sample.op, sample.inputs),
                     name + " has no input at index " + std::to_string(sample.inputs));
        EXPECT_FATAL(operator_output_port(sample.op, sample.outputs),
                     name + " has no output at index " + std::to_string(sample.outputs));
        // A standard member's processor carries no external kernel; only engine members return
        // one, as the engine test checks.
        const Processor processor = testing::processor_of(sample.op);
        EXPECT_EQ(processor.index(), row.processor);
        EXPECT_EQ(processor.kernel(), nullptr);
        // Copies are values of their own.
        const Operator copy = operator_clone(sample.op);
        EXPECT_EQ(copy.index(), sample.op.index());
        EXPECT_EQ(operator_input_count(copy), sample.inputs);
    }
}

// Counts that depend on optional or numeric fields, at their edge values.
TEST(OperatorSets, CountsFollowTheStoredFields) {
    // An absent lane count next to an explicit one: both give Merge and Split a single input and a
    // single output.
    const std::optional<std::uint16_t> absent;
    const std::optional<std::uint16_t> one = 1;
    struct Row {
        Operator op;
        std::uint64_t inputs;
        std::uint64_t outputs;
    };
    // An EventMerge and a HashFloatUniform with an input count of 0 report no inputs and still one
    // output.
    const Row rows[] = {
        {op::Merge{{absent, Timing::Uniform, PT::I32}}, 1, 1},
        {op::Merge{{one, Timing::Uniform, PT::I32}}, 1, 1},
        {op::Split{{absent, Timing::Uniform, PT::I32}}, 1, 1},
        {op::Split{{one, Timing::Uniform, PT::I32}}, 1, 1},
        {op::Latch{{absent, false, PT::F32}}, 1, 1},
        {op::Latch{{std::uint16_t{4}, true, PT::F32}}, 2, 1},
        {op::EventMerge{{PortType::structured({AtomType::primitive(PT::I32)}), 0}}, 0, 1},
        {op::HashFloatUniform{{0, 0, 1, 0}}, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(operator_name(row.op.index()));
        EXPECT_EQ(operator_input_count(row.op), row.inputs);
        EXPECT_EQ(operator_output_count(row.op), row.outputs);
    }
}

// The processor built from an operator keeps the fields its kernel reads, with absent lane counts
// resolved where the processor type requires it.
TEST(OperatorSets, ProcessorsKeepWhatTheirKernelsAreHanded) {
    const Processor constant = testing::processor_of(op::Constant{{ScalarValue::of(-2.5f)}});
    EXPECT_EQ(constant.get<Proc::Constant>().value, ScalarValue::of(-2.5f));

    const Processor absent =
        testing::processor_of(op::Channel{{5, std::nullopt, Timing::Stream, PT::F32}});
    EXPECT_EQ(absent.get<Proc::Channel>().index, 5u);
    // Channel turns an absent lane count into 1, while 4 stays 4.
    EXPECT_EQ(absent.get<Proc::Channel>().lanes, 1);
    const Processor four =
        testing::processor_of(op::Channel{{1, std::uint16_t{4}, Timing::Stream, PT::F32}});
    EXPECT_EQ(four.get<Proc::Channel>().lanes, 4);

    const Processor splice = testing::processor_of(
        op::SpliceAt{{AtomType::vector(PT::I64, 3), Timing::Stream, Timing::Stream, false}});
    // SpliceAt keeps only the element type of its vector atom, I64 here.
    EXPECT_EQ(splice.get<Proc::SpliceAt>().element_type, PT::I64);

    const PortType events =
        PortType::structured({AtomType::primitive(PT::I32), AtomType::vector(PT::F32, 2)});
    const Processor merge = testing::processor_of(op::EventMerge{{events, 3}});
    EXPECT_EQ(merge.get<Proc::EventMerge>().event_type, events);
    EXPECT_EQ(merge.get<Proc::EventMerge>().input_count, 3u);

    const Processor hash = testing::processor_of(op::HashFloatUniform{{99, -2.0f, 3.0f, 4}});
    const proc::HashFloatUniform& kept = hash.get<Proc::HashFloatUniform>();
    EXPECT_EQ(kept.seed, 99u);
    EXPECT_EQ(kept.min, -2.0f);
    EXPECT_EQ(kept.max, 3.0f);
    EXPECT_EQ(kept.input_count, 4u);

    const Processor latch = testing::processor_of(op::Latch{{std::nullopt, true, PT::Bool}});
    // Latch also turns an absent lane count into 1 and keeps its stream-input flag.
    EXPECT_EQ(latch.get<Proc::Latch>().lanes, 1);
    EXPECT_EQ(latch.get<Proc::Latch>().element_type, PT::Bool);
    EXPECT_TRUE(latch.get<Proc::Latch>().stream_input);

    const Processor rms = testing::processor_of(op::Rms{{std::nullopt, PT::F32}});
    // Rms keeps the lane count optional, unlike Channel and Latch.
    EXPECT_EQ(rms.get<Proc::Rms>().lanes, std::nullopt);
    const Processor peak = testing::processor_of(op::Peak{{std::uint16_t{1}, PT::F64}});
    EXPECT_EQ(peak.get<Proc::Peak>().lanes, std::optional<std::uint16_t>(1));
    EXPECT_EQ(peak.get<Proc::Peak>().element_type, PT::F64);

    // A typed get with the wrong index stops, naming the expected and the actual member, for
    // processors and operators alike.
    EXPECT_FATAL(peak.get<Proc::Rms>(), "expected the Rms processor, got Peak");
    EXPECT_FATAL(Operator(op::Rms{{std::nullopt, PT::F32}}).get<O::Peak>(),
                 "expected the Peak operator, got Rms");
}

// For each member marked never-fold, a declined fold must still consume its input vectors without
// allocating.
TEST(OperatorSets, TheMembersThatNeverFoldReleaseTheirInputs) {
    const std::vector<Sample> all = samples();
    for (std::uint8_t i = 0; i < standard_operator_count; ++i) {
        if (!handled[i].never_folds) continue;
        SCOPED_TRACE(operator_rows[i].name);
        // Two F32 vectors; the list and both vectors hold storage that the fold call takes over.
        std::vector<ElementVec> inputs = vec_list(f32s({1, 2}), f32s({3}));
        // Counts allocations and frees from here on, so the building of the inputs above is not
        // counted.
        const support::testing::AllocationScope scope;
        // The list is moved in by value, so the declining fold owns it and must release it.
        EXPECT_FALSE(operator_try_fold(all[i].op, std::move(inputs)));
        // Both vectors' storage and the list's.
        EXPECT_EQ(scope.counts().frees, 3u);
        // Declining must not allocate anything, not even a result.
        EXPECT_EQ(scope.counts().allocations, 0u);
    }
    // The folds of this library consume their inputs when they decline, too.
    std::vector<ElementVec> mistyped = vec_list(i32s({1}), f32s({3}));
    const support::testing::AllocationScope scope;
    EXPECT_FALSE(operator_try_fold(all[index_value(O::Add)].op, std::move(mistyped)));
    // Again the list and both vectors are freed.
    EXPECT_EQ(scope.counts().frees, 3u);
}

// Members whose output column is stored get output 0 from the signature held in the operator;
// signature(n) always outputs Uniform F32, so that is the expected port.
TEST(OperatorSets, TheDispatchAnswersOutputZeroOfTheElementWiseMembersWithoutAnOutputOfTheirOwn) {
    const std::vector<Sample> all = samples();
    for (std::uint8_t i = 0; i < standard_operator_count; ++i) {
        if (!handled[i].stored_output) continue;
        const O member = operator_rows[i].index;
        const Operator& op = all[i].op;
        EXPECT_EQ(operator_output_port(op, 0),
                  PortType::atom(AtomType::primitive(PT::F32), Timing::Uniform));
        // Only one output exists, so index 1 stops with the member's name.
        EXPECT_FATAL(operator_output_port(op, 1),
                     std::string(operator_name(member)) + " has no output at index 1");
    }
}

// The stateful flag decides both the declared state signature and whether new_state works.
TEST(OperatorSets, StandardProcessorsDeclareAndMakeAStateExactlyWhenStateful) {
    const std::vector<Sample> all = samples();
    for (std::uint8_t i = 0; i < standard_operator_count; ++i) {
        SCOPED_TRACE(operator_rows[i].name);
        const Processor processor = testing::processor_of(all[i].op);
        if (operator_rows[i].stateful) {
            // The stateful ones declare a state and make it.
            EXPECT_TRUE(operator_state_signature(processor).has_value());
            EXPECT_NE(operator_new_state(processor), nullptr);
            continue;
        }
        // A stateless processor declares nothing, and asking it for a state stops with the message
        // below.
        EXPECT_EQ(operator_state_signature(processor), std::nullopt);
        EXPECT_FATAL(operator_new_state(processor),
                     "ProcessorState::new_state called without an override on a stage that owns "
                     "a state slot; override new_state on this processor");
    }
}

// An Add kernel over one Uniform F32 input and one frame returns success even though it produces
// no result value of its own.
TEST(OperatorSets, AKernelWithoutAResultOfItsOwnIsReportedOk) {
    const testing::DenseData in = testing::DenseData::uniform(f32s({1}));
    testing::DenseData out = testing::DenseData::output(uniform_port(PT::F32), 1);
    testing::KernelRunner runner;
    const Processor add = testing::processor_of(
        element_wise<op::Add>({uniform_port(PT::F32)}, uniform_port(PT::F32)));
    EXPECT_TRUE(runner.run(add, {in.in()}, {out.out()}, 1).has_value());
}

// ---- engine members -----------------------------------------------------------------------

struct EngineLog {
    // How many times the fake engine and kernel were cloned, run and asked for a new state, shared
    // through a pointer held by both.
    std::uint64_t clones = 0;
    std::uint64_t runs = 0;
    std::uint64_t states = 0;
};

// A state with nothing to reset; its type gives the kernel something to recognise in process.
class FakeState final : public OperatorStateOf<FakeState> {
public:
    void reset() override {}
};

// A kernel for any processor index, logging its state creations and runs into the shared
// EngineLog.
class FakeKernel final : public ProcessorKernel {
public:
    FakeKernel(ProcessorIndex index, EngineLog* log) : index_(index), log_(log) {}
    ProcessorIndex index() const override { return index_; }
    std::optional<StateSignature> state_signature() const override {
        // A fixed shape hash that the engine test reads back through operator_state_signature.
        return StateSignature{state_type_id<FakeState>(), 0xd1fba762150c532c};
    }
    std::unique_ptr<OperatorState> new_state() const override {
        ++log_->states;
        return std::make_unique<FakeState>();
    }
    std::expected<void, RunError> process(const IoView&, OperatorState* state,
                                          RunContext&) const override {
        ++log_->runs;
        // The test passes a null state to get this error and checks that it comes back unchanged
        // as "Missing input 9".
        if (state_as<FakeState>(state) == nullptr) {
            return std::unexpected(RunError(RunError::MissingInput{9}));
        }
        return {};
    }

private:
    ProcessorIndex index_;
    EngineLog* log_;
};

// An engine operator with one Stream F32 input and four F32 outputs, output 0 Stream and the rest
// Uniform, whose processor takes the `becomes` index, which may differ from its own index so the
// mismatch stop can be tested.
class FakeEngine final : public EngineOperator {
public:
    FakeEngine(OperatorIndex index, ProcessorIndex becomes, EngineLog* log)
        : index_(index), becomes_(becomes), log_(log) {}
    OperatorIndex index() const override { return index_; }
    std::unique_ptr<EngineOperator> clone() const override {
        ++log_->clones;
        return std::make_unique<FakeEngine>(*this);
    }
    std::uint64_t input_count() const override { return 1; }
    std::uint64_t output_count() const override { return 4; }
    InputPortType input_port(std::uint64_t index) const override {
        // Any input index other than 0 stops; the message is checked with index 1.
        if (index != 0) support::fatal("{} has no inputs", operator_name(index_));
        return {PortType::atom(AtomType::primitive(PT::F32), Timing::Stream), std::nullopt,
                std::nullopt};
    }
    PortType output_port(std::uint64_t index) const override {
        return PortType::atom(AtomType::primitive(PT::F32),
                              index == 0 ? Timing::Stream : Timing::Uniform);
    }
    // Never folds, so operator_try_fold on an engine member returns no value.
    FoldResult try_fold(std::vector<ElementVec>) const override { return std::nullopt; }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        // testing::processor_of is expected to build with a maximum block length of 4096.
        EXPECT_EQ(context.max_block_len, 4096u);
        return Processor(std::make_unique<FakeKernel>(becomes_, log_));
    }

private:
    OperatorIndex index_;
    ProcessorIndex becomes_;
    EngineLog* log_;
};

// Every non-standard row is wrapped around a FakeEngine and driven through the generic operator
// and processor functions.
TEST(OperatorSets, EngineMembersRunThroughTheirInterfaces) {
    for (const OperatorRow& row : operator_rows) {
        if (row.standard) continue;
        SCOPED_TRACE(row.name);
        EngineLog log;
        const Operator engine =
            op::Engine(std::make_unique<FakeEngine>(row.index, row.processor, &log));
        EXPECT_EQ(engine.index(), row.index);
        EXPECT_EQ(operator_input_count(engine), 1u);
        EXPECT_EQ(operator_output_count(engine), 4u);
        EXPECT_EQ(operator_input_port(engine, 0).port,
                  PortType::atom(AtomType::primitive(PT::F32), Timing::Stream));
        EXPECT_FATAL(operator_input_port(engine, 1), std::string(row.name) + " has no inputs");
        EXPECT_EQ(operator_output_port(engine, 1).timing(), Timing::Uniform);
        // Folding goes through the engine's try_fold, which declines.
        EXPECT_FALSE(operator_try_fold(engine, vec_list(f32s({1}))));
        const Operator copy = operator_clone(engine);
        // operator_clone goes through the engine's own clone, exactly once.
        EXPECT_EQ(log.clones, 1u);
        EXPECT_EQ(copy.index(), row.index);

        const Processor processor = testing::processor_of(engine);
        EXPECT_EQ(processor.index(), row.processor);
        EXPECT_NE(processor.kernel(), nullptr);
        EXPECT_EQ(operator_state_signature(processor)->shape_hash, 0xd1fba762150c532cu);
        const std::unique_ptr<OperatorState> state = operator_new_state(processor);
        EXPECT_EQ(log.states, 1u);
        testing::KernelRunner runner;
        // An IO view with no inputs or outputs over 4 frames; the fake kernel reads neither.
        const IoView io = new_io_view({}, {}, 4);
        EXPECT_TRUE(operator_process(processor, io, state.get(), runner.context()).has_value());
        // A result of its own is passed on unchanged.
        const auto failed = operator_process(processor, io, nullptr, runner.context());
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(display_text(failed.error()), "Missing input 9");
        // Both process calls reached the kernel, the one that failed included.
        EXPECT_EQ(log.runs, 2u);

        // Becoming another member's processor is a broken invariant.
        const ProcessorIndex other =
            row.processor == Proc::Filter ? Proc::Compressor : Proc::Filter;
        const Operator wrong = op::Engine(std::make_unique<FakeEngine>(row.index, other, &log));
        EXPECT_FATAL(testing::processor_of(wrong),
                     "equality assertion failed: an engine operator becomes the processor of its "
                     "index: left " +
                         std::to_string(index_value(other)) + ", right " +
                         std::to_string(index_value(row.processor)));
    }

    EngineLog log;
    // An engine member must become the processor of its index.
    const Operator wrong =
        op::Engine(std::make_unique<FakeEngine>(O::AudioOperator, Proc::Subtractive, &log));
    EXPECT_FATAL(testing::processor_of(wrong),
                 "equality assertion failed: an engine operator becomes the processor of its "
                 "index: left 61, right 58");
    // Engine wrapping is refused for a standard index such as Add at 11.
    EXPECT_FATAL(op::Engine(std::make_unique<FakeEngine>(O::Add, Proc::Add, &log)),
                 "an engine operator has an index in 45..=61, not 11");
    // An external kernel must likewise run an engine processor index.
    EXPECT_FATAL(Processor(std::make_unique<FakeKernel>(Proc::Add, &log)),
                 "an external kernel runs a processor of index 45..=61, not 11");
    // A null kernel is refused outright.
    EXPECT_FATAL(Processor(nullptr), "a Processor needs a kernel");
}

// ---- one machine run ----------------------------------------------------------------------

TEST(OperatorSets, AnAddStageSumsAPipelineInputAndALiteral) {
    testing::TestProgram builder;
    // Add over a two-channel F32 stream and a Uniform F32, with a two-channel stream output.
    const Operator add = element_wise<op::Add>({stream_port(PT::F32, 2), uniform_port(PT::F32)},
                                               stream_port(PT::F32, 2));
    // One register: the process stage writes Add's output 0 into register 0 from pipeline input 0
    // and the literal 0.5, and the return stage hands back register 0.
    const PipelineIndex root =
        builder.add(testing::TestPipeline()
                        .input(testing::stream(PT::F32, 2))
                        .output(testing::stream(PT::F32, 2))
                        .registers(1)
                        .stage(testing::process(
                            testing::processor_of(add),
                            testing::operands(testing::input(0), testing::literal(f32s({0.5f}))),
                            {0}, {operator_output_port(add, 0)}))
                        .stage(testing::ret(testing::operands(testing::reg(0))))
                        .build());
    testing::TestVoice voice(builder.build(), root);
    // Two interleaved channels over 3 frames, so six elements.
    const testing::HostValue in = testing::HostValue::stream(f32s({1, 2, 3, 4, 5, 6}), 2);
    testing::HostValue out = testing::HostValue::zero_stream(PT::F32, 2, 3);
    const DataRef inputs[] = {in.in()};
    const DataMut outputs[] = {out.out()};
    ASSERT_TRUE(voice.run(inputs, outputs, 3).has_value());
    // The literal is added to every element of both channels: 1 becomes 1.5, and so on up to 6
    // becoming 6.5.
    EXPECT_EQ(out.as<float>(), (std::vector<float>{1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f}));
}

}  // namespace
}  // namespace tindra
