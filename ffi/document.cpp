/*
 * Opens a project from a folder path, from copied or borrowed memory entries, or from host file
 * callbacks. Each entry point checks its pointers, builds a DocumentFileSystem and hands it to
 * open_document. open_document reads and assembles the stored document and delivers its
 * diagnostics. It then copies everything the queries need into a kalvo_document: texts cut at NUL,
 * the public clips in map order, and each clip's inputs in declared order. With a host release
 * callback, the file system is wrapped so the callback fires only after the handle and every
 * stream opened through it let go. The entry points reach the host through document_interface,
 * each slot wrapped by guarded.
 */
#include "ffi/document.hpp"

#include <bit>
#include <span>
#include <utility>
#include <variant>

#include "ffi/api.hpp"
#include "ffi/diagnostics.hpp"
#include "ffi/document_queries.hpp"
#include "ffi/guard.hpp"
#include "ffi/host_file_system.hpp"
#include "src/document/clip/io.hpp"
#include "src/document/storage/assemble.hpp"
#include "src/document/storage/stored_document.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/utf8.hpp"

namespace kalvo::ffi {

using document::Clip;
using document::ClipInput;
using document::Document;

// substr with npos keeps the whole text, so a text without a NUL comes back unchanged; "ab\0c"
// becomes "ab".
std::string cut_at_nul(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

namespace {

// Each of these value-initialises a kalvo_value and then sets one member, so the rest of the value
// is zero; a bool input's 1 or 0 goes out through as_bool.
kalvo_value u32_value(std::uint32_t v) {
    kalvo_value value{};
    value.as_bool = v;
    return value;
}
kalvo_value i32_value(std::int32_t v) {
    kalvo_value value{};
    value.as_int = v;
    return value;
}
kalvo_value f32_value(float v) {
    kalvo_value value{};
    value.as_float = v;
    return value;
}

// The name comes from the input's declaration label; the kind, default and range come from
// whichever alternative `input.kind` holds. A bool input gets no range, so its min and max stay
// zeroed.
InputInfo input_info(const ClipInput& input) {
    InputInfo info;
    info.name = cut_at_nul(document::input_decl_from_stored(input).label());
    info.description = cut_at_nul(input.description);
    if (const auto* on_off = std::get_if<ClipInput::Bool>(&input.kind)) {
        info.kind = KALVO_INPUT_BOOL;
        info.default_value = u32_value(on_off->default_value ? 1u : 0u);
    } else if (const auto* whole = std::get_if<ClipInput::Integer>(&input.kind)) {
        info.kind = KALVO_INPUT_INTEGER;
        info.default_value = i32_value(whole->default_value);
        info.min = i32_value(whole->min);
        info.max = i32_value(whole->max);
    } else {
        // Anything that is neither Bool nor Integer is read as Decimal; std::get throws if the
        // variant holds another alternative.
        const auto& decimal = std::get<ClipInput::Decimal>(input.kind);
        info.kind = KALVO_INPUT_DECIMAL;
        info.default_value = f32_value(decimal.default_value);
        info.min = f32_value(decimal.min);
        info.max = f32_value(decimal.max);
    }
    return info;
}

// Only a document from a newer format version gets its own code, so a host can tell it apart from
// a broken file; every other storage error is a plain load error.
kalvo_result storage_error_result(const document::StorageError& error) {
    return std::holds_alternative<document::StorageError::NewerVersion>(error.value)
               ? KALVO_ERROR_UNSUPPORTED_FORMAT_VERSION
               : KALVO_ERROR_DOCUMENT_LOAD;
}

}  // namespace

kalvo_result open_document(std::shared_ptr<support::DocumentFileSystem> files,
                           kalvo_release_callback release, void* release_user,
                           const kalvo_api& api, kalvo_document** out) {
    // Reading and assembling come before the handle is made, so a failure returns with `out`
    // untouched and the release callback never wrapped or called.
    auto stored = document::read_stored_document(*files);
    if (!stored) return storage_error_result(stored.error());
    auto assembled = document::assemble_read_document(std::move(*stored));
    if (!assembled) return storage_error_result(assembled.error());
    auto document = std::make_shared<const Document>(std::move(*assembled));

    // Diagnostics go out before the handle exists and through the unwrapped file system; without a
    // callback the asset scan is skipped.
    if (api.diagnostic_callback != nullptr) deliver_diagnostics(api, *document, *files);

    auto handle = std::make_unique<kalvo_document>();
    // The guard is created only on the success path; from here the release fires once the last
    // holder of the wrapper, the handle or an open stream, drops it.
    if (release != nullptr) {
        auto guard = std::make_shared<HostReleaseGuard>(release, release_user);
        files = std::make_shared<ReleasingFileSystem>(std::move(files), std::move(guard));
    }
    handle->name = cut_at_nul(document->name);
    handle->description = cut_at_nul(document->description);
    for (const std::string& author : document->authors) handle->authors.push_back(cut_at_nul(author));
    // Private clips get no entry in any table, so queries on their ids answer CLIP_NOT_FOUND.
    for (const auto& [id, clip] : document->clips) {
        if (!clip.is_public) continue;
        handle->clip_list.push_back(id);
        handle->clip_infos.emplace(
            id, ClipTexts{cut_at_nul(clip.name.value_or("")), cut_at_nul(clip.description)});
        std::vector<InputInfo> inputs;
        inputs.reserve(clip.input_order.size());
        // An id in input_order with no entry in the inputs map is skipped, so a clip's input count
        // can be shorter than input_order.
        for (const document::ClipInputId input : clip.input_order) {
            const auto found = clip.inputs.find(input);
            if (found != clip.inputs.end()) inputs.push_back(input_info(found->second));
        }
        handle->clip_inputs.emplace(id, std::move(inputs));
    }
    handle->document = std::move(document);
    handle->file_system = std::move(files);
    handle->report_callback = api.report_callback;
    handle->report_user = api.report_user;
    *out = handle.release();
    return KALVO_OK;
}

namespace {

kalvo_result open_document_from_path(const kalvo_api* api, const char* path,
                                     kalvo_document** out) {
    if (api == nullptr || path == nullptr || out == nullptr) return KALVO_ERROR_NULL_POINTER;
    const std::string_view folder(path);
    if (!support::is_utf8(folder)) return KALVO_ERROR_INVALID_PATH;
    return open_document(std::make_shared<support::FolderFileSystem>(folder), nullptr, nullptr,
                         *api, out);
}

// The entries as a memory file system: copied (`borrow` false) or borrowed. Null on a refused
// entry, with the code in `result`.
std::shared_ptr<support::DocumentFileSystem> memory_files(const kalvo_file_entry* entries,
                                                          std::uint64_t count, bool borrow,
                                                          kalvo_result& result) {
    // `index_of` maps each name to its slot in `taken`, so a repeated name replaces the earlier
    // entry in place: entries a, b, a give two files, slot 0 holding the third entry's bytes.
    std::vector<support::MemoryEntry> taken;
    support::HashMap<std::string, std::size_t> index_of;
    bool has_document = false;
    for (std::uint64_t i = 0; i < count; ++i) {
        const kalvo_file_entry& entry = entries[i];
        if (entry.name == nullptr || !support::is_utf8(entry.name)) {
            result = KALVO_ERROR_INVALID_ARGUMENT;
            return nullptr;
        }
        // A zero-length entry may have null data; it becomes an empty span.
        if (entry.length > 0 && entry.data == nullptr) {
            result = KALVO_ERROR_NULL_POINTER;
            return nullptr;
        }
        support::MemoryEntry memory{entry.name, nullptr, {}};
        const std::span<const std::uint8_t> bytes(
            entry.data, entry.data == nullptr ? 0 : static_cast<std::size_t>(entry.length));
        // Borrowed bytes are only referenced and must outlive the file system; copied ones are
        // owned through a shared vector.
        if (borrow)
            memory.borrowed = bytes;
        else
            memory.shared = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(),
                                                                              bytes.end());
        has_document = has_document || memory.name == document::document_file;
        const auto [at, fresh] = index_of.try_emplace(memory.name, taken.size());
        if (fresh)
            taken.push_back(std::move(memory));
        else
            taken[at->second] = std::move(memory);
    }
    // Without the document file among the names nothing can be read, so the open is refused as an
    // invalid argument.
    if (!has_document) {
        result = KALVO_ERROR_INVALID_ARGUMENT;
        return nullptr;
    }
    return std::make_shared<support::MemoryFileSystem>(std::move(taken));
}

kalvo_result open_document_from_memory(const kalvo_api* api, const kalvo_file_entry* entries,
                                       std::uint64_t count, kalvo_document** out) {
    // Null entries pass only with a count of zero, and such a call then fails in memory_files
    // because no document file is present.
    if (api == nullptr || out == nullptr || (entries == nullptr && count > 0))
        return KALVO_ERROR_NULL_POINTER;
    kalvo_result result = KALVO_OK;
    auto files = memory_files(entries, count, false, result);
    if (!files) return result;
    return open_document(std::move(files), nullptr, nullptr, *api, out);
}

kalvo_result open_document_from_borrowed_memory(const kalvo_api* api,
                                                const kalvo_file_entry* entries,
                                                std::uint64_t count,
                                                kalvo_release_callback release, void* user,
                                                kalvo_document** out) {
    if (api == nullptr || out == nullptr || (entries == nullptr && count > 0))
        return KALVO_ERROR_NULL_POINTER;
    kalvo_result result = KALVO_OK;
    auto files = memory_files(entries, count, true, result);
    if (!files) return result;
    return open_document(std::move(files), release, user, *api, out);
}

kalvo_result open_document_from_host_files(const kalvo_api* api, const kalvo_host_fs* host_fs,
                                           void* user, kalvo_release_callback release,
                                           kalvo_document** out) {
    if (api == nullptr || host_fs == nullptr || out == nullptr) return KALVO_ERROR_NULL_POINTER;
    // Every reserved slot must be null and all four stream callbacks set before the host's table
    // is copied into a HostFileSystem.
    for (void* reserved : host_fs->reserved)
        if (reserved != nullptr) return KALVO_ERROR_INVALID_ARGUMENT;
    if (host_fs->open == nullptr || host_fs->read == nullptr || host_fs->seek == nullptr ||
        host_fs->close == nullptr)
        return KALVO_ERROR_INVALID_ARGUMENT;
    // `user` serves both as the callbacks' user pointer and as the release callback's.
    return open_document(std::make_shared<HostFileSystem>(*host_fs, user), release, user, *api,
                         out);
}

void destroy_document(kalvo_document* document) { delete document; }

}  // namespace

// The table opens with its own size; guarded turns anything a slot throws into KALVO_ERROR_UNKNOWN
// and passes returned codes unchanged.
const kalvo_document_interface document_interface = {
    sizeof(kalvo_document_interface),
    guarded<open_document_from_path>,
    guarded<open_document_from_memory>,
    guarded<open_document_from_borrowed_memory>,
    guarded<open_document_from_host_files>,
    guarded<destroy_document>,
    guarded<get_clip_count>,
    guarded<get_clip_info>,
    guarded<get_clip_input_count>,
    guarded<get_clip_input_info>,
    guarded<get_document_info>,
    guarded<get_document_author>,
};

}  // namespace kalvo::ffi
