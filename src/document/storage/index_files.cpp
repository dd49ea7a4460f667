/*
 * Reads a project's three index files into typed values. Each public reader chooses a field reader
 * that fits its file's shape and passes it to one shared helper. The helper opens the file, parses
 * exactly one JSON value through a buffered reader, and turns open or parse failures into a
 * StorageError that names the file.
 */
#include "src/document/storage/index_files.hpp"

#include "support/io/buffered_reader.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// Opens `file`, reads one value with `F` and nothing but white space after it.
template <json::FieldReader F>
std::expected<typename F::Value, StorageError> read_index_file(support::DocumentFileSystem& files,
                                                               std::string_view file) {
    auto source = files.open_file(file);
    if (!source) return std::unexpected(storage_error_for_open(file, std::move(source.error())));
    support::BufferedReader input(**source);
    json::JsonReader reader(input);
    // The field reader consumes the value at the stream's current position, so any text after it
    // is still unread when this returns.
    auto value = F::read(json::StreamInput(reader));
    if (!value) return std::unexpected(storage_error_for_parse(file, std::move(value.error())));
    // finish refuses anything but white space after the value, so a second value or trailing text
    // fails the whole file even after the first value parsed.
    if (auto done = reader.finish(); !done)
        return std::unexpected(storage_error_for_parse(file, std::move(done.error())));
    // On every return path the reader and stream go out of scope, so the opened file is released
    // whether reading failed or succeeded.
    return std::move(*value);
}

}  // namespace

std::expected<std::vector<ClipId>, StorageError> read_clips_json(
    support::DocumentFileSystem& files) {
    return read_index_file<json::List<json::IdOf<ClipId>>>(files, clips_file);
}

std::expected<ClipTreeV2, StorageError> read_clip_tree_nodes(support::DocumentFileSystem& files) {
    return read_index_file<ClipTreeV2Fields>(files, clip_tree_file);
}

std::expected<std::vector<TreeEntryV7>, StorageError> read_clip_tree_entries(
    support::DocumentFileSystem& files) {
    // Reads the whole format-7 record so the required "entries" field is enforced, then hands back
    // only the entries.
    auto tree = read_index_file<ClipTreeV7Fields>(files, clip_tree_file);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return std::move(tree->entries);
}

std::expected<AssetsV1, StorageError> read_assets_json(support::DocumentFileSystem& files) {
    return read_index_file<json::Map<json::IdOf<AssetId>, AssetEntryV1Fields>>(files, assets_file);
}

std::expected<AssetsV9, StorageError> read_assets_json_map(support::DocumentFileSystem& files) {
    // Same file and map shape as read_assets_json, but each entry is read with the format-9 field
    // set.
    return read_index_file<json::Map<json::IdOf<AssetId>, AssetEntryV9Fields>>(files, assets_file);
}

}  // namespace kalvo::document
