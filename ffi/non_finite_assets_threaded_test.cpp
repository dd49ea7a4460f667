// 32-bit float WAV assets that hold one NaN or infinite frame, in a project opened as a host opens
// one (its registry matches the file, so it opens without a diagnostic) and played alone through
// the processor, from memory and streamed, into a low-pass filter whose tail the voice waits for:
// the frame plays as silence. The output stays finite and is the output of the same asset with 0
// in that frame, and the voice ends once its tail has faded. (Preparing a program starts the
// asset load threads, and the processor its stream worker.)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravel/io/format/testing/audio_files.hpp"
#include "ffi/api.hpp"
#include "ffi/document.hpp"
#include "ffi/processor.hpp"
#include "ffi/testing/rendering.hpp"
#include "src/document/testing/audio_clip_json.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/uuid.hpp"

// A namespace of its own: the unity build compiles this file with the other tests of the folder.
namespace non_finite_assets {
namespace {

namespace ffi = kalvo::ffi;
using dravel::testing::Planes;
using kalvo::document::testing::audio_clip_json;
using kalvo::ffi::testing::BoundProcessor;
using kalvo::ffi::testing::first_difference;

constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t block = 256;
constexpr std::uint64_t asset_frames = 2400;
// The streamed clip holds its first 10 ms (480 frames) from memory: this frame comes from the
// stream worker.
constexpr std::uint64_t odd_frame = 1500;
// Two seconds, far past the clip's end and its filter's tail.
constexpr int max_blocks = 2 * rate / block;

constexpr support::Uuid memory_clip =
    support::Uuid::from_u64s(0xc100000000004000, 0x8000000000000001);
constexpr support::Uuid streamed_clip =
    support::Uuid::from_u64s(0xc100000000004000, 0x8000000000000002);

kalvo_clip_id c_id(const support::Uuid& uuid) {
    kalvo_clip_id id;
    std::memcpy(id.bytes, uuid.bytes.data(), 16);
    return id;
}

// A low-pass filter, whose tail the voice waits for.
constexpr std::string_view filter_steps = R"([{"id": "5e000000-0000-4000-8000-000000000001",
  "name": null, "kind": {"device": {"filter": {"mode": "low_pass", "cutoff_hz": 2000,
  "resonance": 0.7}}}, "bypassed": false, "label": null}])";

void add_file(std::vector<support::MemoryFile>& files, std::string name, std::string_view text) {
    files.push_back({std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())});
}

// A project of the two clips over one mono 32-bit float WAV of `planes`, registered with its
// SHA-256, size and format.
std::shared_ptr<support::MemoryFileSystem> project(const Planes& planes) {
    const std::vector<std::uint8_t> wav =
        dravel::testing::wav_file(planes, rate, dravel::testing::WavEncoding::Float32);
    const std::string hash = kalvo::document::testing::sha256_hex(wav);
    std::vector<support::MemoryFile> files;
    add_file(files, "document.json", R"({"version": 14, "document": {
  "id": "d0000000-0000-4000-8000-000000000001", "name": "Odd frames", "authors": [],
  "description": "", "sample_rate": 48000, "context_values": {"tempo": {"decimal": 120}}}})");
    const std::string memory = support::uuid_text(memory_clip);
    const std::string streamed = support::uuid_text(streamed_clip);
    add_file(files, "clips.json", fmt::format(R"(["{}", "{}"])", memory, streamed));
    add_file(
        files, "clip_tree.json",
        fmt::format(R"({{"entries": [{{"clip": "{}"}}, {{"clip": "{}"}}]}})", memory, streamed));
    add_file(files, fmt::format("clips/{}.json", memory),
             audio_clip_json("From memory", "\"in_memory\"", asset_frames, filter_steps));
    add_file(files, fmt::format("clips/{}.json", streamed),
             audio_clip_json("Streamed", R"({"stream": {"prefetch_ms": 10}})", asset_frames,
                             filter_steps));
    add_file(files, "assets.json",
             fmt::format(R"({{"a1000000-0000-4000-8000-000000000001": {{
  "path": "odd.wav", "original_filename": "odd.wav", "imported_at": "2024-05-06T07:08:09Z",
  "content_hash": "{}", "file_size_bytes": {},
  "kind": {{"audio": {{"container": "wav", "codec": "pcm_f32le", "sample_format": "f32",
                     "bits_per_sample": 32, "sample_rate": 48000, "channel_layout": "mono",
                     "duration_frames": {}}}}}}}}})",
                         hash, wav.size(), asset_frames));
    files.push_back({"assets/odd.wav", wav});
    return std::make_shared<support::MemoryFileSystem>(std::move(files));
}

// What playing one clip gave: every block until the voice ended (or `max_blocks` of them), and
// the diagnostics and reports on the way.
struct Played {
    std::vector<float> output;
    bool ended = false;
    std::set<std::uint32_t> diagnostics;   // codes
    std::multiset<std::uint32_t> reports;  // kinds
};

