/*
 * Implements the checked pipeline lookup: an index past the table fails the index assertion, and
 * an empty entry stops through the cold tombstone path.
 */
#include "tindra/program/program.hpp"

#include "support/fatal.hpp"

namespace tindra {

void fail_tombstone(PipelineIndex index) {
    support::fatal("Pipeline at index {} is a tombstone", support::debug_text(index));
}

const Pipeline& Program::pipeline(PipelineIndex index) const {
    support::check_index(index.value, pipelines.size());
    const std::optional<Pipeline>& entry = pipelines[index.value];
    if (!entry) [[unlikely]]
        fail_tombstone(index);
    return *entry;
}

}  // namespace tindra
