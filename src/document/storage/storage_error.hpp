// The error of reading, upgrading or assembling a stored project: one type for the whole road
// from the project files to the `Document`. Nothing prints it; the C interface only turns it
// into a result code (`NewerVersion` into the unsupported-version code, every other variant
// into the document-load code).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "src/document/ids.hpp"
#include "src/document/keys.hpp"
#include "src/document/storage/stored_clip_tree.hpp"
#include "src/document/value.hpp"
#include "support/io/io_error.hpp"
#include "support/json/error.hpp"

namespace support {
class DebugFormatter;
}

namespace kalvo::document {

// The newest format version, the one every older project is upgraded to.
inline constexpr std::uint32_t newest_format_version = 14;

// Why a clip's core names an instance badly.
enum class NamedInstanceReason : std::uint8_t {
    Missing,   // 0: the clip has no instance with the id its core names
    Repeated,  // 1: the core names the id twice
};

// Why the tempo context value is refused.
enum class ContextValueReason : std::uint8_t {
    NotDecimal,  // 0: the tempo is not a `Decimal`
    OutOfRange,  // 1: the tempo lies outside 20 to 999
    Missing,     // 2: there is no tempo
};

struct StorageError {
    // Tag 0: a project file cannot be opened.
    struct Open {
        std::string file;  // project-relative
        support::IoError error;
        bool operator==(const Open&) const = default;
    };
    // Tag 1: a file's JSON or a record in it is malformed, a read failed after opening, or
    // text follows the value.
    struct Parse {
        std::string file;
        support::json::ReadError error;
        bool operator==(const Parse&) const = default;
    };
    // Tag 2: the stored version is above the newest.
    struct NewerVersion {
        std::uint32_t found = 0;
        std::uint32_t newest = newest_format_version;
        bool operator==(const NewerVersion&) const = default;
    };
    // Tag 3: "version" is missing, does not count as an unsigned 32-bit integer literal, or
    // is 0.
    struct MissingVersion {
        std::uint32_t newest = newest_format_version;
        bool operator==(const MissingVersion&) const = default;
    };
    // Tag 4: a stored clip tree places a clip or folder twice, names a missing row or leaves
    // a row unreachable.
    struct Tree {
        StoredTreeError error;
        bool operator==(const Tree&) const = default;
    };
    // Tag 5 (assembly): a clip's core names an instance badly.
    struct NamedInstanceError {
        NamedInstanceReason reason = NamedInstanceReason::Missing;
        ClipId clip;
        InstanceId instance;
        bool operator==(const NamedInstanceError&) const = default;
    };
    // Tag 6 (upgrade from format 7): a modulation or base targets a parameter of a modulator
    // that format 8 turns into a clip input.
    struct InputModulatorParam {
        ClipId clip;
        ModulatorId modulator;
        ModulatorParamId param;
        bool operator==(const InputModulatorParam&) const = default;
    };
    // Tag 7 (upgrade from format 7): a mixer channel takes modulator data.
    struct ModulatorChannel {
        ClipId clip;
        ChannelId channel;
        bool operator==(const ModulatorChannel&) const = default;
    };
    // Tag 8 (assembly): an asset's content hash is not 64 hexadecimal digits.
    struct BadContentHash {
        std::string content_hash;  // as read
        AssetId asset;
        bool operator==(const BadContentHash&) const = default;
    };
    // Tags 9 to 12 (upgrade from format 8): an audio asset's stored facts are unusable.
    struct AssetSampleRateZero {
        std::string path;
        AssetId asset;
        bool operator==(const AssetSampleRateZero&) const = default;
    };
    struct AssetDurationUnknown {
        std::string path;
        AssetId asset;
        bool operator==(const AssetDurationUnknown&) const = default;
    };
    struct AssetDurationZero {
        std::string path;
        AssetId asset;
        bool operator==(const AssetDurationZero&) const = default;
    };
    struct AssetChannelCount {
        std::string path;
        AssetId asset;
        std::uint16_t channels = 0;  // the stored count
        bool operator==(const AssetChannelCount&) const = default;
    };
    // Tag 13 (assembly): the tempo is missing, not a `Decimal`, or outside 20 to 999.
    struct ContextValueError {
        ContextValueReason reason = ContextValueReason::Missing;
        ValueKind expected = ValueKind::Decimal;
        std::optional<ValueKind> found;  // the stored value's kind; none without a tempo
        float value = 0.0f;              // the stored tempo, for `OutOfRange`
        float min = 20.0f;
        float max = 999.0f;
        bool operator==(const ContextValueError&) const = default;
    };

    // The names the loaders and upgrade steps use for the same variants.
    using CannotOpen = Open;
    using CannotRead = Parse;
    using InvalidClipTree = Tree;
    using ModulatorParamOfInput = InputModulatorParam;
    using ModulatorChannelInput = ModulatorChannel;
    using AssetDurationMissing = AssetDurationUnknown;

    std::variant<Open, Parse, NewerVersion, MissingVersion, Tree, NamedInstanceError,
                 InputModulatorParam, ModulatorChannel, BadContentHash, AssetSampleRateZero,
                 AssetDurationUnknown, AssetDurationZero, AssetChannelCount, ContextValueError>
        value;

    std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
    bool operator==(const StorageError&) const = default;
};

// `Open` with a copy of the file name.
StorageError storage_error_for_open(std::string_view file, support::IoError error);
// `Parse` with a copy of the file name.
StorageError storage_error_for_parse(std::string_view file, support::json::ReadError error);

// The variant's name and its fields as a record: Open { file: "document.json", error: … },
// NewerVersion { found: 15, newest: 14 }, Tree { error: ClipPlacedTwice { … } } and so on.
void debug_fmt(support::DebugFormatter& f, const StorageError& error);
void debug_fmt(support::DebugFormatter& f, NamedInstanceReason reason);
void debug_fmt(support::DebugFormatter& f, ContextValueReason reason);

}  // namespace kalvo::document
