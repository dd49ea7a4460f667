/*
 * Runs one byte buffer through many readers of the storage layer and gathers each outcome into a
 * FuzzReadResult, so one path failing never keeps the others from running. The document metadata
 * is read two ways: by parsing a value tree and converting it, and by streaming a JsonReader
 * through a one-field wrapper record. Most stream reads go through read_whole, which also rejects
 * trailing non-white-space, and device readers add read_device_object for the one-key object
 * around a device. Format 1's four records share a single parsed tree.
 */
#include "src/document/storage/fuzz_entry.hpp"

#include "support/io/buffered_reader.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// Stands for the file's top-level object on the stream path. Only "document" is bound, yet the
// test fixture with its "version" and "extra" members still reads.
struct DocumentFileV13 {
    DocumentMetaV13 document;
};

struct DocumentFileV13Fields : json::Record<DocumentFileV13Fields, DocumentFileV13> {
    static constexpr std::string_view name = "DocumentFileV13";
    static constexpr auto fields = std::tuple{
        json::required<DocumentMetaV13Fields>("document", &DocumentFileV13::document),
    };
};

// A parse failure is wrapped as a StorageError naming "document.json". The nesting test checks
// that name and the error's position.
std::expected<DocumentMetaV13, StorageError> read_tree_path(std::span<const std::uint8_t> bytes) {
    support::MemorySource source(bytes);
    auto tree = json::parse_json(source);
    if (!tree) return std::unexpected(storage_error_for_parse("document.json", tree.error()));
    return document_meta_v13_from_value(*tree);
}

// One value read whole from the bytes by `read`, with nothing but white space after it.
template <typename Read>
auto read_whole(std::span<const std::uint8_t> bytes, Read read)
    -> decltype(read(std::declval<json::JsonReader&>())) {
    support::MemorySource source(bytes);
    support::BufferedReader input(source);
    json::JsonReader reader(input);
    auto value = read(reader);
    // A failed value returns before finish, so the caller sees the reader's own error rather than
    // a trailing-data one.
    if (!value) return value;
    // finish fails when anything but white space follows the value, so `{} x` fails even though
    // `{}` read.
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return value;
}

std::expected<DocumentMetaV13, json::ReadError> read_stream_path(
    std::span<const std::uint8_t> bytes) {
    auto file = read_whole(bytes, [](json::JsonReader& reader) {
        return DocumentFileV13Fields::read(json::StreamInput(reader));
    });
    if (!file) return std::unexpected(std::move(file.error()));
    return std::move(file->document);
}

// A device as a step holds it: the one-key object around the version's reader.
template <typename Device>
std::expected<Device, json::ReadError> read_device_object(
    json::JsonReader& reader, std::expected<Device, json::ReadError> (*read)(json::JsonReader&)) {
    // The opening brace is consumed here, so `read` sees the object's contents, not its brace.
    if (auto begun = reader.begin_object(); !begun)
        return std::unexpected(std::move(begun.error()));
    auto device = read(reader);
    if (!device) return device;
    // The code passed is the one reported if the object does not close right after the device,
    // which keeps it to one key.
    if (auto end = reader.end_object(json::SyntaxCode::ExpectedVariantEnd); !end)
        return std::unexpected(std::move(end.error()));
    return device;
}

template <typename Device>
std::expected<Device, json::ReadError> read_whole_device(
    std::span<const std::uint8_t> bytes,
    std::expected<Device, json::ReadError> (*read)(json::JsonReader&)) {
    return read_whole(bytes,
                      [&](json::JsonReader& reader) { return read_device_object(reader, read); });
}

// Four results that fail independently: one record failing to convert leaves the others untouched.
struct Format1Records {
    std::expected<DeviceV1, json::ReadError> device;
    std::expected<PatchV1, json::ReadError> patch;
    std::expected<ConnectionsV1, json::ReadError> connections;
    std::expected<ClipsV1, json::ReadError> clips;
};

// Format 1's records from the value tree, each failing with the parse error when the bytes do
// not parse.
Format1Records read_format_1(std::span<const std::uint8_t> bytes) {
    support::MemorySource source(bytes);
    auto tree = json::parse_json(source);
    // When the bytes do not parse, all four fields carry a copy of the same parse error.
    if (!tree) {
        return {std::unexpected(tree.error()), std::unexpected(tree.error()),
                std::unexpected(tree.error()), std::unexpected(tree.error())};
    }
    // Only the device reads from the tree split as a choice into two parts, passed as its two
    // arguments. A failed split fails the device alone, while patch, connections and clips each
    // convert the whole tree.
    auto parts = json::split_tree_choice(json::TreeInput(*tree));
    return {parts ? device_v1_from_value(parts->first, parts->second)
                  : std::unexpected(std::move(parts.error())),
            patch_v1_from_value(*tree), connections_v1_from_value(*tree),
            clip_v1_from_value(*tree)};
}

// A clip file of format 14, read whole from its own source.
std::expected<ClipV14, json::ReadError> read_clip_file_v14(std::span<const std::uint8_t> bytes) {
    // There is no read_whole here: read_clip_v14 takes the source itself, so what may follow the
    // value is up to it.
    support::MemorySource source(bytes);
    return read_clip_v14(source);
}

// A clip file of formats 6 and 7, read whole from its own source.
std::expected<ClipV6, json::ReadError> read_clip_file_v6(std::span<const std::uint8_t> bytes) {
    support::MemorySource source(bytes);
    return read_clip_v6(source);
}

}  // namespace

// Format 1 is read first because its one parse feeds four fields, which are moved in at the end.
// Designated initializers run in order, and each path reads the same unchanged bytes into its own
// field.
FuzzReadResult read_fuzz_input(std::span<const std::uint8_t> bytes) {
    Format1Records format_1 = read_format_1(bytes);
    return FuzzReadResult{
        .tree = read_tree_path(bytes),
        .stream = read_stream_path(bytes),
        .clip_v14 = read_clip_file_v14(bytes),
        .core = read_whole(bytes, &read_any_clip_core_v12),
        .instances = read_whole(bytes, &read_instance_v11),
        .inputs = read_whole(bytes, &read_inputs_v14),
        .device_v1 = read_whole_device(bytes, &read_device_v1),
        .device_v5 = read_whole_device(bytes, &read_device_v5),
        .device_v6 = read_whole_device(bytes, &read_device_v6),
        .device_v8 = read_whole_device(bytes, &read_device_v8),
        .device_v9 = read_whole_device(bytes, &read_device_v9),
        .patch_v1 = read_whole(bytes, &read_patch_v1),
        .patch_v5 = read_whole(bytes, &read_patch_v5),
        .connections_v2 = read_whole(bytes, &read_connections_v2),
        .connections_v4 = read_whole(bytes, &read_connections_v4),
        .connections_v5 = read_whole(bytes, &read_connections_v5),
        .connections_v8 = read_whole(bytes, &read_connections_v8),
        .connections_v11 = read_whole(bytes, &read_connections_v11),
        .clip_v6 = read_clip_file_v6(bytes),
        .device_v1_tree = std::move(format_1.device),
        .patch_v1_tree = std::move(format_1.patch),
        .connections_v1_tree = std::move(format_1.connections),
        .clips_v1_tree = std::move(format_1.clips),
    };
}

}  // namespace kalvo::document
