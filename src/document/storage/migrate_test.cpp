// The upgrade chain and its steps from format 9 on, the inline steps 1 to 2 and 12 to 13, the
// step 6 to 7, and the chain entered at every format.
#include "src/document/storage/migrate.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/assemble.hpp"
#include "src/document/storage/upgrade_steps.hpp"
#include "support/testing/byte_sources.hpp"
#include "support/testing/fatal_capture.hpp"
#include "support/testing/log_capture.hpp"
#include "support/testing/test_file_system.hpp"
#include "support/testing/uuid_sources.hpp"

namespace kalvo::document {
namespace {

using support::testing::counting_uuid;
using support::testing::CountingUuidSource;
using support::testing::LogCapture;

// Two clip ids that differ only in their last word, so `migrated_clip_a` sorts before
// `migrated_clip_b`; the tests rely on that order where clips are visited by id.
constexpr ClipId migrated_clip_a =
    ClipId::from_u64s(0xc100'0000'0000'4000u, 0x8000'0000'0000'0001u);
constexpr ClipId migrated_clip_b =
    ClipId::from_u64s(0xc100'0000'0000'4000u, 0x8000'0000'0000'0002u);
// `d9` is named by a parameter path but is never a channel of any clip, so its path resolves to no
// stored step.
constexpr ChannelId d1 = ChannelId::from_u64s(0xd1, 1);
constexpr ChannelId d2 = ChannelId::from_u64s(0xd2, 2);
constexpr ChannelId d9 = ChannelId::from_u64s(0xd9, 9);
// Ids used as option and instance ids in the loop, choice and stack cores and in weight keys.
constexpr InstanceId option_a = InstanceId::from_u64s(0xb1, 1);
constexpr InstanceId option_b = InstanceId::from_u64s(0xb2, 2);

std::string id_text(support::Uuid id) { return support::uuid_text(id); }

std::string parse_text(const StorageError& error) {
    if (const auto* parse = std::get_if<StorageError::Parse>(&error.value))
        return fmt::format("Parse {}: {}", parse->file, parse->error.message_text());
    return support::debug_text(error);
}

// ---- 1 to 2 ----

std::string step_v1() { return R"({"name": null, "kind": {"device": {"gain": {"db": 0}}}})"; }

// A format-1 mono-audio channel holding `steps` identical gain steps; the separator goes before
// every step but the first.
std::string channel_v1(ChannelId id, std::size_t steps) {
    std::string list;
    for (std::size_t i = 0; i < steps; ++i) list += (i ? ", " : "") + step_v1();
    return fmt::format(R"({{"id": "{}", "name": null, "input_type": "audio_mono", "steps": [{}]}})",
                       id_text(id.uuid), list);
}

// One format-1 input entry: a device parameter path that names its step by position in the
// channel, paired with no sources.
std::string param_of(ChannelId channel, std::size_t step) {
    return fmt::format(
        R"([{{"device_param": {{"channel": "{}", "step_index": {}, "param_index": 0}}}}, []])",
        id_text(channel.uuid), step);
}

// A minimal format-1 clip with the given channel list and input list spliced in; doubled braces
// are literal braces for `fmt`.
std::string clip_v1(std::string_view channels, std::string_view inputs) {
    return fmt::format(
        R"({{"name": null, "color": 0, "public": false, "core": {{"sequence": {{"stages": []}}}},
            "core_input_values": {{}}, "instances": {{}}, "patch": {{"modulators": {{}}, "order": []}},
            "mixer": {{"channels": [{}], "outputs": []}},
            "connections": {{"inputs": [{}], "outputs": []}}}})",
        channels, inputs);
}

// Writes a format-1 `document.json` into an in-memory file system and reads it back through the
// real reader, so the upgrade starts from parsed records.
DocumentV1 read_v1(std::string_view clips, std::string_view tree) {
    support::testing::TestFileSystem files;
    files.add_file("document.json",
                   fmt::format(R"({{"version": 1, "document": {{"name": "P", "authors": ["A"],
                       "sample_rate": 44100, "assets": {{"entries": {{}}}}, "clips": {{{}}},
                       "clip_tree": {}}}}})",
                               clips, tree));
    auto stored = read_stored_document(files);
    EXPECT_TRUE(stored) << parse_text(stored.error());
    return std::get<DocumentV1>(std::move(stored->value));
}

// The step each device parameter path of the clip names, in "inputs" order.
std::vector<StepId> path_steps(const ClipV2& clip) {
    std::vector<StepId> steps;
    // Core input paths and other kinds of path are skipped, so positions in the result are not
    // positions in `inputs`.
    for (const auto& [path, sources] : clip.connections.inputs) {
        if (const auto* param = std::get_if<InputPathV2::DeviceParam>(&path.value))
            steps.push_back(param->path.step);
    }
    return steps;
}

