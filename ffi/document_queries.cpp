/*
 * Answers the document interface's queries from the tables a kalvo_document built when it opened.
 * The record-filling queries read the host's declared `size` from the record's first field. They
 * write each field only if that size reaches the field's end, so a host built against a shorter
 * record gets the fields it knows and nothing past its buffer. Texts go out as pointers into the
 * handle's strings, with their lengths, and stay valid while the handle lives.
 */
#include "ffi/document_queries.hpp"

#include <cstddef>
#include <cstring>
#include <string>

#include "ffi/document.hpp"

namespace kalvo::ffi {
namespace {

using document::ClipId;

// Writes `value` at `offset` of the record when the host's `size` covers all of it.
template <typename T>
void write_covered(void* record, std::uint64_t size, std::size_t offset, const T& value) {
    // A field counts only if it ends within the size: with size 24, an 8-byte field at offset 16
    // is written (16 + 8 = 24) and one at offset 24 is not.
    if (offset + sizeof(T) <= size)
        std::memcpy(static_cast<unsigned char*>(record) + offset, &value, sizeof(T));
}

// A text and its length, each where the size covers it.
void write_text(void* record, std::uint64_t size, std::size_t text_offset,
                std::size_t length_offset, const std::string& text) {
    // Pointer and length are checked apart, so a size that reaches the pointer but not the length
    // writes only the pointer.
    write_covered(record, size, text_offset, text.c_str());
    write_covered(record, size, length_offset, static_cast<std::uint64_t>(text.size()));
}

// Copies the host's 16 bytes straight into the id's UUID.
ClipId clip_id_of(const kalvo_clip_id& clip) {
    ClipId id;
    std::memcpy(id.uuid.bytes.data(), clip.bytes, sizeof clip.bytes);
    return id;
}

}  // namespace

kalvo_result get_clip_count(const kalvo_document* document, std::uint64_t* out_count) {
    if (document == nullptr || out_count == nullptr) return KALVO_ERROR_NULL_POINTER;
    *out_count = document->clip_list.size();
    return KALVO_OK;
}

kalvo_result get_clip_info(const kalvo_document* document, std::uint64_t index,
                           kalvo_clip_info* out_info) {
    if (document == nullptr || out_info == nullptr) return KALVO_ERROR_NULL_POINTER;
    const std::uint64_t size = out_info->size;
    // Eight bytes is the size field alone; a smaller record can't even hold its own size.
    if (size < 8) return KALVO_ERROR_INVALID_STRUCT_SIZE;
    if (index >= document->clip_list.size()) return KALVO_ERROR_OUT_OF_BOUNDS;
    const ClipId id = document->clip_list[index];
    const auto found = document->clip_infos.find(id);
    // open_document fills clip_list and clip_infos together, so each listed id has an entry here.
    if (found == document->clip_infos.end()) return KALVO_ERROR_CLIP_NOT_FOUND;
    kalvo_clip_id clip;
    std::memcpy(clip.bytes, id.uuid.bytes.data(), sizeof clip.bytes);
    write_covered(out_info, size, offsetof(kalvo_clip_info, id), clip);
    write_text(out_info, size, offsetof(kalvo_clip_info, name),
               offsetof(kalvo_clip_info, name_length), found->second.name);
    write_text(out_info, size, offsetof(kalvo_clip_info, description),
               offsetof(kalvo_clip_info, description_length), found->second.description);
    return KALVO_OK;
}

kalvo_result get_clip_input_count(const kalvo_document* document, kalvo_clip_id clip,
                                  std::uint64_t* out_count) {
    if (document == nullptr || out_count == nullptr) return KALVO_ERROR_NULL_POINTER;
    // A private clip, or one not in the document, has no entry and gives CLIP_NOT_FOUND.
    const auto found = document->clip_inputs.find(clip_id_of(clip));
    if (found == document->clip_inputs.end()) return KALVO_ERROR_CLIP_NOT_FOUND;
    *out_count = found->second.size();
    return KALVO_OK;
}

kalvo_result get_clip_input_info(const kalvo_document* document, kalvo_clip_id clip,
                                 std::uint64_t index, kalvo_clip_input_info* out_info) {
    if (document == nullptr || out_info == nullptr) return KALVO_ERROR_NULL_POINTER;
    const std::uint64_t size = out_info->size;
    if (size < 8) return KALVO_ERROR_INVALID_STRUCT_SIZE;
    const auto found = document->clip_inputs.find(clip_id_of(clip));
    if (found == document->clip_inputs.end()) return KALVO_ERROR_CLIP_NOT_FOUND;
    // The clip is looked up before the index is checked, so an unknown clip reports CLIP_NOT_FOUND
    // whatever the index.
    if (index >= found->second.size()) return KALVO_ERROR_OUT_OF_BOUNDS;
    const InputInfo& input = found->second[index];
    write_text(out_info, size, offsetof(kalvo_clip_input_info, name),
               offsetof(kalvo_clip_input_info, name_length), input.name);
    write_covered(out_info, size, offsetof(kalvo_clip_input_info, kind), input.kind);
    // The three values go together, once the size reaches the end of the last.
    if (offsetof(kalvo_clip_input_info, max) + sizeof(kalvo_value) <= size) {
        out_info->default_value = input.default_value;
        out_info->min = input.min;
        out_info->max = input.max;
    }
    write_text(out_info, size, offsetof(kalvo_clip_input_info, description),
               offsetof(kalvo_clip_input_info, description_length), input.description);
    return KALVO_OK;
}

kalvo_result get_document_info(const kalvo_document* document,
                               kalvo_document_info* out_info) {
    if (document == nullptr || out_info == nullptr) return KALVO_ERROR_NULL_POINTER;
    const std::uint64_t size = out_info->size;
    if (size < 8) return KALVO_ERROR_INVALID_STRUCT_SIZE;
    write_text(out_info, size, offsetof(kalvo_document_info, name),
               offsetof(kalvo_document_info, name_length), document->name);
    write_text(out_info, size, offsetof(kalvo_document_info, description),
               offsetof(kalvo_document_info, description_length), document->description);
    // The count lets the host call get_document_author with indices 0 up to count - 1.
    write_covered(out_info, size, offsetof(kalvo_document_info, author_count),
                  static_cast<std::uint64_t>(document->authors.size()));
    return KALVO_OK;
}

kalvo_result get_document_author(const kalvo_document* document, std::uint64_t index,
                                 const char** out_text, std::uint64_t* out_length) {
    if (document == nullptr || out_text == nullptr || out_length == nullptr)
        return KALVO_ERROR_NULL_POINTER;
    // The text is the handle's string, already cut at its first NUL, so the length matches what
    // strlen finds.
    if (index >= document->authors.size()) return KALVO_ERROR_OUT_OF_BOUNDS;
    *out_text = document->authors[index].c_str();
    *out_length = document->authors[index].size();
    return KALVO_OK;
}

}  // namespace kalvo::ffi
