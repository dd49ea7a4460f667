// Collecting the issues of an opened document: a fixed sequence of checks over the document (and
// the asset scans, when given), each appending its issues, then one stable sort by subject.
//
// Checks that find a clip unable to run mark it broken (the clips on a dependency cycle are
// broken from the start); every clip that depends on a broken clip and is not broken itself gets
// one `DependsOnBrokenClips` naming them all. A chain of instances too deep and a voice with too
// many states break nothing else: every clip that depends on one has the same issue itself.
// Issues with equal subjects keep the order in which they were found: by check, then in each
// check's walk, where a walk over a hash map (clips, instances, modulations, connections) has no
// fixed order.
#pragma once

#include <cstdint>
#include <vector>

#include "src/document/asset_scans.hpp"
#include "src/document/clip/core/choice_core.hpp"
#include "src/document/document.hpp"
#include "src/document/issues/issue.hpp"

namespace kalvo::document {

// Whether a choice of that mode can hold that many options.
using ChoiceFits = bool (*)(const ChoiceMode& mode, std::uint64_t option_count);

// Every issue of `document`, sorted by subject. Without `scans` the asset files are not judged
// (no kinds 9 to 13); with them every registry entry must have a scan ("asset scans hold a scan of
// every registry entry"). `fits` is the choice limit (tests stand in a small one).
std::vector<DocumentIssue> collect_document_issues(const Document& document,
                                                   const AssetScans* scans,
                                                   ChoiceFits fits = choice_selection_fits);

}  // namespace kalvo::document
