/*
 * Gives each function a stable pipeline index, and reuses released indices before it takes a new
 * one.
 */
#include "tindra/program/pipeline_index_table.hpp"

namespace tindra {

PipelineIndex PipelineIndexTable::index_for(FunctionId function) {
    if (auto it = assigned.find(function); it != assigned.end()) return it->second;
    PipelineIndex index;
    // Reusing from the back of the free list makes the index released last come out first.
    if (!free.empty()) {
        index.value = free.back();
        free.pop_back();
    } else {
        index.value = next++;
    }
    assigned.emplace(function, index);
    return index;
}

}  // namespace tindra
