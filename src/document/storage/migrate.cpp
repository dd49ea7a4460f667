#include "src/document/storage/migrate.hpp"

#include "support/fatal.hpp"

namespace kalvo::document {

std::expected<StoredDocumentV14, StorageError> migrate_stored_document(StoredDocument stored) {
    auto* v14 = std::get_if<StoredDocumentV14>(&stored.value);
    if (v14 == nullptr) support::fatal("reading refuses projects of format {}", stored.version());
    return std::move(*v14);
}

}  // namespace kalvo::document
