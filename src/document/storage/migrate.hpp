// Bringing a stored project of any format to the records of format 14.
#pragma once

#include <expected>

#include "src/document/storage/stored_document.hpp"
#include "support/random_bytes.hpp"

namespace kalvo::document {

// The format-14 records of the stored project: the chain enters at the stored format and runs
// every later step once, in order (1 to 2, 6 to 7, 9 to 10, 10 to 11, 11 to 12, 12 to 13, 13 to
// 14; format 14 is taken as it is). The version-4 ids the steps create come from `ids`. The
// steps from format 2 to 9 are not written yet: a project of formats 1 to 8 runs the steps that
// exist up to there and is then refused with `Parse` of "document.json" ("format {} projects
// cannot be upgraded yet"), its records released. The first failing step's error ends the
// chain.
std::expected<StoredDocumentV14, StorageError> migrate_stored_document(
    StoredDocument stored, support::UuidSource& ids = support::system_uuid_source());

}  // namespace kalvo::document
