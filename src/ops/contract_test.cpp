// The contract of the engine's 17 members as tindra's dispatch sees them: names and indices,
// counts, the Fold and State columns, every port, the out-of-range stops, what the processors
// keep and the state signatures (each shape hash against SipHash-1-3 of bytes laid out here),
// the interim and state stops, and the two members whose processors the compiler and the state
// layout rely on (`Delay`'s signature, `AudioOperator`'s bound contents).
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/ops/host.hpp"
#include "src/ops/operators.hpp"
#include "src/ops/testing/device_harness.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/module_compiler.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/program/state_layout.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace kalvo::ops {
namespace {

using testing::ForeignState;
using tindra::Operator;
using tindra::operator_input_count;
using tindra::operator_input_port;
using tindra::operator_output_count;
using tindra::operator_output_port;

// "0x400 S", "0x100 U", … for an atom port; "notes" for the note events.
std::string port_text(const PortType& port) {
    // A structured port prints "notes" only when it equals notes_port(), and any other structured
    // port prints "structured". An atom port prints its atom bits in hex with a 0x prefix and one
    // timing letter: U for Uniform, S for Stream, and E for any other timing.
    if (port.is_structured()) return port == notes_port() ? "notes" : "structured";
    const tindra::AtomPortType atom = port.as_atom();
    const char timing = atom.timing == Timing::Uniform  ? 'U'
                        : atom.timing == Timing::Stream ? 'S'
                                                        : 'E';
    return fmt::format("{:#x} {}", tindra::atom_type_bits(atom.atom), timing);
}

// Joins the input ports' texts with ", ", so a member with inputs of 0x400 S and 0x500 S gives
// "0x400 S, 0x500 S". The check inside the loop also asserts that no input of any listed member
// declares an identity or absorbing element.
std::string inputs_text(const Operator& op) {
    std::string text;
    for (std::uint64_t i = 0; i < operator_input_count(op); ++i) {
        const InputPortType input = operator_input_port(op, i);
        EXPECT_FALSE(input.identity_element || input.absorbing_element) << "input " << i;
        text += (i == 0 ? "" : ", ") + port_text(input.port);
    }
    return text;
}

// Joins the output texts the same way as inputs_text, but without the element check, because
// outputs carry only a PortType.
std::string outputs_text(const Operator& op) {
    std::string text;
    for (std::uint64_t i = 0; i < operator_output_count(op); ++i) {
        text += (i == 0 ? "" : ", ") + port_text(operator_output_port(op, i));
    }
    return text;
}

// The timeline clock's start table is shared, so EngineTables can count its owners through
// use_count.
std::shared_ptr<const TimelineStarts> starts_of(std::vector<double> beats) {
    return std::make_shared<const TimelineStarts>(std::move(beats));
}

// Builds one shared table holding a single note, used by the notes clip rows and by the
// table-sharing test.
std::shared_ptr<const NoteTable> one_note() {
    return std::make_shared<const NoteTable>(NoteTable{.notes = {{0.0, 1.0, 7, 60.0f, 0.5f}}, .extent = {}});
}

// Fixed clip fields that later tests read back: asset (0, 9), prime start 100, prime body 48100
// and prefetch 250 ms become the streamed request Prime{100, 48100, 250}. Only load_mode and
// stereo vary between callers.
AudioOperatorFields audio_fields(LoadMode mode, bool stereo) {
    AudioOperatorFields fields;
    fields.load_mode = mode;
    fields.prefetch_ms = 250;
    fields.prime_start = 100;
    fields.prime_body = 48100;
    fields.asset = support::Uuid::from_u64s(0, 9);
    fields.asset_frames = 96000;
    fields.range = {100, 48100, 90000, 96000};
    fields.asset_rate = 48000;
    fields.stereo = stereo;
    return fields;
}

// Each of these factories takes no arguments, so a row's `make` can be a plain function pointer.
// The bool or count argument picks the channel layout that the row's port texts expect.
Operator filter_mono() { return filter_operator(false); }
Operator filter_stereo() { return filter_operator(true); }
Operator compressor_mono() { return compressor_operator(false); }
Operator chorus_stereo() { return chorus_operator(true); }
Operator flanger_mono() { return flanger_operator(false); }
Operator delay_mono() { return delay_operator(false); }
Operator pan_mono() { return pan_operator(false); }
Operator pan_stereo() { return pan_operator(true); }
Operator detector_mono() { return activity_detector_operator(-60.0f, 0.1f, 1); }
Operator detector_stereo() { return activity_detector_operator(-60.0f, 0.1f, 2); }
Operator tremolo_mono() { return tremolo_operator(false); }
Operator distortion_mono() { return distortion_operator(false); }
Operator bitcrusher_mono() { return bitcrusher_operator(false); }
Operator notes_clip() { return notes_clip_operator(one_note(), {-1.0, 0.0, 4.0, 5.0}); }
Operator clock_alone() { return timeline_clock_operator(starts_of({}), 0, 8.0); }
Operator clock_of_two() { return timeline_clock_operator(starts_of({0.0, 4.0}), 2, 8.0); }
Operator subtractive() { return subtractive_operator(8); }
Operator audio_memory_mono() {
    return audio_clip_operator(audio_fields(LoadMode::InMemory, false));
}
Operator audio_streamed_stereo() {
    return audio_clip_operator(audio_fields(LoadMode::Streamed, true));
}

// One expected contract per factory. `processor` is the index that dispatch must map the operator
// to, and `stateful` must agree with both the processor's signature and is_stateful.
struct MemberRow {
    const char* name;
    Operator (*make)();
    ProcessorIndex processor;
    bool stateful;
    const char* inputs;
    const char* outputs;
    // The stop message for asking one index past the last input or output, that is, at index
    // count.
    const char* input_stop;   // of input index `inputs`
    const char* output_stop;  // of output index `outputs`
};

// clang-format off
const MemberRow member_rows[] = {
    {"Filter", filter_mono, ProcessorIndex::Filter, true,
     "0x400 S, 0x400 S, 0x400 S, 0x400 S", "0x400 S",
     "Filter has no input at index 4", "Filter has no output at index 1"},
    {"Filter", filter_stereo, ProcessorIndex::Filter, true,
     "0x20401 S, 0x400 S, 0x400 S, 0x400 S", "0x20401 S",
     "Filter has no input at index 4", "Filter has no output at index 1"},
    {"Compressor", compressor_mono, ProcessorIndex::Compressor, true,
     "0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S", "0x400 S, 0x400 S",
     "Compressor has no input at index 7", "Compressor has no output at index 2"},
    {"Chorus", chorus_stereo, ProcessorIndex::Chorus, true,
     "0x20401 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x500 S", "0x20401 S",
     "Chorus has no input at index 6", "Chorus has no output at index 1"},
    {"Flanger", flanger_mono, ProcessorIndex::Flanger, true,
     "0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x500 S", "0x400 S",
     "Flanger has no input at index 7", "Flanger has no output at index 1"},
    {"Delay", delay_mono, ProcessorIndex::Delay, true,
     "0x400 S, 0x400 S, 0x400 S, 0x400 S", "0x400 S",
     "Delay has no input at index 4", "Delay has no output at index 1"},
    {"DbToAmp", db_to_amp_operator, ProcessorIndex::DbToAmp, false, "0x400 S", "0x400 S",
     "DbToAmp has no input at index 1", "DbToAmp has no output at index 1"},
    {"Position", position_operator, ProcessorIndex::Position, true, "0x400 S, 0x400 S", "0x500 S",
     "Position has no input at index 2", "Position has no output at index 1"},
    {"Pan", pan_mono, ProcessorIndex::Pan, false, "0x400 S, 0x400 S", "0x20401 S",
     "Pan has no input at index 2", "Pan has no output at index 1"},
    {"Pan", pan_stereo, ProcessorIndex::Pan, false, "0x20401 S, 0x400 S", "0x20401 S",
     "Pan has no input at index 2", "Pan has no output at index 1"},
    {"ActivityDetector", detector_mono, ProcessorIndex::ActivityDetector, true, "0x400 S",
     "0x100 U", "ActivityDetector has no input at index 1",
     "ActivityDetector has no output at index 1"},
    {"ActivityDetector", detector_stereo, ProcessorIndex::ActivityDetector, true, "0x20401 S",
     "0x100 U", "ActivityDetector has no input at index 1",
     "ActivityDetector has no output at index 1"},
    {"NoteActivityMeter", note_activity_operator, ProcessorIndex::NoteActivityMeter, true,
     "notes", "0x1040201 U", "NoteActivityMeter has no input at index 1",
     "NoteActivityMeter has no output at index 1"},
    {"Tremolo", tremolo_mono, ProcessorIndex::Tremolo, true,
     "0x400 S, 0x400 S, 0x400 S, 0x500 S", "0x400 S",
     "Tremolo has no input at index 4", "Tremolo has no output at index 1"},
    {"Distortion", distortion_mono, ProcessorIndex::Distortion, true,
     "0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S", "0x400 S",
     "Distortion has no input at index 6", "Distortion has no output at index 1"},
    {"Bitcrusher", bitcrusher_mono, ProcessorIndex::Bitcrusher, true,
     "0x400 S, 0x400 S, 0x400 S, 0x400 S", "0x400 S",
     "Bitcrusher has no input at index 4", "Bitcrusher has no output at index 1"},
    {"NotesOperator", notes_clip, ProcessorIndex::NotesClip, true,
     "0x400 S, 0x400 S, 0x300 S", "0x400 S, 0x100 U, notes, 0x20401 U",
     "NotesOperator has no input at index 3", "NotesOperator has no output at index 4"},
    {"TimelineClock", clock_alone, ProcessorIndex::TimelineClock, true,
     "0x400 S, 0x400 S, 0x400 S", "0x400 S, 0x100 U, 0x20401 U",
     "TimelineClock has no input at index 3", "TimelineClock has no output at index 3"},
    {"TimelineClock", clock_of_two, ProcessorIndex::TimelineClock, true,
     "0x400 S, 0x400 S, 0x400 S", "0x400 S, 0x100 U, 0x20401 U, 0x400 S, 0x400 S",
     "TimelineClock has no input at index 3", "TimelineClock has no output at index 5"},
    {"SubtractiveOperator", subtractive, ProcessorIndex::Subtractive, true,
     "notes, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, "
     "0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S, 0x400 S", "0x400 S",
     "SubtractiveOperator has no input at index 16",
     "SubtractiveOperator has no output at index 1"},
    {"AudioOperator", audio_memory_mono, ProcessorIndex::AudioClip, true, "0x400 S",
     "0x400 S, 0x100 U, 0x400 S, 0x20401 U", "AudioOperator has no inputs",
     "Invalid output index: 4"},
    {"AudioOperator", audio_streamed_stereo, ProcessorIndex::AudioClip, true, "0x400 S",
     "0x400 S, 0x100 U, 0x20401 S, 0x20401 U", "AudioOperator has no inputs",
     "Invalid output index: 4"},
};
// clang-format on

// A processor of `op` at 48 kHz for blocks of 512, with no audio bound to an audio clip.
Processor processor_at(const Operator& op, float rate = 48000.0f, std::uint64_t max_block = 512) {
    // An empty set of bound contents is passed by pointer. Building an audio clip with no contents
    // pointer at all stops; the EngineTables test checks this.
    const tindra::BoundContents contents;
    return tindra::operator_into_processor(op, ProcessorBuildContext{max_block, rate, &contents});
}

// For every row, checks that the name, processor index, port texts and out-of-range stops all
// match. It then checks that a clone keeps the index and outputs, and that statefulness agrees
// between the built processor and the static table.
TEST(EngineContract, EveryMemberAnswersForItself) {
    for (const MemberRow& row : member_rows) {
        SCOPED_TRACE(row.name);
        const Operator op = row.make();
        EXPECT_EQ(tindra::operator_name(op.index()), row.name);
        EXPECT_EQ(tindra::processor_index_of(op.index()), row.processor);
        EXPECT_EQ(inputs_text(op), row.inputs);
        EXPECT_EQ(outputs_text(op), row.outputs);
        // Asking for the port at index count, one past the last, must stop with the row's exact
        // message.
        EXPECT_FATAL(operator_input_port(op, operator_input_count(op)), row.input_stop);
        EXPECT_FATAL(operator_output_port(op, operator_output_count(op)), row.output_stop);
        // A copy answers the same.
        const Operator copy = tindra::operator_clone(op);
        EXPECT_EQ(copy.index(), op.index());
        EXPECT_EQ(outputs_text(copy), row.outputs);

        const Processor processor = processor_at(op);
        EXPECT_EQ(processor.index(), row.processor);
        // A signature exists exactly when the row is marked stateful.
        EXPECT_EQ(tindra::operator_state_signature(processor).has_value(), row.stateful);
        EXPECT_EQ(tindra::is_stateful(op.index()), row.stateful);
    }
}

// Every member but `DbToAmp` declines any fold, and each consumes its inputs on the way.
TEST(EngineContract, OnlyDbToAmpFoldsAndEveryFoldConsumesItsInputs) {
    // Every row gets the same single input, one float of -20, whatever its real arity.
    for (const MemberRow& row : member_rows) {
        SCOPED_TRACE(row.name);
        const Operator op = row.make();
        std::vector<ElementVec> inputs;
        // The allocation scope is opened after the input list is built, so it counts only what the
        // fold itself frees.
        inputs.push_back(ElementVec::from_values<float>({-20.0f}));
        const support::testing::AllocationScope scope;
        // The list is moved in, so a fold that declines still owns and frees the inputs; the
        // expected count of two below relies on this.
        const FoldResult folded = tindra::operator_try_fold(op, std::move(inputs));
        // Only the DbToAmp row may produce a folded value.
        EXPECT_EQ(folded.has_value(), op.index() == OperatorIndex::DbToAmp);
        if (!folded) {
            EXPECT_EQ(scope.counts().frees, 2u);  // the value and the list
        }
    }
}

TEST(EngineContract, StatelessMembersHaveNoStateToMake) {
    // These are the two rows marked not stateful. Asking their processors for a state must stop,
    // because they have no new_state override.
    for (Operator (*make)() : {db_to_amp_operator, pan_mono}) {
        EXPECT_FATAL(tindra::operator_new_state(processor_at(make())),
                     "ProcessorState::new_state called without an override on a stage that owns "
                     "a state slot; override new_state on this processor");
    }
}

// The members whose runs come later stop in both of the machine's calls.
TEST(EngineContract, InterimMembersStopInNewStateAndProcess) {
    // The message that interim runs stop with, compared in both new_state and process.
    const std::string interim(interim_text);
    for (const MemberRow& row : member_rows) {
        const Operator op = row.make();
        // A member named in this switch is skipped. Only a row whose index reaches `default` is
        // built and checked against the interim stop.
        switch (op.index()) {
            case OperatorIndex::DbToAmp:
            case OperatorIndex::Position:
            case OperatorIndex::Pan:
            case OperatorIndex::ActivityDetector:
            case OperatorIndex::NoteActivityMeter:
            case OperatorIndex::TimelineClock:
            case OperatorIndex::Filter:
            case OperatorIndex::Compressor:
            case OperatorIndex::Chorus:
            case OperatorIndex::Flanger:
            case OperatorIndex::Delay:
            case OperatorIndex::Tremolo:
            case OperatorIndex::Distortion:
            case OperatorIndex::Bitcrusher:
            case OperatorIndex::SubtractiveOperator:
            case OperatorIndex::NotesOperator:
            case OperatorIndex::AudioOperator: continue;
            default: break;
        }
        SCOPED_TRACE(row.name);
        const Processor processor = processor_at(op);
        EXPECT_FATAL(tindra::operator_new_state(processor), interim);
        tindra::testing::KernelRunner runner;
        // An empty run at frame 0 with no state is enough to reach the stop.
        EXPECT_FATAL(runner.run(processor, {}, {}, 0), interim);
    }
}

// Each stateful member must stop in two cases: when run with no state, and when run with a state
// of another type. The clip members stop with one message for both cases.
TEST(EngineContract, StatefulMembersStopWithoutTheirState) {
    struct StateRow {
        Operator (*make)();
        const char* missing;
        const char* foreign;
    };
    const StateRow rows[] = {
        {position_operator, "Position must have state", "Could not downcast Position state"},
        {clock_alone, "TimelineClock must have state", "Could not downcast TimelineClock state"},
        {detector_mono, "ActivityDetector processor must have state",
         "Could not downcast activity detector state"},
        {note_activity_operator, "NoteActivityMeter processor must have state",
         "Could not downcast note activity state"},
        {notes_clip, "Could not downcast state for ClipCoreProcessor::run()",
         "Could not downcast state for ClipCoreProcessor::run()"},
        {audio_memory_mono, "Could not downcast state for ClipCoreProcessor::run()",
         "Could not downcast state for ClipCoreProcessor::run()"},
    };
    for (const StateRow& row : rows) {
        SCOPED_TRACE(row.missing);
        const Processor processor = processor_at(row.make());
        tindra::testing::KernelRunner runner;
        EXPECT_FATAL(runner.run(processor, {}, {}, 0), row.missing);
        ForeignState foreign;
        // ForeignState is a state object of some other type, so the downcast in the processor's
        // run fails.
        EXPECT_FATAL(runner.run(processor, {}, {}, 0, &foreign), row.foreign);
    }
}

// ---- what the processors keep and their signatures ----------------------------------------------

std::uint64_t sip13(const std::vector<std::uint8_t>& bytes) {
    // Hashes the byte list with SipHash-1-3 under a default-constructed SipKey, the hash each
    // shape_hash is compared against.
    return support::siphash13(support::SipKey{}, bytes.data(), bytes.size());
}

// The little-endian bytes of each value, one after the other.
struct Bytes {
    std::vector<std::uint8_t> bytes;
    template <typename T>
    Bytes& add(T value) {
        std::uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        bytes.insert(bytes.end(), raw, raw + sizeof(T));
        return *this;
    }
};

std::uint64_t shape_hash_of(const Operator& op, float rate = 48000.0f,
                            std::uint64_t max_block = 512) {
    // Dereferences the signature, so it may only be called on stateful members.
    return tindra::operator_state_signature(processor_at(op, rate, max_block))->shape_hash;
}

TEST(EngineSignatures, TheEmptyShapeGroup) {
    // Pins the hash of zero bytes. The members in the loop hash no shape bytes at all.
    EXPECT_EQ(sip13({}), 0xd1fba762150c532cull);
    for (Operator (*make)() : {filter_mono, position_operator, note_activity_operator, tremolo_mono,
                               distortion_mono, bitcrusher_mono, notes_clip, clock_of_two}) {
        const Operator op = make();
        SCOPED_TRACE(tindra::operator_name(op.index()));
        EXPECT_EQ(shape_hash_of(op), 0xd1fba762150c532cull);
        // The same hash at 44100 Hz with blocks of 64 shows these shapes follow neither the rate
        // nor the block size.
        EXPECT_EQ(shape_hash_of(op, 44100.0f, 64), 0xd1fba762150c532cull);
    }
}

TEST(EngineSignatures, ShapeHashesOverTheirBytes) {
    // The compressor, chorus and flanger shapes are the 4 bytes of the engine rate's float bits
    // and nothing else.
    const std::uint32_t rate_bits = std::bit_cast<std::uint32_t>(48000.0f);
    EXPECT_EQ(shape_hash_of(compressor_mono()), sip13(Bytes().add(rate_bits).bytes));
    EXPECT_EQ(shape_hash_of(chorus_stereo()), sip13(Bytes().add(rate_bits).bytes));
    EXPECT_EQ(shape_hash_of(flanger_mono()), sip13(Bytes().add(rate_bits).bytes));
    // The line's frames, not its length: ceil(96000.0078) = 96001.
    EXPECT_EQ(shape_hash_of(delay_mono()), sip13(Bytes().add(std::uint64_t{96001}).bytes));
    // Threshold, hold (0.1 s at 48 kHz: 4800), largest block, channels: 22 bytes.
    const Bytes detector = Bytes()
                               .add(std::bit_cast<std::uint32_t>(-60.0f))
                               .add(std::uint64_t{4800})
                               .add(std::uint64_t{512})
                               .add(std::uint16_t{2});
    // 4 (threshold) + 8 (hold) + 8 (block) + 2 (channels) = 22, which shows the builder added
    // nothing between values.
    ASSERT_EQ(detector.bytes.size(), 22u);
    EXPECT_EQ(shape_hash_of(detector_stereo()), sip13(detector.bytes));
    // Rate bits, the largest block 512, and the 8 passed to subtractive_operator: 4 + 8 + 8 = 20
    // bytes.
    EXPECT_EQ(shape_hash_of(subtractive()),
              sip13(Bytes().add(rate_bits).add(std::uint64_t{512}).add(std::uint64_t{8}).bytes));
    // The audio clip: its mode, and only when streamed its channels and largest block.
    EXPECT_EQ(shape_hash_of(audio_memory_mono()), sip13(Bytes().add(std::uint64_t{0}).bytes));
    EXPECT_EQ(
        shape_hash_of(audio_streamed_stereo()),
        sip13(Bytes().add(std::uint64_t{1}).add(std::uint64_t{2}).add(std::uint64_t{512}).bytes));
}

TEST(EngineSignatures, WhatTheSignaturesFollow) {
    const auto signature = [](const Operator& op, float rate = 48000.0f,
                              std::uint64_t max_block = 512) {
        return *tindra::operator_state_signature(processor_at(op, rate, max_block));
    };
    // The frame count hashed for Delay at 48 kHz, as in the shape hash above.
    EXPECT_EQ(delay_shape_frames(48000.0f), 96001u);
    EXPECT_NE(signature(delay_mono(), 48000.0f), signature(delay_mono(), 44100.0f));
    // Mono and stereo delays agree at the same rate, so the delay's signature follows the rate and
    // not the layout.
    EXPECT_EQ(signature(delay_mono()), signature(delay_operator(true)));
    // A negative or NaN rate gives 0 frames.
    EXPECT_EQ(delay_shape_frames(-1.0f), 0u);
    EXPECT_EQ(delay_shape_frames(std::numeric_limits<float>::quiet_NaN()), 0u);
    // Chorus and Flanger share a shape, not a type.
    EXPECT_EQ(signature(chorus_stereo()).shape_hash, signature(flanger_mono()).shape_hash);
    EXPECT_NE(signature(chorus_stereo()), signature(flanger_mono()));
    // Two in-memory audio clips agree whatever their channels and blocks; streamed ones do not.
    EXPECT_EQ(signature(audio_memory_mono()),
              signature(audio_clip_operator(audio_fields(LoadMode::InMemory, true)), 48000.0f, 64));
    // A streamed clip changes its signature when either the block size (512 against 64) or the
    // channel count changes.
    EXPECT_NE(signature(audio_streamed_stereo()), signature(audio_streamed_stereo(), 48000.0f, 64));
    EXPECT_NE(signature(audio_streamed_stereo()),
              signature(audio_clip_operator(audio_fields(LoadMode::Streamed, false))));
    // The count given to subtractive_operator enters the signature, so 8 and 9 differ.
    EXPECT_NE(signature(subtractive()), signature(subtractive_operator(9)));
    // One detector channel and two give different signatures through the trailing 2-byte channel
    // count.
    EXPECT_NE(signature(detector_mono()), signature(detector_stereo()));
}

// The hold is rounded up to whole frames at 48 kHz with a floor of 1. Zero, negative and NaN
// seconds give 1, 0.01 s gives 480, and 1e30 s saturates to the largest uint64.
TEST(EngineSignatures, ActivityDetectorHoldFrames) {
    struct HoldRow {
        float seconds;
        std::uint64_t frames;
    };
    const HoldRow rows[] = {
        {0.0f, 1},
        {0.0001f, 5},  // ceil(4.8)
        {-1.0f, 1},
        {std::numeric_limits<float>::quiet_NaN(), 1},
        {1e30f, std::numeric_limits<std::uint64_t>::max()},
        {0.01f, 480},
    };
    for (const HoldRow& row : rows) {
        SCOPED_TRACE(row.seconds);
        // The same count must reach the processor's shape bytes, after the -6 dB threshold bits
        // and before block 512 and channel 1.
        EXPECT_EQ(activity_hold_frames(48000.0f, row.seconds), row.frames);
        // The processor keeps it: its signature hashes it.
        EXPECT_EQ(shape_hash_of(activity_detector_operator(-6.0f, row.seconds, 1)),
                  sip13(Bytes()
                            .add(std::bit_cast<std::uint32_t>(-6.0f))
                            .add(row.frames)
                            .add(std::uint64_t{512})
                            .add(std::uint16_t{1})
                            .bytes));
    }
}

TEST(EngineSignatures, DevicePayloadsBitForBit) {
    const auto payload = [](const Operator& op, float rate) {
        const Processor processor = processor_at(op, rate);
        // A reference dynamic_cast throws std::bad_cast if the kernel is not a DeviceKernel, so
        // this helper is only for device members.
        return dynamic_cast<const DeviceKernel&>(*processor.kernel()).payload();
    };
    const DevicePayload distortion = payload(distortion_mono(), 48000.0f);
    ASSERT_TRUE(distortion.wide.has_value());
    // Compared as raw 64-bit patterns, so the distortion's wide value must match to the last bit,
    // not just compare equal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*distortion.wide),
              std::bit_cast<std::uint64_t>(0.00020833333333333335));
    // Distortion carries only the wide value; the rate stays empty.
    EXPECT_FALSE(distortion.rate.has_value());
    // Bitcrusher's wide value is the build rate widened to double, which is 44100.0 at 44100 Hz.
    EXPECT_EQ(payload(bitcrusher_mono(), 44100.0f).wide, 44100.0);
    // Delay, compressor and tremolo carry the build rate as a float, whatever rate each is built
    // at.
    EXPECT_EQ(payload(delay_mono(), 44100.0f).rate, 44100.0f);
    EXPECT_EQ(payload(compressor_mono(), 22050.0f).rate, 22050.0f);
    EXPECT_EQ(payload(tremolo_mono(), 96000.0f).rate, 96000.0f);
    // A filter's payload carries neither field.
    EXPECT_FALSE(payload(filter_stereo(), 48000.0f).rate ||
                 payload(filter_stereo(), 48000.0f).wide);
}

