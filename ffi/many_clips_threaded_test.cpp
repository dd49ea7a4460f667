// Projects of many clips through the C interface: a chain deeper than the build follows, lattices
// of shared clips whose voices would hold more states than a voice can, and realistic deep and
// wide projects, opened with their diagnostics, prepared and played on a processor (whose stream
// worker is a thread of its own).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ffi/api.hpp"
#include "ffi/document.hpp"
#include "ffi/processor.hpp"
#include "src/document/voice_state.hpp"
#include "src/run/trigger.hpp"
#include "support/debug.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/testing/allocation_counter.hpp"

namespace {

std::string clip_text(int n) { return fmt::format("c0000000-0000-4000-8000-{:012x}", n); }
std::string instance_text(int holder, int k) {
    return fmt::format("b0000000-0000-4000-{:04x}-{:012x}", 0x8000 + k, holder);
}
kalvo_clip_id clip_of(int n) {
    kalvo_clip_id id{};
    const support::Uuid uuid = support::Uuid::from_u64s(0xc000000000004000, 0x8000000000000000 | n);
    std::memcpy(id.bytes, uuid.bytes.data(), 16);
    return id;
}
int number_of(const std::uint8_t* id) {
    int n = 0;
    for (int i = 10; i < 16; ++i) n = n * 256 + id[i];
    return n;
}

void add_file(std::vector<support::MemoryFile>& files, std::string name, const std::string& text) {
    files.push_back({std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())});
}

constexpr const char* tempo_input =
    R"([{"id": "1a000000-0000-4000-8000-000000000001", "name": "Tempo", "description": "",
        "kind": {"decimal": {"bipolar": false, "default_value": 120, "min": 60, "max": 180}}}])";
constexpr const char* tempo_from_input =
    R"([[{"core_input": "bpm"}, {"base": {"input": "1a000000-0000-4000-8000-000000000001"},
         "sources": []}]])";
constexpr std::int64_t beat = 1'241'856'000;

