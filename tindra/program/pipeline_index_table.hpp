// The persistent numbering of pipelines: a `PipelineIndexTable` hands every function of a
// module its `PipelineIndex` and, as long as the same table is used, keeps that index from one
// compile of the module to the next. The index of a function that leaves the module is released
// (it is a tombstone in later programs) and handed to the next new function, the index released
// last first.
#pragma once

#include <cstdint>
#include <vector>

#include "support/hash.hpp"
#include "tindra/operator/function_id.hpp"
#include "tindra/operator/pipeline_index.hpp"

namespace tindra {

struct PipelineIndexTable {
    std::vector<std::uint64_t> free;  // released indices; the last one is reused first
    support::HashMap<FunctionId, PipelineIndex> assigned;  // the index each function holds
    std::uint64_t next = 0;                                // the next never-used index

    // Releases the index of every function for which `is_defined` is false, appending them to
    // `free` and returning them, both in the map's order (which carries no meaning).
    template <typename IsDefined>
    std::vector<PipelineIndex> release_removed(IsDefined&& is_defined) {
        std::vector<PipelineIndex> released;
        for (auto it = assigned.begin(); it != assigned.end();) {
            if (is_defined(it->first)) {
                ++it;
                continue;
            }
            released.push_back(it->second);
            free.push_back(it->second.value);
            it = assigned.erase(it);
        }
        return released;
    }

    // The index `function` holds; a function without one takes the last released index, or
    // else the next never-used one.
    PipelineIndex index_for(FunctionId function);
};

}  // namespace tindra