// The step id built from the k-th id the counting source hands out.
StepId counted(std::uint64_t k) { return StepId{counting_uuid(k)}; }

// Step ids come first, one per stored step in channel order (1 to 5 in clip A). The paths that
// resolve to no stored step then draw fresh ids in path order (6 and 7). When a channel id
// repeats, the later channel's steps take the positions they share with the earlier one.
TEST(UpgradeV1ToV2, GivesEachStepAnIdAndPathsTheIdOfTheStepAtTheirPosition) {
    // Clip A: d1 with three steps, d2 with one, then d1 again with one; clip B: d1 with one.
    const std::string a =
        clip_v1(channel_v1(d1, 3) + ", " + channel_v1(d2, 1) + ", " + channel_v1(d1, 1),
                param_of(d1, 0) + ", " + param_of(d1, 1) + ", " + param_of(d1, 2) + ", " +
                    param_of(d1, 3) + ", " + param_of(d9, 0) + R"(, [{"core_input": "gain"}, []])");
    const std::string b = clip_v1(channel_v1(d1, 1), param_of(d1, 1));
    // The single tree row; its id must come through as the only root.
    const std::string row = "e0000000-0000-4000-8000-000000000001";
    // Clip B is written before clip A in the text, but ids are drawn in clip id order.
    DocumentV1 document = read_v1(
        fmt::format(R"("{}": {}, "{}": {})", id_text(migrated_clip_b.uuid), b,
                    id_text(migrated_clip_a.uuid), a),
        fmt::format(
            R"({{"nodes": {{"{0}": {{"kind": {{"clip": "{1}"}}}}}}, "top_level": ["{0}"]}})", row,
            id_text(migrated_clip_a.uuid)));
    // Hands out ids in sequence and counts them, so the test can check both which id went where
    // and how many were drawn.
    CountingUuidSource ids;
    const StoredDocumentV2 upgraded = upgrade_v1_to_v2(std::move(document), ids);

    EXPECT_EQ(upgraded.meta, (DocumentMetaV2{"P", {"A"}, 44100}));
    EXPECT_EQ(upgraded.clip_tree.roots, std::vector{*support::parse_uuid(row)});
    EXPECT_EQ(upgraded.clip_tree.nodes.size(), 1u);
    ASSERT_EQ(upgraded.clips.size(), 2u);
    const ClipV2& first = upgraded.clips.at(migrated_clip_a);
    const auto& channels = first.mixer.channels;
    ASSERT_EQ(channels.size(), 3u);
    EXPECT_EQ(channels[0].steps[0].id, counted(1));
    EXPECT_EQ(channels[0].steps[1].id, counted(2));
    EXPECT_EQ(channels[0].steps[2].id, counted(3));
    EXPECT_EQ(channels[1].steps[0].id, counted(4));
    EXPECT_EQ(channels[2].id, d1);
    EXPECT_EQ(channels[2].steps[0].id, counted(5));
    // Position 0 of d1 names the later channel's step; 1 and 2 keep the earlier's; position 3
    // and the channel d9 get ids of their own.
    EXPECT_EQ(path_steps(first),
              (std::vector{counted(5), counted(2), counted(3), counted(6), counted(7)}));
    // All six inputs survive, including the core input path, which keeps its last place.
    ASSERT_EQ(first.connections.inputs.size(), 6u);
    EXPECT_TRUE(
        std::holds_alternative<InputPathV2::CoreInput>(first.connections.inputs[5].first.value));
    // Clip B draws after clip A and never resolves to A's steps.
    const ClipV2& second = upgraded.clips.at(migrated_clip_b);
    // Clip B's single step draws id 8, and its path at position 1 of `d1` (beyond B's one step)
    // draws id 9.
    EXPECT_EQ(second.mixer.channels[0].steps[0].id, counted(8));
    EXPECT_EQ(path_steps(second), std::vector{counted(9)});
    // 5 step ids and 2 path ids for clip A, then 1 of each for clip B: 9 in all.
    EXPECT_EQ(ids.drawn(), 9u);
}

// ---- the chain ----

StoredDocument stored_v13(ContextValuesV11 context_values) {
    // A format-13 record with one clip holding one boolean input, enough to see what the last step
    // adds to an input.
    StoredDocumentV13 document;
    document.meta.name = "P";
    document.meta.context_values = std::move(context_values);
    document.clips[migrated_clip_a].inputs.push_back(InputV8{
        .id = ClipInputId::from_u64s(0xc1, 1), .name = "in", .kind = {InputKindV8::Bool{true}}});
    return StoredDocument{std::move(document)};
}

