// The fixed-size records that cross between the control side, the render thread and the
// housekeeping thread of one audio stream, and the capacities of the four rings that carry them
// (support/spsc_ring.hpp; the device loop makes the rings):
//
//   ring          item             capacity                  producer → consumer
//   command       LoopCommand      512                       control side → render thread
//   report        LoopReport       event room + 6 × slots    render thread → housekeeping
//   stream error  LoopStreamError  64                        error callback → housekeeping
//   retire        RetiredValue     slots + 1024              render thread → housekeeping
//
// The render thread never waits on a ring: a report that does not fit is counted by the runner
// (src/run/runner_audio_loop.hpp), a retired value that does not fit is destroyed on the spot and
// counted (`RetireSink`), a lost stream error is counted in the shared drop counter. A command
// that does not fit is refused to its sender. Records move through the rings whole, owning what
// they hold (voice states, run errors, shared references); consuming a retired value means
// destroying it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dravel/io/stream/pool/worker.hpp"
#include "src/run/erased_box.hpp"
#include "src/run/event_parts.hpp"
#include "src/run/ids.hpp"
#include "src/run/program_record.hpp"
#include "src/run/runner_command.hpp"
#include "support/inline_string.hpp"
#include "support/spsc_ring.hpp"
#include "support/tagged_variant.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/operator/pipeline_index.hpp"
#include "tindra/operator/run_error.hpp"

namespace kalvo::run {

// ---- ring capacities ----

// The event room the device loop gives its runner: room-counted reports in the ring at once.
inline constexpr std::uint64_t loop_event_room = 512;

inline constexpr std::uint64_t command_ring_capacity() { return 512; }
inline constexpr std::uint64_t stream_error_ring_capacity() { return 64; }
// event_room + 6 × voice_slots: the event room and the lifecycle reports' share; none when that
// overflows.
std::optional<std::uint64_t> report_ring_capacity(std::uint64_t event_room,
                                                  std::uint64_t voice_slots);
// voice_slots + 1024; none when that overflows.
std::optional<std::uint64_t> retire_ring_capacity(std::uint64_t voice_slots);
// The memory the four rings of one stream take for `voice_slots`, with the loop's event room;
// saturates at the largest u64.
std::uint64_t loop_ring_bytes(std::uint64_t voice_slots);

// ---- timing ----

// An instant of the audio stream's clock.
struct StreamInstant {
    std::uint64_t seconds = 0;
    std::uint32_t nanoseconds = 0;  // below 10^9
    friend bool operator==(const StreamInstant&, const StreamInstant&) = default;
};

// The timing of one device period.
struct BlockTiming {
    StreamInstant callback;  // when the data callback ran
    StreamInstant playback;  // when the block will be heard; never before the previous block's
    std::uint64_t frames_before = 0;  // frames rendered before this block
    std::uint32_t sample_rate = 0;
    friend bool operator==(const BlockTiming&, const BlockTiming&) = default;
};

// ---- commands ----

struct LoopCommand;

namespace loop_command {

// A new program, its tables, and which voices of the previous one stay.
struct ProgramChange {
    // Present when the kept-voice table was made against the program of this id: voices are
    // kept only if the runner holds exactly that program.
    std::optional<ProgramId> previous_program_id;
    RunnerProgram program;
    BindingTables tables;
    KeptVoiceTable kept_voices;
    ProgramId program_id;
    BuildGeneration generation;  // reported back in ProgramSwapped and KeptVoicesLost
};

struct Command {
    RunnerCommand command;
};

// Commands applied in order as if each had come alone; the emptied vector is retired after.
struct Batch {
    std::vector<LoopCommand> commands;
};

}  // namespace loop_command

enum class LoopCommandKind : std::uint8_t { ProgramChange, Command, Batch };

struct LoopCommand : support::TaggedVariant<LoopCommandKind, loop_command::ProgramChange,
                                            loop_command::Command, loop_command::Batch> {
    using TaggedVariant::TaggedVariant;
};

// ---- reports ----

enum class LifecycleKind : std::uint8_t { Started = 0, Ended = 1, Failed = 2 };

namespace loop_report {

struct VoiceLifecycle {
    LifecycleKind kind = LifecycleKind::Started;
    bool note_driven = false;  // a voice started by a note-on
    VoiceId voice_id;
    tindra::PipelineIndex pipeline;         // started
    TriggerKey trigger_key;                 // started
    std::optional<tindra::RunError> error;  // failed
};

struct EventPart {
    run::EventPart part;
};

// Emitted events whose reports were dropped because the event room was full.
struct EventRoomOverflow {
    std::uint64_t dropped = 0;
};

// Values released on the render thread because the retire ring was full.
struct RetireOverflow {
    std::uint64_t released = 0;
};

struct ProgramSwapped {
    BuildGeneration generation;
    bool counted = false;  // the report took a unit of the event room
};

// A program change asked to keep voices of a program the runner did not hold.
struct KeptVoicesLost {
    BuildGeneration generation;
};

struct BlockTiming {
    run::BlockTiming timing;
};

}  // namespace loop_report

enum class LoopReportKind : std::uint8_t {
    VoiceLifecycle,
    EventPart,
    EventRoomOverflow,
    RetireOverflow,
    ProgramSwapped,
    KeptVoicesLost,
    BlockTiming,
};

// Only a failed lifecycle report owns anything: its run error, which holds a record of its
// program's failure store and gives it back when dropped.
using LoopReport = support::TaggedVariant<LoopReportKind, loop_report::VoiceLifecycle,
                                          loop_report::EventPart, loop_report::EventRoomOverflow,
                                          loop_report::RetireOverflow, loop_report::ProgramSwapped,
                                          loop_report::KeptVoicesLost, loop_report::BlockTiming>;

// ---- retired values ----

namespace retired {

// A replaced program with the tables bound with it and the kept-voice table of the change.
struct ProgramInstance {
    std::optional<RunnerProgram> program;  // none when the runner held no program
    BindingTables tables;
    KeptVoiceTable kept_voices;
};

// The state of a voice that was stopped or ended, with its slot's record.
struct VoiceState {
    tindra::PipelineState state;
    tindra::PipelineIndex pipeline;
    std::uint64_t body_distance = 0;
    TriggerKey trigger_key;
    VoiceId voice_id;
    bool note_driven = false;
};

// The state of a voice that did not start.
struct UnstartedVoiceState {
    tindra::PipelineState state;
};

// A used prepared trigger.
struct Trigger {
    ErasedBox trigger;
};

// The emptied storage of a Batch command.
struct CommandBatch {
    std::vector<LoopCommand> storage;
};

// The initial-input storage of a started voice.
struct InputValues {
    std::vector<InitialInput> storage;
};

struct StreamSources {
    dravel::StreamSources sources;
};

// The swap record of a bound program binding with the program it replaced.
struct BindingSwap {
    ErasedBox swap;
};

// The emptied handle of a bound program binding.
struct BindingHandle {
    ErasedBox handle;
};

// A shared reference to a replaced program resolution.
struct Resolution {
    ErasedBox resolution;
};

}  // namespace retired

enum class RetiredValueKind : std::uint8_t {
    ProgramInstance,
    VoiceState,
    UnstartedVoiceState,
    Trigger,
    CommandBatch,
    InputValues,
    StreamSources,
    BindingSwap,
    BindingHandle,
    Resolution,
};

using RetiredValue =
    support::TaggedVariant<RetiredValueKind, retired::ProgramInstance, retired::VoiceState,
                           retired::UnstartedVoiceState, retired::Trigger, retired::CommandBatch,
                           retired::InputValues, retired::StreamSources, retired::BindingSwap,
                           retired::BindingHandle, retired::Resolution>;

// The retire ring's producer end as the render side uses it: a value that does not fit is
// destroyed at once, on the calling thread, and counted.
class RetireSink {
public:
    explicit RetireSink(support::SpscProducer<RetiredValue>& ring) : ring_(&ring) {}

