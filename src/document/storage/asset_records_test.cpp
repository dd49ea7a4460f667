/*
 * Checks the asset-record readers by turning each read value, or its error, into one line of text
 * and comparing it with the expected line. Audio metadata of formats 9 and 1 goes through
 * check_paths with tables of cases, and also through single calls to the text readers and to the
 * value-tree reader of format 1. The format-1 registry is parsed into a value tree, read with
 * asset_registry_v1_from_value and printed entry by entry. Field and variant ids are checked
 * against the positions of their names.
 */
#include "src/document/storage/asset_records.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::PathCase;
using support::testing::read_text;

// Prints an empty optional as "-", a sample format as its enumerator's integer, and any other
// value through fmt.
template <typename T>
std::string optional_text(const std::optional<T>& value) {
    if (!value) return "-";
    // The sample format is an enum, so it goes out as an integer, and the expected texts hold
    // those numbers: "s16" shows as 5 and "f64" as 9.
    if constexpr (std::is_same_v<T, SampleFormatV1>)
        return std::to_string(static_cast<int>(*value));
    else
        return fmt::format("{}", *value);
}

// Prints a format-9 audio kind as seven space-separated fields in declaration order, with the
// channel layout as its integer (the cases show mono as 0 and stereo as 1). std::get throws
// std::bad_variant_access if the kind holds anything but audio metadata.
std::string show_v9(const AssetKindV9& kind) {
    const auto& m = std::get<AudioAssetMetaV9>(kind.value);
    return fmt::format("{} {} {} {} {} {} {}", optional_text(m.container), optional_text(m.codec),
                       optional_text(m.sample_format), optional_text(m.bits_per_sample),
                       m.sample_rate, static_cast<int>(m.channel_layout), m.duration_frames);
}

// Prints a format-1 audio kind as eight fields. Unlike format 9, channels is a plain number and
// channel_layout and duration_frames are optional, so a missing one shows as "-".
std::string show_v1(const AssetKindV1& kind) {
    const auto& m = std::get<AudioAssetMetaV1>(kind.value);
    return fmt::format("{} {} {} {} {} {} {} {}", optional_text(m.container),
                       optional_text(m.codec), optional_text(m.sample_format),
                       optional_text(m.bits_per_sample), m.sample_rate, m.channels,
                       optional_text(m.channel_layout), optional_text(m.duration_frames));
}

// Format 9 takes the metadata as an object or as an array of exactly seven values. It needs a
// nonzero sample_rate below 2^32 and a nonzero duration_frames. The channel layout is mono or
// stereo, written as a string or as a one-key object, and sample formats match only in lower case.
TEST(AudioAssetMetaV9, Kinds) {
    const PathCase cases[] = {
        {R"({"audio": [null, null, null, null, 48000, "stereo", 96000]})", "- - - - 48000 1 96000",
         ""},
        {R"({"audio": {"container": "wav", "codec": "pcm_s16le", "sample_format": "s16",
             "bits_per_sample": 16, "sample_rate": 44100, "channel_layout": {"mono": null},
             "duration_frames": 1}})",
         "wav pcm_s16le 5 16 44100 0 1", ""},
        {R"({"audio": {"sample_rate": 44100, "channel_layout": "mono", "duration_frames": 1}})",
         "- - - - 44100 0 1", ""},
        {R"({"audio": {"sample_rate": 0, "channel_layout": "mono", "duration_frames": 1}})",
         "invalid value: integer `0`, expected a nonzero unsigned 32-bit integer", ""},
        {R"({"audio": {"sample_rate": 1, "channel_layout": "mono", "duration_frames": 0}})",
         "invalid value: integer `0`, expected a nonzero unsigned 64-bit integer", ""},
        {R"({"audio": {"sample_rate": 4294967296, "channel_layout": "mono", "duration_frames": 1}})",
         "invalid value: integer `4294967296`, expected a nonzero unsigned 32-bit integer", ""},
        {R"({"audio": {"sample_rate": 1, "duration_frames": 1}})", "missing field `channel_layout`",
         ""},
        {R"({"audio": {"sample_rate": 1, "channel_layout": "quad", "duration_frames": 1}})",
         "unknown variant `quad`, expected `mono` or `stereo`", ""},
        {R"({"audio": {"sample_format": "S16", "sample_rate": 1, "channel_layout": "mono",
             "duration_frames": 1}})",
         "unknown variant `S16`, expected one of `u8`, `u16`, `u24`, `u32`, `s8`, `s16`, `s24`, "
         "`s32`, `f32`, `f64`",
         ""},
        {R"({"audio": [null, null, null, 48000, "stereo", 96000]})",
         "invalid type: string \"stereo\", expected a nonzero unsigned 32-bit integer", ""},
        {R"({"audio": [null, null, null, null, 48000, "stereo"]})",
         "invalid length 6, expected struct AudioAssetMetaV9 with 7 elements", ""},
        {R"("audio")", "invalid type: unit variant, expected newtype variant", ""},
        {R"({"video": {}})", "unknown variant `video`, expected `audio`", ""},
        {R"({"audio": 5})", "invalid type: integer `5`, expected struct AudioAssetMetaV9", ""},
    };
    // Each case is read through AssetKindV9Variants, and show_v9 prints the value that is read.
    support::testing::check_paths<AssetKindV9Variants>(cases, show_v9);
    // The text reader gives the same layout: "f64", the last sample format, shows as 9, and mono
    // as 0.
    EXPECT_EQ(show_v9(*read_text(R"({"audio": [null, null, "f64", null, 1, "mono", 2]})",
                                 read_audio_asset_meta_v9)),
              "- - 9 - 1 0 2");
}

