// The asset entries of every format: where the file lies, what it was called and when it was
// imported, a hash and the size of its contents, and its kind with the audio facts recorded at
// import ("assets.json" of formats 2 to 14, and the "assets" of a format-1 "document.json").
//
// The checks made while reading: the path is normalised or refused (`normalize_bundle_path`);
// the import time is an RFC 3339 date-time with a time of day and a UTC offset; the facts of
// formats 9 to 14 refuse a sample rate or a length of 0 and take the layout as a choice, while
// those of formats 1 to 8 accept 0, take any layout text and a channel count. Each check is made
// as its field is read, so its error comes before a missing-field error of the same entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "src/document/asset.hpp"
#include "src/document/ids.hpp"
#include "src/document/storage/bundle_path.hpp"
#include "src/document/storage/mixer_records.hpp"
#include "support/json/record.hpp"
#include "support/rfc3339.hpp"
#include "support/timestamp.hpp"

namespace kalvo::document {

// The stored sample format has the model's ids and order: "u8" 0 … "f64" 9.
using SampleFormatV1 = SampleFormat;

// Formats 9 to 14.
struct AudioAssetMetaV9 {
    std::optional<std::string> container;
    std::optional<std::string> codec;
    std::optional<SampleFormatV1> sample_format;
    std::optional<std::uint32_t> bits_per_sample;
    std::uint32_t sample_rate = 0;  // not 0
    ChannelLayoutV8 channel_layout = ChannelLayoutV8::Mono;
    std::uint64_t duration_frames = 0;  // not 0
    bool operator==(const AudioAssetMetaV9&) const = default;
};

// Formats 1 to 8.
struct AudioAssetMetaV1 {
    std::optional<std::string> container;
    std::optional<std::string> codec;
    std::optional<SampleFormatV1> sample_format;
    std::optional<std::uint32_t> bits_per_sample;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::optional<std::string> channel_layout;  // any text
    std::optional<std::uint64_t> duration_frames;
    bool operator==(const AudioAssetMetaV1&) const = default;
};

// The kind of an asset: audio (tag 0), with its facts.
struct AssetKindV9 {
    std::variant<AudioAssetMetaV9> value;
    bool operator==(const AssetKindV9&) const = default;
};
struct AssetKindV1 {
    std::variant<AudioAssetMetaV1> value;
    bool operator==(const AssetKindV1&) const = default;
};

// ---- Readers ----

struct SampleFormatV1Variants : support::json::Enum<SampleFormatV1Variants, SampleFormatV1> {
    static constexpr std::string_view name = "SampleFormatV1";
    static constexpr std::array variants{support::json::unit("u8"),  support::json::unit("u16"),
                                         support::json::unit("u24"), support::json::unit("u32"),
                                         support::json::unit("s8"),  support::json::unit("s16"),
                                         support::json::unit("s24"), support::json::unit("s32"),
                                         support::json::unit("f32"), support::json::unit("f64")};
    static SampleFormatV1 unit(std::size_t index) { return static_cast<SampleFormatV1>(index); }
};

struct AudioAssetMetaV9Fields : support::json::Record<AudioAssetMetaV9Fields, AudioAssetMetaV9> {
    using M = AudioAssetMetaV9;
    static constexpr std::string_view name = "AudioAssetMetaV9";
    static constexpr auto fields = std::tuple{
        support::json::optional<support::json::Text>("container", &M::container),
        support::json::optional<support::json::Text>("codec", &M::codec),
        support::json::optional<SampleFormatV1Variants>("sample_format", &M::sample_format),
        support::json::optional<support::json::U32>("bits_per_sample", &M::bits_per_sample),
        support::json::required<support::json::NonZeroU32>("sample_rate", &M::sample_rate),
        support::json::required<ChannelLayoutV8Variants>("channel_layout", &M::channel_layout),
        support::json::required<support::json::NonZeroU64>("duration_frames", &M::duration_frames),
    };
};

struct AudioAssetMetaV1Fields : support::json::Record<AudioAssetMetaV1Fields, AudioAssetMetaV1> {
    using M = AudioAssetMetaV1;
    static constexpr std::string_view name = "AudioAssetMetaV1";
    static constexpr auto fields = std::tuple{
        support::json::optional<support::json::Text>("container", &M::container),
        support::json::optional<support::json::Text>("codec", &M::codec),
        support::json::optional<SampleFormatV1Variants>("sample_format", &M::sample_format),
        support::json::optional<support::json::U32>("bits_per_sample", &M::bits_per_sample),
        support::json::required<support::json::U32>("sample_rate", &M::sample_rate),
        support::json::required<support::json::U16>("channels", &M::channels),
        support::json::optional<support::json::Text>("channel_layout", &M::channel_layout),
        support::json::optional<support::json::U64>("duration_frames", &M::duration_frames),
    };
};

struct AssetKindV9Variants : support::json::Enum<AssetKindV9Variants, AssetKindV9>,
                             support::json::VariantReaders<AssetKindV9, AudioAssetMetaV9Fields> {
    static constexpr std::string_view name = "AssetKindV9";
    static constexpr std::array variants{support::json::wrapper("audio")};
};

struct AssetKindV1Variants : support::json::Enum<AssetKindV1Variants, AssetKindV1>,
                             support::json::VariantReaders<AssetKindV1, AudioAssetMetaV1Fields> {
    static constexpr std::string_view name = "AssetKindV1";
    static constexpr std::array variants{support::json::wrapper("audio")};
};

// An import time: a JSON string holding an RFC 3339 date-time with its offset; a text the
// date-time parser refuses fails with the parser's reason, where the text stands.
struct ImportedAtField {
    using Value = support::Timestamp;
    template <support::json::ValueInput In>
    static std::expected<support::Timestamp, support::json::ReadError> read(In in) {
        auto text = support::json::Text::read(in);
        if (!text) return std::unexpected(std::move(text.error()));
        auto instant = support::parse_rfc3339(*text);
        if (!instant)
            return std::unexpected(in.fail(support::json::ReadError::message(instant.error())));
        return *instant;
    }
};

// A text normalised into a `BundlePath` as it is read; a refused path is the reading error of
// `bundle_path_error_message`, raised where the text stands.
struct BundlePathField {
    using Value = BundlePath;