TEST(MigrateStoredDocument, TakesFormat14AsItIsAndRunsOnlyTheLastStepFor13) {
    CountingUuidSource ids;
    StoredDocumentV14 v14;
    v14.meta.name = "fourteen";
    v14.clips[migrated_clip_a].description = "kept";
    // Format 14 needs no step, so the name and a clip description set only in that format come
    // back unchanged.
    auto same = migrate_stored_document(StoredDocument{std::move(v14)}, ids);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->meta.name, "fourteen");
    EXPECT_EQ(same->clips.at(migrated_clip_a).description, "kept");

    const ContextValuesV11 slow{{ContextKeyV11::Tempo, StoredValueV8{90.0f}}};
    // From format 13 only the step to 14 runs: context values pass through, and the input gains an
    // empty description.
    auto upgraded = migrate_stored_document(stored_v13(slow), ids);
    ASSERT_TRUE(upgraded);
    EXPECT_EQ(upgraded->meta.context_values, slow);
    const ClipV14& clip = upgraded->clips.at(migrated_clip_a);
    ASSERT_EQ(clip.inputs.size(), 1u);
    EXPECT_EQ(clip.inputs[0].name, "in");
    EXPECT_EQ(clip.inputs[0].description, "");
    // Both migrations above share the source, so neither one draws an id.
    EXPECT_EQ(ids.drawn(), 0u);

    // Stored context values stay, even none, which assembly then refuses.
    auto empty = migrate_stored_document(stored_v13({}), ids);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->meta.context_values.empty());
    // Migration leaves the empty context values in place; it is assembly that reports the missing
    // value.
    auto assembled = assemble_read_document(stored_v13({}), ids);
    ASSERT_FALSE(assembled);
    const auto* refused = std::get_if<StorageError::ContextValueError>(&assembled.error().value);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->reason, ContextValueReason::Missing);
}

TEST(MigrateStoredDocument, RunsEveryStepOnceFromEachFormatAndDrawsOneDocumentIdUpToFormat10) {
    // Each pass starts from an empty default record of one format, so the only ids drawn are the
    // document id, not step ids.
    for (std::size_t format = 1; format <= 13; ++format) {
        SCOPED_TRACE(format);
        StoredDocument stored;
        // The alternative index passed to `emplace` must be a constant, hence one case per format;
        // index `format - 1` holds that format's record.
        switch (format) {
            case 1: stored.value.emplace<0>(); break;
            case 2: stored.value.emplace<1>(); break;
            case 3: stored.value.emplace<2>(); break;
            case 4: stored.value.emplace<3>(); break;
            case 5: stored.value.emplace<4>(); break;
            case 6: stored.value.emplace<5>(); break;
            case 7: stored.value.emplace<6>(); break;
            case 8: stored.value.emplace<7>(); break;
            case 9: stored.value.emplace<8>(); break;
            case 10: stored.value.emplace<9>(); break;
            case 11: stored.value.emplace<10>(); break;
            case 12: stored.value.emplace<11>(); break;
            default: stored.value.emplace<12>(); break;
        }
        CountingUuidSource ids;
        auto result = migrate_stored_document(std::move(stored), ids);
        ASSERT_TRUE(result) << parse_text(result.error());
        // The document id is drawn by the step out of format 10, so records stored in formats 11
        // to 13 already carry one.
        EXPECT_EQ(ids.drawn(), format <= 10 ? 1u : 0u);
        // The step from 12 to 13 gives the tempo; format 13 stores its own.
        if (format <= 12) {
            // 120 is the tempo the step from 12 to 13 writes when it adds context values.
            EXPECT_EQ(result->meta.context_values,
                      (ContextValuesV11{{ContextKeyV11::Tempo, StoredValueV8{120.0f}}}));
        }
    }
}

TEST(MigrateStoredDocument, AFormat2ChainOfAHundredThousandFoldersOpensThroughEveryStep) {
    // Folder i lists folder i + 1 as its only child, giving one chain 100,000 folders deep under a
    // single root.
    constexpr std::uint64_t depth = 100'000;
    const auto row = [](std::uint64_t n) { return support::Uuid::from_u64s(0xf0, n); };
    StoredDocumentV2 document;
    for (std::uint64_t i = 1; i < depth; ++i)
        document.clip_tree.nodes.emplace(row(i),
                                         TreeNodeV1{{TreeNodeKindV1::Folder{"f", {row(i + 1)}}}});
    document.clip_tree.nodes.emplace(row(depth), TreeNodeV1{{TreeNodeKindV1::Folder{"last", {}}}});
    document.clip_tree.roots = {row(1)};
    CountingUuidSource ids;
    auto opened = assemble_read_document(StoredDocument{std::move(document)}, ids);
    ASSERT_TRUE(opened) << parse_text(opened.error());
    // Every folder of the chain must reach the opened tree, and the chain stays one root.
    EXPECT_EQ(opened->clip_tree.folders.size(), depth);
    EXPECT_EQ(opened->clip_tree.root.size(), 1u);
}