// ---- shared tables and the audio clip's contents ----------------------------------------------

TEST(EngineTables, ClonesAndProcessorsShareTheTables) {
    // The table starts with one owner. The clock adds one (2), its clone another (3), and the
    // processor built from the clone a third (4).
    const std::shared_ptr<const TimelineStarts> starts = starts_of({0.0, 2.0});
    const Operator clock = timeline_clock_operator(starts, 2, 4.0);
    EXPECT_EQ(starts.use_count(), 2);
    const Operator copy = tindra::operator_clone(clock);
    EXPECT_EQ(starts.use_count(), 3);
    const Processor processor = processor_at(copy);
    EXPECT_EQ(starts.use_count(), 4);

    // The notes table is at 1, the clip makes it 2 and the clone 3. The processor's kernel then
    // holds the same table object, shown by pointer equality.
    const std::shared_ptr<const NoteTable> notes = one_note();
    const Operator clip = notes_clip_operator(notes, {0.0, 0.0, 1.0, 1.0});
    const Operator clip_copy = tindra::operator_clone(clip);
    EXPECT_EQ(notes.use_count(), 3);
    const Processor notes_processor = processor_at(clip_copy);
    EXPECT_EQ(dynamic_cast<const NotesClipKernel&>(*notes_processor.kernel()).notes().get(),
              notes.get());
}

