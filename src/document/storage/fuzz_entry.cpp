#include "src/document/storage/fuzz_entry.hpp"

#include "support/io/buffered_reader.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

struct DocumentFileV13 {
    DocumentMetaV13 document;
};

struct DocumentFileV13Fields : json::Record<DocumentFileV13Fields, DocumentFileV13> {
    static constexpr std::string_view name = "DocumentFileV13";
    static constexpr auto fields = std::tuple{
        json::required<DocumentMetaV13Fields>("document", &DocumentFileV13::document),
    };
};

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
    if (!value) return value;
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

}  // namespace

FuzzReadResult read_fuzz_input(std::span<const std::uint8_t> bytes) {
    return FuzzReadResult{
        read_tree_path(bytes), read_stream_path(bytes), read_whole(bytes, &read_any_clip_core_v12),
        read_whole(bytes, &read_instance_v11), read_whole(bytes, &read_inputs_v14)};
}

}  // namespace kalvo::document