// The public clips of a project, numbered, each holding clips by number as its kind does.
class Project {
public:
    // `kind`: stack, sequence, choice, loop (of its first clip), timeline (its clips at 0 then a
    // beat before, its tempo from an input), notes (one note on its first beat at 120 bpm) or
    // early notes (a note a beat before its body, its tempo from an input).
    void clip(int n, std::string_view kind, const std::vector<int>& played = {}) {
        std::vector<std::string> ids;
        std::string instances;
        for (std::size_t k = 0; k < played.size(); ++k) {
            ids.push_back(instance_text(n, static_cast<int>(k)));
            instances += fmt::format(R"({}"{}": {{"clip": "{}", "input_values": {{}},
                                         "context_values": {{}}}})",
                                     k == 0 ? "" : ", ", ids.back(), clip_text(played[k]));
        }
        const auto listed = [&] {
            std::string list;
            for (const std::string& id : ids)
                list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", id);
            return list;
        };
        std::string core;
        std::string values = "{}";
        std::string inputs = "[]";
        std::string modulations = "[]";
        if (kind == "stack") {
            core = fmt::format(R"({{"stack": {{"layers": [{}]}}}})", listed());
        } else if (kind == "sequence") {
            core = fmt::format(R"({{"sequence": {{"stages": [{}]}}}})", listed());
        } else if (kind == "choice") {
            core = fmt::format(
                R"({{"choice": {{"options": [{}], "mode": {{"selection": null}}}}}})", listed());
            values = R"({"selection": {"integer": 0}})";
        } else if (kind == "loop") {
            core = fmt::format(R"({{"loop": {{"child": "{}", "mode": "count"}}}})", ids.at(0));
            values = R"({"condition": {"bool": true}, "count": {"integer": 2}})";
        } else if (kind == "timeline") {
            std::string items;
            for (std::size_t k = 0; k < ids.size(); ++k)
                items +=
                    fmt::format(R"({}"{}": {})", k == 0 ? "" : ", ", ids[k], k == 0 ? 0 : -beat);
            core = fmt::format(
                R"({{"timeline": {{"lanes": [{{"id": "1e000000-0000-4000-8000-000000000001",
                "name": "Lane", "items": {{{}}}}}], "body_length": {}}}}})",
                items, 2 * beat);
            inputs = tempo_input;
            modulations = tempo_from_input;
        } else {
            const bool early = kind == "early notes";
            core = fmt::format(R"({{"notes": {{"notes": {{"ee000000-0000-4000-8000-000000000001":
                {{"start_beats": {}, "length_beats": {}, "pitch": 60, "velocity": 0.8}}}},
                "body_length": {}}}}})",
                               early ? -beat : 0, beat, 2 * beat);
            values = R"({"bpm": {"decimal": 120}})";
            if (early) {
                inputs = tempo_input;
                modulations = tempo_from_input;
            }
        }
        numbers_.push_back(n);
        add_file(files_, fmt::format("clips/{}.json", clip_text(n)),
                 fmt::format(R"({{"name": "C{}", "description": "", "color": 0, "public": true,
                     "core": {}, "core_input_values": {}, "instances": {{{}}}, "inputs": {},
                     "modulators": [], "mixer": {{"channels": [], "outputs": []}},
                     "connections": {{"modulations": {}, "outputs": []}}}})",
                             n, core, values, instances, inputs, modulations));
    }

    // Layers 1 to `layers` of two stacks (2l − 1 and 2l), each holding both stacks of the layer
    // below: a stack of layer l holds 2^l − 1 states, so layer 18 is the last within the bound.
    void lattice(int layers) {
        clip(1, "stack");
        clip(2, "stack");
        for (int l = 2; l <= layers; ++l) {
            clip(2 * l - 1, "stack", {2 * l - 3, 2 * l - 2});
            clip(2 * l, "stack", {2 * l - 3, 2 * l - 2});
        }
    }

    std::shared_ptr<support::MemoryFileSystem> files() const {
        std::vector<support::MemoryFile> files = files_;
        add_file(files, "document.json",
                 R"({"version": 14, "document": {"id": "d0000000-0000-4000-8000-000000000001",
                     "name": "Many", "authors": [], "description": "", "sample_rate": 48000,
                     "context_values": {"tempo": {"decimal": 120}}}})");
        std::string list;
        std::string tree;
        for (const int n : numbers_) {
            list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", clip_text(n));
            tree += fmt::format("{}{{\"clip\": \"{}\"}}", tree.empty() ? "" : ", ", clip_text(n));
        }
        add_file(files, "clips.json", "[" + list + "]");
        add_file(files, "clip_tree.json", R"({"entries": [)" + tree + "]}");
        add_file(files, "assets.json", "{}");
        return std::make_shared<support::MemoryFileSystem>(std::move(files));
    }

private:
    std::vector<support::MemoryFile> files_;
    std::vector<int> numbers_;
};

// The diagnostics of one code, by the number of the clip they name.
struct Named {
    std::uint32_t code = 0;
    std::vector<int> clips;
    std::vector<std::string> messages;
};

void remember_named(const kalvo_diagnostic* diagnostic, void* user) {
    auto* named = static_cast<Named*>(user);
    if (diagnostic->code != named->code) return;
    EXPECT_EQ(diagnostic->id_path_length, 1u);
    named->clips.push_back(number_of(diagnostic->id_path));
    named->messages.push_back(diagnostic->message);
}

// A document opened with its diagnostics of `code` gathered, and its program at 48 kHz.
struct Opened {
    Opened(const Project& project, std::uint32_t code) {
        named.code = code;
        api.diagnostic_callback = remember_named;
        api.diagnostic_user = &named;
        api.report_callback = count_failures;
        api.report_user = &failures;
        EXPECT_EQ(kalvo::ffi::open_document(project.files(), nullptr, nullptr, api, &document),
                  KALVO_OK);
        std::sort(named.clips.begin(), named.clips.end());
        EXPECT_EQ(kalvo::ffi::prepare_program(document, 48000, 256, &program), KALVO_OK);
    }
    ~Opened() {
        kalvo::ffi::destroy_program(program);
        kalvo::ffi::document_interface.destroy_document(document);
    }

    kalvo_result trigger(int clip, kalvo_trigger** out) const {
        return kalvo::ffi::prepare_trigger(program, clip_of(clip), 0, nullptr, 0, out);
    }

