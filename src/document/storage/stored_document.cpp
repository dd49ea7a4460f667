#include "src/document/storage/stored_document.hpp"

#include <limits>
#include <new>
#include <optional>

#include "support/io/buffered_reader.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// The loaders of formats 1 to 13 are not written yet.
StorageError older_format_not_read(std::uint32_t version) {
    return storage_error_for_parse(
        document_file,
        json::ReadError::message(fmt::format("projects of format {} are not read yet", version)));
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
        json::JsonObject members;
        if (version) members.push_back({"version", std::move(*version)});
        if (document) members.push_back({"document", std::move(*document)});
        read = json::JsonValue::object(std::move(members));
    }
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return read;
}

template <typename T>
std::optional<StorageError> failure_of(std::expected<T, StorageError> result) {
    if (result) return std::nullopt;
    return std::move(result.error());
}

// Reads the metadata record of the version and releases the tree, then runs the loader.
std::expected<StoredDocument, StorageError> read_format(support::DocumentFileSystem& files,
                                                        json::JsonValue tree,
                                                        std::uint32_t version) {
    const auto release = [&] { tree = json::JsonValue(); };
    if (version == 14) {
        auto meta = document_meta_v13_from_value(tree);
        release();
        if (!meta) return std::unexpected(std::move(meta.error()));
        auto stored = read_document_v14(files, std::move(*meta));
        if (!stored) return std::unexpected(std::move(stored.error()));
        return StoredDocument{std::move(*stored)};
    }
    std::optional<StorageError> failure;
    if (version == 1) {
        failure = failure_of(document_v1_from_value(tree));
    } else if (version <= 10) {
        failure = failure_of(document_meta_v2_from_value(tree));
    } else if (version <= 12) {
        failure = failure_of(document_meta_v11_from_value(tree));
    } else {
        failure = failure_of(document_meta_v13_from_value(tree));
    }
    release();
    return std::unexpected(failure ? std::move(*failure) : older_format_not_read(version));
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

std::expected<StoredDocumentV14, StorageError> read_document_v14(support::DocumentFileSystem& files,
                                                                 DocumentMetaV13 meta) {
    auto listed = read_clips_json(files);
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto assets = read_assets_json_map(files);
    if (!assets) return std::unexpected(std::move(assets.error()));
    auto tree = read_clip_tree_entries(files);
    if (!tree) return std::unexpected(std::move(tree.error()));

    std::map<ClipId, ClipV14> clips;
    for (const ClipId id : *listed) {
        const std::string file = clip_file_name(id);
        auto stream = files.open_file(file);
        if (!stream) {
            if (stream.error().kind == support::IoErrorKind::NotFound) continue;
            return std::unexpected(storage_error_for_open(file, std::move(stream.error())));
        }
        auto clip = read_clip_v14(**stream);
        stream->reset();  // at most one file is open at a time
        if (!clip) return std::unexpected(storage_error_for_parse(file, std::move(clip.error())));
        clips.insert_or_assign(id, std::move(*clip));
    }

    if (auto checked = check_clip_tree_entries(*tree); !checked)
        return std::unexpected(StorageError{StorageError::Tree{std::move(checked.error())}});
    return StoredDocumentV14{std::move(meta), std::move(clips), std::move(*tree),
                             std::move(*assets)};
}

}  // namespace kalvo::document
