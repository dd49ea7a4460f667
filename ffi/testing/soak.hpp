// What the soak runs of the processor and device paths share: the seeded schedule, the tally
// the host callbacks keep, the two copies of the demo project the programs are built from, and
// the wait at a quiet point for the stream lanes to go idle.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <span>
#include <thread>

#include "dravel/io/stream/pool/lane.hpp"
#include "ffi/testing/demo_clips.hpp"
#include "kalvo/kalvo.h"
#include "support/testing/temp_folder.hpp"

namespace kalvo::ffi::testing {

// splitmix64: the same sequence on every platform.
struct SoakSchedule {
    std::uint64_t state;
    std::uint64_t next();
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// What the host callbacks saw. A started voice is matched with the start that asked for it:
// by its id where the start returned one (`awaited`), else in the order of the starts
// (`awaited_in_order`, the device path, whose starts return no id).
struct SoakTally {
    std::uint64_t started = 0;
    std::uint64_t ended = 0;
    std::map<std::uint32_t, int> live;     // voice id -> clip number, from the callbacks
    std::map<std::uint32_t, int> awaited;  // voice id -> clip number, from the starts
    std::deque<int> awaited_in_order;      // clip numbers of starts that will start, in order
    std::uint64_t wrong_clips = 0;
    std::uint64_t duplicate_starts = 0;
    std::uint64_t unknown_ends = 0;
    std::uint64_t out_of_memory = 0;
    std::uint64_t voice_failures = 0;
    std::uint64_t dropped = 0;
    std::uint64_t freed_on_render_thread = 0;
    std::uint64_t device_stopped = 0;
};

// The host callbacks, each given the tally as its user pointer.
void soak_voice_started(std::uint32_t voice, const kalvo_clip_id* clip, void* tally);
void soak_voice_ended(std::uint32_t voice, void* tally);
void soak_report(const kalvo_runtime_report* report, void* tally);

// Every start heard of was matched and every started voice ended.
void expect_balanced(const SoakTally& tally);

// Two copies of the demo project: one unchanged, one whose clip 1 is shorter and filtered.
struct SoakProjects {
    support::testing::TempFolder folder;
    std::filesystem::path same = folder.file("same");
    std::filesystem::path changed = folder.file("changed");
    SoakProjects();
};

// Whether no lane streams for a voice and the stream worker has taken up the last request or
// stop of every lane: it then holds nothing of any source. Read on the render thread.
bool stream_lanes_idle(std::span<const dravel::StreamLane> lanes);

// Whether `lanes_idle()` came to hold, running `idle()` (a block and a poll) and leaving the
// worker a moment between looks, at most 20,000 times: the worker may still be opening a source
// for a lane stopped since, which takes tens of milliseconds in the sanitizer build on a loaded
// machine.
template <typename LanesIdle, typename Idle>
bool wait_until_lanes_idle(LanesIdle lanes_idle, Idle idle) {
    for (int i = 0; i < 20000 && !lanes_idle(); ++i) {
        idle();
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return lanes_idle();
}

// The same for lanes the caller renders itself.
template <typename Idle>
bool wait_for_idle_stream_lanes(std::span<const dravel::StreamLane> lanes, Idle idle) {
    return wait_until_lanes_idle([lanes] { return stream_lanes_idle(lanes); }, idle);
}

}  // namespace kalvo::ffi::testing