    // Starts a voice of the clip on a processor of the program and renders four blocks: whether
    // it started and did not fail.
    bool plays(int clip) {
        kalvo_trigger* made = nullptr;
        if (trigger(clip, &made) != KALVO_OK) return false;
        kalvo_processor_config config{};
        config.size = sizeof config;
        config.voice_slots = 1;
        config.stream_lanes = 1;
        config.listen_for_voices = 1;
        kalvo_processor* processor = nullptr;
        kalvo_controller* controller = nullptr;
        EXPECT_EQ(kalvo::ffi::create_processor(&api, 48000, &config, &processor, &controller),
                  KALVO_OK);
        kalvo_program_binding* binding = nullptr;
        EXPECT_EQ(kalvo::ffi::prepare_program_binding(program, nullptr, &binding), KALVO_OK);
        EXPECT_EQ(kalvo::ffi::bind_program(processor, binding), KALVO_OK);
        int started = 0;
        kalvo::ffi::set_voice_started_callback(
            controller,
            [](std::uint32_t, const kalvo_clip_id*, void* user) { ++*static_cast<int*>(user); },
            &started);
        const int failed_before = failures;
        EXPECT_EQ(kalvo::ffi::start_trigger(processor, made, nullptr), KALVO_OK);
        std::vector<float> block(256);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(kalvo::ffi::process_block(processor, block.data(), 1, 256), KALVO_OK);
            EXPECT_EQ(kalvo::ffi::poll_controller(controller), KALVO_OK);
        }
        kalvo::ffi::destroy_processor(processor);
        kalvo::ffi::destroy_controller(controller);
        return started == 1 && failures == failed_before;
    }

    static void count_failures(const kalvo_runtime_report* report, void* user) {
        if (report->kind == KALVO_REPORT_VOICE_FAILED) ++*static_cast<int*>(user);
    }

    Named named;
    int failures = 0;
    kalvo_api api;
    kalvo_document* document = nullptr;
    kalvo_program* program = nullptr;
};

std::vector<int> numbers(int first, int last) {
    std::vector<int> all;
    for (int n = first; n <= last; ++n) all.push_back(n);
    return all;
}

// 300 stacks, each holding the next: the 44 that head chains deeper than 256 each get the error
// of their code and are refused, and the rest play.
TEST(ManyClips, EveryClipOfAChainTooDeepIsReportedAndTheRestPlay) {
    Project project;
    for (int n = 1; n < 300; ++n) project.clip(n, "stack", {n + 1});
    project.clip(300, "stack");
    Opened opened(project, KALVO_DIAGNOSTIC_INSTANCE_CHAIN_TOO_DEEP);
    EXPECT_EQ(opened.named.clips, numbers(1, 44));
    EXPECT_EQ(
        opened.named.messages.front(),
        "clip 'C1' (c0000000) nests instances more than 256 levels deep, so it can't be built");
    for (int n = 1; n <= 300; ++n) {
        kalvo_trigger* made = nullptr;
        EXPECT_EQ(opened.trigger(n, &made), n <= 44 ? KALVO_ERROR_CLIP_NOT_FOUND : KALVO_OK) << n;
        kalvo::ffi::destroy_trigger(made);
    }
    EXPECT_TRUE(opened.plays(45));
}