TEST(UpgradeV6ToV7, NestsTheFlatTreeAndStopsOnOneThatReadingWouldHaveRefused) {
    StoredDocumentV6 document;
    const support::Uuid row = support::Uuid::from_u64s(0xe0, 1);
    // A flat tree of one clip row, which the step turns into a one-item nested tree holding the
    // clip id.
    document.clip_tree.nodes[row] = TreeNodeV1{{TreeNodeKindV1::Clip{migrated_clip_a}}};
    document.clip_tree.roots = {row};
    document.clips[migrated_clip_a].name = "a";
    const StoredDocumentV7 nested = upgrade_v6_to_v7(std::move(document));
    ASSERT_EQ(nested.clip_tree.size(), 1u);
    EXPECT_EQ(std::get<ClipId>(nested.clip_tree[0].value), migrated_clip_a);
    EXPECT_EQ(nested.clips.at(migrated_clip_a).name, "a");

    StoredDocumentV6 unread;
    // A root that names no row; reading would have refused such a tree, so the step stops with a
    // fatal error instead of returning.
    unread.clip_tree.roots = {row};  // no such row
    EXPECT_FATAL(upgrade_v6_to_v7(std::move(unread)), "reading checks every flat clip tree");
    StoredDocument stored{StoredDocumentV6{}};
    std::get<StoredDocumentV6>(stored.value).clip_tree.roots = {row};
    // The same fatal error is reached through the whole chain, not just when the step is called
    // directly.
    EXPECT_FATAL(migrate_stored_document(std::move(stored)), "reading checks every flat clip tree");
}

// ---- 9 to 10 ----

constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();

// Notes are numbered from 1 in the order they are listed, and notes are later visited in this id
// order.
support::Uuid note_id(std::uint64_t k) { return support::Uuid::from_u64s(0x7e, k); }

// The four range values are, in order, the head start, body start, body end and tail end. A note
// is kept if it starts at or after the head start and before the tail end. A kept note is shifted
// back by the body start and shortened to end at the tail end. The body length is the body end
// minus the body start.
ClipV9 notes_clip(std::array<std::int64_t, 4> range,
                  std::initializer_list<std::pair<std::int64_t, std::int64_t>> notes) {
    NotesCoreV5 core;
    core.range = {Beats{range[0]}, Beats{range[1]}, Beats{range[2]}, Beats{range[3]}};
    std::uint64_t k = 0;
    for (const auto& [start, length] : notes)
        core.notes[note_id(++k)] = NoteV5{Beats{start}, Beats{length}, 60.0f, 1.0f};
    ClipV9 clip;
    clip.core = AnyClipCoreV8{std::move(core)};
    return clip;
}

// Throws if the clip's core is not a notes core after the upgrade.
const UncheckedNotesV10& notes_of(const StoredDocumentV10& document, ClipId clip) {
    return std::get<UncheckedNotesV10>(document.clips.at(clip).core.value);
}

std::vector<std::pair<std::int64_t, std::int64_t>> starts_and_lengths(
    const UncheckedNotesV10& notes) {
    std::vector<std::pair<std::int64_t, std::int64_t>> kept;
    for (const auto& [id, note] : notes.notes)
        kept.emplace_back(note.start.ticks, note.length.ticks);
    return kept;
}

// One info event per clip whose notes were changed, carrying the clip id text and the counts of
// dropped and shortened notes as text.
std::vector<support::testing::CapturedEvent> fitted_events(
    std::initializer_list<std::array<std::string, 3>> rows) {
    std::vector<support::testing::CapturedEvent> events;
    for (const auto& row : rows) {
        events.push_back({support::LogLevel::Info,
                          "kalvo::document::storage",
                          {{"message", "fitted a notes clip's notes to the range they played in"},
                           {"clip", row[0]},
                           {"dropped", row[1]},
                           {"shortened", row[2]}}});
    }
    return events;
}

