// A project on disk whose asset registry names paths and links that try to lead out of it, opened
// and scanned through the folder file system (through openat2 and through the component walk).
// A sentinel WAV that would scan as sound lies in a folder beside the project: no form may reach
// it. Each form either fails the open (the registry refuses the path) or scans as missing or
// unopenable.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "src/document/asset_scans.hpp"
#include "src/document/storage/testing/fixtures.hpp"
#include "src/document/testing/asset_path_forms.hpp"
#include "support/debug.hpp"
#include "support/io/folder_file_system.hpp"

namespace kalvo::document {
namespace {

using support::FolderResolution;
using testing::AssetPathOutcome;
using testing::AssetPathRow;

class AssetPathTraversal : public ::testing::TestWithParam<FolderResolution> {
protected:
    // Opens the project with `path` as its one asset's path and scans it.
    AssetPathOutcome open_and_scan(std::string_view path) {
        layout_.write_registry(path, layout_.kick_hash());
        support::FolderFileSystem files(layout_.project().string(), GetParam());
        const auto document = testing::open_document(files);
        if (!document) {
            const auto* parse = std::get_if<StorageError::Parse>(&document.error().value);
            EXPECT_TRUE(parse != nullptr && parse->file == "assets.json")
                << support::debug_text(document.error());
            return AssetPathOutcome::Refused;
        }
        AssetScans scans;
        scan_assets(scans, document->assets, files);
        const AssetScan& scan = scans.scans.at(testing::asset_path_asset);
        if (std::holds_alternative<AssetScan::Missing>(scan.value))
            return AssetPathOutcome::Missing;
        if (std::holds_alternative<AssetScan::Unopenable>(scan.value))
            return AssetPathOutcome::Unopenable;
        EXPECT_TRUE(std::holds_alternative<AssetScan::Sound>(scan.value))
            << "scan alternative " << scan.value.index();
        return AssetPathOutcome::Sound;
    }

    testing::AssetPathProject layout_;
};

TEST_P(AssetPathTraversal, NoAssetPathReachesTheSentinel) {
    for (const AssetPathRow& row : testing::asset_path_rows()) {
        const std::string path = layout_.path_of(row);
        SCOPED_TRACE(testing::json_string(path));
        const AssetPathOutcome expected =
            GetParam() == FolderResolution::Beneath ? row.beneath : row.walk;
        EXPECT_EQ(testing::asset_path_outcome_name(open_and_scan(path)),
                  testing::asset_path_outcome_name(expected));
    }
}

TEST_P(AssetPathTraversal, TheSentinelScansAsSoundFromItsOwnFolder) {
    // What the rows above would see, had a path reached it.
    layout_.write_registry("sentinel.wav", layout_.sentinel_hash());
    support::FolderFileSystem files(layout_.outside().string(), GetParam());
    support::FolderFileSystem project(layout_.project().string(), GetParam());
    const auto document = testing::open_document(project);
    ASSERT_TRUE(document);
    AssetScans scans;
    scan_assets(scans, document->assets, files);
    EXPECT_EQ(scans.scans.at(testing::asset_path_asset), AssetScan{AssetScan::Sound{}});
}

INSTANTIATE_TEST_SUITE_P(Resolutions, AssetPathTraversal,
                         ::testing::Values(FolderResolution::Beneath,
                                           FolderResolution::ComponentWalk),
                         [](const auto& info) {
                             return info.param == FolderResolution::Beneath ? "Beneath"
                                                                            : "ComponentWalk";
                         });

}  // namespace
}  // namespace kalvo::document
