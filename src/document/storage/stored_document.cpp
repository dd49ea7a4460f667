#include "src/document/storage/stored_document.hpp"

#include <limits>
#include <new>
#include <optional>

#include "support/io/buffered_reader.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// Format 1: the whole project, whose flat clip tree must nest (the nested entries are only the
// proof and are released).
std::expected<StoredDocument, StorageError> read_format_1(json::JsonValue& tree) {
    auto document = document_v1_from_value(tree);
    tree = json::JsonValue();
    if (!document) return std::unexpected(std::move(document.error()));
    const ClipTreeV1& clip_tree = document->clip_tree;
    if (auto nested = nest_flat_clip_tree(clip_tree.nodes, clip_tree.top_level); !nested)
        return std::unexpected(StorageError{StorageError::Tree{std::move(nested.error())}});
    return StoredDocument{std::move(*document)};
}

// The project's files for one open: the file system's session, which also remembers the name of
// the file it opened last. The readers open one file at a time, so that is the file being read.
class OpenedFiles final : public support::DocumentFileSystem {
public:
    explicit OpenedFiles(support::DocumentFileSystem& files) : session_(files.open_session()) {
        last_.reserve(64);  // every name of a project file fits, so noting one allocates nothing
        last_ = document_file;
    }

    std::expected<std::unique_ptr<support::FileStream>, support::IoError> open_file(
        std::string_view name) override {
        last_.assign(name);
        return session_->open_file(name);
    }

    std::string_view last() const { return last_; }

private:
    std::unique_ptr<support::DocumentFileSystem> session_;
    std::string last_;
};

// Reads "document.json" as one value, building only the members that are read: the last
// "version" (a number as it stands, any other value as null, which does not count) and the last
// "document", as a value tree of at most `tree_bound` bytes. Every other member, and a top level
// that is no object, is checked as a tree would read it and skipped unbuilt, so what the file
// holds beside them takes no memory.
std::expected<json::JsonValue, json::ReadError> read_document_json(support::ByteSource& source,
                                                                   std::uint64_t tree_bound) {
    support::BufferedReader input(source);
    json::JsonReader reader(input);
    auto kind = reader.peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    json::JsonValue read;
    if (*kind != json::JsonKind::Object) {
        if (auto skipped = reader.skip_value(json::SkipCheck::AsTree); !skipped)
            return std::unexpected(std::move(skipped.error()));
    } else {
        if (auto begun = reader.begin_object(); !begun)
            return std::unexpected(std::move(begun.error()));
        std::optional<json::JsonValue> version;
        std::optional<json::JsonValue> document;
        for (;;) {
            auto key = reader.next_key();
            if (!key) return std::unexpected(std::move(key.error()));
            if (!*key) break;
            if (**key == "version") {
                auto value_kind = reader.peek_kind();
                if (!value_kind) return std::unexpected(std::move(value_kind.error()));
                if (*value_kind == json::JsonKind::Number) {
                    auto number = reader.read_number();
                    if (!number) return std::unexpected(std::move(number.error()));
                    version = json::JsonValue(*number);
                    continue;
                }
                version = json::JsonValue();
            } else if (**key == "document") {
                document.reset();  // the later value counts: the earlier one need not wait for it
                auto value = json::read_value(reader, tree_bound);
                if (!value) return std::unexpected(std::move(value.error()));
                document = std::move(*value);
                continue;
            }
            if (auto skipped = reader.skip_value(json::SkipCheck::AsTree); !skipped)
                return std::unexpected(std::move(skipped.error()));
        }
        std::vector<json::JsonMember> members;
        if (version) members.push_back({"version", std::move(*version)});
        if (document) members.push_back({"document", std::move(*document)});
        read = json::JsonValue::object(std::move(members));
    }
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return read;
}

// Reads the metadata record of the version and releases the tree before the loader opens any
// other file.
template <typename Meta, typename Loaded>
std::expected<StoredDocument, StorageError> read_with(
    support::DocumentFileSystem& files, json::JsonValue& tree,
    std::expected<Meta, StorageError> (*read_meta)(const json::JsonValue&),
    std::expected<Loaded, StorageError> (*load)(support::DocumentFileSystem&, Meta)) {
    auto meta = read_meta(tree);
    tree = json::JsonValue();
    if (!meta) return std::unexpected(std::move(meta.error()));
    auto loaded = load(files, std::move(*meta));
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return StoredDocument{std::move(*loaded)};
}

