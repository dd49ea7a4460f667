/*
 * Maps result codes to their names and implements the exported entry points. These create and
 * destroy the API object, report the document format version, hand out interface tables by index
 * and name result codes. kalvo_create_api checks its pointers and writes the library's size and
 * version into the info record before judging the config. It then copies the config's texts and
 * callbacks into a new API object. kalvo_query_interface maps indices 1 to 3 onto the document,
 * processor and device tables.
 */
#include "ffi/api.hpp"

#include <array>
#include <cstring>
#include <memory>

#include "src/document/storage/storage_error.hpp"
#include "support/utf8.hpp"

namespace kalvo::ffi {
namespace {

// One row per result code: the C enumerator's spelling for C callers and a short form used inside
// message texts.
struct ResultName {
    kalvo_result code;
    const char* name;
    std::string_view short_name;
};

// The last row must stay KALVO_ERROR_UNKNOWN, because result_entry falls back to it for any code
// not listed.
constexpr std::array<ResultName, 26> result_names = {{
    {KALVO_OK, "KALVO_OK", "Ok"},
    {KALVO_STATUS_VOICE_LIMIT_REACHED, "KALVO_STATUS_VOICE_LIMIT_REACHED",
     "StatusVoiceLimitReached"},
    {KALVO_ERROR_NULL_POINTER, "KALVO_ERROR_NULL_POINTER", "ErrorNullPointer"},
    {KALVO_ERROR_INVALID_HANDLE, "KALVO_ERROR_INVALID_HANDLE", "ErrorInvalidHandle"},
    {KALVO_ERROR_INVALID_STRUCT_SIZE, "KALVO_ERROR_INVALID_STRUCT_SIZE", "ErrorInvalidStructSize"},
    {KALVO_ERROR_INVALID_ARGUMENT, "KALVO_ERROR_INVALID_ARGUMENT", "ErrorInvalidArgument"},
    {KALVO_ERROR_OUT_OF_BOUNDS, "KALVO_ERROR_OUT_OF_BOUNDS", "ErrorOutOfBounds"},
    {KALVO_ERROR_VERSION_MISMATCH, "KALVO_ERROR_VERSION_MISMATCH", "ErrorVersionMismatch"},
    {KALVO_ERROR_INTERFACE_NOT_FOUND, "KALVO_ERROR_INTERFACE_NOT_FOUND", "ErrorInterfaceNotFound"},
    {KALVO_ERROR_CLIP_NOT_FOUND, "KALVO_ERROR_CLIP_NOT_FOUND", "ErrorClipNotFound"},
    {KALVO_ERROR_VOICE_NOT_FOUND, "KALVO_ERROR_VOICE_NOT_FOUND", "ErrorVoiceNotFound"},
    {KALVO_ERROR_NOT_FOUND, "KALVO_ERROR_NOT_FOUND", "ErrorNotFound"},
    {KALVO_ERROR_INVALID_PATH, "KALVO_ERROR_INVALID_PATH", "ErrorInvalidPath"},
    {KALVO_ERROR_DOCUMENT_LOAD, "KALVO_ERROR_DOCUMENT_LOAD", "ErrorDocumentLoad"},
    {KALVO_ERROR_COMPILATION, "KALVO_ERROR_COMPILATION", "ErrorCompilation"},
    {KALVO_ERROR_SAMPLE_RATE_MISMATCH, "KALVO_ERROR_SAMPLE_RATE_MISMATCH",
     "ErrorSampleRateMismatch"},
    {KALVO_ERROR_NO_AUDIO_DEVICE, "KALVO_ERROR_NO_AUDIO_DEVICE", "ErrorNoAudioDevice"},
    {KALVO_ERROR_AUDIO_LOOP_CLOSED, "KALVO_ERROR_AUDIO_LOOP_CLOSED", "ErrorAudioLoopClosed"},
    {KALVO_ERROR_UNSUPPORTED_FORMAT_VERSION, "KALVO_ERROR_UNSUPPORTED_FORMAT_VERSION",
     "ErrorUnsupportedFormatVersion"},
    {KALVO_ERROR_CLIP_OUTPUTS_ONLY_NOTES, "KALVO_ERROR_CLIP_OUTPUTS_ONLY_NOTES",
     "ErrorClipOutputsOnlyNotes"},
    {KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE, "KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE",
     "ErrorUnsupportedSampleRate"},
    {KALVO_ERROR_UNSUPPORTED_BUFFER_SIZE, "KALVO_ERROR_UNSUPPORTED_BUFFER_SIZE",
     "ErrorUnsupportedBufferSize"},
    {KALVO_ERROR_PROGRAM_NOT_BOUND, "KALVO_ERROR_PROGRAM_NOT_BOUND", "ErrorProgramNotBound"},
    {KALVO_ERROR_COMMAND_QUEUE_FULL, "KALVO_ERROR_COMMAND_QUEUE_FULL", "ErrorCommandQueueFull"},
    {KALVO_ERROR_NOT_LISTENING_FOR_VOICES, "KALVO_ERROR_NOT_LISTENING_FOR_VOICES",
     "ErrorNotListeningForVoices"},
    {KALVO_ERROR_UNKNOWN, "KALVO_ERROR_UNKNOWN", "ErrorUnknown"},
}};

// Linear scan of the 26 rows; a value outside the enum, such as an integer a host casts in, yields
// the unknown row rather than failing.
const ResultName& result_entry(kalvo_result result) {
    for (const ResultName& entry : result_names)
        if (entry.code == result) return entry;
    return result_names.back();
}

}  // namespace

std::string_view result_short_name(kalvo_result result) {
    return result_entry(result).short_name;
}

}  // namespace kalvo::ffi

