// Rendering one block: the runner's own work over a planar buffer (`render_runner_block`), which
// both the device loop's data callback and the host's `process_block` run, and the device
// callback around it (`render_device_block`).
//
// The runner's work, in order: publish pending stream sources without waiting; silence the
// buffer; unless nothing plays, run every occupied slot's pipeline through the machine over the
// block (cut into runs of at most the program's largest block), mix the voices' audio outputs into
// the buffer, end the voices whose stage is 0 or whose run failed; add the stand-in instrument;
// reset the arena; apply the gain. Every buffer a block needs comes from the runner's arena: a
// run's until the run ends (the machine gives it back, so that a voice's footprint is its records
// over the block and one run's buffers, however many runs the block is cut into), a voice's
// records and emitted events until the next voice runs (which takes the same memory again, so
// that a block's footprint is one voice's), the others until the arena is reset. Nothing
// allocates, frees, locks or waits: a failing run's error is kept in its program's failure store.
//
// Arena exhaustion is a voice failure: a voice whose records cannot be had fails with
// `ArenaExhausted` without running; without the tail scratch or the emitted-event list every
// voice of the block fails so; without the stand-in buffer the stand-in skips the block; without
// the interleave buffer the device block stays silent.
#pragma once

#include <cstdint>
#include <span>

#include "src/run/event_parts.hpp"
#include "src/run/loop_records.hpp"
#include "src/run/runner.hpp"
#include "src/run/runner_audio_loop.hpp"
#include "support/spsc_ring.hpp"
#include "tindra/operator/run_error.hpp"

namespace kalvo::run {

// What a block hands on besides audio: starts and ends (the voice sink), failures and emitted
// events.
class BlockItemSink : public VoiceReportSink {
public:
    virtual void voice_failed(VoiceId voice, tindra::RunError error) = 0;
    virtual void event_emitted(const EmittedEvent& event) = 0;

protected:
    ~BlockItemSink() = default;
};

// Renders one block into `planar`: `channels` channels of `planar.size() / channels` frames,
// channel c at c × frames. `channels` is at least 1. False when nothing played: the buffer is
// silent and the arena untouched.
bool render_runner_block(Runner& runner, std::span<float> planar, std::uint64_t channels,
                         BlockItemSink& items, RetireSink& retire);

// The same over `frames` frames of `channels` channels, where `channels` may be 0 (an empty
// buffer): the voices then run over the frames and may end, and nothing is mixed.
bool render_runner_block(Runner& runner, std::span<float> planar, std::uint64_t channels,
                         std::uint64_t frames, BlockItemSink& items, RetireSink& retire);

// The device loop's report writer as a block's item sink.
class LoopBlockSink final : public BlockItemSink {
public:
    LoopBlockSink(RunnerAudioLoop& loop, support::SpscProducer<LoopReport>& reports)
        : loop_(&loop), reports_(&reports) {}

    void voice_started(const VoiceStart& start) override;
    void voice_ended(VoiceId voice) override;
    void voice_failed(VoiceId voice, tindra::RunError error) override;
    void event_emitted(const EmittedEvent& event) override;

private:
    RunnerAudioLoop* loop_;
    support::SpscProducer<LoopReport>* reports_;
};

// Wakes the thread that drains the rings; a no-op when it is awake.
class BlockWaker {
public:
    virtual void wake() = 0;

protected:
    ~BlockWaker() = default;
};

// An instant of the host's clock as the audio layer gives it.
struct HostInstant {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
};

struct CallbackTimestamps {
    HostInstant callback;  // when the data callback ran
    HostInstant playback;  // when the block will be heard
};

// What the device's data callback holds: the runner's loop, the ring ends it captured, the
// stream's channel count, the frames rendered so far, the last playback instant and the waker
// of the housekeeping thread.
struct DeviceRenderState {
    RunnerAudioLoop loop;
    support::SpscConsumer<LoopCommand> commands;
    support::SpscProducer<LoopReport> reports;
    support::SpscProducer<RetiredValue> retire;
    std::uint64_t channels = 1;
    std::uint64_t frames_rendered = 0;
    std::uint64_t last_playback_nanos = 0;  // never goes back
    BlockWaker* waker = nullptr;
};

// The instant in nanoseconds: negative instants count as 0, instants past the u64 range as the
// largest u64.
std::uint64_t host_instant_nanos(const HostInstant& instant);

// The data callback's body: applies the pending commands, renders `buffer` (interleaved,
// `state.channels` per frame), hands the buffer back interleaved and wakes the housekeeping
// thread.
void render_device_block(DeviceRenderState& state, std::span<float> buffer,
                         const CallbackTimestamps& timestamps);

// The stand-in instrument's voices summed into `out` (at most the instrument's largest block):
// a band-limited triangle over each voice's phase, × envelope level × gain.
void render_stand_in(dravel::StandInPoly& poly, std::span<float> out);

}  // namespace kalvo::run