std::expected<StoredDocument, StorageError> read_format(support::DocumentFileSystem& files,
                                                        json::JsonValue tree,
                                                        std::uint32_t version) {
    switch (version) {
        case 1: return read_format_1(tree);
        case 2: return read_with(files, tree, &document_meta_v2_from_value, &read_document_v2);
        case 3: return read_with(files, tree, &document_meta_v2_from_value, &read_document_v3);
        case 4: return read_with(files, tree, &document_meta_v2_from_value, &read_document_v4);
        case 5: return read_with(files, tree, &document_meta_v2_from_value, &read_document_v5);
        case 6: return read_with(files, tree, &document_meta_v2_from_value, &read_document_v6);
        case 7: return read_with(files, tree, &document_meta_v2_from_value, &read_document_v7);
        case 8: return read_with(files, tree, &document_meta_v2_from_value, &read_document_v8);
        case 9: return read_with(files, tree, &document_meta_v2_from_value, &read_document_v9);
        case 10: return read_with(files, tree, &document_meta_v2_from_value, &read_document_v10);
        case 11: return read_with(files, tree, &document_meta_v11_from_value, &read_document_v11);
        case 12: return read_with(files, tree, &document_meta_v11_from_value, &read_document_v12);
        case 13: return read_with(files, tree, &document_meta_v13_from_value, &read_document_v13);
        default: return read_with(files, tree, &document_meta_v13_from_value, &read_document_v14);
    }
}

// Formats 2 to 6 check their flat rows by nesting them; the nested entries are released.
std::expected<void, StoredTreeError> check_flat_tree(const ClipTreeV2& tree) {
    auto nested = nest_flat_clip_tree(tree.nodes, tree.roots);
    if (!nested) return std::unexpected(std::move(nested.error()));
    return {};
}

std::expected<void, StoredTreeError> check_nested_tree(const NestedTreeV7& tree) {
    return check_clip_tree_entries(tree);
}

// The loading procedure of formats 2 to 14, given the format's readers of "assets.json",
// "clip_tree.json" and a clip file and its check of the tree. The first failure is the result;
// whatever was read before it (the metadata record included) is released.
template <typename Document>
std::expected<Document, StorageError> load_project(
    support::DocumentFileSystem& files, decltype(Document::meta) meta,
    std::expected<decltype(Document::assets), StorageError> (*read_assets)(
        support::DocumentFileSystem&),
    std::expected<decltype(Document::clip_tree), StorageError> (*read_tree)(
        support::DocumentFileSystem&),
    std::expected<void, StoredTreeError> (*check_tree)(const decltype(Document::clip_tree)&),
    std::expected<typename decltype(Document::clips)::mapped_type, json::ReadError> (*read_clip)(
        support::ByteSource&)) {
    auto listed = read_clips_json(files);
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto assets = read_assets(files);
    if (!assets) return std::unexpected(std::move(assets.error()));
    auto tree = read_tree(files);
    if (!tree) return std::unexpected(std::move(tree.error()));

    decltype(Document::clips) clips;
    for (const ClipId id : *listed) {
        const std::string file = clip_file_name(id);
        auto stream = files.open_file(file);
        if (!stream) {
            if (stream.error().kind == support::IoErrorKind::NotFound) continue;
            return std::unexpected(storage_error_for_open(file, std::move(stream.error())));
        }
        auto clip = read_clip(**stream);
        stream->reset();  // at most one file is open at a time
        if (!clip) return std::unexpected(storage_error_for_parse(file, std::move(clip.error())));
        clips.insert_or_assign(id, std::move(*clip));
    }

    // Only once every clip file has read: a bad clip file is reported before a bad tree.
    if (auto checked = check_tree(*tree); !checked)
        return std::unexpected(StorageError{StorageError::Tree{std::move(checked.error())}});
    return Document{std::move(meta), std::move(clips), std::move(*tree), std::move(*assets)};
}

}  // namespace

std::expected<std::uint32_t, StorageError> stored_format_version(
    const json::JsonValue& document_json) {
    const StorageError missing{StorageError::MissingVersion{}};
    const json::JsonValue* version = document_json.find("version");
    if (version == nullptr || version->kind() != json::JsonKind::Number)
        return std::unexpected(missing);
    const json::Number& number = version->as_number();
    if (number.number_class() != json::Number::Class::Unsigned || number.as_unsigned() == 0 ||
        number.as_unsigned() > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(missing);
    }
    const auto found = static_cast<std::uint32_t>(number.as_unsigned());
    if (found > newest_format_version)
        return std::unexpected(StorageError{StorageError::NewerVersion{found}});
    return found;
}

