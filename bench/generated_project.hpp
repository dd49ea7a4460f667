// The generated projects of the build benchmarks: `clips` clips mixing every kind that plays, in
// runs of 40 so that no instance chain reaches the 256 levels a build takes. Audio clips play
// through a filter and a delay with an LFO on the cutoff and a decimal input on the delay's mix,
// notes clips through a synthesiser, and stacks, sequences, choices and counted loops play the
// clips just before them. Every audio clip plays the one asset, a 4,800-frame mono WAV file that
// the project holds, so that a program of it prepares with its contents loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "dravel/io/format/testing/audio_files.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/sha256.hpp"

namespace bench::generated {

// Clips are grouped by n % 40. Places 0 and 1 of each run are leaf clips, and every other place
// refers only to the two clips before it, so a chain of instances never reaches back past the
// start of its run.
inline constexpr std::int64_t run_length = 40;
inline constexpr const char* asset_id = "a1000000-0000-4000-8000-000000000001";
inline constexpr const char* channel = "ca000000-0000-4000-8000-000000000001";
inline constexpr const char* step_filter = "5e000000-0000-4000-8000-000000000001";
inline constexpr const char* step_delay = "5e000000-0000-4000-8000-000000000002";
inline constexpr const char* input = "1a000000-0000-4000-8000-000000000001";
inline constexpr const char* modulator = "0d000000-0000-4000-8000-000000000001";
// The first note lasts this long, the second starts where the first ends, and the clip body is
// twice this value.
inline constexpr std::int64_t beat = 1'241'856'000;

// The number fills the last group as 12 lowercase hex digits, so clip 26 ends in 00000000001a;
// this is the same id the clip is listed under and the one its file is named after.
inline std::string clip_id(std::int64_t n) {
    return fmt::format("c1000000-0000-4000-8000-{:012x}", n);
}
inline std::string instance_id(std::int64_t n) {
    return fmt::format("b1000000-0000-4000-8000-{:012x}", n);
}

inline std::string clip_file(std::int64_t n) {
    const std::string mono_channel = fmt::format(
        R"({{"id": "{}", "name": "Main", "input_type": {{"audio": "mono"}}, "steps": [)", channel);
    std::string core;
    std::string instances;
    // The default closes the steps array and the channel object that mono_channel opens, so a
    // channel with no steps is still valid.
    std::string steps = "]}";
    std::string inputs = "[]";
    std::string modulators = "[]";
    std::string modulations = "[]";
    std::string core_values = "{}";
    std::string source = R"({"core_output": "output"})";
    const std::int64_t place = n % run_length;
    // Place 0 gives kind 0 (audio) and place 1 kind 1 (notes). Other places take 2 + n % 6, which
    // runs from 2 to 7, so kinds 6 and 7 add audio and notes clips inside a run; for example, n =
    // 45 is at place 5 and gets kind 2 + 3 = 5, a loop.
    const std::int64_t kind = place < 2 ? place : 2 + n % 6;
    if (kind == 0 || kind == 6) {
        core = fmt::format(
            R"({{"audio": {{"asset_id": "{}", "range": {{"head_start": 0, "body_start": {},
               "tail_start": 4000, "tail_end": 4800}}, "load": "in_memory"}}}})",
            asset_id, n % 100);
        steps = fmt::format(
            R"({{"id": "{}", "name": null, "kind": {{"device": {{"filter": ["low_pass", 1200, 0.7]}}}},
                "bypassed": false, "label": null}},
               {{"id": "{}", "name": null, "kind": {{"device": {{"delay": [20, 30, 25]}}}},
                "bypassed": false, "label": null}}]}})",
            step_filter, step_delay);
        inputs = fmt::format(
            R"([{{"id": "{}", "name": "Wet", "description": "",
                  "kind": {{"decimal": {{"bipolar": false, "default_value": 25, "min": 0, "max": 100}}}}}}])",
            input);
        modulators = fmt::format(
            R"([{{"id": "{}", "name": "Sweep", "content": {{"lfo": {{"frequency": 0.5, "bipolar": true}}}}}}])",
            modulator);
        // Argument {3}, the LFO modulator, drives the filter step's cutoff at depth 0.5; argument
        // {4}, the Wet input, sets the base of the delay step's mix, with no modulator sources.
        modulations = fmt::format(
            R"([[{{"device_param": {{"channel": "{0}", "step": "{1}", "param": "cutoff"}}}},
                 {{"sources": [{{"source": {{"modulator": "{3}"}}, "mapping": {{"type": "number", "depth": 0.5}}}}]}}],
                [{{"device_param": {{"channel": "{0}", "step": "{2}", "param": "mix"}}}},
                 {{"base": {{"input": "{4}"}}, "sources": []}}]])",
            channel, step_filter, step_delay, modulator, input);
    } else if (kind == 1 || kind == 7) {
        core = fmt::format(
            R"({{"notes": {{"notes": {{
                "ee000000-0000-4000-8000-000000000001": {{"start_beats": 0, "length_beats": {0}, "pitch": 48, "velocity": 0.8}},
                "ee000000-0000-4000-8000-000000000002": {{"start_beats": {0}, "length_beats": {0}, "pitch": 55, "velocity": 0.6}}}},
               "body_length": {1}}}}})",
            beat, 2 * beat);
        // Notes clips return their own complete document, because their channel takes notes
        // instead of mono audio and carries a synthesiser step.
        return fmt::format(
            R"({{"name": "Clip {0}", "description": "", "color": 0, "public": true, "core": {1},
  "core_input_values": {{}}, "instances": {{}}, "inputs": [], "modulators": [],
  "mixer": {{"channels": [{{"id": "{2}", "name": "Keys", "input_type": "notes", "steps": [
     {{"id": "{3}", "name": null, "kind": {{"device": {{"subtractive": [5, 200, 70, 300, -9, "saw", 50,
       "low_pass", 2500, 0.7071, 0, 5, 200, 70, 300]}}}}, "bypassed": false, "label": null}}]}}],
             "outputs": ["{2}"]}},
  "connections": {{"modulations": [], "outputs": [["{2}", {{"core_output": "output"}}]]}}}})",
            n, core, channel, step_filter);
    } else {
        // Composite clips hold two instances, of clips n − 1 and n − 2. Because their place is at
        // least 2, both clips always lie in the same run.
        const std::string a = instance_id(1), b = instance_id(2);
        instances = fmt::format(
            R"("{}": {{"clip": "{}", "input_values": {{}}, "context_values": {{}}}},
               "{}": {{"clip": "{}", "input_values": {{}}, "context_values": {{}}}})",
            a, clip_id(n - 1), b, clip_id(n - 2));
        const std::string both = fmt::format(R"(["{}", "{}"])", a, b);
        if (kind == 2) core = fmt::format(R"({{"stack": {{"layers": {}}}}})", both);
        if (kind == 3) core = fmt::format(R"({{"sequence": {{"stages": {}}}}})", both);
        if (kind == 4) {
            core = fmt::format(R"({{"choice": {{"options": {}, "mode": "selection"}}}})", both);
            core_values = R"({"selection": {"integer": 1}})";
        }
        if (kind == 5) {
            core = fmt::format(R"({{"loop": {{"child": "{}", "mode": "count"}}}})", a);
            core_values = R"({"count": {"integer": 3}})";
        }
        // The clip's output comes from instance a's channel, which sits on clip n − 1.
        source = fmt::format(R"({{"instance_output": {{"instance": "{}", "output": "{}"}}}})", a,
                             channel);
    }
    // Arguments {6} and {7} join mono_channel to its steps, which closes the channel object.
    return fmt::format(
        R"({{"name": "Clip {0}", "description": "", "color": 0, "public": true, "core": {1},
  "core_input_values": {2}, "instances": {{{3}}}, "inputs": {4}, "modulators": {5},
  "mixer": {{"channels": [{6}{7}], "outputs": ["{8}"]}},
  "connections": {{"modulations": {9}, "outputs": [["{8}", {10}]]}}}})",
        n, core, core_values, instances, inputs, modulators, mono_channel, steps, channel,
        modulations, source);
}

