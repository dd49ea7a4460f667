/*
 * Helpers shared by the soak tests: a repeatable number sequence for their schedules, host
 * callbacks that fold voice events and reports into a SoakTally, an idleness test for stream
 * lanes, and a fixture that builds two project copies. Every callback takes the same SoakTally
 * through its user pointer. The test fills `awaited` or `awaited_in_order` as it starts voices,
 * and expect_balanced compares the counts once everything has ended.
 */
#include "ffi/testing/soak.hpp"

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace kalvo::ffi::testing {

namespace fs = std::filesystem;

// Advances the state by a fixed step and scrambles it with shifts and multiplies, so one seed
// always gives one sequence; arithmetic wraps modulo 2^64.
std::uint64_t SoakSchedule::next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

void soak_voice_started(std::uint32_t voice, const kalvo_clip_id* clip, void* user) {
    SoakTally& tally = *static_cast<SoakTally*>(user);
    ++tally.started;
    const int number = demo_clip_number(*clip);
    // emplace reports false when the voice id is already live, which counts a second start of one
    // voice.
    if (!tally.live.emplace(voice, number).second) ++tally.duplicate_starts;
    // A voice whose start returned an id is matched by that id; only unmatched voices consume the
    // queue, whose front must be the oldest pending start's clip.
    if (const auto awaited = tally.awaited.find(voice); awaited != tally.awaited.end()) {
        if (awaited->second != number) ++tally.wrong_clips;
        tally.awaited.erase(awaited);
    } else if (!tally.awaited_in_order.empty()) {
        if (tally.awaited_in_order.front() != number) ++tally.wrong_clips;
        tally.awaited_in_order.pop_front();
    } else {
        ++tally.wrong_clips;  // a start nobody asked for
    }
}

void soak_voice_ended(std::uint32_t voice, void* user) {
    SoakTally& tally = *static_cast<SoakTally*>(user);
    ++tally.ended;
    // erase gives 0 for a voice never started or already ended.
    if (tally.live.erase(voice) == 0) ++tally.unknown_ends;
}

void soak_report(const kalvo_runtime_report* report, void* user) {
    SoakTally& tally = *static_cast<SoakTally*>(user);
    if (report->kind == KALVO_REPORT_VOICE_FAILED) {
        ++tally.voice_failures;
        if (std::strstr(report->message, "out of memory") != nullptr) ++tally.out_of_memory;
    }
    // Kind 10 carries the number of lost reports in `count`, so it adds instead of incrementing.
    if (report->kind == KALVO_REPORT_VOICE_REPORTS_DROPPED) tally.dropped += report->count;
    if (report->kind == KALVO_REPORT_VALUES_FREED_ON_RENDER_THREAD) ++tally.freed_on_render_thread;
    if (report->kind == KALVO_REPORT_DEVICE_STOPPED) ++tally.device_stopped;
}

bool stream_lanes_idle(std::span<const dravel::StreamLane> lanes) {
    for (const dravel::StreamLane& lane : lanes) {
        // A lane counts as idle only when it is not streaming and its acknowledged sequence equals
        // its own.
        if (lane.active ||
            dravel::ack_seq(lane.status->ack.load(std::memory_order_acquire)) != lane.seq)
            return false;
    }
    return true;
}

void expect_balanced(const SoakTally& tally) {
    EXPECT_EQ(tally.ended, tally.started);
    EXPECT_TRUE(tally.live.empty());
    EXPECT_TRUE(tally.awaited.empty());
    EXPECT_TRUE(tally.awaited_in_order.empty());
    EXPECT_EQ(tally.duplicate_starts, 0u);
    EXPECT_EQ(tally.unknown_ends, 0u);
    EXPECT_EQ(tally.wrong_clips, 0u);
}

SoakProjects::SoakProjects() {
    fs::copy(demo_project, same, fs::copy_options::recursive);
    fs::copy(demo_project, changed, fs::copy_options::recursive);
    const fs::path clip = changed / "clips" / "c1000000-0000-4000-8000-000000000001.json";
    std::string text;
    {
        std::FILE* file = std::fopen(clip.c_str(), "rb");
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    for (const char* key : {"\"tail_start\": 2400", "\"tail_end\": 2400"}) {
        const std::size_t at = text.find(key);
        EXPECT_NE(at, std::string::npos) << key;
        // Each key ends in its four digits, so at + strlen(key) - 4 is where "2400" begins; for
        // the 16 characters of "\"tail_end\": 2400" the digits at at+12 to at+15 become "1200".
        text.replace(at + std::strlen(key) - 4, 4, "1200");
    }
    // A filter gives the clip's pipeline state of its own, so its voices cannot survive a swap.
    const std::string steps = "\"steps\": []";
    const std::size_t at = text.find(steps);
    EXPECT_NE(at, std::string::npos);
    text.replace(at, steps.size(),
                 "\"steps\": [{\"id\": \"5e000000-0000-4000-8000-0000000000f1\", \"name\": null, "
                 "\"kind\": {\"device\": {\"filter\": {\"mode\": \"low_pass\", \"cutoff_hz\": "
                 "1000, \"resonance\": 1}}}, \"bypassed\": false, \"label\": null}]");
    // "wb" truncates, so the edited text replaces the copied clip file; `same` keeps the original.
    std::FILE* file = std::fopen(clip.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

}  // namespace kalvo::ffi::testing