// Format 1 needs only sample_rate and channels and accepts zero for sample_rate and for
// duration_frames. channels must fit in 16 bits, so 65535 reads and 65536 fails. channel_layout is
// free text, and a null sample_format counts as absent.
TEST(AudioAssetMetaV1, Kinds) {
    const PathCase cases[] = {
        {R"({"audio": {"sample_rate": 0, "channels": 2}})", "- - - - 0 2 - -", ""},
        {R"({"audio": [null, "flac", "u8", 8, 0, 65535, "5.1 side", 0]})",
         "- flac 0 8 0 65535 5.1 side 0", ""},
        {R"({"audio": {"sample_rate": 1, "channels": 65536}})",
         "invalid value: integer `65536`, expected an unsigned 16-bit integer", ""},
        {R"({"audio": {"sample_rate": 1, "channels": 1, "channel_layout": "anything"}})",
         "- - - - 1 1 anything -", ""},
        {R"({"audio": {"sample_rate": 1, "channels": 1, "sample_format": null}})",
         "- - - - 1 1 - -", ""},
        {R"({"audio": {"sample_rate": 1}})", "missing field `channels`", ""},
        {R"({"audio": {"channels": 1}})", "missing field `sample_rate`", ""},
        {R"({"audio": [null, null, null, null, 1, 1, null]})",
         "invalid length 7, expected struct AudioAssetMetaV1 with 8 elements", ""},
        {R"({"audio": {"sample_rate": 1, "channels": 1, "channel_layout": "stereo",
             "duration_frames": -1}})",
         "invalid value: integer `-1`, expected an unsigned 64-bit integer", ""},
        {R"("audio")", "invalid type: unit variant, expected newtype variant", ""},
        // the tree takes a record's content as an object or an array alike
        {R"({"audio": [null, null, null, null, 1, 1, null, null, 9]})", "syntax: trailing element",
         "invalid length 9, expected fewer elements in array"},
    };
    // The same table check as format 9, with show_v1 printing the values.
    support::testing::check_paths<AssetKindV1Variants>(cases, show_v1);
    // With only the two required fields given, all six optional fields print as dashes.
    EXPECT_EQ(show_v1(*read_text(R"({"audio": {"sample_rate": 8000, "channels": 1}})",
                                 read_audio_asset_meta_v1)),
              "- - - - 8000 1 - -");

    // The value-tree path: the content is parsed on its own and handed in next to its variant id,
    // as if split from an {"audio": ...} object.
    auto meta = json::parse_json(R"([null, null, "s24", 24, 96000, 2, "stereo", 10])");
    ASSERT_TRUE(meta.has_value());
    // The eight-element array fills the fields in order; "s24" shows as 6.
    EXPECT_EQ(show_v1(*audio_asset_kind_v1_from_value("audio", &*meta)),
              "- - 6 24 96000 2 stereo 10");
    // A null content pointer stands for a bare "audio" string, which is refused because the
    // variant needs content.
    EXPECT_EQ(error_text(audio_asset_kind_v1_from_value("audio", nullptr).error()),
              "invalid type: unit variant, expected newtype variant");
    // Variant ids match case-sensitively, so "Audio" is unknown.
    EXPECT_EQ(error_text(audio_asset_kind_v1_from_value("Audio", &*meta).error()),
              "unknown variant `Audio`, expected `audio`");
}

