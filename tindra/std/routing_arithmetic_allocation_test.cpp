// The render-thread rule for Constant, the routing kernels and the arithmetic kernels: one block
// of each, events included, allocates nothing on the heap.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using PT = PrimitiveType;

// Inputs, outputs and the runner are all built before the allocation scope opens, so only the
// kernel run itself is counted. Each case gives the operator, its input refs, its dense output
// ports and a count of F32 event outputs.
TEST(RoutingAndArithmeticDecisions, KernelsAllocateNothing) {
    constexpr std::uint64_t frames = 64;
    std::vector<float> samples(2 * frames);
    // i % 7 − 3 cycles through −3 to 3, so the kernels meet negative values and zeros.
    for (std::uint64_t i = 0; i < samples.size(); ++i) samples[i] = float(i % 7) - 3.0f;
    // The 128 values form a two-channel stream, which is 64 frames.
    const DenseData stereo = DenseData::stream(ElementVec::from_values<float>(samples), 2);
    // The first 64 values form a one-channel stream, used as the Merge case's first input.
    const DenseData mono = DenseData::stream(
        ElementVec::from_values<float>(std::span<const float>(samples.data(), frames)), 1);
    const DenseData gain = DenseData::uniform(f32s({0.5f}));
    const DenseData index = DenseData::uniform(i32s({17}));
    // In the Div case the pair {7, −7} is divided by this −1.
    const DenseData divisor = DenseData::uniform(i32s({-1}));
    const DenseData ints = DenseData::uniform(i32s({7, -7}));
    EventBuffer events(PT::F32, 2, 8);
    const float row[] = {1, 2};
    events.typed<float>().push_lanes(5, row);
    events.typed<float>().push_lanes(2, row);
    // The sealed ref of two two-lane events {1, 2} is read by both event-timed cases, Split and
    // Channel.
    const DataRef sealed = events.view().into_ref();

    const AtomPortType two = stream_port(PT::F32, 2);
    const AtomPortType one = uniform_port(PT::F32);
    const AtomPortType int_pair = uniform_port(PT::I32, 2);
    struct Case {
        Operator op;
        std::vector<DataRef> inputs;
        std::vector<AtomPortType> outputs;  // dense outputs
        // Event outputs are appended after the dense ones, so output k is a dense port for k below
        // the dense count.
        std::uint64_t event_outputs = 0;
    };
    // The event Split gets two event outputs, one per lane; the event Channel gets one.
    const std::vector<Case> cases = {
        {op::Constant{{ScalarValue::of(0.25f)}}, {}, {stream_port(PT::F32)}},
        {op::Merge{{std::uint16_t{2}, Timing::Stream, PT::F32}}, {mono.in(), gain.in()}, {two}},
        {op::Split{{std::uint16_t{2}, Timing::Stream, PT::F32}},
         {stereo.in()},
         {stream_port(PT::F32), stream_port(PT::F32)}},
        {op::Split{{std::uint16_t{2}, Timing::Event, PT::F32}}, {sealed}, {}, 2},
        {op::Channel{{1, std::uint16_t{2}, Timing::Stream, PT::F32}},
         {stereo.in()},
         {stream_port(PT::F32)}},
        {op::Channel{{0, std::uint16_t{2}, Timing::Event, PT::F32}}, {sealed}, {}, 1},
        {op::SpliceAt{{AtomType::vector(PT::F32, 2), Timing::Stream, Timing::Uniform, false}},
         {stereo.in(), gain.in(), index.in()},
         {two}},
        {element_wise<op::Sub>({two, two}, two), {stereo.in(), stereo.in()}, {two}},
        {element_wise<op::Div>({int_pair, uniform_port(PT::I32)}, int_pair),
         {ints.in(), divisor.in()},
         {int_pair}},
        {element_wise<op::Pow>({two, one}, two), {stereo.in(), gain.in()}, {two}},
        {element_wise<op::Atan2>({two, two}, two), {stereo.in(), stereo.in()}, {two}},
        {element_wise<op::Modulo>({two, one}, two), {stereo.in(), gain.in()}, {two}},
        {element_wise<op::Remainder>({int_pair, int_pair}, int_pair),
         {ints.in(), ints.in()},
         {int_pair}},
        {element_wise<op::Clamp>({two, one, one}, two), {stereo.in(), gain.in(), gain.in()}, {two}},
    };
    // A single runner serves every case, so its own setup stays outside each counted scope.
    KernelRunner runner;
    for (const Case& c : cases) {
        // SCOPED_TRACE puts the operator's name on any failure inside this iteration.
        SCOPED_TRACE(operator_name(c.op.index()));
        const Processor processor = processor_of(c.op);
        std::vector<DenseData> dense;
        std::vector<std::unique_ptr<EventData>> event_outputs;
        std::vector<DataMut> outputs;
        // Dense outputs are sized for the full 64 frames so the run fills them without growing
        // anything.
        for (const AtomPortType& type : c.outputs) dense.push_back(DenseData::output(type, frames));
        for (DenseData& out : dense) outputs.push_back(out.out());
        for (std::uint64_t k = 0; k < c.event_outputs; ++k) {
            // Each EventData is held through a unique_ptr, so it does not move when the vector
            // grows while `outputs` holds its view.
            event_outputs.push_back(std::make_unique<EventData>(PT::F32, 8));
            outputs.push_back(event_outputs.back()->out());
        }
        // The scope opens only now, after every vector for this case is filled.
        const support::testing::AllocationScope scope;
        const bool ok = runner.run(processor, c.inputs, outputs, frames).has_value();
        // Both expectations are checked for every case, so an allocation shows up even when the
        // run also fails.
        EXPECT_TRUE(scope.none());
        EXPECT_TRUE(ok);
    }
}

}  // namespace
}  // namespace tindra