TEST(UpgradeV9ToV10, FitsNotesToTheRangeTheyPlayedIn) {
    LogCapture log;
    StoredDocumentV9 document;
    // Starts -10, 0, 999, 5999, 6000 and 4000 (ending exactly at the tail end), each 2000 long.
    document.clips[migrated_clip_a] =
        notes_clip({0, 1000, 5000, 6000},
                   {{-10, 2000}, {0, 2000}, {999, 2000}, {5999, 2000}, {6000, 2000}, {4000, 2000}});
    // All inside, lengths zero and negative kept: no event.
    document.clips[migrated_clip_b] =
        notes_clip({0, 100, 500, 600}, {{100, 0}, {200, -5}, {0, 600}});
    const ClipId empty = ClipId::from_u64s(0xc2, 1);
    // No notes, so nothing is fitted or logged, but the body length still becomes 10 - 4 = 6.
    document.clips[empty] = notes_clip({-3, 4, 10, 20}, {});
    const ClipId equal = ClipId::from_u64s(0xc2, 2);
    // The note starts at 7, which is not before the tail end 7, so it is dropped and counted; the
    // body length is 0.
    document.clips[equal] = notes_clip({7, 7, 7, 7}, {{7, 1}});
    const ClipId stack = ClipId::from_u64s(0xc2, 3);
    // A core that is not a notes core passes through the step unchanged, along with the clip's
    // name.
    document.clips[stack].core = AnyClipCoreV8{StackCoreV1{{option_a}}};
    document.clips[stack].name = "stack";

    auto upgraded = upgrade_v9_to_v10(std::move(document));
    ASSERT_TRUE(upgraded);
    const UncheckedNotesV10& a = notes_of(*upgraded, migrated_clip_a);
    EXPECT_EQ(a.body_length.ticks, 4000);
    EXPECT_EQ(starts_and_lengths(a), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                         {-1000, 2000}, {-1, 2000}, {4999, 1}, {3000, 2000}}));
    EXPECT_EQ(a.notes.count(note_id(1)), 0u);
    EXPECT_EQ(a.notes.count(note_id(5)), 0u);
    const UncheckedNotesV10& b = notes_of(*upgraded, migrated_clip_b);
    EXPECT_EQ(starts_and_lengths(b),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}, {100, -5}, {-100, 600}}));
    EXPECT_EQ(b.body_length.ticks, 400);
    EXPECT_TRUE(notes_of(*upgraded, empty).notes.empty());
    EXPECT_EQ(notes_of(*upgraded, empty).body_length.ticks, 6);
    EXPECT_TRUE(notes_of(*upgraded, equal).notes.empty());
    EXPECT_EQ(notes_of(*upgraded, equal).body_length.ticks, 0);
    EXPECT_EQ(upgraded->clips.at(stack).core, (AnyClipCoreV10{StackCoreV1{{option_a}}}));
    EXPECT_EQ(upgraded->clips.at(stack).name, "stack");
    // In ascending clip id order.
    EXPECT_EQ(log.events(), fitted_events({{id_text(equal.uuid), "1", "0"},
                                           {id_text(migrated_clip_a.uuid), "2", "1"}}));
}

TEST(UpgradeV9ToV10, RefusesNoteTimesThatOverflowNamingTheClipFile) {
    struct Case {
        std::array<std::int64_t, 4> range;
        bool with_note;  // a note at the head start
    };
    const Case cases[] = {
        {{-1, -1, i64_max, i64_max}, false},           // t - b overflows
        {{i64_min, 0, 0, i64_max}, true},              // e - s overflows
        {{i64_min, i64_max, i64_max, i64_max}, true},  // s - b overflows
    };
    for (const Case& c : cases) {
        LogCapture log;
        StoredDocumentV9 document;
        // Clip A's id sorts first, so it is fitted and logged before clip B fails; its event stays
        // in the log although the step as a whole fails.
        document.clips[migrated_clip_a] = notes_clip({0, 0, 10, 10}, {{20, 1}});  // logs first
        document.clips[migrated_clip_b] =
            c.with_note ? notes_clip(c.range, {{c.range[0], 1}}) : notes_clip(c.range, {});
        auto upgraded = upgrade_v9_to_v10(std::move(document));
        ASSERT_FALSE(upgraded);
        // The error names clip B's own clip file, not the document file.
        EXPECT_EQ(parse_text(upgraded.error()),
                  fmt::format("Parse clips/{}.json: a notes clip's note times overflow when fitted "
                              "to its range",
                              id_text(migrated_clip_b.uuid)));
        EXPECT_EQ(log.events(), fitted_events({{id_text(migrated_clip_a.uuid), "1", "0"}}));
    }
}

// ---- 10 to 11 ----