namespace {

std::expected<StoredDocument, StorageError> read_project(support::DocumentFileSystem& files,
                                                         std::uint64_t tree_bound) {
    std::expected<json::JsonValue, json::ReadError> tree;
    {
        auto stream = files.open_file(document_file);
        if (!stream)
            return std::unexpected(
                storage_error_for_open(document_file, std::move(stream.error())));
        tree = read_document_json(**stream, tree_bound);
    }  // the stream is released before anything else opens
    if (!tree)
        return std::unexpected(storage_error_for_parse(document_file, std::move(tree.error())));
    const auto version = stored_format_version(*tree);
    if (!version) return std::unexpected(version.error());
    return read_format(files, std::move(*tree), *version);
}

}  // namespace

std::expected<StoredDocument, StorageError> read_stored_document(
    support::DocumentFileSystem& files) {
    return read_stored_document(files, json::max_tree_bytes);
}

std::expected<StoredDocument, StorageError> read_stored_document(support::DocumentFileSystem& files,
                                                                 std::uint64_t tree_bound) {
    std::optional<OpenedFiles> opened;
    try {
        opened.emplace(files);
        return read_project(*opened, tree_bound);
    } catch (const std::bad_alloc&) {
        // Everything read so far has been released on the way here.
        return std::unexpected(storage_error_for_parse(opened ? opened->last() : document_file,
                                                       json::ReadError::out_of_memory()));
    }
}

std::string clip_file_name(ClipId clip) {
    std::string name = "clips/";
    support::append_uuid_text(name, clip.uuid);
    name += ".json";
    return name;
}

std::expected<ClipV14, json::ReadError> read_clip_v14(support::ByteSource& source) {
    support::BufferedReader input(source);
    json::JsonReader reader(input);
    auto clip = ClipV14Fields::read(json::StreamInput(reader));
    if (!clip) return clip;
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return clip;
}

#define KALVO_FLAT_LOADER(N, Meta, read_clip)                                              \
    std::expected<StoredDocumentV##N, StorageError> read_document_v##N(                    \
        support::DocumentFileSystem& files, Meta meta) {                                   \
        return load_project<StoredDocumentV##N>(files, std::move(meta), &read_assets_json, \
                                                &read_clip_tree_nodes, &check_flat_tree,   \
                                                &read_clip);                               \
    }

#define KALVO_NESTED_LOADER(N, Meta, read_assets, read_clip)                                 \
    std::expected<StoredDocumentV##N, StorageError> read_document_v##N(                      \
        support::DocumentFileSystem& files, Meta meta) {                                     \
        return load_project<StoredDocumentV##N>(files, std::move(meta), &read_assets,        \
                                                &read_clip_tree_entries, &check_nested_tree, \
                                                &read_clip);                                 \
    }

KALVO_FLAT_LOADER(2, DocumentMetaV2, read_clip_v2)
KALVO_FLAT_LOADER(3, DocumentMetaV2, read_clip_v3)
KALVO_FLAT_LOADER(4, DocumentMetaV2, read_clip_v4)
KALVO_FLAT_LOADER(5, DocumentMetaV2, read_clip_v5)
KALVO_FLAT_LOADER(6, DocumentMetaV2, read_clip_v6)
KALVO_NESTED_LOADER(7, DocumentMetaV2, read_assets_json, read_clip_v6)
KALVO_NESTED_LOADER(8, DocumentMetaV2, read_assets_json, read_clip_v8)
KALVO_NESTED_LOADER(9, DocumentMetaV2, read_assets_json_map, read_clip_v9)
KALVO_NESTED_LOADER(10, DocumentMetaV2, read_assets_json_map, read_clip_v10)
KALVO_NESTED_LOADER(11, DocumentMetaV11, read_assets_json_map, read_clip_v11)
KALVO_NESTED_LOADER(12, DocumentMetaV11, read_assets_json_map, read_clip_v12)
KALVO_NESTED_LOADER(13, DocumentMetaV13, read_assets_json_map, read_clip_v13)
KALVO_NESTED_LOADER(14, DocumentMetaV13, read_assets_json_map, read_clip_v14)

#undef KALVO_FLAT_LOADER
#undef KALVO_NESTED_LOADER

}  // namespace kalvo::document
