// The optimisation driver: the ten passes of tindra/mir/opt/passes.hpp, run on one function at
// a time, sweep after sweep, until a whole sweep changes nothing.
//
// A sweep runs all ten passes in their order, also after an early pass has changed something;
// the function is finished when the ten counts of one sweep add up to 0. A function that never
// settles (rewrites that undo each other forever) is stopped after `max_optimize_sweeps` sweeps
// and kept in its current form, which is sound because every pass keeps the form's invariants;
// that is logged as one WARN event under target "tindra::mir::opt" and the other functions are
// optimised as usual.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "tindra/mir/function.hpp"
#include "tindra/mir/opt/passes.hpp"

namespace tindra {

// The program build's three switches. The caller runs `optimize_module` only when `optimize`
// is set; the two permissions go to the identity and absorber passes.
struct BuildOptions {
    bool optimize = false;
    bool allow_nan_unsafe = false;
    bool allow_signed_zero_unsafe = false;
    friend bool operator==(const BuildOptions&, const BuildOptions&) = default;
};

AlgebraOptions algebra_options(const BuildOptions& options);

// The most sweeps one function gets.
inline constexpr std::uint64_t max_optimize_sweeps = 10'000;

inline constexpr const char* optimize_log_target = "tindra::mir::opt";

// How the driver went: the sweeps each function took (the last one changed nothing, except for a
// function stopped at the cap).
struct OptimizeStats {
    std::map<FunctionId, std::uint64_t> sweeps;
};

// Sweeps `function` with `passes` (in their order) until a sweep changes nothing or the cap is
// reached; returns the number of sweeps. `id` names the function in the cap's log event. At the
// fixed point, a reset whose calls were all removed as unreachable is dropped with them (it has no
// state left to reset), and when that drops one the sweeps go on.
std::uint64_t optimize_function(MirFunction& function, FunctionId id,
                                std::span<const std::unique_ptr<MirPass>> passes,
                                std::uint64_t max_sweeps = max_optimize_sweeps);

// Every function of the module, each on its own; `options.optimize` is not read.
OptimizeStats optimize_module(MirModule& module, const BuildOptions& options);

}  // namespace tindra