StoredDocumentV10 stored_v10() {
    // Clip A carries one instance, one device parameter input with an input source and one
    // modulator parameter base; clip B is left bare to show empty maps survive.
    StoredDocumentV10 document;
    document.meta = {"P", {"A", "B"}, 48000};
    ClipV10& clip = document.clips[migrated_clip_a];
    clip.instances[option_a] = InstanceV8{
        migrated_clip_b, {{ClipInputId::from_u64s(0xc1, 1), StoredValueV8{std::int32_t{3}}}}};
    const InputPathV5 param{InputPathV5::DeviceParam{
        DeviceParamPathV5{d1, StepId::from_u64s(0xe1, 1), *DeviceParamId::from_text("cutoff")}}};
    const InputPathV5 modulator_param{input_path::ModulatorParam{
        ModulatorId::from_u64s(0xa1, 1), *ModulatorParamId::from_text("frequency")}};
    clip.connections.inputs[param] = {
        ModulationSourceV8{{ModulationSourceKindV8::Input{ClipInputId::from_u64s(0xc1, 1)}},
                           {ModulationMappingV1::Bool{}}}};
    clip.connections.bases[modulator_param] = {
        ModulationSourceKindV8::Modulator{ModulatorId::from_u64s(0xa1, 2)}};
    document.clips[migrated_clip_b];
    return document;
}

TEST(UpgradeV10ToV11, GivesTheDocumentAFreshIdAndReTypesEveryPathByVariant) {
    CountingUuidSource ids;
    ids.draw();  // the next id is the second
    const StoredDocumentV11 upgraded = upgrade_v10_to_v11(stored_v10(), ids);
    // The fresh document id is the second drawn; the description is added empty, between the
    // authors and the sample rate.
    EXPECT_EQ(upgraded.meta,
              (DocumentMetaV11{DocumentId{counting_uuid(2)}, "P", {"A", "B"}, "", 48000}));
    const ClipV11& clip = upgraded.clips.at(migrated_clip_a);
    const InstanceV11& instance = clip.instances.at(option_a);
    EXPECT_EQ(instance.clip, migrated_clip_b);
    EXPECT_EQ(instance.input_values.size(), 1u);
    // Instances gain context values, which start empty.
    EXPECT_TRUE(instance.context_values.empty());
    ASSERT_EQ(clip.connections.inputs.size(), 1u);
    const auto& [path, sources] = *clip.connections.inputs.begin();
    const auto* param = std::get_if<InputPathV11::DeviceParam>(&path.value);
    ASSERT_NE(param, nullptr);
    // Checks the alternative's position as well as its type, since the re-typed path must land at
    // index 3 of the new variant.
    EXPECT_EQ(path.value.index(), 3u);
    EXPECT_EQ(param->path.channel, d1);
    EXPECT_EQ(param->path.param.view(), "cutoff");
    ASSERT_EQ(sources.size(), 1u);
    // The stored source kind is re-typed as a source reference that names the same input.
    EXPECT_EQ(sources[0].source, (SourceRef{SourceRef::Input{ClipInputId::from_u64s(0xc1, 1)}}));
    ASSERT_EQ(clip.connections.bases.size(), 1u);
    const auto& [base_path, base] = *clip.connections.bases.begin();
    EXPECT_TRUE(std::holds_alternative<InputPathV11::ModulatorParam>(base_path.value));
    EXPECT_EQ(base, (SourceRef{SourceRef::Modulator{ModulatorId::from_u64s(0xa1, 2)}}));
    const ClipV11& bare = upgraded.clips.at(migrated_clip_b);
    EXPECT_TRUE(bare.instances.empty());
    EXPECT_TRUE(bare.connections.inputs.empty());
    EXPECT_TRUE(bare.connections.bases.empty());
}

TEST(UpgradeV10ToV11, DrawsVersion4IdsFromTheSystemAndStopsWhenTheSourceFails) {
    for (int i = 0; i < 1000; ++i) {
        const support::Uuid id = support::next_uuid_v4(support::system_uuid_source());
        // The high nibble of byte 6 is the version (4), and the top two bits of byte 8 are the
        // variant (binary 10).
        ASSERT_EQ(id.bytes[6] >> 4, 4);
        ASSERT_EQ(id.bytes[8] >> 6, 2);
    }
    const DocumentId first =
        upgrade_v10_to_v11(stored_v10(), support::system_uuid_source()).meta.id;
    const DocumentId second =
        upgrade_v10_to_v11(stored_v10(), support::system_uuid_source()).meta.id;
    EXPECT_NE(first, second);
    support::testing::FailingUuidSource failing;
    // A source that cannot supply random bytes ends the step with a fatal error rather than an
    // error value.
    EXPECT_FATAL(upgrade_v10_to_v11(stored_v10(), failing),
                 "could not retrieve random bytes for uuid: scripted random failure");
}

