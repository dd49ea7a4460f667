// The problems of an opened document as the host's diagnostics: each document issue kind has one
// diagnostic code and one severity.
#pragma once

#include <cstdint>

#include "kalvo/kalvo.h"
#include "src/document/asset_scans.hpp"
#include "src/document/document.hpp"
#include "src/document/issues/issue.hpp"
#include "support/io/document_file_system.hpp"

namespace kalvo::ffi {

struct DiagnosticCode {
    std::uint32_t code = 0;
    std::uint32_t severity = KALVO_SEVERITY_ERROR;
    bool operator==(const DiagnosticCode&) const = default;
};

// The code and severity of `issue`. A dangling source is code 2 for a modulator and 16 for a
// clip input; one naming a context source breaks the issue collector's promise and stops.
DiagnosticCode diagnostic_code(const document::DocumentIssue& issue);

// Hands each issue of `issues` in order to the API object's diagnostics callback (which must be
// set), skipping the warnings at level 3. Messages holding a NUL byte arrive as "".
void deliver_issues(const kalvo_api& api, const document::Document& document,
                    const std::vector<document::DocumentIssue>& issues);

// Scans the document's assets through `files`, collects its issues and delivers them.
void deliver_diagnostics(const kalvo_api& api, const document::Document& document,
                         support::DocumentFileSystem& files,
                         const dravel::MediaLayer& media = dravel::ffmpeg_media_layer());

}  // namespace kalvo::ffi
