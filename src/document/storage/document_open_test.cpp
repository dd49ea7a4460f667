// Opening the hand-written format-14 projects of testdata/v14/ through both file systems.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/storage/testing/fixtures.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/testing/log_capture.hpp"
#include "support/uuid_parse.hpp"

namespace kalvo::document {
namespace {

using support::LogLevel;
using support::testing::CapturedEvent;
using support::testing::LogCapture;
using testing::fixture_folder;
using testing::memory_copy_of;
using testing::open_document;

// An error as one line: the file and the I/O kind of `Open`, the file and the reading error of
// `Parse`, the debug text of every other variant.
std::string describe_error(const StorageError& error) {
    if (const auto* open = std::get_if<StorageError::Open>(&error.value))
        return fmt::format("Open {}: {}", open->file,
                           support::io_error_kind_name(open->error.kind));
    if (const auto* parse = std::get_if<StorageError::Parse>(&error.value))
        return fmt::format("Parse {}: {}", parse->file, parse->error);
    return support::debug_text(error);
}

// Runs `check` on the fixture opened through the folder and through a memory copy of it.
template <typename Check>
void through_both(std::string_view fixture, Check check, bool folder_only = false) {
    {
        // Tags any failure inside `check` with the file system it ran through.
        SCOPED_TRACE(fmt::format("{} through the folder", fixture));
        // The folder file system lives only in this block, so it is gone before the memory run
        // starts.
        support::FolderFileSystem files(fixture_folder(fixture).string());
        check(files);
    }
    // Set for fixtures whose failure depends on the real folder and would not carry over to a
    // memory copy.
    if (folder_only) return;
    SCOPED_TRACE(fmt::format("{} through memory", fixture));
    // The memory copy is built from the same fixture folder, so both runs see the same files.
    auto files = memory_copy_of(fixture_folder(fixture));
    check(files);
}

// Every listed fixture must fail to open, and it must fail with exactly the described error
// through each file system it runs on.
TEST(OpeningFixtures, MalformedProjectsFailWithTheirStorageError) {
    // The one clip id these fixtures use. Its file path and the expected debug texts are built
    // from it.
    constexpr std::string_view c1 = "c1000000-0000-4000-8000-000000000001";
    struct Case {
        std::string_view fixture;
        std::string expected;
        bool folder_only = false;
    };
    // A clip's file is named by its clip id inside "clips/".
    const std::string clip_file = fmt::format("clips/{}.json", c1);
    // Version 15 is refused as newer than 14, while 4294967296 and 14.0 are each reported as a
    // missing version rather than a wrong one. Only the asset error shows for the fixture that
    // breaks both assets and tree. A directory in place of a clip file gives the I/O kind "other"
    // and runs through the folder only. The tempo cases each carry their own reason, with the same
    // expected decimal and range.
    const Case cases[] = {
        {"missing_document", "Open document.json: not found"},
        {"trailing_text", "Parse document.json: trailing characters at line 12 column 1"},
        {"version_15", "NewerVersion { found: 15, newest: 14 }"},
        {"version_4294967296", "MissingVersion { newest: 14 }"},
        {"version_14_0", "MissingVersion { newest: 14 }"},
        {"missing_clips_json", "Open clips.json: not found"},
        {"missing_assets_json", "Open assets.json: not found"},
        {"missing_clip_tree_json", "Open clip_tree.json: not found"},
        {"refused_asset_path",
         "Parse assets.json: bundle path escapes the bundle root via `..` at line 3 column 35"},
        {"broken_assets_and_tree",
         "Parse assets.json: UUID parsing failed: invalid length: found 9 at line 1 column 14"},
        {"clip_without_description",
         fmt::format("Parse {}: missing field `description` at line 12 column 2", clip_file)},
        {"directory_clip_file", fmt::format("Open {}: other", clip_file), true},
        {"clip_placed_twice",
         "Tree { error: ClipPlacedTwice { clip: ClipId(c1000000-0000-4000-8000-000000000001) } }"},
        {"folder_placed_twice",
         "Tree { error: FolderPlacedTwice { folder: "
         "FolderId(f0000000-0000-4000-8000-000000000001) } }"},
        {"instance_not_named",
         "NamedInstanceError { reason: Missing, clip: "
         "ClipId(c1000000-0000-4000-8000-000000000001), "
         "instance: InstanceId(b1000000-0000-4000-8000-000000000001) }"},
        {"instance_named_twice",
         "NamedInstanceError { reason: Repeated, clip: "
         "ClipId(c1000000-0000-4000-8000-000000000001), instance: "
         "InstanceId(b1000000-0000-4000-8000-000000000001) }"},
        {"hash_63_digits",
         "BadContentHash { content_hash: "
         "\"0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcde\", asset: "
         "AssetId(a1000000-0000-4000-8000-000000000001) }"},
        {"tempo_integer",
         "ContextValueError { reason: NotDecimal, expected: Decimal, found: Some(Integer), value: "
         "0.0, min: 20.0, max: 999.0 }"},
        {"tempo_infinite",
         "ContextValueError { reason: OutOfRange, expected: Decimal, found: Some(Decimal), value: "
         "inf, min: 20.0, max: 999.0 }"},
        {"tempo_missing",
         "ContextValueError { reason: Missing, expected: Decimal, found: None, value: 0.0, min: "
         "20.0, max: 999.0 }"},
    };
    for (const Case& c : cases) {
        through_both(
            c.fixture,
            [&](support::DocumentFileSystem& files) {
                // Every case must fail, and the comparison is against the whole one-line
                // description.
                const auto opened = open_document(files);
                ASSERT_FALSE(opened);
                EXPECT_EQ(describe_error(opened.error()), c.expected);
            },
            c.folder_only);
    }
}

TEST(OpeningFixtures, AnEmptyProjectHasItsMetadataAndNothingElse) {
    through_both("empty", [](support::DocumentFileSystem& files) {
        // Each run of the lambda makes a fresh capture, so events from the folder run never leak
        // into the memory run.
        LogCapture capture;
        const auto document = open_document(files);
        ASSERT_TRUE(document) << describe_error(document.error());
        EXPECT_EQ(support::uuid_text(document->id.uuid), "d0000000-0000-4000-8000-000000000001");
        EXPECT_EQ(document->name, "Fixture");
        EXPECT_EQ(document->authors, std::vector<std::string>{"Ada"});
        EXPECT_EQ(document->sample_rate, 48000u);
        EXPECT_EQ(document->context_values,
                  (std::map<ContextKey, DocumentValue>{
                      {ContextKey::Tempo, DocumentValue::decimal(120.0f)}}));
        EXPECT_TRUE(document->clips.empty());
        EXPECT_TRUE(document->assets.entries.empty());
        EXPECT_EQ(document->clip_tree, ClipTree{});
        // An empty project needs no repairs, so opening it logs nothing at all.
        EXPECT_TRUE(capture.events().empty());
    });
}

// Parses known-good literal ids for lookups in the tests.
ClipId clip_id(std::string_view text) { return ClipId{*support::parse_uuid(text)}; }
InstanceId instance_id(std::string_view text) { return InstanceId{*support::parse_uuid(text)}; }
ChannelId channel_id(std::string_view text) { return ChannelId{*support::parse_uuid(text)}; }

// Appends a single digit to a fixed prefix, so `n` must be 1 to 9. For example, `clip_n(3)` ends
// in "…000000000003".
std::string clip_n(int n) { return fmt::format("c1000000-0000-4000-8000-00000000000{}", n); }
std::string instance_n(int n) { return fmt::format("b1000000-0000-4000-8000-00000000000{}", n); }

// The fixture holds seven clips, `clip_n(1)` to `clip_n(7)`, whose kinds follow the order of
// `kinds` below. None of them needs a repair.
TEST(OpeningFixtures, EveryClipKindOpens) {
    through_both("every_kind", [](support::DocumentFileSystem& files) {
        LogCapture capture;
        const auto document = open_document(files);
        ASSERT_TRUE(document) << describe_error(document.error());
        EXPECT_TRUE(capture.events().empty());
        ASSERT_EQ(document->clips.size(), 7u);
        const ClipKind kinds[] = {ClipKind::Audio,    ClipKind::Notes,  ClipKind::Stack,
                                  ClipKind::Sequence, ClipKind::Choice, ClipKind::Loop,
                                  ClipKind::Timeline};
        for (int n = 1; n <= 7; ++n)
            EXPECT_EQ(document->clips.at(clip_id(clip_n(n))).core.kind(), kinds[n - 1]) << n;

        const Clip& audio = document->clips.at(clip_id(clip_n(1)));
        EXPECT_EQ(audio.name, "Kick");
        EXPECT_EQ(audio.color, 3);
        const auto& audio_core = std::get<AudioCore>(audio.core.value);
        EXPECT_EQ(audio_core.load, (LoadMode{LoadMode::Stream{250}}));
        EXPECT_EQ(audio_core.range, (ClipRange{0, 0, 44100, 48000}));
        // The channel first in `channel_order` is looked up as the main one.
        const MixerChannel& main = audio.mixer.channels.at(audio.mixer.channel_order.at(0));
        ASSERT_EQ(main.steps.size(), 2u);
        EXPECT_EQ(std::get<Step::DeviceStep>(main.steps[0].kind).device, (Device{GainDevice{-3}}));
        EXPECT_EQ(main.steps[1].label, "wide");
        EXPECT_TRUE(main.steps[1].bypassed);

        const Clip& notes = document->clips.at(clip_id(clip_n(2)));
        EXPECT_EQ(notes.color, 15);
        EXPECT_EQ(std::get<NotesCore>(notes.core.value).notes.size(), 2u);
        EXPECT_EQ(std::get<NotesCore>(notes.core.value).body_length, Beats{4967424000});
        ASSERT_EQ(notes.input_order.size(), 3u);
        EXPECT_EQ(support::uuid_text(notes.input_order[0].uuid),
                  "1a000000-0000-4000-8000-000000000002");  // stored order, not id order
        EXPECT_EQ(notes.inputs.at(notes.input_order[1]).kind,
                  (decltype(ClipInput::kind){ClipInput::Bool{true}}));
        EXPECT_EQ(notes.modulators.at(notes.modulator_order[0]).content,
                  (decltype(ClipModulator::content){ClipModulator::Lfo{2.0f, true}}));
        EXPECT_EQ(notes.connections.modulations.size(), 3u);  // every target is declared

        const Clip& stack = document->clips.at(clip_id(clip_n(3)));
        EXPECT_EQ(stack.instances.size(), 2u);
        EXPECT_EQ(stack.connections.outputs.size(), 2u);
        EXPECT_EQ(stack.connections.modulations.size(), 2u);
        EXPECT_EQ(
            stack.instances.at(instance_id(instance_n(2))).context_values.at(ContextKey::Tempo),
            DocumentValue::decimal(90.0f));

        const Clip& loop = document->clips.at(clip_id(clip_n(6)));
        EXPECT_EQ(std::get<LoopCore>(loop.core.value).repeat, LoopRepeat::Count);
        EXPECT_EQ(loop.core_input_values.size(), 2u);

        const auto& timeline =
            std::get<TimelineCore>(document->clips.at(clip_id(clip_n(7))).core.value);
        ASSERT_EQ(timeline.lane_order.size(), 2u);
        EXPECT_EQ(support::uuid_text(timeline.lane_order[0].uuid),
                  "1e000000-0000-4000-8000-000000000002");
        EXPECT_EQ(timeline.lanes.at(timeline.lane_order[0]).items.size(), 2u);
        // Only the first placement is checked, and it must point at instance 8.
        EXPECT_EQ(timeline.placements.begin()->second, instance_id(instance_n(8)));

        ASSERT_EQ(document->assets.entries.size(), 1u);
        const AssetEntry& asset = document->assets.entries.begin()->second;
        EXPECT_EQ(asset.content_hash[0], 0x01);
        EXPECT_EQ(asset.content_hash[13], 0xab);  // an upper-case pair
        EXPECT_EQ(asset.path.text, "audio/kick.wav");
        EXPECT_EQ(std::get<AudioAssetMeta>(asset.kind).duration_frames, 48000u);

        EXPECT_EQ(document->clip_tree.root.size(), 6u);
        EXPECT_EQ(document->clip_tree.folders.begin()->second.name, "Sounds");
    });
}

// Builds the expected Info event from the storage target. Its fields are message, field and the
// text before tidying, in that order, and events compare as whole values.
CapturedEvent info(std::string message, std::string field, std::string was) {
    return {
        LogLevel::Info,
        "kalvo::document::storage",
        {{"message", std::move(message)}, {"field", std::move(field)}, {"was", std::move(was)}}};
}
// A name's earlier value shows up as an optional, as in Some(" Pad "). Plain text shows only the
// quoted string.
CapturedEvent name_tidied(std::string field, std::string was) {
    return info("Tidied whitespace around a read name", std::move(field), std::move(was));
}
CapturedEvent text_tidied(std::string field, std::string was) {
    return info("Tidied whitespace around read text", std::move(field), std::move(was));
}
// Every warning in this fixture is about `clip_n(1)` and adds one field of its own.
CapturedEvent warning(std::string message, std::string name, std::string value) {
    return {LogLevel::Warn,
            "kalvo::document::storage",
            {{"message", std::move(message)},
             {"clip", clip_n(1)},
             {std::move(name), std::move(value)}}};
}

// The repairs fixture opens successfully. On the way its whitespace is tidied and its dangling
// parts are dropped, and each change is logged.
TEST(OpeningFixtures, RepairsAreMadeAndLogged) {
    through_both("repairs", [](support::DocumentFileSystem& files) {
        LogCapture capture;
        const auto document = open_document(files);
        ASSERT_TRUE(document) << describe_error(document.error());

        std::vector<CapturedEvent> events = capture.events();
        const std::string dangling = "Dropped what a clip wired to a target it no longer holds";
        // The dropped targets come last, in the hash maps' order, which changes from run to run.
        ASSERT_GE(events.size(), 4u);
        // Only the last four events are sorted, by the value of their last field, which is the
        // target's debug text. That makes their order stable from run to run. The guard above
        // keeps `end() - 4` inside the vector.
        const auto last_four = events.end() - 4;
        std::sort(last_four, events.end(), [](const auto& a, const auto& b) {
            return a.fields.back().second < b.fields.back().second;
        });
        // The folder name comes first, then the tidies and drops inside the clips, then the
        // project's title, authors and description. The four sorted dropped targets come last.
        const std::vector<CapturedEvent> expected = {
            text_tidied("folder name", R"(" Group ")"),
            name_tidied("input name", R"(Some("  Level "))"),
            text_tidied("input description", R"(" the level")"),
            name_tidied("modulator name", R"(Some("   "))"),
            name_tidied("clip name", R"(Some(" Pad "))"),
            text_tidied("clip description", R"(" long ")"),
            name_tidied("channel name", R"(Some(" Main "))"),
            name_tidied("step name", R"(Some(" Comp "))"),
            name_tidied("step label", R"(Some(" L "))"),
            warning("Dropped a mixer output that names no channel of its mixer", "channel",
                    "ca000000-0000-4000-8000-000000000009"),
            warning("Dropped an instance its clip's core doesn't name", "instance", instance_n(2)),
            warning("Dropped what a clip held for a core input its core doesn't declare", "input",
                    "count"),
            name_tidied("lane name", R"(Some(" Lane "))"),
            text_tidied("project title", R"(" Repairs ")"),
            info("Tidied whitespace in a read list", "author", R"(["Ada", "  ", " Bo"])"),
            text_tidied("project description", R"("Notes ")"),
            warning(dangling, "target",
                    "DeviceParam(DeviceParamPath { channel: "
                    "ChannelId(ca000000-0000-4000-8000-000000000001), step: "
                    "StepId(5e000000-0000-4000-8000-000000000001), param: "
                    "DeviceParamId(\"threshold\") })"),
            warning(
                dangling, "target",
                "DeviceParam(DeviceParamPath { channel: "
                "ChannelId(ca000000-0000-4000-8000-000000000002), step: "
                "StepId(5e000000-0000-4000-8000-000000000002), param: DeviceParamId(\"mix\") })"),
            warning(dangling, "target",
                    "InstanceInput { instance: InstanceId(b1000000-0000-4000-8000-000000000001), "
                    "input: ClipInputId(1a000000-0000-4000-8000-000000000009) }"),
            warning(
                dangling, "target",
                "ModulatorParam { modulator: ModulatorId(0d000000-0000-4000-8000-000000000001), "
                "param: ModulatorParamId(\"frequency\") }"),
        };
        EXPECT_EQ(events, expected);

        EXPECT_EQ(document->name, "Repairs");
        // Blank author entries are dropped, and the rest are trimmed.
        EXPECT_EQ(document->authors, (std::vector<std::string>{"Ada", "Bo"}));
        EXPECT_EQ(document->description, "Notes");
        // The clip listed twice is one clip; the listed clip without a file is left out.
        ASSERT_EQ(document->clips.size(), 2u);
        EXPECT_EQ(std::get<TimelineCore>(document->clips.at(clip_id(clip_n(2))).core.value)
                      .lanes.begin()
                      ->second.name,
                  "Lane");

        const Clip& pad = document->clips.at(clip_id(clip_n(1)));
        EXPECT_EQ(pad.name, "Pad");
        EXPECT_EQ(pad.description, "long");
        EXPECT_EQ(pad.color, 0);  // stored 16
        EXPECT_EQ(pad.inputs.begin()->second.name, "Level");
        EXPECT_EQ(pad.inputs.begin()->second.description, "the level");
        // A name that is only whitespace tidies to no name at all.
        EXPECT_EQ(pad.modulators.begin()->second.name, std::nullopt);
        // Instance ids are collected and sorted before comparing, so the check doesn't depend on
        // the order of the map. Instance 2 is the one dropped in the warnings above.
        std::vector<InstanceId> instances;
        for (const auto& [id, instance] : pad.instances) instances.push_back(id);
        std::sort(instances.begin(), instances.end());
        EXPECT_EQ(instances, (std::vector<InstanceId>{instance_id(instance_n(1)),
                                                      instance_id(instance_n(3))}));
        EXPECT_EQ(pad.core_input_values.size(), 1u);
        // Kept: the chorus rate, the input of an instance whose clip is missing, "enabled:".
        EXPECT_EQ(pad.connections.modulations.size(), 3u);
        EXPECT_EQ(pad.connections.outputs.size(), 1u);

        // The repeated channel replaced the first but kept its place; the output naming no
        // channel is gone.
        const ChannelId main = channel_id("ca000000-0000-4000-8000-000000000001");
        const ChannelId bus = channel_id("ca000000-0000-4000-8000-000000000002");
        EXPECT_EQ(pad.mixer.channel_order, (std::vector<ChannelId>{main, bus}));
        // The output naming channel "…0009" was dropped, and the two remaining outputs keep their
        // order.
        EXPECT_EQ(pad.mixer.outputs, (std::vector<ChannelId>{main, bus}));
        EXPECT_EQ(pad.mixer.channels.at(main).name, "Main");
        // Reads the device of a step on the bus channel. `at` throws if the step is missing.
        const auto device = [&](std::size_t step) {
            return std::get<Step::DeviceStep>(pad.mixer.channels.at(bus).steps.at(step).kind)
                .device;
        };
        EXPECT_EQ(std::get<Step::DeviceStep>(pad.mixer.channels.at(main).steps.at(0).kind).device,
                  (Device{ChorusDevice{5, 12, 20, 35}}));
        EXPECT_EQ(device(0), (Device{FilterDevice{FilterMode::Notch, 30000, 20}}));  // as stored
        // These values differ from the file only where the trailing comments note it. For example,
        // the stored infinite cutoff and envelope amount read as 20000 and -60.
        const Device synth_device = device(1);
        const auto& synth = std::get<SubtractiveDevice>(synth_device.settings);
        EXPECT_EQ(synth.attack, 1.0f);
        EXPECT_EQ(synth.gain, 6.0f);
        EXPECT_EQ(synth.osc_kind, OscKind::Noise);
        EXPECT_EQ(synth.pulse_width, 99.0f);
        EXPECT_EQ(synth.filter_mode, FilterMode::BandPass);
        EXPECT_EQ(synth.cutoff, 20000.0f);           // +inf
        EXPECT_EQ(synth.filter_env_amount, -60.0f);  // -inf
        EXPECT_EQ(device(2), (Device{BitcrusherDevice{1, 48000, 50}}));
        EXPECT_EQ(device(3), (Device{DelayDevice{99999, 200, -5}}));  // as stored
        EXPECT_EQ(device(4), (Device{TremoloDevice{100, 0.1f}}));
        EXPECT_EQ(device(5), (Device{DistortionDevice{DistortionType::SineFold, 36, -100, 6, 0}}));
        EXPECT_EQ(device(6), (Device{FlangerDevice{20, 0, 5, 95, 100}}));
        EXPECT_EQ(device(7), (Device{PanDevice{3}}));    // as stored
        EXPECT_EQ(device(8), (Device{GainDevice{40}}));  // as stored
        EXPECT_EQ(device(9), (Device{CompressorDevice{0, 100, 0, 0.1f, 2000, 24}}));

        // Two entries sit at the root of the repaired clip tree.
        EXPECT_EQ(document->clip_tree.root.size(), 2u);
        EXPECT_EQ(document->clip_tree.folders.begin()->second.name, "Group");
    });
}

TEST(OpeningFixtures, TwoOpensGiveEqualDocuments) {
    // For both fixtures, including the repaired one, the same files opened through a folder and
    // through memory must give equal documents, whatever order the hash maps log in.
    for (const std::string_view fixture : {"every_kind", "repairs"}) {
        support::FolderFileSystem folder(fixture_folder(fixture).string());
        auto memory = memory_copy_of(fixture_folder(fixture));
        const auto first = open_document(folder);
        const auto second = open_document(memory);
        ASSERT_TRUE(first && second) << fixture;
        EXPECT_TRUE(*first == *second) << fixture;
    }
}

}  // namespace
}  // namespace kalvo::document