// The asset's file: 4,800 frames of a 16-bit mono ramp at 48 kHz.
inline std::vector<std::uint8_t> asset_file() {
    constexpr std::uint32_t frames = 4800;
    std::vector<float> ramp(frames);
    for (std::uint32_t i = 0; i < frames; ++i)
        ramp[i] = static_cast<float>((i * 13) & 0x7fff) / 32768.0f;
    return dravel::testing::wav_file({ramp}, 48000, dravel::testing::WavEncoding::Pcm16);
}

// Every file of the project of `clips` clips.
inline std::vector<support::MemoryFile> project_files(std::int64_t clips) {
    std::vector<support::MemoryFile> files;
    const auto add = [&](std::string name, const std::string& text) {
        files.push_back({std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())});
    };
    const std::vector<std::uint8_t> asset = asset_file();
    std::string hash;
    // The digest is written as lowercase hex, two digits per byte.
    for (const std::uint8_t byte : support::sha256(asset)) hash += fmt::format("{:02x}", byte);
    add("document.json", R"({"version": 14, "document": {
        "id": "d0000000-0000-4000-8000-000000000001", "name": "Generated", "authors": ["Bench"],
        "description": "", "sample_rate": 48000, "context_values": {"tempo": {"decimal": 120}}}})");
    // The hash and the byte size come from the same bytes that are stored as audio/a.wav, so the
    // asset entry matches the file.
    add("assets.json", fmt::format(R"({{"{}": {{"path": "audio/a.wav", "original_filename": "a.wav",
        "imported_at": "2024-05-06T07:08:09Z", "content_hash": "{}",
        "file_size_bytes": {}, "kind": {{"audio": {{"container": "wav", "codec": "pcm_s16le",
        "sample_format": "s16", "bits_per_sample": 16, "sample_rate": 48000,
        "channel_layout": "mono", "duration_frames": 4800}}}}}}}})",
                                   asset_id, hash, asset.size()));
    files.push_back({"audio/a.wav", asset});
    std::string listed = "[";
    std::string tree = "{\"entries\": [";
    // Clips are written in order of n, so each composite clip follows the clips it refers to; the
    // listing, the tree and the files all use the same ids.
    for (std::int64_t n = 0; n < clips; ++n) {
        listed += fmt::format("{}\"{}\"", n == 0 ? "" : ", ", clip_id(n));
        tree += fmt::format("{}{{\"clip\": \"{}\"}}", n == 0 ? "" : ", ", clip_id(n));
        add(fmt::format("clips/{}.json", clip_id(n)), clip_file(n));
    }
    // With zero clips this writes "[]" and an empty entries array.
    add("clips.json", listed + "]");
    add("clip_tree.json", tree + "]}");
    return files;
}

}  // namespace bench::generated