void on_diagnostic(const kalvo_diagnostic* diagnostic, void* user) {
    static_cast<Played*>(user)->diagnostics.insert(diagnostic->code);
}
void on_report(const kalvo_runtime_report* report, void* user) {
    static_cast<Played*>(user)->reports.insert(report->kind);
}

// Renders one block into `played`; whether the voice still plays after it.
bool render_block(kalvo_processor* processor, kalvo_controller* controller, Played& played) {
    std::vector<float> buffer(block);
    EXPECT_EQ(ffi::process_block(processor, buffer.data(), 1, block), KALVO_OK);
    ffi::poll_controller(controller);
    played.output.insert(played.output.end(), buffer.begin(), buffer.end());
    std::uint64_t voices = 0;
    EXPECT_EQ(ffi::get_active_voice_count(processor, &voices), KALVO_OK);
    return voices > 0;
}

// Whether the stream worker has written every remaining frame of the lane's request into its
// ring (which holds the whole asset), so that no block that follows waits on it. Read on the
// render thread.
bool lane_filled(const dravel::StreamLane& lane) {
    const std::uint64_t ack = lane.status->ack.load(std::memory_order_acquire);
    return lane.active && dravel::ack_seq(ack) == lane.seq && (ack & dravel::ack_ended) != 0;
}

// Starts `clip` alone on `bound`'s processor and renders until its voice ends.
void play_bound(const BoundProcessor& bound, const support::Uuid& clip, Played& played) {
    kalvo_processor* processor = bound.processor;
    // The worker learns where the asset lives before any voice asks for it.
    std::vector<float> idle(block);
    while (processor->runner.pending_stream_sources)
        ffi::process_block(processor, idle.data(), 1, block);
    kalvo_trigger* trigger = nullptr;
    EXPECT_EQ(ffi::prepare_trigger(bound.program, c_id(clip), 1, nullptr, 0, &trigger), KALVO_OK);
    if (ffi::start_trigger(processor, trigger, nullptr) != KALVO_OK) {
        ADD_FAILURE() << "the trigger did not start";
        ffi::destroy_trigger(trigger);
    }
    bool playing = render_block(processor, bound.controller, played);
    const dravel::StreamLane& lane = processor->runner.stream_pool.lanes()[0];
    if (lane.active) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!lane_filled(lane) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(lane_filled(lane)) << "the stream worker did not fill the lane";
    }
    for (int i = 1; playing && i < max_blocks; ++i)
        playing = render_block(processor, bound.controller, played);
    played.ended = !playing;
    ffi::poll_controller(bound.controller);
}

// Opens the project of `planes`, starts `clip` alone on a processor with one stream lane and
// renders until its voice ends.
Played play(const Planes& planes, const support::Uuid& clip) {
    Played played;
    kalvo_api api;
    api.diagnostic_callback = on_diagnostic;
    api.diagnostic_user = &played;
    api.report_callback = on_report;
    api.report_user = &played;
    kalvo_document* document = nullptr;
    EXPECT_EQ(ffi::open_document(project(planes), nullptr, nullptr, api, &document), KALVO_OK);
    if (document == nullptr) return played;
    {
        kalvo_processor_config config{};
        config.size = sizeof config;
        config.arena_bytes = 1 << 20;
        config.voice_slots = 1;
        config.stream_lanes = 1;
        const BoundProcessor bound(document, api, rate, block, config);
        if (bound.ready()) play_bound(bound, clip, played);
    }
    ffi::document_interface.destroy_document(document);
    return played;
}

TEST(NonFiniteAssetFrames, PlayAsSilenceFromMemoryAndStreamed) {
    const Planes clean = dravel::testing::pcm_exact_signal(1, asset_frames, 1000.0, rate);
    struct Row {
        const char* name;
        float value;
    };
    const Row rows[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN()},
        {"+infinity", std::numeric_limits<float>::infinity()},
    };
    for (const support::Uuid& clip : {memory_clip, streamed_clip}) {
        SCOPED_TRACE(clip == memory_clip ? "from memory" : "streamed");
        Planes silenced = clean;
        silenced[0][odd_frame] = 0.0f;
        const Played want = play(silenced, clip);
        ASSERT_TRUE(want.ended) << "the voice of the finite asset never ends";
        ASSERT_TRUE(std::ranges::any_of(want.output, [](float x) { return x != 0.0f; }));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            Planes odd = clean;
            odd[0][odd_frame] = row.value;
            const Played got = play(odd, clip);
            EXPECT_EQ(got.diagnostics, std::set<std::uint32_t>{});
            EXPECT_EQ(got.reports, std::multiset<std::uint32_t>{});
            const auto non_finite =
                std::ranges::find_if(got.output, [](float x) { return !std::isfinite(x); });
            EXPECT_TRUE(non_finite == got.output.end())
                << "sample " << (non_finite - got.output.begin()) << " is not finite";
            EXPECT_TRUE(got.ended) << "the voice never ends";
            EXPECT_EQ(first_difference(got.output, want.output), "");
        }
    }
}

}  // namespace
}  // namespace non_finite_assets
