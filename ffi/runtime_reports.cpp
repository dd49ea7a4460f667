/*
 * Turns problems that arise after a document has opened into RuntimeReport values, then hands them
 * to the host's report callback as C records. The builders fill in a report's message, ids, detail
 * and value from a voice, a stream selector or an asset load error. Delivery copies the report's
 * texts and ids into local storage, points one stack record at them and makes a single call, so
 * nothing handed to the host outlives that call. Load failures take the longest path:
 * collect_load_failures groups them, each becomes a report, and each is delivered in turn.
 */
#include "ffi/runtime_reports.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "src/run/load_failures.hpp"
#include "support/fatal.hpp"

namespace kalvo::ffi {

std::string to_c_text(std::string_view text) {
    // A C reader stops at the first NUL, so a text with an embedded NUL would look shorter than it
    // is; the whole text is dropped instead. For example "ab\0c" is delivered as "".
    if (text.find('\0') != std::string_view::npos) return {};
    return std::string(text);
}

void deliver_runtime_report(kalvo_report_callback callback, void* user,
                            const RuntimeReport& report) {
    if (callback == nullptr) return;
    const std::string message = to_c_text(report.message);
    const std::optional<std::string> detail =
        report.detail ? std::optional<std::string>(to_c_text(*report.detail)) : std::nullopt;
    // The document's clip ids and the C id type are different types, so each id's uuid bytes are
    // copied across one at a time, sizeof bytes per id.
    std::vector<kalvo_clip_id> ids(report.ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        std::memcpy(ids[i].bytes, report.ids[i].uuid.bytes.data(), sizeof ids[i].bytes);

    kalvo_runtime_report record{};
    // The record carries its own size as this library compiled it, so the host can compare it with
    // the layout it was built against.
    record.size = sizeof(kalvo_runtime_report);
    record.kind = report.kind;
    record.message = message.c_str();
    record.detail = detail ? detail->c_str() : nullptr;
    // An empty id list goes out as a null pointer with a count of 0, never as a pointer into an
    // empty vector.
    record.ids = ids.empty() ? nullptr : ids.data();
    record.id_count = ids.size();
    // Reports without a voice id, such as load failures, deliver 0 here.
    record.value = report.value.value_or(0);
    record.count = report.count;
    callback(&record, user);
}

RuntimeReport voice_failure_report(std::uint32_t voice_id, std::optional<document::ClipId> clip,
                                   std::string_view error) {
    RuntimeReport report;
    report.kind = KALVO_REPORT_VOICE_FAILED;
    if (clip) {
        report.message = fmt::format("clip {} stopped playing: {}", *clip, error);
        report.ids = {*clip};
    } else {
        report.message = fmt::format("a voice of an unknown clip stopped playing: {}", error);
    }
    report.value = voice_id;
    return report;
}

RuntimeReport build_asset_report(std::uint32_t voice_id, document::ClipId clip,
                                 std::optional<std::string_view> asset_name,
                                 std::uint32_t selector) {
    // Only the message uses this fallback; the detail is set below only when a real asset name
    // exists.
    const std::string_view name = asset_name ? *asset_name : std::string_view("its asset");
    RuntimeReport report;
    switch (selector) {
        case 0:
            report.message = fmt::format(
                "clip {} streamed {} too slowly, so the missing audio played as silence", clip,
                name);
            break;
        case 1:
            report.message = fmt::format(
                "clip {} failed to stream {} and is silent for the rest of this playthrough", clip,
                name);
            break;
        case 2:
            report.message = fmt::format(
                "clip {} found no free stream lane for {}, so it plays only the start held in "
                "memory",
                clip, name);
            break;
        default:
            // A selector above 2 stops here before any kind is computed, so only the three stream
            // kinds can come out of this function.
            support::fatal("a stream report is one of three kinds");
    }
    // The kind is the selector counted from KALVO_REPORT_STREAM_TOO_SLOW, so the three stream
    // kinds must be consecutive in the C enum and in the same order as the switch: selector 2
    // gives the kind two past STREAM_TOO_SLOW, the no-free-lane kind.
    report.kind = KALVO_REPORT_STREAM_TOO_SLOW + selector;
    report.ids = {clip};
    if (asset_name) report.detail = std::string(*asset_name);
    report.value = voice_id;
    return report;
}

RuntimeReport load_failure_report(std::string_view path, const document::AssetLoadError& error,
                                  std::span<const document::ClipId> clips) {
    // By `AssetLoadError` tag; tag 0 never reaches a report.
    constexpr std::array<std::uint32_t, 8> kinds = {
        0,
        KALVO_REPORT_ASSET_MISSING,
        KALVO_REPORT_ASSET_CANNOT_OPEN,
        KALVO_REPORT_ASSET_CANNOT_READ,
        KALVO_REPORT_ASSET_NOT_THE_IMPORTED_FILE,
        KALVO_REPORT_ASSET_CANNOT_DECODE,
        KALVO_REPORT_ASSET_CHANGED_SINCE_IMPORT,
        KALVO_REPORT_ASSET_TOO_LONG,
    };
    if (std::holds_alternative<document::AssetLoadError::NoFileSystem>(error.value))
        support::fatal("the C API always links with the document's file system");
    RuntimeReport report;
    // The index is the position of the error's alternative within its variant, so the table order
    // must follow the order of AssetLoadError's alternatives.
    report.kind = kinds[error.value.index()];
    // The message is the registry path, a space, then the error's display text; the path alone is
    // repeated as the detail.
    report.message = fmt::format("{} {}", path, display_text(error));
    report.detail = std::string(path);
    report.ids.assign(clips.begin(), clips.end());
    return report;
}

void report_load_failures(kalvo_report_callback callback, void* user,
                          std::span<const run::RequestFailure> failures,
                          const document::Document& document) {
    if (callback == nullptr) return;
    for (const run::LoadFailure& failure : run::collect_load_failures(failures, document))
        deliver_runtime_report(callback, user,
                               load_failure_report(failure.path, failure.error, failure.clips));
}

}  // namespace kalvo::ffi
