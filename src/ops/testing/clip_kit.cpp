/*
 * Test helpers for driving one processor through a voice. ClipRunner owns a bump arena and
 * rebuilds its run context from scratch on each run, so context() and event_codes() reflect only
 * the most recent run. pcm_ramp and buffer_of make planar audio and copy windows of it into shared
 * buffers. StreamLanes builds stream lanes over an in-memory file system; the test registers
 * assets, calls attach to point a voice's values at the lanes, and calls pass to run the worker by
 * hand.
 */
#include "src/ops/testing/clip_kit.hpp"

#include <algorithm>

#include "dravel/io/format/testing/audio_files.hpp"
#include "dravel/testing/rate_conversion.hpp"
#include "support/fatal.hpp"
#include "tindra/std/dispatch.hpp"

namespace kalvo::ops::testing {

// A run takes its context, root frame and emitted events from the arena, so arena_bytes bounds how
// much a single run can use.
ClipRunner::ClipRunner(std::uint64_t arena_bytes, std::uint64_t event_room)
    : arena_(arena_bytes), event_room_(event_room) {}

RunResult ClipRunner::run(const Processor& processor, std::span<const tindra::DataRef> inputs,
                          std::span<const tindra::DataMut> outputs, std::uint64_t frames,
                          OperatorState* state) {
    // Both windows start at frame 0, so the input and output frames line up one to one.
    return run_windows(processor, inputs, outputs, {0, frames}, {0, frames}, state);
}

RunResult ClipRunner::run_windows(const Processor& processor,
                                  std::span<const tindra::DataRef> inputs,
                                  std::span<const tindra::DataMut> outputs,
                                  tindra::FrameRange input_frames, tindra::FrameRange output_frames,
                                  OperatorState* state) {
    // Resetting the arena first invalidates everything the previous run allocated, including the
    // old context_ and its events. Each run therefore starts from a clean state.
    arena_.reset();
    // The context points at the public voice member, so anything set on voice before the call is
    // what the processor sees.
    auto context = tindra::new_run_context(arena_, {}, 48000.0f, 1, event_room_, &voice);
    // new_run_context fails when the arena is too small. The kit treats that as fatal instead of
    // returning an error.
    if (!context) support::fatal("the kit's arena holds a run context");
    context_ = std::move(*context);
    // The root call frame covers pipeline 0 and the output window, matching how an operator stage
    // runs under the root of a pipeline.
    if (!context_.call_path.push(arena_,
                                 tindra::root_call_frame(tindra::PipelineIndex{0}, output_frames)))
        support::fatal("the kit's arena holds the root frame");
    const IoView io{{inputs, input_frames}, {outputs, output_frames}};
    return tindra::operator_process(processor, io, state, context_);
}

// Reads from the context kept after the last run. The arena is reset only at the start of the next
// run, so these events stay readable until then.
std::vector<std::uint32_t> ClipRunner::event_codes() const {
    std::vector<std::uint32_t> codes;
    for (std::uint64_t k = 0; k < context_.emitted_events.size(); ++k) {
        codes.push_back(context_.emitted_events[k].code);
    }
    return codes;
}

// Each sample is (step + 1) / 32768, where step is in [0, 20000). Every value is therefore a whole
// multiple of 1/32768, strictly positive and below 1, so a 16-bit PCM sample holds it exactly. For
// example, channel 1 at frame 2 gives step 1006 and the value 1007/32768.
Planes pcm_ramp(std::uint64_t channels, std::uint64_t frames) {
    Planes planes(channels, std::vector<float>(frames));
    for (std::uint64_t c = 0; c < channels; ++c) {
        for (std::uint64_t f = 0; f < frames; ++f) {
            // The c * 1000 term offsets each channel so that two channels differ at the same
            // frame. The modulo keeps step below 20000.
            const std::int64_t step = static_cast<std::int64_t>((f * 3 + c * 1000) % 20000);
            planes[c][f] = static_cast<float>(step + 1) / 32768.0f;
        }
    }
    return planes;
}

std::shared_ptr<const dravel::AudioBuffer> buffer_of(const Planes& planes, std::uint64_t start,
                                                     std::uint64_t end) {
    // The buffer has end - start frames, so end must not be less than start.
    auto buffer = std::make_shared<dravel::AudioBuffer>(planes.size(), end - start);
    for (std::uint64_t c = 0; c < planes.size(); ++c) {
        // Frames past a plane's length are not written and keep whatever the new buffer holds.
        for (std::uint64_t f = start; f < end && f < planes[c].size(); ++f) {
            buffer->channel(c)[f - start] = planes[c][f];
        }
    }
    return buffer;
}

StreamLanes::StreamLanes(std::uint32_t count)
    : set(dravel::new_stream_lanes(count)),
      table(std::make_shared<dravel::LaneStateTable>(count)),
      files(std::make_shared<support::testing::TestFileSystem>()) {
    sources.sources.file_system = files;
    // The conversion table is keyed by the file's rate, and both entries convert into 48000 Hz. A
    // file at any other rate has no conversion entry here.
    sources.sources.conversions[48000] = dravel::testing::asset_conversion(48000, 48000);
    sources.sources.conversions[44100] = dravel::testing::asset_conversion(44100, 48000);
}

void StreamLanes::add_wav(const support::Uuid& asset, const std::string& path, const Planes& planes,
                          std::uint32_t file_rate, std::optional<std::uint32_t> declared_rate,
                          std::optional<std::uint64_t> declared_frames) {
    // The file is stored as 16-bit PCM, so only values that pcm_ramp-style data holds exactly
    // survive the round trip unchanged.
    files->add_file(
        path, dravel::testing::wav_file(planes, file_rate, dravel::testing::WavEncoding::Pcm16));
    // value_or evaluates its argument eagerly, so planes.at(0) runs even when declared_frames is
    // given. Empty planes therefore throw std::out_of_range. The entry is marked stereo only when
    // there are exactly two planes.
    sources.sources.resolver[asset] =
        dravel::StreamEntry{path, "wav", declared_frames.value_or(planes.at(0).size()),
                            declared_rate.value_or(file_rate), planes.size() == 2};
}

void StreamLanes::add_missing(const support::Uuid& asset, const std::string& path,
                              std::uint64_t frames, std::uint32_t rate, bool stereo) {
    // Only the resolver entry is written and no file is added, so a worker pass finds nothing at
    // the path.
    sources.sources.resolver[asset] = dravel::StreamEntry{path, "wav", frames, rate, stereo};
}

// Nothing runs on a thread, so lanes advance only when the test calls this.
void StreamLanes::pass() { dravel::stream_worker_pass(set.workers, sources); }

void StreamLanes::attach(tindra::VoiceValues& voice, std::uint32_t slot) {
    // The span refers to set.lanes, so this StreamLanes must outlive every run made with the
    // voice.
    voice.stream_lanes = std::span<dravel::StreamLane>(set.lanes);
    voice.lane_states = table;
    voice.slot = slot;
}

}  // namespace kalvo::ops::testing
