#include "src/document/asset_scans.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dravel/io/format/reader.hpp"
#include "src/document/clip/core/build_helpers.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {
namespace {

std::uint64_t layout_channels(dravel::ChannelCount layout) {
    return layout == dravel::ChannelCount::Mono ? 1 : 2;
}

// The first way the decoded track differs from the recorded facts: rate, then channels, then
// length (only when the track states one).
std::optional<dravel::AssetFormatMismatch> first_mismatch(const AudioAssetMeta& meta,
                                                          const dravel::AudioTrackParams& params) {
    using M = dravel::AssetFormatMismatch;
    if (params.sample_rate != meta.sample_rate)
        return M{M::SampleRate{meta.sample_rate, params.sample_rate}};
    const std::uint64_t channels = params.declared_channel_count();
    if (channels != layout_channels(meta.channel_layout))
        return M{M::Channels{meta.channel_layout, channels}};
    if (params.total_frames && *params.total_frames != meta.duration_frames)
        return M{M::Length{meta.duration_frames, *params.total_frames}};
    return std::nullopt;
}

AssetScan probe(const AssetRegistry& registry, AssetId id, const AssetEntry& entry,
                const AssetScans& scans, support::DocumentFileSystem& files,
                const dravel::MediaLayer& media) {
    auto stream = files.open_file("assets/" + entry.path.text);
    if (!stream) {
        if (stream.error().kind == support::IoErrorKind::NotFound) return {AssetScan::Missing{}};
        return {AssetScan::Unopenable{std::move(stream.error())}};
    }
    const std::optional<std::string> hint = asset_path_extension(registry, id);
    std::optional<dravel::AudioTrackParams> params;
    {
        // The reader owns the stream: both close when it goes, before the next entry.
        auto reader = dravel::open_decoded_source(std::move(*stream), hint, media);
        if (!reader) return {AssetScan::Unreadable{std::move(reader.error())}};
        params = reader->params();
    }
    const AudioAssetMeta& meta = std::get<AudioAssetMeta>(entry.kind);
    if (auto mismatch = first_mismatch(meta, *params))
        return {AssetScan::ImportMismatch{std::move(*mismatch)}};
    const auto verified = scans.verified_hashes.find(id);
    if (verified != scans.verified_hashes.end() && verified->second != entry.content_hash)
        return {AssetScan::Changed{}};
    return {AssetScan::Sound{}};
}

}  // namespace

std::string io_error_text(const support::IoError& error) {
    if (!error.message.empty()) return error.message;
    return std::string(support::io_error_kind_name(error.kind));
}

void scan_assets(AssetScans& scans, const AssetRegistry& registry,
                 support::DocumentFileSystem& files, const dravel::MediaLayer& media) {
    std::erase_if(scans.scans,
                  [&](const auto& scan) { return !registry.entries.contains(scan.first); });
    std::vector<AssetId> unscanned;
    for (const auto& [id, entry] : registry.entries) {
        if (!scans.scans.contains(id)) unscanned.push_back(id);
    }
    for (const AssetId id : unscanned) {
        const auto entry = registry.entries.find(id);
        if (entry == registry.entries.end()) support::fatal("the asset is in the registry");
        AssetScan outcome = probe(registry, id, entry->second, scans, files, media);
        scans.scans.emplace(id, std::move(outcome));
    }
}

}  // namespace kalvo::document
