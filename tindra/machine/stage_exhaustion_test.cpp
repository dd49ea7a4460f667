// An arena that cannot hold a stage's result, payload copy or call path ends the frame with
// `ArenaExhausted` (an operator's report without a result is dropped instead).
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/machine/testing/frame_run.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace tindra {
namespace {

using testing::f32s;
using testing::FrameRun;
using testing::i32s;
using testing::literal;
using testing::stage_list;
using P = PrimitiveType;

// The outcome of `stage` over 4 frames, run two calls deep (so that a report's path holds one
// call site) in an arena with no room left.
std::string exhausted(Stage stage) {
    FrameRun run(stage_list(std::move(stage)), 4);
    const CallFrame& root = run.context.call_path.back();
    if (!run.context.call_path.push(run.arena, callee_call_frame(root, 0, run.root, 0, 4))) {
        return "no room for the call path";
    }
    run.exhaust_arena();
    auto ran = run.run();
    if (!ran) return support::debug_text(ran.error());
    return fmt::format("ok, {} emitted, {} dropped", run.context.emitted_events.size(),
                       run.context.emitted_events_dropped);
}

TEST(StageArena, ExhaustionEndsTheFrame) {
    const auto two = [] { return literal(f32s({1, 2})); };
    EXPECT_EQ(exhausted(testing::to_stream(two(), 0)), "ArenaExhausted { bytes: 32 }");
    EXPECT_EQ(exhausted(testing::reduce_first(two(), two(), 0)), "ArenaExhausted { bytes: 8 }");
    EXPECT_EQ(exhausted(testing::reduce_last(two(), two(), 0)), "ArenaExhausted { bytes: 8 }");
    EXPECT_EQ(exhausted(testing::reduce_at(two(), literal(i32s({0})), two(), 0)),
              "ArenaExhausted { bytes: 8 }");
    EXPECT_EQ(exhausted(testing::find_first(two(), two(), 0)), "ArenaExhausted { bytes: 8 }");
    EXPECT_EQ(exhausted(testing::cast(two(), 0, AtomType::primitive(P::F64))),
              "ArenaExhausted { bytes: 16 }");
    // The payload copy, then the path of one call site.
    EXPECT_EQ(exhausted(testing::emit_event(literal(i32s({1})), two())),
              "ArenaExhausted { bytes: 8 }");
    EXPECT_EQ(exhausted(testing::emit_event(literal(i32s({1})))),
              "ArenaExhausted { bytes: " + std::to_string(sizeof(CallSite)) + " }");
    // An operator's report has no result to fail: it is counted as dropped.
    EXPECT_EQ(exhausted(testing::process(
                  testing::scripted_processor({.kind = testing::ScriptedKind::EmitFrameEvent},
                                              std::make_shared<testing::ScriptLog>()),
                  {}, {}, {})),
              "ok, 0 emitted, 1 dropped");
}

}  // namespace
}  // namespace tindra