// Lattices of 22 and 30 layers (a prepared voice of the top once took 1.3 GB at 22 layers and
// aborted at 30): every stack above layer 18 gets the error of its code and is refused without
// building anything, the layers below play, and opening and preparing stay small.
TEST(ManyClips, LatticesOfSharedClipsAreRefusedAboveTheBound) {
    for (const int layers : {22, 30}) {
        SCOPED_TRACE(layers);
        Project project;
        project.lattice(layers);
        const support::testing::AllocationScope whole;
        Opened opened(project, KALVO_DIAGNOSTIC_VOICE_STATE_TOO_LARGE);
        EXPECT_EQ(opened.named.clips, numbers(37, 2 * layers));
        EXPECT_EQ(opened.named.messages.front(),
                  "clip 'C37' (c0000000) needs 524287 states of voice state, more than the 262144 "
                  "a voice can hold");
        {
            const support::testing::AllocationScope refusal;
            kalvo_trigger* made = nullptr;
            EXPECT_EQ(opened.trigger(2 * layers, &made), KALVO_ERROR_CLIP_NOT_FOUND);
            EXPECT_TRUE(refusal.none());
        }
        // Opening and preparing take some 170,000 allocations at either size; a voice of the top
        // of 22 layers alone once took about 23 million (5.5 a state).
        EXPECT_LT(whole.counts().allocations, 400'000u);
        EXPECT_TRUE(opened.plays(19));  // layer 10: 1,023 states
    }
}

// The document's counts against the program's sizes, clip by clip: equal where every head is
// fixed before playing, never fewer where heads are worked out while playing.
void expect_counts_cover_the_program(const Opened& opened, bool heads_fixed) {
    const kalvo::document::Document& document = *opened.document->document;
    const auto counts = kalvo::document::voice_state_counts(
        document, kalvo::document::build_dependency_graph(document));
    const kalvo::run::ProgramTables& tables = *opened.program->prepared->tables;
    EXPECT_EQ(counts.size(), document.clips.size());
    for (const auto& [clip, count] : counts) {
        SCOPED_TRACE(support::debug_text(clip));
        const auto pipeline = kalvo::run::clip_pipeline(tables, clip);
        ASSERT_TRUE(pipeline);
        const std::uint64_t states = tables.program->state_sizes.at(pipeline->value).states;
        if (heads_fixed) {
            EXPECT_EQ(count, states);
        } else {
            EXPECT_GE(count, states);
        }
    }
}

// 40 levels of single instances, a stack of 64 layers, a choice of 500 options of 20 levels, and
// a sequence and a loop of those: nothing is refused, the document counts what the program
// builds, and they play.
TEST(ManyClips, RealisticDeepProjectsAreUnaffected) {
    Project project;
    project.clip(1, "notes");
    for (int n = 2; n <= 40; ++n) project.clip(n, "stack", {n - 1});
    project.clip(41, "stack", std::vector<int>(64, 1));
    project.clip(42, "choice", std::vector<int>(500, 20));
    project.clip(43, "sequence", {42, 40, 41});
    project.clip(44, "loop", {43});
    Opened opened(project, KALVO_DIAGNOSTIC_VOICE_STATE_TOO_LARGE);
    EXPECT_TRUE(opened.named.clips.empty());
    expect_counts_cover_the_program(opened, true);
    const kalvo::run::ProgramTables& tables = *opened.program->prepared->tables;
    const auto states_of = [&](int n) {
        const auto pipeline =
            kalvo::run::clip_pipeline(tables, kalvo::document::ClipId{support::Uuid::from_u64s(
                                                  0xc000000000004000, 0x8000000000000000 | n)});
        return tables.program->state_sizes.at(pipeline.value().value).states;
    };
    EXPECT_EQ(states_of(41), 1u + 64);
    EXPECT_EQ(states_of(42), 1u + 500 * 20);
    EXPECT_EQ(states_of(44), 1u + 3 * (1 + 10'001 + 40 + 65));
    for (const int n : {40, 41, 44}) EXPECT_TRUE(opened.plays(n)) << n;
}

// Notes that begin before their body at a tempo from an input, and a timeline with a clip
// placed before its start at such a tempo, work their heads out while playing: the document
// counts their head functions in full in every kind that holds them.
TEST(ManyClips, HeadsWorkedOutWhilePlayingAreCountedInFull) {
    Project project;
    project.clip(1, "early notes");
    project.clip(2, "stack", {1, 1});
    project.clip(3, "sequence", {2, 1, 2});
    project.clip(4, "choice", {2, 1});
    project.clip(5, "loop", {2});
    project.clip(6, "timeline", {2, 1});
    project.clip(7, "stack", {6, 3, 4, 5});
    Opened opened(project, KALVO_DIAGNOSTIC_VOICE_STATE_TOO_LARGE);
    EXPECT_TRUE(opened.named.clips.empty());
    expect_counts_cover_the_program(opened, false);
}

}  // namespace
