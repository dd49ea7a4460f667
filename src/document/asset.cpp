#include "src/document/asset.hpp"

#include "support/fatal.hpp"

namespace kalvo::document {

void insert_asset(AssetRegistry& registry, AssetId id, AssetEntry entry) {
    if (!registry.entries.emplace(id, std::move(entry)).second)
        support::fatal("Duplicate asset ID");
}

}  // namespace kalvo::document
