// The render path of the unary, logic, latch, event, source and measure kernels: no heap
// allocation in any of them or in their dispatch, a latch reset between blocks included.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using O = OperatorIndex;
using PT = PrimitiveType;

// One block in every run: 64 frames, so two-lane data holds 128 elements.
constexpr std::uint64_t frames = 64;

std::vector<float> signal() {
    std::vector<float> samples(2 * frames);
    // 128 samples cycling through -0.75 to 0.75 in steps of 0.25. For example, i=3 gives 0 and i=6
    // gives 0.75.
    for (std::uint64_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 7) * 0.25f - 0.75f;
    return samples;
}

// One stage: its operator, its inputs and a fresh output of its output port.
struct Stage {
    Operator op;
    std::vector<DataRef> inputs;
};

TEST(RenderPath, KernelsAllocateNothing) {
    const AtomPortType stereo = stream_port(PT::F32, 2);
    // The shared two-lane F32 stream input used by most stages.
    const DenseData samples = DenseData::stream(ElementVec::from_values<float>(signal()), 2);
    const DenseData scalar = DenseData::uniform(f32s({0.5f}));
    // A two-lane Bool stream in which every element is true, for the Bool-input logic stages.
    std::array<bool, 2 * frames> truths;
    truths.fill(true);
    const DenseData flags =
        DenseData::stream(ElementVec::from_values<bool>(std::span<const bool>(truths)), 2);
    const DenseData keys = DenseData::uniform(i64s({12345}));
    // Events at frames 1 and 5, and a Bool event at frame 3, for the event-timed stages.
    EventData events(PT::F32, 8);
    events.push(1, ScalarValue::of(1.0f)).push(5, ScalarValue::of(-2.0f));
    EventData bool_events(PT::Bool, 8);
    bool_events.push(3, ScalarValue::of(true));

    std::vector<Stage> stages;
    // Each unary map is run on the same two-lane stream.
    for (const O which : {O::Abs, O::Sqrt, O::Exp, O::Log, O::Sin, O::Cos, O::Tan, O::Ceil,
                          O::Floor, O::Fract, O::Round, O::Trunc, O::Negate}) {
        stages.push_back({unary_of(which, stereo), {samples.in()}});
    }
    stages.push_back({unary_of(O::Sin, event_port(PT::F32)), {events.in()}});
    const AtomPortType bools = stream_port(PT::Bool, 2);
    stages.push_back({element_wise<op::All>({bools, bools}, bools), {flags.in(), flags.in()}});
    // A logic member may take F32 inputs; here a one-lane Uniform input is paired with a two-lane
    // stream.
    stages.push_back({element_wise<op::Any>({stereo, uniform_port(PT::F32)}, bools),
                      {samples.in(), scalar.in()}});
    stages.push_back({element_wise<op::None>({bools}, bools), {flags.in()}});
    stages.push_back({op::Not{{Timing::Stream}}, {samples.in()}});
    stages.push_back({op::Not{{Timing::Event}}, {bool_events.in()}});
    stages.push_back(
        {op::EventMerge{{PortType::atom(AtomType::primitive(PT::F32), Timing::Event), 2}},
         {events.in(), events.in()}});
    stages.push_back({op::RandomBool{}, {}});
    stages.push_back({op::HashFloatUniform{{9, -1, 1, 1}}, {keys.in()}});
    stages.push_back({op::Rms{{std::uint16_t{2}, PT::F32}}, {samples.in()}});
    stages.push_back({op::Peak{{std::uint16_t{2}, PT::F32}}, {samples.in()}});

    // One runner and its arena serve every stage.
    KernelRunner runner;
    for (const Stage& stage : stages) {
        SCOPED_TRACE(operator_name(stage.op.index()));
        // The processor and its output are both built before the allocation scope opens, so only
        // the run itself is measured.
        const Processor processor = processor_of(stage.op);
        const PortType type = operator_output_port(stage.op, 0);
        std::optional<DenseData> dense;
        std::optional<EventData> event;
        // Event outputs get an `EventData` of the port's element type; dense outputs get a
        // 64-frame `DenseData`. The optionals keep that storage alive for this pass of the loop.
        DataMut out = type.timing() == Timing::Event
                          ? event.emplace(type.as_atom().atom.element(), 8).out()
                          : dense.emplace(DenseData::output(type.as_atom(), frames)).out();
        const DataMut outputs[] = {out};
        // Reset before the scope, so each stage starts with an empty arena.
        runner.arena().reset();
        const support::testing::AllocationScope scope;
        const bool ok = runner.run(processor, stage.inputs, outputs, frames).has_value();
        // Checked apart from `ok`, so a failed run still reports whether it allocated.
        EXPECT_TRUE(scope.none());
        EXPECT_TRUE(ok);
    }
}

TEST(RenderPath, ALatchAndItsResetAllocateNothing) {
    // A two-lane F32 latch whose value input is a stream.
    const Operator latch = op::Latch{{std::uint16_t{2}, true, PT::F32}};
    const Processor processor = processor_of(latch);
    const std::unique_ptr<OperatorState> state = operator_new_state(processor);
    const DenseData value = DenseData::stream(ElementVec::from_values<float>(signal()), 2);
    // Two lanes of Uniform initial value, matching the latch's lane count.
    const DenseData initial = DenseData::uniform(f32s({0.0f, 1.0f}));
    DenseData out = DenseData::output(operator_output_port(latch, 0).as_atom(), frames);
    const DataRef inputs[] = {value.in(), initial.in()};
    const DataMut outputs[] = {out.out()};
    KernelRunner runner;
    const support::testing::AllocationScope scope;
    // A zero-frame block comes first, then full blocks, with a reset between them; all of it runs
    // inside the one scope.
    bool ok = runner.run(processor, inputs, outputs, 0, state.get()).has_value();
    ok = ok && runner.run(processor, inputs, outputs, frames, state.get()).has_value();
    state->reset();
    ok = ok && runner.run(processor, inputs, outputs, frames, state.get()).has_value();
    ok = ok && runner.run(processor, inputs, outputs, frames, state.get()).has_value();
    EXPECT_TRUE(scope.none());
    EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace tindra
