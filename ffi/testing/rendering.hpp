// What the C interface's render tests share: a program of a document bound to a processor of its
// own, a comparison of what two renders gave, and projects over one audio asset whose clips play
// alone.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalvo/kalvo.h"
#include "support/io/memory_file_system.hpp"
#include "support/uuid.hpp"

namespace kalvo::ffi::testing {

// Prepares a program of `document` for `sample_rate` and blocks of `block_frames`, creates a
// processor of `config` whose controller calls `api`'s report callback, and binds the program to
// it. A step that fails is a test failure and leaves the steps after it undone (`ready()` is
// false); what was made is destroyed with the fixture, the document excepted.
class BoundProcessor {
public:
    BoundProcessor(kalvo_document* document, const kalvo_api& api, std::uint32_t sample_rate,
                   std::uint32_t block_frames, const kalvo_processor_config& config);
    ~BoundProcessor();
    BoundProcessor(const BoundProcessor&) = delete;
    BoundProcessor& operator=(const BoundProcessor&) = delete;

    bool ready() const { return bound_; }

    kalvo_program* program = nullptr;
    kalvo_processor* processor = nullptr;
    kalvo_controller* controller = nullptr;

private:
    bool bound_ = false;
};

// "" when both hold the same samples, else where they first differ.
std::string first_difference(std::span<const float> got, std::span<const float> want);

// The sample rate of the projects that `asset_project` writes, at which `play_alone` plays them.
inline constexpr std::uint32_t project_rate = 48000;

// A public clip of a project over one mono asset: asset frames [0, `frames`) as its body,
// loaded as `load` says (the stored load: "\"in_memory\"" or a stream record), through one mono
// channel whose steps are `steps` (a JSON array).
struct AssetClip {
    support::Uuid id;
    std::string name;
    std::string load;
    std::uint64_t frames = 0;
    std::string steps = "[]";
};

// The ids of the clips that `memory_and_streamed` makes.
inline constexpr support::Uuid memory_clip =
    support::Uuid::from_u64s(0xc100000000004000, 0x8000000000000001);
inline constexpr support::Uuid streamed_clip =
    support::Uuid::from_u64s(0xc100000000004000, 0x8000000000000002);

// Two clips of asset frames [0, `frames`) through `steps`: "From memory", loaded in memory, and
// "Streamed", loaded by the stream record `stream` ("{\"stream\": {\"prefetch_ms\": 10}}").
std::array<AssetClip, 2> memory_and_streamed(std::uint64_t frames, std::string_view stream,
                                             std::string_view steps = "[]");

// The files of a project at `project_rate` of `clips` over the asset
// a1000000-0000-4000-8000-000000000001, stored as "assets/{file}" with `bytes` and registered
// with their SHA-256, their size and the audio facts `facts` (the fields of the registry's audio
// record: "\"container\": \"wav\", …, \"duration_frames\": 2400").
std::shared_ptr<support::MemoryFileSystem> asset_project(std::string_view file,
                                                         const std::vector<std::uint8_t>& bytes,
                                                         std::string_view facts,
                                                         std::span<const AssetClip> clips);

// What playing one clip gave: every block until the voice ended (or the most blocks asked for),
// and the diagnostics and reports on the way.
struct Played {
    std::vector<float> output;
    bool ended = false;
    std::set<std::uint32_t> diagnostics;   // codes
    std::multiset<std::uint32_t> reports;  // kinds
};

// Opens `files`, starts `clip` alone on a processor at `project_rate` with one stream lane and
// renders mono blocks of `block` frames: the first, then (once the stream worker has filled the
// lane, when the clip streams, so that no later block waits on it) the rest until the voice ends
// or `max_blocks` have played. The lane's ring must hold the whole asset. (Preparing a program
// starts the asset load threads, and the processor its stream worker.)
Played play_alone(std::shared_ptr<support::MemoryFileSystem> files, const support::Uuid& clip,
                  std::uint32_t block, int max_blocks);

}  // namespace kalvo::ffi::testing