    template <support::json::ValueInput In>
    static std::expected<BundlePath, support::json::ReadError> read(In in) {
        auto text = support::json::Text::read(in);
        if (!text) return std::unexpected(std::move(text.error()));
        auto path = normalize_bundle_path(*text);
        if (!path) return std::unexpected(in.fail(bundle_path_error_message(path.error())));
        return std::move(*path);
    }
};

// One asset entry of formats 1 to 8; every field is required.
struct AssetEntryV1 {
    BundlePath path;
    std::string original_filename;
    support::Timestamp imported_at;
    std::string content_hash;  // compared with the contents when the asset loads
    std::uint64_t file_size_bytes = 0;
    AssetKindV1 kind;
    bool operator==(const AssetEntryV1&) const = default;
};

// Formats 9 to 14: the same with the newer audio facts.
struct AssetEntryV9 {
    BundlePath path;
    std::string original_filename;
    support::Timestamp imported_at;
    std::string content_hash;
    std::uint64_t file_size_bytes = 0;
    AssetKindV9 kind;
    bool operator==(const AssetEntryV9&) const = default;
};

struct AssetEntryV1Fields : support::json::Record<AssetEntryV1Fields, AssetEntryV1> {
    static constexpr std::string_view name = "AssetEntryV1";
    static constexpr auto fields = std::tuple{
        support::json::required<BundlePathField>("path", &AssetEntryV1::path),
        support::json::required<support::json::Text>("original_filename",
                                                     &AssetEntryV1::original_filename),
        support::json::required<ImportedAtField>("imported_at", &AssetEntryV1::imported_at),
        support::json::required<support::json::Text>("content_hash", &AssetEntryV1::content_hash),
        support::json::required<support::json::U64>("file_size_bytes",
                                                    &AssetEntryV1::file_size_bytes),
        support::json::required<AssetKindV1Variants>("kind", &AssetEntryV1::kind),
    };
};

struct AssetEntryV9Fields : support::json::Record<AssetEntryV9Fields, AssetEntryV9> {
    static constexpr std::string_view name = "AssetEntryV9";
    static constexpr auto fields = std::tuple{
        support::json::required<BundlePathField>("path", &AssetEntryV9::path),
        support::json::required<support::json::Text>("original_filename",
                                                     &AssetEntryV9::original_filename),
        support::json::required<ImportedAtField>("imported_at", &AssetEntryV9::imported_at),
        support::json::required<support::json::Text>("content_hash", &AssetEntryV9::content_hash),
        support::json::required<support::json::U64>("file_size_bytes",
                                                    &AssetEntryV9::file_size_bytes),
        support::json::required<AssetKindV9Variants>("kind", &AssetEntryV9::kind),
    };
};

using AssetsV1 = std::map<AssetId, AssetEntryV1>;
using AssetsV9 = std::map<AssetId, AssetEntryV9>;

// Format 1: the "assets" of "document.json".
struct AssetRegistryV1 {
    AssetsV1 entries;
    bool operator==(const AssetRegistryV1&) const = default;
};

// An object keyed by asset id; an id given twice keeps the later entry.
using AssetEntriesV1Field = support::json::Map<support::json::IdOf<AssetId>, AssetEntryV1Fields>;

struct AssetRegistryV1Fields : support::json::Record<AssetRegistryV1Fields, AssetRegistryV1> {
    static constexpr std::string_view name = "AssetRegistryV1";
    static constexpr auto fields = std::tuple{
        support::json::required<AssetEntriesV1Field>("entries", &AssetRegistryV1::entries),
    };
};

// The "kind" of an entry, from the stream of "assets.json", positioned before it.
std::expected<AssetKindV9, support::json::ReadError> read_audio_asset_meta_v9(
    support::json::JsonReader& reader);
std::expected<AssetKindV1, support::json::ReadError> read_audio_asset_meta_v1(
    support::json::JsonReader& reader);

// Tree readers of a format-1 "document.json": its "assets", and the "entries" in it.
std::expected<AssetRegistryV1, support::json::ReadError> asset_registry_v1_from_value(
    const support::json::JsonValue& value);
std::expected<AssetsV1, support::json::ReadError> asset_entry_v1_from_value(
    const support::json::JsonValue& entries);

// A format-1 kind from its variant id and its content (none when the kind was a bare string).
std::expected<AssetKindV1, support::json::ReadError> audio_asset_kind_v1_from_value(
    std::string_view id, const support::json::JsonValue* content);

// The position of a key among an entry's fields (the same in both formats), or 6 for a key to
// skip.
std::size_t asset_entry_field_id(std::string_view key);
// The position of a key among the facts of formats 1 to 8, or 8 for a key to skip.
std::size_t audio_asset_meta_v1_field_id(std::string_view key);

// The sample format an id names (case-sensitive), or the unknown-variant error listing the ten.
std::expected<SampleFormatV1, support::json::ReadError> sample_format_variant_id(
    std::string_view id);

}  // namespace kalvo::document