TEST(EngineTables, TheAudioClipsContentsRequestInBothModes) {
    const Operator memory = audio_memory_mono();
    // A null pointer means no request. An in-memory clip asks for the whole asset.
    ASSERT_NE(tindra::operator_contents_request(memory), nullptr);
    EXPECT_EQ(
        *tindra::operator_contents_request(memory),
        (tindra::ContentsRequest{support::Uuid::from_u64s(0, 9), tindra::contents_part::Whole{}}));
    const Operator streamed = tindra::operator_clone(audio_streamed_stereo());
    ASSERT_NE(tindra::operator_contents_request(streamed), nullptr);
    // A streamed clip asks for only the prime window, built from prime_start, prime_body and
    // prefetch_ms in audio_fields.
    EXPECT_EQ(*tindra::operator_contents_request(streamed),
              (tindra::ContentsRequest{support::Uuid::from_u64s(0, 9),
                                       tindra::contents_part::Prime{100, 48100, 250}}));
    // A member that is not an audio clip makes no request.
    EXPECT_EQ(tindra::operator_contents_request(delay_mono()), nullptr);
    // Built with no bound contents at all, the audio clip stops instead of running unloaded.
    EXPECT_FATAL(tindra::operator_into_processor(memory, ProcessorBuildContext{512, 48000.0f}),
                 "the compile binds exactly the one declared resource");
}

