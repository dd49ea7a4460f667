// The opened project in memory.
//
// The document owns everything in it by value; records refer to each other only by id. The hash
// maps' iteration order changes from run to run and nothing may rely on it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "src/document/asset.hpp"
#include "src/document/clip.hpp"
#include "src/document/clip_tree.hpp"
#include "src/document/ids.hpp"
#include "src/document/keys.hpp"
#include "src/document/value.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

struct Document {
    DocumentId id;
    std::string name;                  // the project title; may be empty
    std::vector<std::string> authors;  // each non-empty, in stored order
    std::string description;           // may be empty
    std::uint32_t sample_rate = 0;     // as stored
    // After assembly exactly Tempo → a Decimal in 20 to 999.
    std::map<ContextKey, DocumentValue> context_values;
    support::HashMap<ClipId, Clip> clips;
    ClipTree clip_tree;
    AssetRegistry assets;
    bool operator==(const Document&) const = default;
};

}  // namespace kalvo::document
