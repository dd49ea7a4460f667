// The clip processors' test kit: runs of one voice with its own arena, run context and voice
// values (filled by hand), the frame-event codes each run emitted, and stream lanes whose worker
// side a test drives pass by pass over in-memory files.
//
//   ClipRunner runner;
//   StreamLanes lanes(2);
//   lanes.add_wav(asset, "a.wav", ramp(1, 200), 48000);
//   lanes.attach(runner.voice, 3);
//   ASSERT_TRUE(runner.run(processor, inputs, outputs, 16, state.get()));
//   lanes.pass();
//   EXPECT_EQ(runner.event_codes(), (std::vector<std::uint32_t>{2}));
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dravel/io/stream/pool/rt.hpp"
#include "src/ops/engine.hpp"
#include "src/ops/host.hpp"
#include "support/bump_arena.hpp"
#include "support/testing/test_file_system.hpp"
#include "support/uuid.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace kalvo::ops::testing {

// A one-lane f32 uniform, and an f32 stream of `channels` interleaved values per frame.
inline tindra::testing::DenseData f32_constant(float value) {
    return tindra::testing::DenseData::uniform(tindra::ElementVec::from_values<float>({value}));
}
inline tindra::testing::DenseData f32_stream_of(const std::vector<float>& values,
                                                std::uint16_t channels = 1) {
    return tindra::testing::DenseData::stream(
        tindra::ElementVec::from_values<float>(std::span<const float>(values)), channels);
}

// `frames` distances counting down from `first` by one: a head one frame nearer each frame.
inline std::vector<float> countdown(float first, std::uint64_t frames) {
    std::vector<float> values;
    for (std::uint64_t k = 0; k < frames; ++k) values.push_back(first - static_cast<float>(k));
    return values;
}

// Runs processors as an operator stage of a root frame does, for one voice. Construct it before
// any allocation count begins: a run allocates from its arena only.
class ClipRunner {
public:
    explicit ClipRunner(std::uint64_t arena_bytes = 1 << 20, std::uint64_t event_room = 16);

    // Filled by hand; every run's context points to it.
    tindra::VoiceValues voice;

    // One block over frames [0, frames) of both sides, after resetting the arena.
    RunResult run(const Processor& processor, std::span<const tindra::DataRef> inputs,
                  std::span<const tindra::DataMut> outputs, std::uint64_t frames,
                  OperatorState* state);
    // One block over the given windows of the ports.
    RunResult run_windows(const Processor& processor, std::span<const tindra::DataRef> inputs,
                          std::span<const tindra::DataMut> outputs, tindra::FrameRange input_frames,
                          tindra::FrameRange output_frames, OperatorState* state);

    // The codes of the frame events of the last run, in order.
    std::vector<std::uint32_t> event_codes() const;
    const RunContext& context() const { return context_; }

private:
    support::BumpArena arena_;
    std::uint64_t event_room_;
    RunContext context_;
};

// Planar audio, one vector per channel.
using Planes = std::vector<std::vector<float>>;

// A ramp that 16-bit PCM holds exactly, different in each channel and never 0, so that silence
// tells itself apart.
Planes pcm_ramp(std::uint64_t channels, std::uint64_t frames);

// Frames [start, end) of `planes` as a buffer, the frames past their end zero.
std::shared_ptr<const dravel::AudioBuffer> buffer_of(const Planes& planes, std::uint64_t start,
                                                     std::uint64_t end);

// Both sides of `count` stream lanes with their table, sources over an in-memory file system
// (conversions for 48 kHz and 44.1 kHz into 48 kHz) and no worker thread: a test runs the
// worker's passes itself.
struct StreamLanes {
    explicit StreamLanes(std::uint32_t count = 2);

    // Registers `asset` as the 16-bit WAV file `path` holding `planes` at `file_rate`; the entry
    // declares `declared_rate` (the file's rate when absent), the planes' channels and
    // `declared_frames` (their length when absent).
    void add_wav(const support::Uuid& asset, const std::string& path, const Planes& planes,
                 std::uint32_t file_rate, std::optional<std::uint32_t> declared_rate = std::nullopt,
                 std::optional<std::uint64_t> declared_frames = std::nullopt);
    // Registers `asset` as `path` with no file behind it.
    void add_missing(const support::Uuid& asset, const std::string& path, std::uint64_t frames,
                     std::uint32_t rate, bool stereo);

    // One pass of the worker over every lane.
    void pass();
    // Points the voice at these lanes as voice slot `slot`.
    void attach(tindra::VoiceValues& voice, std::uint32_t slot);

    dravel::StreamLaneSet set;
    std::shared_ptr<dravel::LaneStateTable> table;
    dravel::SharedStreamSources sources;
    std::shared_ptr<support::testing::TestFileSystem> files;
};

}  // namespace kalvo::ops::testing
