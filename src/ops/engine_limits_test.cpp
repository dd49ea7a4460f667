// What holds for every mixer device and the subtractive synthesiser whatever their inputs: NaN
// and infinite parameter values (block constants and per frame), audio and notes reach no stop
// on the render thread; no run allocates, note-ons and steals included; and every one of them
// constructs and runs at both ends of the engine-rate range.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/ops/devices.hpp"
#include "src/ops/subtractive/subtractive_operator.hpp"
#include "src/ops/testing/device_harness.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/io/testing/event_buffers.hpp"

namespace kalvo::ops {
namespace {

using support::testing::fatal_message_of;
using testing::constant;
using testing::constant64;
using testing::device_cases;
using testing::device_inputs;
using testing::DeviceCase;
using testing::Input;
using testing::per_frame;
using testing::per_frame64;
using testing::StageRun;

// Each input is fed NaN and both infinities in turn. The rate test later takes only entries 1 and
// 2, the two infinities.
constexpr float non_finite[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
// This is the block length of the non-finite tests; `bad_input` and the audio buffer size their
// per-frame data from it.
constexpr std::uint64_t frames = 16;

// Input `index` of `device` at `value`, as a block constant or per frame (F64 for a position).
Input bad_input(const DeviceCase& device, std::uint64_t index, float value, bool frame_by_frame) {
    // A position input follows the audio input and the parameters, at index params.size() + 1. For
    // example, with 3 parameters the position is input 4, and it takes F64, so the float is
    // widened.
    if (device.position && index == device.params.size() + 1) {
        const double wide = static_cast<double>(value);
        return frame_by_frame ? per_frame64(std::vector<double>(frames, wide)) : constant64(wide);
    }
    return frame_by_frame ? per_frame(std::vector<float>(frames, value)) : constant(value);
}

TEST(EngineLimits, NonFiniteDeviceInputsNeverStop) {
    for (const DeviceCase& device : device_cases()) {
        // The input count is audio at 0, one per parameter, and one more when a position is
        // present. For example, 3 parameters with a position give inputs 0..4.
        const std::uint64_t inputs = device.params.size() + (device.position ? 2 : 1);
        for (std::uint64_t index = 0; index < inputs; ++index) {
            for (float value : non_finite) {
                for (bool frame_by_frame : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << device.name << " input " << index << " at "
                                                      << value << (frame_by_frame ? " per frame" : ""));
                    std::vector<Input> in = device_inputs(device, frames, false);
                    // Input 0 is the audio: 2 * frames samples at 0.25, with the bad value at
                    // sample 6 and at the last sample, so both an inner position and the block's
                    // end are hit.
                    if (index == 0) {
                        std::vector<float> audio(2 * frames, 0.25f);
                        audio[6] = value;
                        audio[2 * frames - 1] = value;
                        in[0] = testing::audio(audio, 2);
                    } else {
                        in[index] = bad_input(device, index, value, frame_by_frame);
                    }
                    // Each case gets a fresh stage. The second run, with ordinary inputs, checks
                    // that state left behind by the bad block does not make the next block stop
                    // either.
                    StageRun stage(device.make(true));
                    EXPECT_EQ(fatal_message_of([&] {
                                  stage.run(in, frames);
                                  stage.run(device_inputs(device, frames, frame_by_frame), frames);
                              }),
                              std::nullopt);
                }
            }
        }
    }
}

// Inputs 1–15 of the synthesiser: ordinary values (a saw, a moving filter envelope).
std::vector<Input> synth_lanes() {
    // There are fifteen constants, one per input after the notes. The first synthesiser test
    // replaces one of them at a time.
    return {constant(0.001f), constant(0.01f),  constant(0.5f),    constant(0.02f),
            constant(0.8f),   constant(1.0f),   constant(0.5f),    constant(0.0f),
            constant(800.0f), constant(2.0f),   constant(24.0f),   constant(0.002f),
            constant(0.01f),  constant(0.3f),   constant(0.05f)};
}

// Each row is one note event: the frame it is pushed at, then the four fields of `notes_port` in
// order.
struct NoteRow {
    std::uint32_t frame;
    std::int32_t on;
    std::int64_t id;
    float pitch;
    float velocity;
};

// Notes that start three voices on two (a steal), retrigger one and end one.
const NoteRow busy_notes[] = {{0, 1, 1, 60.0f, 1.0f},  {2, 1, 2, 64.0f, 0.7f},
                              {4, 1, std::numeric_limits<std::int64_t>::min(), 67.0f, 0.5f},
                              {6, 1, 2, 64.0f, 0.9f},  {9, 0, 1, 0.0f, 0.0f},
                              {11, 0, 2, 0.0f, 0.0f}};

// One block of the synthesiser with these notes and lanes.
class SynthBlock {
public:
    SynthBlock(std::span<const NoteRow> notes, std::vector<Input> lanes)
        : events_(notes_port().fields(), 16), lanes_(std::move(lanes)) {
        for (const NoteRow& note : notes) {
            const tindra::ScalarValue row[] = {
                tindra::ScalarValue::of(note.on), tindra::ScalarValue::of(note.id),
                tindra::ScalarValue::of(note.pitch), tindra::ScalarValue::of(note.velocity)};
            // Rows are pushed in the order given, each at its own frame.
            events_.view().push(note.frame, row);
        }
        // Input 0 is the note events and inputs 1–15 are the lanes, in the numbering `synth_lanes`
        // uses.
        inputs_.push_back(events_.view().into_ref());
        for (const Input& lane : lanes_) inputs_.push_back(lane.in());
    }

