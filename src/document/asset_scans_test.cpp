// Asset scans: every outcome through a scripted decoder over files in memory, real WAV files
// through FFmpeg, the folder file system's paths, and rescans.
#include "src/document/asset_scans.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dravel/io/format/testing/audio_files.hpp"
#include "dravel/io/format/testing/scripted_media.hpp"
#include "src/document/document.hpp"
#include "src/document/issues/collect.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/testing/counting_file_system.hpp"

namespace kalvo::document {
namespace {

using M = dravel::AssetFormatMismatch;
using dravel::testing::MediaScript;
using dravel::testing::ScriptedMedia;

AssetId asset(std::uint64_t n) { return AssetId::from_u64s(0xa5, n); }

AssetEntry entry_of(std::string path, std::uint32_t rate, dravel::ChannelCount layout,
                    std::uint64_t frames) {
    AssetEntry entry;
    entry.path = {std::move(path)};
    AudioAssetMeta meta;
    meta.sample_rate = rate;
    meta.channel_layout = layout;
    meta.duration_frames = frames;
    entry.kind = meta;
    return entry;
}

// A mono 48 kHz track of 64 frames, as the scripted decoder states it.
MediaScript track(std::optional<std::uint32_t> rate = 48000, std::uint16_t channels = 1,
                  std::optional<std::uint64_t> frames = 64) {
    MediaScript script = dravel::testing::signal_script(
        dravel::testing::test_signal(channels, 64), 48000, 64, true);
    script.tracks[0].audio->sample_rate = rate;
    script.tracks[0].audio->total_frames = frames;
    return script;
}

// A file system whose every file fails to open with a permission error.
class DeniedFiles final : public support::DocumentFileSystem {
public:
    std::expected<std::unique_ptr<support::FileStream>, support::IoError> open_file(
        std::string_view) override {
        return std::unexpected(support::IoError{support::IoErrorKind::Other, "Permission denied"});
    }
};

ContentHash hash_of(std::uint8_t byte) {
    ContentHash hash{};
    hash.fill(byte);
    return hash;
}

TEST(AssetScans, EachOutcomeInComparisonOrder) {
    const auto mono = dravel::ChannelCount::Mono;
    const auto stereo = dravel::ChannelCount::Stereo;
    struct Row {
        const char* name;
        MediaScript script;
        AssetEntry entry;
        std::optional<ContentHash> verified;  // a hash verified earlier
        bool denied = false;                  // the file system refuses every file
        AssetScan expected;
    };
    MediaScript failing = track();
    failing.failing_probes = {0};
    AssetEntry hashed = entry_of("a.wav", 48000, mono, 64);
    hashed.content_hash = hash_of(1);
    const Row rows[] = {
        {"not found", track(), entry_of("gone.wav", 48000, mono, 64), {}, false,
         {AssetScan::Missing{}}},
        {"another open error", track(), entry_of("a.wav", 48000, mono, 64), {}, true,
         {AssetScan::Unopenable{{support::IoErrorKind::Other, "Permission denied"}}}},
        {"decoder failure", failing, entry_of("a.wav", 48000, mono, 64), {}, false,
         {AssetScan::Unreadable{dravel::MediaError::unsupported("no container format recognised")}}},
        {"no rate", track(std::nullopt), entry_of("a.wav", 48000, mono, 64), {}, false,
         {AssetScan::ImportMismatch{M{M::SampleRate{48000, std::nullopt}}}}},
        {"rate, channels and length", track(44100, 2, 10), entry_of("a.wav", 48000, mono, 64), {},
         false, {AssetScan::ImportMismatch{M{M::SampleRate{48000, 44100}}}}},
        {"channels and length", track(48000, 2, 10), entry_of("a.wav", 48000, mono, 64), {}, false,
         {AssetScan::ImportMismatch{M{M::Channels{mono, 2}}}}},
        {"stereo declared", track(48000, 1, 64), entry_of("a.wav", 48000, stereo, 64), {}, false,
         {AssetScan::ImportMismatch{M{M::Channels{stereo, 1}}}}},
        {"length", track(48000, 1, 63), entry_of("a.wav", 48000, mono, 64), {}, false,
         {AssetScan::ImportMismatch{M{M::Length{64, 63}}}}},
        {"no frame count", track(48000, 1, std::nullopt), entry_of("a.wav", 48000, mono, 64), {},
         false, {AssetScan::Sound{}}},
        {"a differing verified hash", track(), hashed, hash_of(2), false, {AssetScan::Changed{}}},
        {"an equal verified hash", track(), hashed, hash_of(1), false, {AssetScan::Sound{}}},
        {"a mismatch before the hash", track(44100), hashed, hash_of(2), false,
         {AssetScan::ImportMismatch{M{M::SampleRate{48000, 44100}}}}},
    };
    support::MemoryFileSystem memory({{"assets/a.wav", {1, 2, 3}}});
    DeniedFiles denied;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AssetRegistry registry;
        insert_asset(registry, asset(1), row.entry);
        AssetScans scans;
        if (row.verified) scans.verified_hashes[asset(1)] = *row.verified;
        const ScriptedMedia media(row.script);
        if (row.denied) {
            scan_assets(scans, registry, denied, media);
        } else {
            scan_assets(scans, registry, memory, media);
        }
        ASSERT_EQ(scans.scans.size(), 1u);
        EXPECT_EQ(scans.scans.at(asset(1)), row.expected);
    }
}

TEST(AssetScans, TheDecoderGetsTheExtensionAsHint) {
    support::MemoryFileSystem memory({{"assets/Drums/Kick.FLAC", {1}}, {"assets/noext", {1}}});
    AssetRegistry registry;
    insert_asset(registry, asset(1), entry_of("Drums/Kick.FLAC", 48000, dravel::ChannelCount::Mono, 64));
    AssetScans scans;
    const ScriptedMedia media(track());
    scan_assets(scans, registry, memory, media);
    ASSERT_EQ(media.hints().size(), 1u);
    EXPECT_EQ(media.hints()[0], std::optional<std::string>("flac"));
}

TEST(AssetScans, RescansProbeOnlyNewEntriesOneFileAtATime) {
    support::MemoryFileSystem memory(
        {{"assets/1.wav", {1}}, {"assets/2.wav", {1}}, {"assets/3.wav", {1}}});
    support::testing::CountingFileSystem counting(memory);
    AssetRegistry registry;
    for (std::uint64_t n = 1; n <= 2; ++n)
        insert_asset(registry, asset(n),
                     entry_of(fmt::format("{}.wav", n), 48000, dravel::ChannelCount::Mono, 64));
    AssetScans scans;
    const ScriptedMedia media(track());
    scan_assets(scans, registry, counting, media);
    EXPECT_EQ(counting.opened().size(), 2u);
    EXPECT_EQ(media.probes(), 2u);
    EXPECT_EQ(counting.most_open(), 1u);
    EXPECT_EQ(counting.open_now(), 0u);
    EXPECT_EQ(scans.scans.size(), 2u);

    // Nothing new: nothing is opened or probed again, even for a scan that says something else.
    scans.scans[asset(2)] = {AssetScan::Missing{}};
    scan_assets(scans, registry, counting, media);
    EXPECT_EQ(counting.opened().size(), 2u);
    EXPECT_EQ(media.probes(), 2u);
    EXPECT_EQ(scans.scans.at(asset(2)), AssetScan{AssetScan::Missing{}});

    // One entry gone and one new: the gone one's scan is dropped, the new one probed.
    registry.entries.erase(asset(1));
    insert_asset(registry, asset(3), entry_of("3.wav", 48000, dravel::ChannelCount::Mono, 64));
    scan_assets(scans, registry, counting, media);
    EXPECT_EQ(counting.opened(), (std::vector<std::string>{counting.opened()[0],
                                                           counting.opened()[1], "assets/3.wav"}));
    EXPECT_EQ(scans.scans.size(), 2u);
    EXPECT_FALSE(scans.scans.contains(asset(1)));
    EXPECT_EQ(scans.scans.at(asset(3)), AssetScan{AssetScan::Sound{}});
}

TEST(AssetScans, RealWavFilesThroughFfmpeg) {
    using dravel::testing::WavEncoding;
    const auto stereo_48k = dravel::testing::wav_file(dravel::testing::pcm_exact_ramp(2, 480),
                                                      48000, WavEncoding::Pcm16);
    const auto mono_48k = dravel::testing::wav_file(dravel::testing::pcm_exact_ramp(1, 480),
                                                    48000, WavEncoding::Pcm16);
    support::MemoryFileSystem memory({{"assets/stereo.wav", stereo_48k},
                                      {"assets/mono.wav", mono_48k},
                                      {"assets/garbage.wav", {'n', 'o', 't', ' ', 'a', 'u', 'd'}}});
    AssetRegistry registry;
    const auto mono = dravel::ChannelCount::Mono;
    insert_asset(registry, asset(1), entry_of("stereo.wav", 48000, mono, 480));
    insert_asset(registry, asset(2), entry_of("mono.wav", 44100, mono, 480));
    insert_asset(registry, asset(3), entry_of("garbage.wav", 48000, mono, 480));
    insert_asset(registry, asset(4), entry_of("mono.wav", 48000, mono, 480));
    AssetScans scans;
    scan_assets(scans, registry, memory);
    EXPECT_EQ(scans.scans.at(asset(1)), (AssetScan{AssetScan::ImportMismatch{M{M::Channels{mono, 2}}}}));
    EXPECT_EQ(scans.scans.at(asset(2)),
              (AssetScan{AssetScan::ImportMismatch{M{M::SampleRate{44100, 48000}}}}));
    EXPECT_TRUE(std::holds_alternative<AssetScan::Unreadable>(scans.scans.at(asset(3)).value));
    EXPECT_EQ(scans.scans.at(asset(4)), AssetScan{AssetScan::Sound{}});
}

// Audio clips n = 1 … of assets n, each playing frames 0 to 480.
Document audio_document(const std::vector<AssetEntry>& entries) {
    Document document;
    for (std::uint64_t n = 1; n <= entries.size(); ++n) {
        insert_asset(document.assets, asset(n), entries[n - 1]);
        const ClipId clip = ClipId::from_u64s(std::uint64_t{0xc1000000 + n} << 32, 1);
        document.clips[clip].core = AnyClipCore{AudioCore{{}, asset(n), {0, 0, 0, 480}}};
    }
    return document;
}

TEST(AssetScans, FolderPathsAndTheirIssues) {
    support::testing::TempFolder folder;
    const auto wav = dravel::testing::wav_file(dravel::testing::pcm_exact_ramp(1, 480), 48000,
                                               dravel::testing::WavEncoding::Pcm16);
    const std::string bytes(wav.begin(), wav.end());
    folder.write("assets/Drums/Kick.WAV", bytes);
    folder.write("assets/plain.wav", bytes);
    folder.write("assets/twice/a.wav", bytes);
    folder.write("assets/TWICE/a.wav", bytes);
    folder.write("escape.wav", bytes);
    const auto mono = dravel::ChannelCount::Mono;
    const std::vector<AssetEntry> entries = {
        entry_of("../escape.wav", 48000, mono, 480),         // refused
        entry_of("drums/kick.wav", 48000, mono, 480),        // one case variant
        entry_of("plain.wav/inner.wav", 48000, mono, 480),   // a file where a folder should be
        entry_of("Twice/a.wav", 48000, mono, 480),           // two case variants
        entry_of("absent.wav", 48000, mono, 480),
        entry_of("plain.wav", 48000, mono, 480),
    };
    const Document document = audio_document(entries);
    support::FolderFileSystem files(folder.path().string());
    AssetScans scans;
    scan_assets(scans, document.assets, files);
    EXPECT_EQ(scans.scans.at(asset(1)),
              (AssetScan{AssetScan::Unopenable{{support::IoErrorKind::InvalidInput,
                                                "path escapes root: assets/../escape.wav"}}}));
    EXPECT_EQ(scans.scans.at(asset(2)), AssetScan{AssetScan::Sound{}});
    EXPECT_EQ(scans.scans.at(asset(3)), AssetScan{AssetScan::Missing{}});
    EXPECT_EQ(scans.scans.at(asset(4)), AssetScan{AssetScan::Missing{}});
    EXPECT_EQ(scans.scans.at(asset(5)), AssetScan{AssetScan::Missing{}});
    EXPECT_EQ(scans.scans.at(asset(6)), AssetScan{AssetScan::Sound{}});

    std::vector<std::string> texts;
    for (const DocumentIssue& issue : collect_document_issues(document, &scans))
        texts.push_back(document_issue_text(issue, document));
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "clip c1000001 plays asset file '../escape.wav', which can't be opened: "
                         "path escapes root: assets/../escape.wav",
                         "clip c1000003 plays asset file 'plain.wav/inner.wav', which is missing",
                         "clip c1000004 plays asset file 'Twice/a.wav', which is missing",
                         "clip c1000005 plays asset file 'absent.wav', which is missing",
                     }));
}

TEST(AssetScans, AnUnreadableFileNamesTheDecodersError) {
    const std::vector<AssetEntry> entries = {
        entry_of("garbage.wav", 48000, dravel::ChannelCount::Mono, 480)};
    const Document document = audio_document(entries);
    support::MemoryFileSystem memory({{"assets/garbage.wav", {'x'}}});
    AssetScans scans;
    scan_assets(scans, document.assets, memory);
    const auto issues = collect_document_issues(document, &scans);
    ASSERT_EQ(issues.size(), 1u);
    const std::string text = document_issue_text(issues[0], document);
    const std::string start = "clip c1000001 plays asset file 'garbage.wav', which can't be read as audio: ";
    EXPECT_EQ(text.substr(0, start.size()), start);
    EXPECT_GT(text.size(), start.size());
}

}  // namespace
}  // namespace kalvo::document
