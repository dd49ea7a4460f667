/*
 * Opens an in-memory project, plays one of its clips on a processor of its own and collects what
 * came out for the render tests to compare. `play_alone` opens the document with callbacks that
 * write diagnostic codes and report kinds into the `Played` it returns. It then builds a
 * `BoundProcessor` and hands over to `play_bound`. That function idles until the stream sources
 * are resolved, triggers the clip, waits for the stream worker to fill lane 0 and renders mono
 * blocks until the voice ends. Every handle made on the way is destroyed before the document.
 */
#include "ffi/testing/rendering.hpp"

#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ffi/api.hpp"
#include "ffi/document.hpp"
#include "ffi/processor.hpp"
#include "src/document/testing/audio_clip_json.hpp"

namespace kalvo::ffi::testing {

BoundProcessor::BoundProcessor(kalvo_document* document, const kalvo_api& api,
                               std::uint32_t sample_rate, std::uint32_t block_frames,
                               const kalvo_processor_config& config) {
    // `EXPECT_EQ` records a failure but lets the constructor go on, so the null checks after each
    // step are what stop the chain; `bound_` stays false.
    EXPECT_EQ(prepare_program(document, sample_rate, block_frames, &program), KALVO_OK);
    if (program == nullptr) return;
    EXPECT_EQ(create_processor(&api, sample_rate, &config, &processor, &controller), KALVO_OK);
    if (processor == nullptr) return;
    kalvo_program_binding* binding = nullptr;
    EXPECT_EQ(prepare_program_binding(program, nullptr, &binding), KALVO_OK);
    if (binding == nullptr) return;
    // A binding that binds is the processor's from then on.
    bound_ = bind_program(processor, binding) == KALVO_OK;
    EXPECT_TRUE(bound_) << "the program did not bind";
    // A refused binding was never taken by the processor, so it is destroyed here. Its program
    // stays for the destructor.
    if (!bound_) destroy_program_binding(binding);
}

// Members that an early return never set stay null and are passed to their destroy calls as they
// are.
BoundProcessor::~BoundProcessor() {
    destroy_processor(processor);
    destroy_controller(controller);
    destroy_program(program);
}

std::string first_difference(std::span<const float> got, std::span<const float> want) {
    // Sizes are checked first: 128 samples against 64 gives "128 samples, not 64" without
    // comparing any value. After that, samples must be exactly equal, with no tolerance.
    if (got.size() != want.size())
        return fmt::format("{} samples, not {}", got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) return fmt::format("sample {} is {}, not {}", i, got[i], want[i]);
    }
    return "";
}

namespace {

void add_file(std::vector<support::MemoryFile>& files, std::string name, std::string_view text) {
    files.push_back({std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())});
}

kalvo_clip_id c_id(const support::Uuid& uuid) {
    kalvo_clip_id id;
    // The 16 bytes of the identifier are copied in their stored order.
    std::memcpy(id.bytes, uuid.bytes.data(), 16);
    return id;
}

void on_diagnostic(const kalvo_diagnostic* diagnostic, void* user) {
    // A set, so a code given again is counted once; the reports below go into a multiset and keep
    // their repeats.
    static_cast<Played*>(user)->diagnostics.insert(diagnostic->code);
}
void on_report(const kalvo_runtime_report* report, void* user) {
    static_cast<Played*>(user)->reports.insert(report->kind);
}

// Renders one mono block into `played`; whether the voice still plays after it.
bool render_block(kalvo_processor* processor, kalvo_controller* controller, std::uint32_t block,
                  Played& played) {
    std::vector<float> buffer(block);
    EXPECT_EQ(process_block(processor, buffer.data(), 1, block), KALVO_OK);
    // Polling after each block delivers that block's reports to `played` before the next block
    // runs.
    poll_controller(controller);
    played.output.insert(played.output.end(), buffer.begin(), buffer.end());
    std::uint64_t voices = 0;
    EXPECT_EQ(get_active_voice_count(processor, &voices), KALVO_OK);
    return voices > 0;
}

// Whether the stream worker has written every remaining frame of the lane's request into its
// ring, so that no block that follows waits on it. Read on the render thread.
bool lane_filled(const dravel::StreamLane& lane) {
    const std::uint64_t ack = lane.status->ack.load(std::memory_order_acquire);
    // The sequence must match the lane's current request, so an acknowledgement of an earlier
    // request doesn't count. The ended bit must also be set.
    return lane.active && dravel::ack_seq(ack) == lane.seq && (ack & dravel::ack_ended) != 0;
}