extern "C" {

kalvo_result kalvo_create_api(const kalvo_api_config* config, kalvo_api_info* info,
                              kalvo_api** out) noexcept {
    // Every out pointer is checked before any write, and *out is cleared so a refused call leaves
    // the host holding null.
    if (config == nullptr || info == nullptr || out == nullptr) return KALVO_ERROR_NULL_POINTER;
    *out = nullptr;
    // The host learns the library's version also when its config is refused. Bytes 12 to 15
    // of the record are the host's.
    const std::uint64_t info_size = sizeof(kalvo_api_info);
    const std::uint32_t info_version = KALVO_API_VERSION;
    std::memcpy(&info->size, &info_size, sizeof info_size);
    std::memcpy(&info->version, &info_version, sizeof info_version);
    // Size is checked before version, so a short record yields KALVO_ERROR_INVALID_STRUCT_SIZE
    // even when its version also differs.
    if (config->size < sizeof(kalvo_api_config)) return KALVO_ERROR_INVALID_STRUCT_SIZE;
    if (config->version != KALVO_API_VERSION) return KALVO_ERROR_VERSION_MISMATCH;

    // The only export that allocates: nothing it throws may reach the host.
    try {
        auto api = std::make_unique<kalvo_api>();
        const char* const texts[4] = {config->text_1, config->text_2, config->text_3,
                                      config->text_4};
        // Null texts stay as empty optionals; non-null ones pass through utf8_lossy, so invalid
        // UTF-8 does not make creation fail.
        for (int i = 0; i < 4; ++i)
            if (texts[i] != nullptr) api->texts[i] = support::utf8_lossy(texts[i]);
        api->diagnostic_callback = config->diagnostic_callback;
        api->diagnostic_user = config->diagnostic_user;
        // Levels above 3 fall back to 0, e.g. 7 becomes 0, keeping the field in the 0-to-3 range
        // the API object declares.
        api->diagnostic_level = config->diagnostic_level > 3 ? 0 : config->diagnostic_level;
        api->report_callback = config->report_callback;
        api->report_user = config->report_user;
        *out = api.release();
    } catch (...) {
        // Any exception, such as a failed allocation, maps to the unknown code with *out still
        // null, since release is the last step inside the try.
        return KALVO_ERROR_UNKNOWN;
    }
    return KALVO_OK;
}

// Deleting a null pointer does nothing, so destroying a null handle has no effect.
void kalvo_destroy_api(kalvo_api* api) noexcept { delete api; }

std::uint32_t kalvo_document_format_version(void) noexcept {
    return kalvo::document::newest_format_version;
}

kalvo_result kalvo_query_interface(const kalvo_api* api, std::uint32_t index,
                                   const void** out_table) noexcept {
    if (api == nullptr || out_table == nullptr) return KALVO_ERROR_NULL_POINTER;
    // Unsigned wraparound folds both bounds into one test: index 0 gives 0xFFFFFFFF and index 4
    // gives 3, both above 2, while indices 1 to 3 give 0 to 2.
    if (index - 1u > 2u) {
        *out_table = nullptr;
        return KALVO_ERROR_INTERFACE_NOT_FOUND;
    }
    const void* const tables[3] = {&kalvo::ffi::document_interface,
                                   &kalvo::ffi::processor_interface,
                                   &kalvo::ffi::device_interface};
    *out_table = tables[index - 1u];
    return KALVO_OK;
}

const char* kalvo_result_to_string(kalvo_result result) noexcept {
    // Returns a string literal from the static table, so the pointer stays valid for the program's
    // life and needs no freeing.
    return kalvo::ffi::result_entry(result).name;
}

}  // extern "C"
