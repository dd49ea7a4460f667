/*
 * Pins the parts of StorageError that callers rely on: the loader-side alias names must be the
 * very same variant types, each alternative's tag must equal its position in the variant, and two
 * variants must print their records with the expected field names and values.
 */
#include "src/document/storage/storage_error.hpp"

#include <type_traits>

#include <gtest/gtest.h>

namespace kalvo::document {
namespace {

using E = StorageError;

// The loaders' and upgrade steps' names are the same variants.
static_assert(std::is_same_v<E::CannotOpen, E::Open>);
static_assert(std::is_same_v<E::CannotRead, E::Parse>);
static_assert(std::is_same_v<E::InvalidClipTree, E::Tree>);
static_assert(std::is_same_v<E::ModulatorParamOfInput, E::InputModulatorParam>);
static_assert(std::is_same_v<E::ModulatorChannelInput, E::ModulatorChannel>);
static_assert(std::is_same_v<E::AssetDurationMissing, E::AssetDurationUnknown>);

TEST(StorageError, VariantsStandInTagOrder) {
    const E errors[] = {
        storage_error_for_open("f", {}),
        storage_error_for_parse("f", support::json::ReadError::message("m")),
        {E::NewerVersion{15}},
        {E::MissingVersion{}},
        {E::Tree{{StoredTreeError::MissingRow{}}}},
        {E::NamedInstanceError{}},
        {E::InputModulatorParam{}},
        {E::ModulatorChannel{}},
        {E::BadContentHash{}},
        {E::AssetSampleRateZero{}},
        {E::AssetDurationUnknown{}},
        {E::AssetDurationZero{}},
        {E::AssetChannelCount{}},
        {E::ContextValueError{}},
    };
    // The array lists one error per alternative in declaration order, so tag(), the variant index,
    // must match each position; reordering the alternatives fails here.
    for (std::size_t tag = 0; tag < std::size(errors); ++tag) EXPECT_EQ(errors[tag].tag(), tag);
    // NewerVersion{15} leaves `newest` at its default, newest_format_version, which is 14.
    EXPECT_EQ(support::debug_text(errors[2]), "NewerVersion { found: 15, newest: 14 }");
    EXPECT_EQ(support::debug_text(E{E::AssetChannelCount{"a.wav", AssetId{}, 6}}),
              "AssetChannelCount { path: \"a.wav\", asset: "
              "AssetId(00000000-0000-0000-0000-000000000000), channels: 6 }");
}

}  // namespace
}  // namespace kalvo::document