void play_bound(const BoundProcessor& bound, const support::Uuid& clip, std::uint32_t block,
                int max_blocks, Played& played) {
    kalvo_processor* processor = bound.processor;
    // The worker learns where the asset lives before any voice asks for it.
    std::vector<float> idle(block);
    // These blocks are thrown away, not added to `played.output`.
    while (processor->runner.pending_stream_sources)
        process_block(processor, idle.data(), 1, block);
    kalvo_trigger* trigger = nullptr;
    EXPECT_EQ(prepare_trigger(bound.program, c_id(clip), 1, nullptr, 0, &trigger), KALVO_OK);
    // A trigger that did not start is destroyed here; one block is still rendered so the outcome
    // is recorded.
    if (start_trigger(processor, trigger, nullptr) != KALVO_OK) {
        ADD_FAILURE() << "the trigger did not start";
        destroy_trigger(trigger);
    }
    bool playing = render_block(processor, bound.controller, block, played);
    // Only lane 0 is watched, since `play_alone` configures a single stream lane.
    const dravel::StreamLane& lane = processor->runner.stream_pool.lanes()[0];
    if (lane.active) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every millisecond for up to 60 seconds; a timeout is a failure, but rendering goes
        // on.
        while (!lane_filled(lane) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(lane_filled(lane)) << "the stream worker did not fill the lane";
    }
    // The first block is already rendered, so with `max_blocks` 4 at most three more follow; a
    // voice that ended in the first block renders no more.
    for (int i = 1; playing && i < max_blocks; ++i)
        playing = render_block(processor, bound.controller, block, played);
    played.ended = !playing;
    // A last poll collects reports from the final block.
    poll_controller(bound.controller);
}

}  // namespace

std::array<AssetClip, 2> memory_and_streamed(std::uint64_t frames, std::string_view stream,
                                             std::string_view steps) {
    // Both clips share `frames` and `steps`; only how they load differs.
    return {AssetClip{memory_clip, "From memory", "\"in_memory\"", frames, std::string(steps)},
            AssetClip{streamed_clip, "Streamed", std::string(stream), frames, std::string(steps)}};
}

std::shared_ptr<support::MemoryFileSystem> asset_project(std::string_view file,
                                                         const std::vector<std::uint8_t>& bytes,
                                                         std::string_view facts,
                                                         std::span<const AssetClip> clips) {
    std::vector<support::MemoryFile> files;
    add_file(files, "document.json",
             fmt::format(R"({{"version": 14, "document": {{
  "id": "d0000000-0000-4000-8000-000000000001", "name": "One asset", "authors": [],
  "description": "", "sample_rate": {}, "context_values": {{"tempo": {{"decimal": 120}}}}}}}})",
                         project_rate));
    std::string ids;
    std::string entries;
    for (const AssetClip& clip : clips) {
        const std::string id = support::uuid_text(clip.id);
        // ", " goes before every id but the first, so two clips give "\"a\", \"b\"". No clips
        // gives "[]" and an empty tree.
        ids += fmt::format("{}\"{}\"", ids.empty() ? "" : ", ", id);
        entries += fmt::format("{}{{\"clip\": \"{}\"}}", entries.empty() ? "" : ", ", id);
        add_file(files, fmt::format("clips/{}.json", id),
                 document::testing::audio_clip_json(clip.name, clip.load, clip.frames, clip.steps));
    }
    add_file(files, "clips.json", fmt::format("[{}]", ids));
    add_file(files, "clip_tree.json", fmt::format(R"({{"entries": [{}]}})", entries));
    add_file(files, "assets.json",
             fmt::format(R"({{"a1000000-0000-4000-8000-000000000001": {{
  "path": "{}", "original_filename": "{}", "imported_at": "2024-05-06T07:08:09Z",
  "content_hash": "{}", "file_size_bytes": {}, "kind": {{"audio": {{{}}}}}}}}})",
                         file, file, document::testing::sha256_hex(bytes), bytes.size(), facts));
    files.push_back({fmt::format("assets/{}", file), bytes});
    return std::make_shared<support::MemoryFileSystem>(std::move(files));
}

Played play_alone(std::shared_ptr<support::MemoryFileSystem> files, const support::Uuid& clip,
                  std::uint32_t block, int max_blocks) {
    Played played;
    kalvo_api api;
    api.diagnostic_callback = on_diagnostic;
    api.diagnostic_user = &played;
    api.report_callback = on_report;
    api.report_user = &played;
    kalvo_document* document = nullptr;
    EXPECT_EQ(open_document(std::move(files), nullptr, nullptr, api, &document), KALVO_OK);
    if (document == nullptr) return played;
    {
        kalvo_processor_config config{};
        config.size = sizeof config;
        // 1 MiB of arena, one voice slot and one stream lane.
        config.arena_bytes = 1 << 20;
        config.voice_slots = 1;
        config.stream_lanes = 1;
        // Scoped so that processor, controller and program are destroyed before the document
        // below.
        const BoundProcessor bound(document, api, project_rate, block, config);
        if (bound.ready()) play_bound(bound, clip, block, max_blocks, played);
    }
    document_interface.destroy_document(document);
    return played;
}

}  // namespace kalvo::ffi::testing
