// Load failures as the host is told them, and the two lookup tables of later reports.
#include "src/run/load_failures.hpp"

#include <gtest/gtest.h>

#include "src/document/clip/core/audio_core.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::run {
namespace {

using document::AssetId;
using document::ClipId;
using F = ContentsFailure;

// The asset number goes in the high half and the clip number in the low half, so `document_of` can
// name a path from `high_u64`.
AssetId asset(std::uint64_t n) { return AssetId::from_u64s(n, 0); }
ClipId clip_id(std::uint64_t n) { return ClipId::from_u64s(0, n); }

// The range is fixed, so one asset and streaming choice always yields the same request, and
// `request_of` can rebuild the request a clip of `document_of` makes.
document::AudioCore audio_core(AssetId a, bool streamed) {
    document::AudioCore core;
    core.asset = a;
    // An unstreamed core keeps the default load mode.
    if (streamed) core.load.value = document::LoadMode::Stream{50};
    core.range = {2, 10, 20, 30};
    return core;
}

// A document of audio clips (number, asset, streamed) over registered assets.
document::Document document_of(std::vector<std::tuple<std::uint64_t, AssetId, bool>> clips,
                               std::vector<AssetId> assets) {
    document::Document doc;
    for (const AssetId a : assets) {
        document::AssetEntry entry;
        // For example, asset(2) is registered as "take-2.wav".
        entry.path.text = "take-" + std::to_string(a.uuid.high_u64()) + ".wav";
        doc.assets.entries.emplace(a, std::move(entry));
    }
    for (const auto& [number, a, streamed] : clips) {
        document::Clip clip;
        clip.core.value = audio_core(a, streamed);
        doc.clips.emplace(clip_id(number), std::move(clip));
    }
    return doc;
}

tindra::ContentsRequest request_of(AssetId a, bool streamed) {
    return document::audio_core_contents_request(audio_core(a, streamed));
}

// Shared by several tests so that their failures convert to equal errors and group together.
const F missing_file{F::Open{{support::IoErrorKind::NotFound, "no file"}}};

TEST(ToAssetLoadError, MapsEveryFailureToItsKindAndText) {
    const std::pair<F, const char*> rows[] = {
        {F{F::RateMismatch{48000, 44100}}, "no longer matches its import: it is 44100 Hz, not 48000 Hz"},
        {F{F::RateMismatch{48000, std::nullopt}},
         "no longer matches its import: it has no sample rate, but 48000 Hz was declared"},
        {F{F::ChannelMismatch{dravel::ChannelCount::Mono, 2}}, "no longer matches its import: it is stereo, not mono"},
        {F{F::LengthMismatch{9, 10}}, "no longer matches its import: it is 9 frames long, not 10"},
        {F{F::Decode{"bad packet"}}, "can't be decoded: bad packet"},
        {F{F::TooLong{}}, "is too long to hold in memory"},
        {F{F::NoFileSystem{}}, "can't be loaded, because there is no file system to load it from"},
        {missing_file, "is missing from the bundle's assets folder"},
        {F{F::Open{{support::IoErrorKind::InvalidInput, "path escapes root: assets/../x.wav"}}},
         "can't be opened: path escapes root: assets/../x.wav"},
        {F{F::Read{{support::IoErrorKind::Other, "disk on fire"}}}, "can't be read: disk on fire"},
        {F{F::ContentChanged{}}, "isn't the file it was imported or last reloaded from"},
    };
    // Each row checks the display text of the converted error.
    for (const auto& [failure, text] : rows) EXPECT_EQ(display_text(to_asset_load_error(failure)), text);
    // These pin the variant positions of MissingFromBundle (1) and TooLong (7).
    EXPECT_EQ(to_asset_load_error(missing_file).value.index(), 1u);
    EXPECT_EQ(to_asset_load_error(F{F::TooLong{}}).value.index(), 7u);
}

TEST(CollectLoadFailures, NoFailuresGiveNoRecords) {
    // An empty span with an empty document yields no records.
    EXPECT_TRUE(collect_load_failures({}, document::Document{}).empty());
}

TEST(CollectLoadFailures, OneRecordPerAssetAndErrorNamingItsClips) {
    // Asset 1 has clip 3 streamed and clips 1 and 4 whole; asset 2 has only whole clip 2; asset 3
    // is registered but no clip plays it.
    const document::Document doc =
        document_of({{3, asset(1), true}, {1, asset(1), false}, {2, asset(2), false}, {4, asset(1), false}},
                    {asset(1), asset(2), asset(3)});
    // Failures come in unsorted order, and asset 3 fails twice with different decode messages.
    const std::vector<RequestFailure> failures{
        {request_of(asset(3), false), F{F::Decode{"b"}}},
        {request_of(asset(1), false), missing_file},
        {request_of(asset(3), false), F{F::Decode{"ab"}}},
        {request_of(asset(1), true), missing_file},
        {request_of(asset(2), false), F{F::Decode{"x"}}},
        {request_of(asset(2), true), F{F::Read{{support::IoErrorKind::Other, "y"}}}},
    };
    const std::vector<LoadFailure> records = collect_load_failures(failures, doc);
    using E = document::AssetLoadError;
    // Trace for asset 1: the whole request matches clips 1 and 4, and the streamed request matches
    // clip 3. Both map to MissingFromBundle, so they form one record, sorted to 1, 3, 4. For asset
    // 2, the streamed read failure matches no clip, and the whole decode failure matches clip 2.
    const std::vector<LoadFailure> expected{
        // Whole and streamed requests of asset 1 both missing: one record, clips ascending.
        {E{E::MissingFromBundle{}}, "take-1.wav", {clip_id(1), clip_id(3), clip_id(4)}, asset(1)},
        // Two kinds of asset 2, the lower first; no clip streams it.
        {E{E::CannotRead{"y"}}, "take-2.wav", {}, asset(2)},
        {E{E::CannotDecode{"x"}}, "take-2.wav", {clip_id(2)}, asset(2)},
        // One kind, two messages in byte order; no clip plays asset 3.
        {E{E::CannotDecode{"ab"}}, "take-3.wav", {}, asset(3)},
        {E{E::CannotDecode{"b"}}, "take-3.wav", {}, asset(3)},
    };
    EXPECT_EQ(records, expected);
}

TEST(CollectLoadFailures, OrdersAssetsAsBigEndianNumbers) {
    // The low half of `low` is larger, but its high half is smaller, so it must come first.
    const AssetId low = AssetId::from_u64s(0, 0xff);
    const AssetId high = AssetId::from_u64s(1, 0);
    const document::Document doc = document_of({}, {low, high});
    // Given high first, so the record order can only come from the map.
    const std::vector<RequestFailure> failures{{request_of(high, false), missing_file},
                                               {request_of(low, false), missing_file}};
    const std::vector<LoadFailure> records = collect_load_failures(failures, doc);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].asset, low);
    EXPECT_EQ(records[1].asset, high);
}

