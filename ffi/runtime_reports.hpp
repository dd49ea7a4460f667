// Runtime reports: what goes wrong after a document opened without failing a call, in the
// library's own form and as the C record handed to the host's report callback.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalvo/kalvo.h"
#include "src/document/faults.hpp"
#include "src/document/document.hpp"
#include "src/document/ids.hpp"
#include "src/run/contents.hpp"

namespace kalvo::ffi {

struct RuntimeReport {
    std::string message;
    std::vector<document::ClipId> ids;
    std::optional<std::string> detail;
    std::optional<std::uint32_t> value;  // the voice id of kinds 5 to 8
    std::uint64_t count = 0;             // the lost items of kinds 10 and 13
    std::uint32_t kind = 0;
    bool operator==(const RuntimeReport&) const = default;
};

// A NUL-terminated copy of `text`; a text that holds a NUL byte anywhere becomes "".
std::string to_c_text(std::string_view text);

// Builds the C record of `report` and calls `callback` once with it and `user`; nothing when the
// callback is null. The record, its texts and its ids live only during the call.
void deliver_runtime_report(kalvo_report_callback callback, void* user,
                            const RuntimeReport& report);

// The report of a streaming problem of a voice: `selector` 0, 1, 2 for a stream that fell
// behind, failed, or found no free lane (kinds 6, 7, 8). Without `asset_name` the message says
// "its asset" and there is no detail.
RuntimeReport build_asset_report(std::uint32_t voice_id, document::ClipId clip,
                                 std::optional<std::string_view> asset_name,
                                 std::uint32_t selector);

// The report of voice `voice_id` that stopped with an error whose text is `error` (kind 5):
// "clip {} stopped playing: {}" with the clip as its one id, or "a voice of an unknown clip
// stopped playing: {}" when the voice's clip is not known.
RuntimeReport voice_failure_report(std::uint32_t voice_id, std::optional<document::ClipId> clip,
                                   std::string_view error);

// The report of an asset that did not load: "{registry path} {error text}", the path as detail,
// the clips it silences as ids. An error of no file system breaks the promise that the C
// interface always loads through the document's file system, and stops.
RuntimeReport load_failure_report(std::string_view path, const document::AssetLoadError& error,
                                  std::span<const document::ClipId> clips);

// With a callback, one report per load failure of `failures` (`collect_load_failures`, in its
// order), each delivered before the next; without one, nothing is even collected.
void report_load_failures(kalvo_report_callback callback, void* user,
                          std::span<const run::RequestFailure> failures,
                          const document::Document& document);

}  // namespace kalvo::ffi