    void retire(RetiredValue value);

    // Values destroyed here because the ring was full (saturating).
    std::uint64_t released() const { return released_; }

private:
    support::SpscProducer<RetiredValue>* ring_;
    std::uint64_t released_ = 0;
};

// ---- stream errors ----

// What the audio layer's error callback reports, in its numbering.
enum class StreamErrorKind : std::uint8_t {
    DeviceBusy = 0,          // another stream or application holds the device
    RouteChanged = 1,        // the stream was moved to another device
    DeviceNotAvailable = 2,  // the device is gone
    HostUnavailable = 3,     // the audio host is not available
    InvalidArgument = 4,
    PermissionDenied = 5,
    RealTimeRefused = 6,           // real-time scheduling was refused for the audio thread
    ResourceLimit = 7,             // an operating-system resource limit was reached
    ConfigurationInvalid = 8,      // the stream's configuration is no longer valid
    ConfigurationUnsupported = 9,  // the requested configuration is not supported
    OperationUnsupported = 10,
    BufferXrun = 11,  // buffer underrun or overrun
    Backend = 12,     // unclassified backend error
    Other = 13,
};

// The message of a stream error, held inline: the error callback runs on the stream thread,
// which must not allocate. A longer message keeps its first 255 bytes, cut at a character
// boundary.
using StreamErrorText = support::InlineString<255>;

struct LoopStreamError {
    std::optional<StreamErrorText> message;
    StreamErrorKind kind = StreamErrorKind::Other;
};

static_assert(std::is_trivially_copyable_v<LoopStreamError>);

// The one value two threads write: the error callback adds 1 per error the ring had no room
// for, the housekeeping thread takes the count (and leaves 0) on every pass.
class StreamErrorDrops {
public:
    void count_lost() { lost_.fetch_add(1, std::memory_order_relaxed); }
    std::uint64_t take() { return lost_.exchange(0, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> lost_{0};
};

// An error as the callback stores it: the message cut to fit.
LoopStreamError new_loop_stream_error(StreamErrorKind kind,
                                      std::optional<std::string_view> message);

// Pushes `error`, or counts it lost when the ring is full.
void push_stream_error(support::SpscProducer<LoopStreamError>& ring, StreamErrorDrops& drops,
                       const LoopStreamError& error);

}  // namespace kalvo::run