TEST(CollectLoadFailures, AnUnregisteredAssetBreaksTheInvariant) {
    const std::vector<RequestFailure> failures{{request_of(asset(5), false), missing_file}};
    // An empty document has an empty registry, so the first group reaches the fatal message.
    EXPECT_FATAL(collect_load_failures(failures, document::Document{}),
                 "the link loads only assets in the registry");
}

TEST(CollectInstanceClips, MapsEveryInstanceToItsClip) {
    document::Document doc;
    document::Clip outer;
    // Instance 1 sits in clip 1 but places clip 2, and the table must report clip 2.
    outer.instances.emplace(document::InstanceId::from_u64s(0, 1), document::Instance{clip_id(2), {}, {}});
    outer.instances.emplace(document::InstanceId::from_u64s(0, 2), document::Instance{clip_id(3), {}, {}});
    document::Clip inner;
    inner.instances.emplace(document::InstanceId::from_u64s(0, 3), document::Instance{clip_id(3), {}, {}});
    doc.clips.emplace(clip_id(1), std::move(outer));
    doc.clips.emplace(clip_id(2), std::move(inner));
    const support::HashMap<document::InstanceId, ClipId> expected{
        {document::InstanceId::from_u64s(0, 1), clip_id(2)},
        {document::InstanceId::from_u64s(0, 2), clip_id(3)},
        {document::InstanceId::from_u64s(0, 3), clip_id(3)}};
    EXPECT_EQ(collect_instance_clips(doc), expected);
}

TEST(CollectRegistryNames, NamesTheAssetsOfStreamingClipsOnly) {
    // Clip 1 is named; clip 2 is not streamed; clip 3 streams unregistered asset 9; clip 4 is
    // named.
    const document::Document doc = document_of(
        {{1, asset(1), true}, {2, asset(1), false}, {3, asset(9), true}, {4, asset(2), true}},
        {asset(1), asset(2)});
    const support::HashMap<ClipId, std::string> expected{{clip_id(1), "take-1.wav"},
                                                         {clip_id(4), "take-2.wav"}};
    EXPECT_EQ(collect_registry_names(doc), expected);
    // A streaming clip over an empty registry is left out without failing.
    EXPECT_TRUE(collect_registry_names(document_of({{1, asset(1), true}}, {})).empty());
}

}  // namespace
}  // namespace kalvo::run