    const std::vector<tindra::DataRef>& inputs() const { return inputs_; }

private:
    tindra::testing::StructuredEventBuffer events_;
    std::vector<Input> lanes_;  // the storage the views read
    // These views read `events_` and `lanes_`, so a `SynthBlock` must outlive every run that uses
    // its inputs.
    std::vector<tindra::DataRef> inputs_;
};

TEST(EngineLimits, NonFiniteSynthesiserInputsNeverStop) {
    // Lane 0 is synthesiser input 1, hence lane + 1 in the trace.
    for (std::uint64_t lane = 0; lane < 15; ++lane) {
        for (float value : non_finite) {
            for (bool frame_by_frame : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "input " << lane + 1 << " at " << value
                                                  << (frame_by_frame ? " per frame" : ""));
                std::vector<Input> lanes = synth_lanes();
                lanes[lane] = frame_by_frame ? per_frame(std::vector<float>(frames, value))
                                             : constant(value);
                StageRun stage(subtractive_operator(2));
                const SynthBlock block(busy_notes, lanes);
                // An ordinary block follows the bad one on the same stage, so the state left by
                // the non-finite lane is run once more.
                const SynthBlock ordinary(busy_notes, synth_lanes());
                EXPECT_EQ(fatal_message_of([&] {
                              stage.run(block.inputs(), frames);
                              stage.run(ordinary.inputs(), frames);
                          }),
                          std::nullopt);
            }
        }
    }
    // Non-finite pitches and velocities.
    for (float value : non_finite) {
        SCOPED_TRACE(value);
        // The notes cover a bad pitch, a bad velocity, and both on one note, each on its own key.
        const NoteRow notes[] = {{0, 1, 1, value, 1.0f}, {1, 1, 2, 60.0f, value},
                                 {3, 1, 3, value, value}};
        StageRun stage(subtractive_operator(2));
        const SynthBlock block(notes, synth_lanes());
        EXPECT_EQ(fatal_message_of([&] {
                      stage.run(block.inputs(), frames);
                      // The second run feeds the same notes into the state the first run left.
                      stage.run(block.inputs(), frames);
                  }),
                  std::nullopt);
    }
}

TEST(EngineLimits, RunsAllocateNothing) {
    for (const DeviceCase& device : device_cases()) {
        SCOPED_TRACE(device.name);
        StageRun stage(device.make(true));
        const std::vector<Input> constants = device_inputs(device, 64, false);
        const std::vector<Input> per_frames = device_inputs(device, 64, true);
        const std::vector<tindra::DataRef> a = testing::views_of(constants);
        const std::vector<tindra::DataRef> b = testing::views_of(per_frames);
        // Input views and outputs are built before the `AllocationScope` opens, so only the runs
        // and the reset are counted.
        const std::vector<tindra::DataMut> outputs = stage.fresh_outputs(64);
        const support::testing::AllocationScope scope;
        EXPECT_TRUE(stage.run_into(a, outputs, 64));
        EXPECT_TRUE(stage.run_into(b, outputs, 64));
        // The reset is inside the scope, so clearing state must not allocate either, and the run
        // after it starts from reset state.
        stage.state().reset();
        EXPECT_TRUE(stage.run_into(a, outputs, 64));
        EXPECT_TRUE(scope.none());
    }
    StageRun synth(subtractive_operator(2), 48000.0f, 8);
    const SynthBlock block(busy_notes, synth_lanes());
    const std::vector<tindra::DataMut> outputs = synth.fresh_outputs(frames);
    const support::testing::AllocationScope scope;
    EXPECT_TRUE(synth.run_into(block.inputs(), outputs, frames));
    EXPECT_TRUE(synth.run_into(block.inputs(), outputs, frames));
    synth.state().reset();
    EXPECT_TRUE(synth.run_into(block.inputs(), outputs, frames));
    EXPECT_TRUE(scope.none());
}

// Returns false at the first NaN or infinity; an empty vector gives true.
bool all_finite(const std::vector<float>& values) {
    for (float v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

TEST(EngineLimits, EveryProcessorRunsAtBothEndsOfTheRateRange) {
    // The two rates are the ends of the engine-rate range, 8000 and 384000 Hz, converted to the
    // float rate `StageRun` takes.
    for (std::uint32_t hertz : {min_engine_rate, max_engine_rate}) {
        const float rate = static_cast<float>(hertz);
        for (const DeviceCase& device : device_cases()) {
            SCOPED_TRACE(::testing::Message() << device.name << " at " << hertz);
            StageRun stage(device.make(true), rate);
            // Block 1 feeds per-frame inputs, and blocks 0 and 2 feed constants, so the device
            // switches between the two shapes and back.
            for (int block = 0; block < 3; ++block) {
                EXPECT_TRUE(all_finite(stage.run(device_inputs(device, 64, block == 1), 64)));
            }
            // Each parameter at both ends of its clamp (±∞ reach them), where the rate-derived
            // set-ups (settling poles, line reads, the DC blocker) are at their limits.
            for (std::uint64_t index = 1; index <= device.params.size(); ++index) {
                for (float value : {non_finite[1], non_finite[2]}) {
                    std::vector<Input> in = device_inputs(device, frames, false);
                    // Only parameter inputs are replaced: input 0 stays audio, and a position
                    // input beyond the parameters keeps its ordinary value.
                    in[index] = constant(value);
                    EXPECT_EQ(fatal_message_of([&] { stage.run(in, frames); }), std::nullopt)
                        << "input " << index << " at " << value;
                }
            }
        }
        SCOPED_TRACE(hertz);
        StageRun synth(subtractive_operator(2), rate, 64);
        const SynthBlock notes(busy_notes, synth_lanes());
        const std::vector<float> out = synth.run(notes.inputs(), frames);
        EXPECT_TRUE(all_finite(out));
        // A nonzero second output value shows that the notes produce sound at this rate, beyond
        // merely staying finite.
        EXPECT_NE(out[1], 0.0f);
    }
}

}  // namespace
}  // namespace kalvo::ops