// ---- 11 to 12 ----

CoreInputId weight_of(InstanceId option) {
    // The weight key is "weight:" followed by the option's id text, 7 + 36 = 43 characters.
    return *CoreInputId::from_text("weight:" + id_text(option.uuid));
}

TEST(UpgradeV11ToV12, LoopsRepeatForeverAndRandomOptionsWeighOne) {
    StoredDocumentV11 document;
    const ClipId loop_with = ClipId::from_u64s(0xc3, 1);
    const ClipId loop_without = ClipId::from_u64s(0xc3, 2);
    const ClipId random = ClipId::from_u64s(0xc3, 3);
    const ClipId selection = ClipId::from_u64s(0xc3, 4);
    const ClipId no_options = ClipId::from_u64s(0xc3, 5);
    const CoreInputId other = *CoreInputId::from_text("selection");
    document.clips[loop_with].core = AnyClipCoreV10{LoopCoreV1{option_a}};
    document.clips[loop_without].core = AnyClipCoreV10{LoopCoreV1{std::nullopt}};
    ClipV11& chosen = document.clips[random];
    // A random choice over two options, where one weight is already stored as an integer 5 next to
    // an unrelated value.
    chosen.core = AnyClipCoreV10{ChoiceCoreV8{{option_a, option_b}, {ChoiceModeV8::Random{7}}}};
    chosen.core_input_values = {{other, StoredValueV8{true}},
                                {weight_of(option_a), StoredValueV8{std::int32_t{5}}}};
    document.clips[selection].core =
        AnyClipCoreV10{ChoiceCoreV8{{option_a}, {ChoiceModeV8::Selection{}}}};
    // A random choice with no options has nothing to weigh.
    document.clips[no_options].core = AnyClipCoreV10{ChoiceCoreV8{{}, {ChoiceModeV8::Random{1}}}};

    const StoredDocumentV12 upgraded = upgrade_v11_to_v12(std::move(document));
    EXPECT_EQ(upgraded.clips.at(loop_with).core,
              (AnyClipCoreV12{LoopCoreV12{option_a, LoopModeV12::Forever}}));
    EXPECT_EQ(upgraded.clips.at(loop_without).core,
              (AnyClipCoreV12{LoopCoreV12{std::nullopt, LoopModeV12::Forever}}));
    // The unrelated value stays, the stored weight of 5 is replaced by 1.0, and the option with no
    // weight gets one.
    EXPECT_EQ(upgraded.clips.at(random).core_input_values,
              (CoreInputValuesV8{{other, StoredValueV8{true}},
                                 {weight_of(option_a), StoredValueV8{1.0f}},
                                 {weight_of(option_b), StoredValueV8{1.0f}}}));
    EXPECT_EQ(weight_of(option_a).view().size(), 43u);
    // Selection mode adds no weights.
    EXPECT_TRUE(upgraded.clips.at(selection).core_input_values.empty());
    EXPECT_TRUE(upgraded.clips.at(no_options).core_input_values.empty());
}

TEST(UpgradeV11ToV12, WeighsAnOptionWrittenInUpperCaseUnderItsLowerCaseText) {
    // The option id is written in upper case; the weight key must still use the lower-case id
    // text.
    const std::string clip = R"({"color": 0, "public": false,
        "core": {"choice": {"options": ["00000000-0000-4000-8000-0000000000B1"],
                            "mode": {"random": {"seed": 3}}}},
        "core_input_values": {}, "instances": {}, "inputs": [], "modulators": [],
        "mixer": [[], []], "connections": [[], [], []]})";
    support::testing::OneByteSource source(clip);
    auto read = read_clip_v11(source);
    ASSERT_TRUE(read) << read.error().message_text();
    StoredDocumentV11 document;
    document.clips[migrated_clip_a] = std::move(*read);
    const StoredDocumentV12 upgraded = upgrade_v11_to_v12(std::move(document));
    const auto& values = upgraded.clips.at(migrated_clip_a).core_input_values;
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.begin()->first.view(), "weight:00000000-0000-4000-8000-0000000000b1");
}

// ---- 12 to 13 ----

