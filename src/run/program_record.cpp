/*
 * Builds the runner's record of a program with its own parameter copy and a failure store sized
 * for the program, and bisects an address-ordered list of stream sources.
 */
#include "src/run/program_record.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace kalvo::run {

std::shared_ptr<tindra::FailureStore> new_program_failure_store(const tindra::Program& program) {
    // The depth starts at 1, so a program with no pipelines still gets a store of depth 1. For
    // example, depths {2, 5, 3} give 5.
    std::uint64_t depth = 1;
    for (const std::uint64_t pipeline_depth : program.nesting_depths)
        depth = std::max(depth, pipeline_depth);
    return tindra::new_failure_store(program_failure_records, depth);
}

RunnerProgram new_runner_program(std::shared_ptr<const tindra::Program> program) {
    // This copy is the runner's own, so render-side parameter changes never touch the shared
    // program.
    std::vector<tindra::ScalarValue> values = program->param_values;
    std::shared_ptr<tindra::FailureStore> failures = new_program_failure_store(*program);
    return RunnerProgram{std::move(program), std::move(values), std::move(failures)};
}

bool holds_source(std::span<const StreamSource> sorted, const dravel::AudioBuffer* source) {
    // `std::less` gives a total order on unrelated pointers, which plain `<` does not guarantee.
    // The list must be sorted by the same order.
    const std::less<const void*> before;
    const auto found =
        std::lower_bound(sorted.begin(), sorted.end(), source,
                         [&](const StreamSource& held, const dravel::AudioBuffer* wanted) {
                             return before(held.get(), wanted);
                         });
    // `lower_bound` finds the first entry not before `source`, which may be a larger address, so
    // equality is checked.
    return found != sorted.end() && found->get() == source;
}

}  // namespace kalvo::run
