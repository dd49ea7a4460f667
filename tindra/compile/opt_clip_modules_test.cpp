// The optimiser over generated clip modules: it keeps every function sound, reaches a fixed
// point that a second run confirms in one sweep, and the module still compiles.
#include <cstdint>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tindra/compile/module_compiler.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/lower/testing/clip_modules.hpp"
#include "tindra/mir/dump.hpp"
#include "tindra/mir/opt/optimize.hpp"
#include "tindra/mir/opt/testing/pass_check.hpp"
#include "tindra/mir/verify.hpp"

namespace tindra {
namespace {

using namespace testing;

// Three seeds of four-function clip modules; the unoptimised dump from one lowering is the size
// baseline.
TEST(OptimizeClipModules, SoundSettledSmallerAndCompiled) {
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        LowerResult<MirModule> lowered = lower_module(clip_module(4, seed));
        ASSERT_TRUE(lowered.has_value()) << support::debug_text(lowered.error(), false);
        const std::string before = dump_mir_module(*lowered);
        // Fields run optimize, allow_nan_unsafe, allow_signed_zero_unsafe: optimisation alone,
        // then with both permissions.
        for (const BuildOptions options :
             {BuildOptions{true, false, false}, BuildOptions{true, true, true}}) {
            // A fresh lowering for each option set, so the second run does not start from the
            // first run's output.
            MirModule module = *lower_module(clip_module(4, seed));
            const OptimizeStats stats = optimize_module(module, options);
            for (const auto& [id, sweeps] : stats.sweeps) {
                // More than one sweep, and fewer than the cap, means the passes changed something
                // and then settled before the limit.
                EXPECT_GT(sweeps, 1u) << id.value;
                EXPECT_LT(sweeps, max_optimize_sweeps) << id.value;
                EXPECT_EQ(verifier_text(module.functions.at(id)), "") << id.value;
            }
            const std::string optimised = dump_mir_module(module);
            EXPECT_LT(optimised.size(), before.size());
            // On the settled module, every function must settle in a single sweep and leave the
            // dump unchanged.
            EXPECT_EQ(optimize_module(module, options).sweeps,
                      (std::map<FunctionId, std::uint64_t>{{FunctionId{0}, 1},
                                                           {FunctionId{1}, 1},
                                                           {FunctionId{2}, 1},
                                                           {FunctionId{3}, 1}}));
            EXPECT_EQ(dump_mir_module(module), optimised);
            PipelineIndexTable table;
            // Blocks of up to 64 frames, with no contents bound.
            const auto compiled = compile_module(table, module, CompileOptions{64, 48000.0f}, {});
            EXPECT_TRUE(compiled.has_value());
        }
    }
}

}  // namespace
}  // namespace tindra
