#include "src/run/program_record.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace kalvo::run {

RunnerProgram new_runner_program(std::shared_ptr<const tindra::Program> program) {
    std::vector<tindra::ScalarValue> values = program->param_values;
    return RunnerProgram{std::move(program), std::move(values)};
}

bool holds_source(std::span<const StreamSource> sorted, const dravel::AudioBuffer* source) {
    const std::less<const void*> before;
    const auto found =
        std::lower_bound(sorted.begin(), sorted.end(), source,
                         [&](const StreamSource& held, const dravel::AudioBuffer* wanted) {
                             return before(held.get(), wanted);
                         });
    return found != sorted.end() && found->get() == source;
}

}  // namespace kalvo::run