TEST(UpgradeV12ToV13, MergesInputsAndBasesIntoModulationsAndGivesTheTempo) {
    const auto core = [](std::string_view id) {
        return InputPathV11{InputPathV11::CoreInput{*CoreInputId::from_text(id)}};
    };
    const auto from = [](std::uint64_t k) {
        return ModulationSourceV11{{SourceRef::Modulator{ModulatorId::from_u64s(0xa0, k)}},
                                   {ModulationMappingV1::Number{0.5f}}};
    };
    const ModulationSourceKindV11 base{SourceRef::Context{}};
    StoredDocumentV12 document;
    document.meta = {DocumentId::from_u64s(1, 2), "P", {}, "about", 44100};
    ConnectionsV11& connections = document.clips[migrated_clip_a].connections;
    // Inputs name paths a, c and d; bases name a, b and d.
    connections.inputs = {{core("a"), {from(1), from(2)}}, {core("c"), {}}, {core("d"), {}}};
    connections.bases = {{core("a"), base}, {core("b"), base}, {core("d"), base}};
    const ChannelSourceV1 main{ChannelSourceV1::CoreOutput{*OutputId::from_text("main")}};
    connections.outputs = {{main, d1}};

    const StoredDocumentV13 upgraded = upgrade_v12_to_v13(std::move(document));
    EXPECT_EQ(upgraded.meta, (DocumentMetaV13{DocumentId::from_u64s(1, 2),
                                              "P",
                                              {},
                                              "about",
                                              44100,
                                              {{ContextKeyV11::Tempo, StoredValueV8{120.0f}}}}));
    const ConnectionsV13& merged = upgraded.clips.at(migrated_clip_a).connections;
    // Paths with a base get one entry pairing the base with their input sources, or with none if
    // they have no input entry (b). Path c, with no sources and no base, gets no entry.
    EXPECT_EQ(merged.modulations, (ModulationsV13{{core("a"), {base, {from(1), from(2)}}},
                                                  {core("b"), {base, {}}},
                                                  {core("d"), {base, {}}}}));
    EXPECT_EQ(merged.outputs, (ConnectionOutputs{{main, d1}}));
}

// ---- 13 to 14 ----

TEST(UpgradeV13ToV14, KeepsEveryStepAndMovesDevicesByKind) {
    const auto device = [](DeviceV9 stored) {
        // The step id's low word is the device's alternative index in the format-9 variant, so the
        // test can see each device's stored index.
        return StepV9{.id = StepId::from_u64s(0xe0, stored.value.index()),
                      .name = "s",
                      .kind = {StepKindV9::Device{std::move(stored)}},
                      .bypassed = true,
                      .label = "l"};
    };
    MixerV9 mixer;
    ChannelV9& channel = mixer.channels.emplace_back();
    channel.id = d1;
    channel.input_type = ChannelInputTypeV8::Notes;
    channel.steps = {device({DeviceV9::ToStereo{}}), device({DeviceV9::Subtractive{}}),
                     device({DeviceV9::Distortion{}}),
                     StepV9{.id = StepId::from_u64s(0xe1, 1),
                            .name = std::nullopt,
                            .kind = {StepKindV14::Send{d2}},
                            .bypassed = false,
                            .label = std::nullopt}};
    mixer.outputs = {d1, d1};

    const MixerV14 upgraded = upgrade_mixer_v9_to_v14(std::move(mixer));
    ASSERT_EQ(upgraded.channels.size(), 1u);
    const ChannelV14& kept = upgraded.channels[0];
    EXPECT_EQ(kept.id, d1);
    EXPECT_EQ(kept.input_type, ChannelInputTypeV8::Notes);
    ASSERT_EQ(kept.steps.size(), 4u);
    const auto device_of = [&](std::size_t i) {
        return std::get<StepKindV14::Device>(kept.steps[i].kind.value).device;
    };
    EXPECT_EQ(device_of(0), (DeviceV14{DeviceV14::ToStereo{}}));
    // ToStereo sits at index 9 in the format-9 variant (the step id below) and at index 10 in
    // format 14, so moving it by kind changes its index.
    EXPECT_EQ(device_of(0).value.index(), 10u);
    EXPECT_EQ(device_of(1), (DeviceV14{DeviceV14::Subtractive{}}));
    EXPECT_EQ(device_of(2), (DeviceV14{DeviceV14::Distortion{}}));
    EXPECT_EQ(kept.steps[0].id, StepId::from_u64s(0xe0, 9));
    EXPECT_EQ(kept.steps[0].name, "s");
    EXPECT_EQ(kept.steps[0].label, "l");
    EXPECT_TRUE(kept.steps[0].bypassed);
    EXPECT_EQ(kept.steps[3].kind, (StepKindV14{StepKindV14::Send{d2}}));
    // Outputs are kept as stored, duplicates included.
    EXPECT_EQ(upgraded.outputs, (std::vector{d1, d1}));
    // An empty mixer upgrades to an empty mixer.
    EXPECT_EQ(upgrade_mixer_v9_to_v14({}), MixerV14{});
}

}  // namespace
}  // namespace kalvo::document
