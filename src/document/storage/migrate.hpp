// Bringing a stored project of any format to the records of format 14.
#pragma once

#include <expected>

#include "src/document/storage/stored_document.hpp"
#include "support/random_bytes.hpp"

namespace kalvo::document {

// The format-14 records of the stored project: the chain enters at the stored format and runs
// every later step once, in order (the step from format 8 runs 9 to 12 itself, and the chain
// resumes at 12 to 13; format 14 is taken as it is). The version-4 ids the steps create (step
// ids from format 1, the document id from format 10) come from `ids`. The first failing step's
// error ends the chain, the records taken over released.
std::expected<StoredDocumentV14, StorageError> migrate_stored_document(
    StoredDocument stored, support::UuidSource& ids = support::system_uuid_source());

}  // namespace kalvo::document
