#include "tindra/mir/opt/optimize.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/log.hpp"

namespace tindra {
namespace {

// A pass of a plain run operation.
template <std::uint64_t (*Run)(MirFunction&)>
class PlainPass final : public MirPass {
public:
    explicit PlainPass(std::string_view name) : name_(name) {}
    std::string_view name() const override { return name_; }
    std::uint64_t run(MirFunction& function) override { return Run(function); }

private:
    std::string_view name_;
};

// A pass that carries its own copy of the algebra permissions.
template <std::uint64_t (*Run)(MirFunction&, const AlgebraOptions&)>
class AlgebraPass final : public MirPass {
public:
    AlgebraPass(std::string_view name, AlgebraOptions options) : name_(name), options_(options) {}
    std::string_view name() const override { return name_; }
    std::uint64_t run(MirFunction& function) override { return Run(function, options_); }

private:
    std::string_view name_;
    AlgebraOptions options_;
};

void warn_sweep_cap(const MirFunction& function, FunctionId id, std::uint64_t sweeps) {
    if (!support::log_enabled(support::LogLevel::Warn, optimize_log_target)) return;
    const std::string id_text = fmt::format("{}", id);
    const std::string sweeps_text = fmt::format("{}", sweeps);
    std::vector<support::LogField> fields{
        {"message",
         "the optimiser stopped a function that did not settle; it keeps its last "
         "form"},
        {"function", id_text},
    };
    if (function.name) fields.push_back({"name", *function.name});
    fields.push_back({"sweeps", sweeps_text});
    support::log_event(support::LogLevel::Warn, optimize_log_target, fields);
}

// The state keys that the function's calls hold.
std::set<std::uint64_t> call_state_keys(const MirFunction& function) {
    std::set<std::uint64_t> keys;
    for (const std::optional<MirBlock>& block : function.blocks) {
        if (!block) continue;
        for (const MirInstruction& instruction : block->instructions) {
            if (const auto* call = instruction.get_if<mir_inst::Call>()) keys.insert(call->state_key);
        }
    }
    return keys;
}

// Drops every `ResetState` whose key the function's calls held before optimisation (`held`) but
// hold no longer: those calls were all in code that was removed as unreachable, so the reset has
// no state left to reset, and the compiler would refuse it as naming a key no call holds. A reset
// of a key that no call ever held stays, for the compiler to refuse. Returns the number dropped.
std::uint64_t drop_orphaned_resets(MirFunction& function, const std::set<std::uint64_t>& held) {
    if (held.empty()) return 0;
    const std::set<std::uint64_t> still = call_state_keys(function);
    std::uint64_t count = 0;
    for (std::optional<MirBlock>& block : function.blocks) {
        if (!block) continue;
        count += std::erase_if(block->instructions, [&](const MirInstruction& instruction) {
            const auto* reset = instruction.get_if<mir_inst::ResetState>();
            return reset != nullptr && held.contains(reset->state_key) &&
                   !still.contains(reset->state_key);
        });
    }
    return count;
}

}  // namespace

AlgebraOptions algebra_options(const BuildOptions& options) {
    return AlgebraOptions{options.allow_nan_unsafe, options.allow_signed_zero_unsafe};
}

std::vector<std::unique_ptr<MirPass>> make_mir_passes(const AlgebraOptions& options) {
    std::vector<std::unique_ptr<MirPass>> passes;
    passes.push_back(std::make_unique<PlainPass<const_fold_run>>("const_fold"));
    passes.push_back(std::make_unique<PlainPass<copy_prop_run>>("copy_prop"));
    passes.push_back(std::make_unique<AlgebraPass<identity_run>>("identity", options));
    passes.push_back(std::make_unique<AlgebraPass<absorber_run>>("absorber", options));
    passes.push_back(std::make_unique<PlainPass<branch_fold_run>>("branch_fold"));
    passes.push_back(std::make_unique<PlainPass<dead_param_elim_run>>("dead_param_elim"));
    passes.push_back(std::make_unique<PlainPass<jump_threading_run>>("jump_threading"));
    passes.push_back(std::make_unique<PlainPass<block_merging_run>>("block_merging"));
    passes.push_back(
        std::make_unique<PlainPass<remove_unreachable_blocks_run>>("remove_unreachable_blocks"));
    passes.push_back(std::make_unique<PlainPass<dead_code_run>>("dead_code"));
    return passes;
}

std::uint64_t optimize_function(MirFunction& function, FunctionId id,
                                std::span<const std::unique_ptr<MirPass>> passes,
                                std::uint64_t max_sweeps) {
    const std::set<std::uint64_t> held = call_state_keys(function);
    std::uint64_t sweeps = 0;
    while (true) {
        std::uint64_t changes = 0;
        for (const std::unique_ptr<MirPass>& pass : passes) changes += pass->run(function);
        ++sweeps;
        if (changes == 0 && drop_orphaned_resets(function, held) == 0) return sweeps;
        if (sweeps == max_sweeps) {
            drop_orphaned_resets(function, held);  // the kept form must compile too
            warn_sweep_cap(function, id, sweeps);
            return sweeps;
        }
    }
}

OptimizeStats optimize_module(MirModule& module, const BuildOptions& options) {
    OptimizeStats stats;
    if (module.functions.empty()) return stats;
    const std::vector<std::unique_ptr<MirPass>> passes = make_mir_passes(algebra_options(options));
    // Functions are rewritten independently; ascending ids keep the log in a fixed order.
    std::vector<FunctionId> ids;
    ids.reserve(module.functions.size());
    for (const auto& entry : module.functions) ids.push_back(entry.first);
    std::ranges::sort(ids);
    for (const FunctionId id : ids) {
        stats.sweeps.emplace(id, optimize_function(module.functions.at(id), id, passes));
    }
    return stats;
}

}  // namespace tindra
