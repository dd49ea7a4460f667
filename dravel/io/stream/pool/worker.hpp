// The worker side of the stream lanes: where streamed assets live, and the pass over every lane
// that takes up requests and fills the sample rings.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "dravel/core/audio/audio_buffer.hpp"
#include "dravel/core/resample/rational.hpp"
#include "dravel/io/stream/pool/protocol.hpp"
#include "dravel/io/stream/resample_stream.hpp"
#include "support/hash.hpp"
#include "support/io/document_file_system.hpp"
#include "support/spsc_ring.hpp"
#include "support/thread.hpp"
#include "support/uuid.hpp"

namespace dravel {

// What the worker needs to open one streamed asset.
struct StreamEntry {
    std::string path;                 // relative to the project
    std::optional<std::string> hint;  // file-extension hint for probing
    std::uint64_t frames = 0;         // declared at import
    std::uint32_t sample_rate = 0;    // declared at import
    bool stereo = false;              // two channels when set, one when clear
};

struct StreamSources {
    std::shared_ptr<support::DocumentFileSystem> file_system;
    support::HashMap<support::Uuid, StreamEntry> resolver;
    support::HashMap<std::uint32_t, std::shared_ptr<const RateConversion>> conversions;
    std::uint32_t rate = 0;  // the engine rate the conversions convert to
};

// The sources behind their read-write lock, shared by the runner and the worker; the worker
// only reads them, under the read lock.
struct SharedStreamSources {
    std::shared_mutex lock;
    StreamSources sources;
};

// The worker side of one lane, owned by the worker thread.
struct LaneWorker {
    std::optional<ResampleStream> stream;  // idle when absent
    support::SpscProducer<float> samples;
    support::SpscConsumer<LaneRequest> commands;
    std::shared_ptr<LaneStatus> status;
    std::uint64_t ring_capacity = lane_ring_samples;
    std::uint64_t pass_frames = lane_pass_frames;
    std::uint64_t written = 0;    // samples written into the ring over the lane's life
    std::uint64_t last_stop = 0;  // the stop word as last seen
    std::uint64_t channels = 0;   // of the open source; 0 when idle
    std::uint32_t last_seq = 0;   // the last request or stop taken up
    std::uint64_t frames_per_pass = 0;
    AudioBuffer block;  // channels × frames_per_pass, planar, before interleaving
};

// Interleaves `frames` frames of `channels` planes of `block` into the ring; the free space must
// have been checked before.
void write_lane_frames(LaneWorker& lane, const AudioBuffer& block, std::uint64_t frames,
                       std::uint64_t channels);

// One pass over every lane: take up the newest request or stop, then fill a streaming lane
// while its ring has room for a pass.
void stream_worker_pass(std::span<LaneWorker> lanes, SharedStreamSources& sources);

// Shared by the pool and its worker thread.
struct WorkerSignal {
    std::atomic<bool> stop{false};
    support::Parker parker;
};

// Passes over the lanes until the stop flag is set, parking `park` between passes (a wake-up
// ends the park early).
void run_stream_worker_task(std::vector<LaneWorker> lanes,
                            std::shared_ptr<SharedStreamSources> sources,
                            std::shared_ptr<WorkerSignal> signal, std::chrono::nanoseconds park);

}  // namespace dravel
