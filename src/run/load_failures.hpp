// What the host is told of the requests that failed to load: one record per asset and kind of
// error, naming the asset's path and the audio clips that the failure silences. Beside them two
// lookup tables that later reports use: the clip of every instance, and the asset path of every
// clip that streams its asset.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "src/document/document.hpp"
#include "src/document/faults.hpp"
#include "src/document/ids.hpp"
#include "src/run/contents.hpp"
#include "src/run/contents_failure.hpp"
#include "support/hash.hpp"

namespace kalvo::run {

struct LoadFailure {
    document::AssetLoadError error;
    std::string path;  // the registry's path of the asset, relative to the assets folder
    // The audio clips whose contents request is among the failed ones, ascending.
    std::vector<document::ClipId> clips;
    document::AssetId asset;
    bool operator==(const LoadFailure&) const = default;
};

// The load error of `failure`: the mismatches are FormatChanged with their text, Decode
// CannotDecode, an Open of a file not found MissingFromBundle and any other Open CannotOpen with
// the error's text, Read CannotRead, TooLong, NoFileSystem and ContentChanged their own kinds.
document::AssetLoadError to_asset_load_error(const ContentsFailure& failure);

// One record per (asset, load error), ordered by the asset's id, then the error
// (`cmp_asset_load_error`). Every failed asset must be in the registry ("the link loads only
// assets in the registry"). Without failures the document is not walked.
std::vector<LoadFailure> collect_load_failures(std::span<const RequestFailure> failures,
                                               const document::Document& document);

// The clip every instance of the document places; of two equal instance ids the later wins.
support::HashMap<document::InstanceId, document::ClipId> collect_instance_clips(
    const document::Document& document);

// The registry path of the asset of every audio clip that streams it; clips whose asset is not
// in the registry are left out.
support::HashMap<document::ClipId, std::string> collect_registry_names(
    const document::Document& document);

}  // namespace kalvo::run
