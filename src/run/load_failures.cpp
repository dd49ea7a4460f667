/*
 * Turns the failures of content requests into the records the host is shown, and builds two lookup
 * tables over the document. Failures are first grouped in an ordered map keyed by asset and
 * converted load error, each group collecting its distinct requests. Then each group walks every
 * clip of the document and keeps the audio clips whose contents request is among the group's
 * requests. The registry supplies the group's path. The instance and name tables are each built in
 * one pass over the clips.
 */
#include "src/run/load_failures.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "src/document/asset_scans.hpp"
#include "src/document/clip/core/audio_core.hpp"
#include "support/fatal.hpp"

namespace kalvo::run {
namespace {

using document::AssetLoadError;

// A group's key: failures with equal asset and equal converted error land in one record.
struct GroupKey {
    document::AssetId asset;
    AssetLoadError error;
};

// The asset as a big-endian number, then the error's kind and text.
struct GroupOrder {
    bool operator()(const GroupKey& a, const GroupKey& b) const {
        // Asset ids compare with `<=>` first; the test shows (0, 0xff) ordering before (1, 0).
        if (const auto by_asset = a.asset <=> b.asset; by_asset != 0) return by_asset < 0;
        return document::cmp_asset_load_error(a.error, b.error) < 0;
    }
};

// Null for a clip whose core is not audio; such clips never match a request.
const document::AudioCore* audio_core_of(const document::Clip& clip) {
    return std::get_if<document::AudioCore>(&clip.core.value);
}

}  // namespace

AssetLoadError to_asset_load_error(const ContentsFailure& failure) {
    using F = ContentsFailure;
    using E = AssetLoadError;
    return std::visit(
        [&](const auto& v) -> AssetLoadError {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, F::RateMismatch> ||
                          std::is_same_v<T, F::ChannelMismatch> ||
                          std::is_same_v<T, F::LengthMismatch>) {
                // All three mismatch kinds become one kind, carrying the whole display text of the
                // failure.
                return {E::FormatChanged{display_text(failure)}};
            } else if constexpr (std::is_same_v<T, F::Decode>) {
                return {E::CannotDecode{v.message}};
            } else if constexpr (std::is_same_v<T, F::TooLong>) {
                return {E::TooLong{}};
            } else if constexpr (std::is_same_v<T, F::NoFileSystem>) {
                return {E::NoFileSystem{}};
            } else if constexpr (std::is_same_v<T, F::Open>) {
                // A missing file gets its own kind with no text; any other open error keeps its
                // text.
                if (v.error.kind == support::IoErrorKind::NotFound) return {E::MissingFromBundle{}};
                return {E::CannotOpen{document::io_error_text(v.error)}};
            } else if constexpr (std::is_same_v<T, F::Read>) {
                return {E::CannotRead{document::io_error_text(v.error)}};
            } else {
                // Every alternative not matched above, such as ContentChanged, ends here.
                return {E::ContentChanged{}};
            }
        },
        failure.value);
}

std::vector<LoadFailure> collect_load_failures(std::span<const RequestFailure> failures,
                                               const document::Document& document) {
    std::vector<LoadFailure> records;
    // Returning early skips both the grouping and the walk over the document.
    if (failures.empty()) return records;
    // The set drops duplicate requests, and the map keeps groups ordered by `GroupOrder`.
    std::map<GroupKey, std::set<tindra::ContentsRequest>, GroupOrder> groups;
    for (const RequestFailure& failure : failures) {
        // A whole and a streamed request of one asset that fail alike share one group.
        groups[GroupKey{document::AssetId{failure.request.asset}, to_asset_load_error(failure.failure)}]
            .insert(failure.request);
    }
    for (auto& [key, requests] : groups) {
        LoadFailure record{key.error, {}, {}, key.asset};
        // The walk is repeated for each group, so the cost is clips times groups.
        for (const auto& [id, clip] : document.clips) {
            const document::AudioCore* core = audio_core_of(clip);
            // The clip's request is rebuilt from its core, so only an identical request matches.
            if (core != nullptr && requests.contains(document::audio_core_contents_request(*core)))
                record.clips.push_back(id);
        }
        // Sorted so the record's clips are ascending whatever order the clips map yields.
        std::sort(record.clips.begin(), record.clips.end());
        const auto entry = document.assets.entries.find(key.asset);
        if (entry == document.assets.entries.end())
            support::fatal_message("the link loads only assets in the registry");
        record.path = entry->second.path.text;
        records.push_back(std::move(record));
    }
    return records;
}

support::HashMap<document::InstanceId, document::ClipId> collect_instance_clips(
    const document::Document& document) {
    support::HashMap<document::InstanceId, document::ClipId> clips;
    for (const auto& [id, clip] : document.clips) {
        // The value is the clip the instance places, not the clip that holds it; a repeated
        // instance id takes the last value seen.
        for (const auto& [instance, placed] : clip.instances) clips.insert_or_assign(instance, placed.clip);
    }
    return clips;
}

support::HashMap<document::ClipId, std::string> collect_registry_names(
    const document::Document& document) {
    support::HashMap<document::ClipId, std::string> names;
    for (const auto& [id, clip] : document.clips) {
        const document::AudioCore* core = audio_core_of(clip);
        if (core == nullptr) continue;
        const tindra::ContentsRequest request = document::audio_core_contents_request(*core);
        // Only a Prime part is named; in the test, streamed clips yield it and whole-file clips do
        // not.
        if (!std::holds_alternative<tindra::contents_part::Prime>(request.part)) continue;
        const auto entry = document.assets.entries.find(core->asset);
        // A missing registry entry drops the clip silently, unlike the fatal check in
        // `collect_load_failures`.
        if (entry != document.assets.entries.end()) names.insert_or_assign(id, entry->second.path.text);
    }
    return names;
}

}  // namespace kalvo::run