// A field's id is its position in declaration order. A name that matches no field, such as
// "Channels" with a capital, gets 8, one past the last of the eight fields.
TEST(AudioAssetMetaV1, Ids) {
    EXPECT_EQ(audio_asset_meta_v1_field_id("container"), 0u);
    EXPECT_EQ(audio_asset_meta_v1_field_id("channels"), 5u);
    EXPECT_EQ(audio_asset_meta_v1_field_id("duration_frames"), 7u);
    EXPECT_EQ(audio_asset_meta_v1_field_id("Channels"), 8u);
    const std::string_view formats[] = {"u8",  "u16", "u24", "u32", "s8",
                                        "s16", "s24", "s32", "f32", "f64"};
    // Each sample-format name maps to the enumerator whose value is the name's index in this list.
    for (std::size_t tag = 0; tag < std::size(formats); ++tag)
        EXPECT_EQ(sample_format_variant_id(formats[tag]), static_cast<SampleFormatV1>(tag));
    // An unmatched format name gives an UnknownVariant error rather than an out-of-range id.
    EXPECT_EQ(sample_format_variant_id("F32").error().kind(), json::ReadErrorKind::UnknownVariant);
}

// An instant needs a time of day and a UTC offset, and the offset is applied. 13:30:05+01:00 gives
// the same seconds as 12:30:05Z, and ".25" becomes 250000000 nanoseconds.
TEST(ImportedAtField, ReadsRfc3339Instants) {
    const PathCase cases[] = {
        {R"("2025-03-01T12:30:05Z")", "1740832205.0", ""},
        {R"("2025-03-01T13:30:05.25+01:00")", "1740832205.250000000", ""},
        {R"("2025-03-01T12:30:05")",
         "invalid RFC 3339 date-time: expected a UTC offset (`Z` or `\u00b1HH:MM`)", ""},
        {R"("2025-03-01")", "invalid RFC 3339 date-time: expected `T` and a time of day", ""},
        {R"(1740832205)", "invalid type: integer `1740832205`, expected a string", ""},
    };
    // Whole seconds print with ".0"; otherwise the nanoseconds are padded to nine digits, so a
    // quarter second prints as .250000000.
    support::testing::check_paths<ImportedAtField>(cases, [](const support::Timestamp& t) {
        return t.nanoseconds == 0 ? fmt::format("{}.0", t.seconds)
                                  : fmt::format("{}.{:09}", t.seconds, t.nanoseconds);
    });
}

