// Bringing a stored project of any format to the records of format 14.
#pragma once

#include <expected>

#include "src/document/storage/stored_document.hpp"

namespace kalvo::document {

// The format-14 records of the stored project. A project of format 14 is taken as it is; the
// upgrade steps of the older formats are not written yet, and reading refuses those formats, so
// none reaches here.
std::expected<StoredDocumentV14, StorageError> migrate_stored_document(StoredDocument stored);

}  // namespace kalvo::document