// The compiler binds the loaded contents of the operator's request to its processor.
TEST(EngineTables, TheCompileBindsTheAudioClipsContents) {
    using namespace tindra::testing;
    // A single function returning a stream f32. Its one instruction applies a streamed stereo clip
    // to a stream literal 0 with four result values, and the function returns the first of them,
    // `tail`.
    MirFixture m;
    m.results({sf32()});
    const tindra::ValueId tail = m.value(sf32());
    const tindra::ValueId active = m.value(ubool());
    const tindra::ValueId out = m.value(sf32());
    const tindra::ValueId position =
        m.value(wire(AtomType::vector(PrimitiveType::F32, 2), Timing::Uniform));
    m.define(
        m.block(), {},
        insts(apply(audio_streamed_stereo(), tindra::testing::ops(lit_f32(0.0f, Timing::Stream)),
                    {tail, active, out, position})),
        ret_of(val(tail)));
    tindra::MirModule module;
    module.functions.emplace(tindra::FunctionId{1}, std::move(m.function));
    // A 2-channel, 16-frame buffer stands as the loaded contents, keyed by exactly the request the
    // streamed clip makes, so the compile can find and bind it.
    const auto head = std::make_shared<const dravel::AudioBuffer>(2, 16);
    const tindra::ContentsResources resources{
        {tindra::ContentsRequest{support::Uuid::from_u64s(0, 9),
                                 tindra::contents_part::Prime{100, 48100, 250}},
         std::make_shared<const tindra::ContentsEntry>(tindra::ContentsEntry{head})}};
    tindra::PipelineIndexTable table;
    // Compiled for blocks of 8 at 48 kHz against those resources.
    auto compiled = tindra::compile_module(table, module, {8, 48000.0f}, resources);
    ASSERT_TRUE(compiled.has_value());
    const tindra::Pipeline& pipeline =
        compiled->program.pipeline(compiled->function_pipelines.at(tindra::FunctionId{1}));
    // The clip must be the pipeline's first stage, a Process stage.
    const auto* stage = pipeline.stages.at(0).get_if<tindra::stage::Process>();
    ASSERT_NE(stage, nullptr);
    const auto& kernel = dynamic_cast<const AudioClipKernel&>(*stage->processor.kernel());
    // The kernel holds the very buffer from the resources, compared by pointer, along with the
    // streamed kind, the streamed mode and both channels.
    EXPECT_EQ(kernel.processor().contents, head);
    EXPECT_EQ(kernel.processor().kind, ContentsKind::Streamed);
    EXPECT_EQ(kernel.processor().mode, LoadMode::Streamed);
    EXPECT_EQ(kernel.processor().channels, 2u);
}

// A voice's states survive a swap only where every slot's signature is unchanged: the real
// `Delay`'s follows the engine rate, not the channel layout.
TEST(EngineTables, TheStateLayoutOfADelayAtTwoEngineRates) {
    using namespace tindra::testing;
    const auto layout = [](const Operator& op, float rate) {
        // A one-stage pipeline holding only the delay's processor, built at the given rate.
        tindra::Pipeline pipeline =
            TestPipeline().stage(process(processor_at(op, rate), {}, {}, {}, 0)).build();
        pipeline.processor_state_slots = {1};
        return tindra::pipeline_state_layout(pipeline);
    };
    // Mono and stereo layouts match at one rate, while 48 kHz and 44.1 kHz differ: a swap across
    // rates does not keep the delay's state.
    EXPECT_EQ(layout(delay_mono(), 48000.0f), layout(delay_operator(true), 48000.0f));
    EXPECT_NE(layout(delay_mono(), 48000.0f), layout(delay_mono(), 44100.0f));
}

}  // namespace
}  // namespace kalvo::ops