// Format 1: the registry of "document.json", read from the value tree.
TEST(AssetRegistryV1, FormatOneRegistry) {
    // The low 64 bits of this id are 0xa1, so the printed low_u64 in hex reads "a1".
    constexpr std::string_view a1 = "00000000-0000-0000-0000-0000000000a1";
    // The smallest valid format-1 kind, shared by every entry built here.
    constexpr std::string_view kind = R"({"audio": {"sample_rate": 1, "channels": 1}})";
    // Builds an entry object from the given path, with all other fields fixed and any extra text
    // placed just before "kind". Doubled braces are literal braces for fmt.
    const auto entry = [&](std::string_view path, std::string_view more = "") {
        return fmt::format(R"({{"path": "{}", "original_filename": "o", "imported_at":
                               "2025-03-01T12:30:05Z", "content_hash": "h",
                               "file_size_bytes": 3, {}"kind": {}}})",
                           path, more, kind);
    };
    // Parses the text, reads the registry from the tree and prints each entry as "id: path
    // filename seconds hash size; ", or returns the first error.
    const auto read = [](const std::string& text) -> std::string {
        auto tree = json::parse_json(text);
        if (!tree) return "not JSON";
        auto registry = asset_registry_v1_from_value(*tree);
        if (!registry) return error_text(registry.error());
        std::string out;
        for (const auto& [id, e] : registry->entries) {
            out += fmt::format("{:x}: {} {} {} {} {}; ", id.uuid.low_u64(), e.path.text,
                               e.original_filename, e.imported_at.seconds, e.content_hash,
                               e.file_size_bytes);
        }
        return out;
    };
    // Wraps an entries map in the registry object.
    const auto registry = [&](const std::string& entries) {
        return read(R"({"entries": )" + entries + "}");
    };
    // An empty map gives no entries and no error.
    EXPECT_EQ(registry("{}"), "");
    // The doubled backslash is a JSON escape, so the stored path is a\b.wav, which normalises to
    // a/b.wav.
    EXPECT_EQ(registry(fmt::format(R"({{"{}": {}}})", a1, entry(R"(a\\b.wav)"))),
              "a1: a/b.wav o 1740832205 h 3; ");
    // an entry may be an array of its six values
    EXPECT_EQ(registry(fmt::format(R"({{"{}": ["./x/../y.wav", "o", "2025-03-01T12:30:05Z", "h",
                                   3, {}]}})",
                                   a1, kind)),
              "a1: y.wav o 1740832205 h 3; ");
    // An entry array has six fields, so a seventh value is refused.
    EXPECT_EQ(registry(fmt::format(R"({{"{}": ["y.wav", "o", "2025-03-01T12:30:05Z", "h", 3, {},
                                   null]}})",
                                   a1, kind)),
              "invalid length 7, expected fewer elements in array");
    // one id in two hex cases: keys are visited in byte order, so the lower-case one, read
    // later, is kept
    EXPECT_EQ(registry(fmt::format(R"({{"00000000-0000-0000-0000-0000000000a1": {},
                                        "00000000-0000-0000-0000-0000000000A1": {}}})",
                                   entry("lower.wav"), entry("upper.wav"))),
              "a1: lower.wav o 1740832205 h 3; ");
    // The entries must be a map, not a sequence.
    EXPECT_EQ(registry("[]"), "invalid type: sequence, expected a map");
    EXPECT_EQ(read("{}"), "missing field `entries`");
    // The registry itself may be an array; [{}] supplies its one field as an empty map.
    EXPECT_EQ(read("[{}]"), "");
    EXPECT_EQ(read("5"), "invalid type: integer `5`, expected struct AssetRegistryV1");
    // Each key must parse as a UUID; "a1" fails on its length.
    EXPECT_EQ(registry(R"({"a1": {}})"), "UUID parsing failed: invalid length: found 2");
    // the path's and the time's own errors come before a missing field; in the tree the keys
    // are visited in byte order
    EXPECT_EQ(registry(fmt::format(R"({{"{}": {{"path": "../x"}}}})", a1)),
              "bundle path escapes the bundle root via `..`");
    // imported_at's own error is reported even though every other field is missing.
    EXPECT_EQ(registry(fmt::format(R"({{"{}": {{"imported_at": "2025-03-01T12:30:05"}}}})", a1)),
              "invalid RFC 3339 date-time: expected a UTC offset (`Z` or `\u00b1HH:MM`)");
    // "imported_at" sorts before "path", so the time's error is reported and the bad drive-letter
    // path is never reached.
    EXPECT_EQ(registry(fmt::format(R"({{"{}": {{"path": "C:x", "imported_at": "x"}}}})", a1)),
              "invalid RFC 3339 date-time: expected a date `YYYY-MM-DD`");
    // A leading '/' is refused as not relative.
    EXPECT_EQ(registry(fmt::format(R"({{"{}": {{"path": "/x"}}}})", a1)),
              "bundle path must be relative (got leading separator or Windows drive-letter "
              "prefix)");
    // A path of "." keeps no parts, so it is refused as empty.
    EXPECT_EQ(registry(fmt::format(R"({{"{}": {}}})", a1, entry("."))), "bundle path is empty");
    // Five fields are missing, and the first of them in declaration order, original_filename, is
    // the one named.
    EXPECT_EQ(registry(fmt::format(R"({{"{}": {{"path": "a.wav"}}}})", a1)),
              "missing field `original_filename`");
    // asset_entry_v1_from_value reads only the id-to-entry map, without the enclosing "entries"
    // object.
    auto entries = json::parse_json(fmt::format(R"({{"{}": {}}})", a1, entry("k.wav")));
    ASSERT_TRUE(entries.has_value());
    auto map = asset_entry_v1_from_value(*entries);
    ASSERT_TRUE(map.has_value());
    // The kind that is read has only sample_rate and channels set, both to 1, with every optional
    // empty.
    EXPECT_EQ(map->begin()->second.kind,
              (AssetKindV1{AudioAssetMetaV1{std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            1, 1, std::nullopt, std::nullopt}}));
}

// Entry field ids follow the order of the six keys. An unmatched name such as "Path" gets 6, one
// past the last.
TEST(AssetEntry, FieldIds) {
    const std::string_view keys[] = {"path",         "original_filename", "imported_at",
                                     "content_hash", "file_size_bytes",   "kind"};
    for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(asset_entry_field_id(keys[i]), i);
    EXPECT_EQ(asset_entry_field_id("Path"), 6u);
}

}  // namespace
}  // namespace kalvo::document
