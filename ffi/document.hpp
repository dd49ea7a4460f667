// The document handle: what opening a project keeps for the queries, for building programs and
// for loading assets later.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kalvo/kalvo.h"
#include "src/document/document.hpp"
#include "src/run/contents.hpp"
#include "support/hash.hpp"
#include "support/io/document_file_system.hpp"

namespace kalvo::ffi {

// A public clip's texts, each cut at its first NUL byte.
struct ClipTexts {
    std::string name;  // empty for a clip without a name
    std::string description;
};

// One input of a public clip as the queries hand it out.
struct InputInfo {
    std::string name;  // the input's name, or "Input"
    std::string description;
    std::uint32_t kind = 0;  // 0 bool, 1 integer, 2 decimal
    kalvo_value default_value{};
    kalvo_value min{};
    kalvo_value max{};
};

// `text` up to its first NUL byte.
std::string cut_at_nul(std::string_view text);

}  // namespace kalvo::ffi

// Immutable once opened but for `contents`, which preparing programs fills and reuses under
// `contents_mutex`; every pointer the queries hand out points into it.
struct kalvo_document {
    std::vector<std::string> authors;
    std::string name;
    std::string description;
    // The public clips in the order the document's clip map yielded them.
    std::vector<kalvo::document::ClipId> clip_list;
    std::shared_ptr<const kalvo::document::Document> document;
    std::shared_ptr<support::DocumentFileSystem> file_system;
    support::HashMap<kalvo::document::ClipId, kalvo::ffi::ClipTexts> clip_infos;
    support::HashMap<kalvo::document::ClipId, std::vector<kalvo::ffi::InputInfo>> clip_inputs;
    kalvo_report_callback report_callback = nullptr;
    void* report_user = nullptr;
    std::mutex contents_mutex;
    kalvo::run::ContentsCache contents;  // empty after opening
};

namespace kalvo::ffi {

// Reads and assembles the project through `files`, reports its problems to the API object's
// diagnostics callback, and on success stores a new handle in `out`. `release` (may be null) is
// the host's release callback with its user pointer, set off once the handle and everything
// opened through it let go of `files`; a failed open never calls it and leaves `out` as it was.
kalvo_result open_document(std::shared_ptr<support::DocumentFileSystem> files,
                           kalvo_release_callback release, void* release_user,
                           const kalvo_api& api, kalvo_document** out);

}  // namespace kalvo::ffi
