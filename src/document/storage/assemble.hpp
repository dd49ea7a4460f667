// Assembling the `Document` from a read project: the upgrade to format 14, the tempo, the clip
// tree, the assets and the clips, with the repairs of what a project may hold but the model
// does not allow. Every repair is logged (target `kalvo::document::storage`) and never fails.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/document/document.hpp"
#include "src/document/storage/stored_document.hpp"
#include "support/random_bytes.hpp"

namespace kalvo::document {

// In this order, the first failure ending it (events logged before it stand):
//  1. the upgrade to format 14 (its error as it is);
//  2. the tempo: a `Decimal` from 20 to 999, both included (`ContextValueError` otherwise);
//  3. the clip tree, placed from the stored entries (folder names tidied);
//  4. the assets in ascending id order, each content hash turned into its 32 bytes
//     (`BadContentHash` for the first that is not 64 hexadecimal digits);
//  5. the clips in ascending id order, each converted, its core's named instances checked
//     (`NamedInstanceError`), then the instances its core does not name dropped with the
//     outputs that came from them (WARN "Dropped an instance its clip's core doesn't name",
//     one per instance in ascending order) and what it holds for core inputs its core does not
//     declare (WARN "Dropped what a clip held for a core input its core doesn't declare", one
//     per input in byte order);
//  6. to 8. the title and the description tidied, empty authors dropped and the others trimmed
//     (INFO "Tidied whitespace in a read list" when that changed the list);
//  9. every modulation whose target has no declaration dropped (WARN "Dropped what a clip wired
//     to a target it no longer holds", one per target once all are removed), except an instance
//     input of an instance that plays a clip the document lacks.
// The version-4 ids the upgrade creates come from `ids`.
std::expected<Document, StorageError> assemble_read_document(
    StoredDocument stored, support::UuidSource& ids = support::system_uuid_source());

// The 32 bytes of a text of exactly 64 ASCII hexadecimal digits of either case, the first of
// each pair the high half; any other text is handed back as it is.
std::expected<std::array<std::uint8_t, 32>, std::string> parse_content_hash(std::string text);

using DanglingTarget = std::pair<ClipId, InputPath>;

// The targets of one clip's modulations that have no declaration, in the iteration order of
// the modulations. An instance input of an instance that plays a clip the document lacks is
// not examined.
std::vector<DanglingTarget> dangling_target_of_clip(const Document& document, ClipId id,
                                                    const Clip& clip);

// The walk over every clip of the document (in the iteration order of `clips`), each clip's
// dangling targets collected before they are handed out.
struct DanglingTargetWalk {
    explicit DanglingTargetWalk(const Document& document)
        : document(&document), at(document.clips.begin()) {}

    const Document* document;
    support::HashMap<ClipId, Clip>::const_iterator at;
    std::vector<DanglingTarget> pending;
    std::size_t next = 0;
};

std::optional<DanglingTarget> next_dangling_target(DanglingTargetWalk& walk);

}  // namespace kalvo::document
