// Resolving emitted events: call paths against the program, the clip of an operator event, the
// drops with their WARN, the kinds that never resolve, and the value rules of probe entries.
#include "src/resolve/resolver.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/log_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace {

namespace run = kalvo::run;
namespace resolve = kalvo::resolve;
using tindra::PipelineIndex;
using tindra::testing::TestPipeline;
using tindra::testing::TestProgram;

// Four distinct fixed ids. voice_clip is what the lookup returns for any voice. inner_clip is the
// clip of `instance` and of most probe entries. choice_clip is the one clip given core symbols.
const resolve::ClipId voice_clip = resolve::ClipId::from_u64s(9, 9);
const resolve::ClipId inner_clip = resolve::ClipId::from_u64s(8, 8);
const resolve::ClipId choice_clip = resolve::ClipId::from_u64s(7, 7);
const resolve::InstanceId instance = resolve::InstanceId::from_u64s(5, 5);

// Only the stage's kind matters here: a position holding it counts as an operator when an event
// names that pipeline and stage.
tindra::Stage operator_stage(const std::shared_ptr<tindra::testing::ScriptLog>& log) {
    return tindra::testing::process(tindra::testing::scripted_processor({}, log), {}, {}, {});
}

// Pipeline 0: the root, stage 0 a call of pipeline 1 keyed with `instance`, stage 1 an operator,
// stage 2 a probe. Pipeline 1: stage 0 an operator, stage 1 a probe. Pipeline 2: a tombstone.
struct Fixture {
    // Builds the three-pipeline program described above, then fills only the resolver tables that
    // the tests below read.
    Fixture() {
        auto log = std::make_shared<tindra::testing::ScriptLog>();
        TestProgram builder;
        // Index 1 refers forward to the pipeline added second.
        PipelineIndex callee(1);
        tindra::Stage call = tindra::testing::call(callee, 0, {}, {}, {});
        // The call site's key carries instance.uuid. A path through root stage 0 resolves to this
        // key, as the inner operator case checks with path[0].id.
        call.get_if<tindra::stage::Call>()->site = tindra::LabelList{{0, instance.uuid, 0}};
        tindra::Stage probe = tindra::testing::emit_event(tindra::testing::literal(tindra::testing::i32s({0})));
        // The root's probe gets a label of its own, so a probe event at pipeline 0, stage 2
        // resolves with a one-entry path even though its call path is empty.
        probe.get_if<tindra::stage::EmitEvent>()->labels =
            tindra::LabelList{{1, support::Uuid::from_u64s(1, 1), 0}};
        builder.add(TestPipeline()
                        .call_slot(callee)
                        .stage(std::move(call))
                        .stage(operator_stage(log))
                        .stage(std::move(probe))
                        .build());
        builder.add(TestPipeline()
                        .stage(operator_stage(log))
                        .stage(tindra::testing::emit_event(tindra::testing::literal(tindra::testing::i32s({0}))))
                        .build());
        // Pipeline 2 is a tombstone, so any call site naming it cannot fit.
        builder.tombstone();
        resolver.program = std::make_shared<const tindra::Program>(builder.build());
        // Only `instance` maps to a clip. An event inside pipeline 1 takes inner_clip from here,
        // not from the voice lookup.
        resolver.instance_clips[instance] = inner_clip;
        // Entry i answers event kind 1024 + i. The tests below use these entries for two floats
        // (kind 1), a choice (kind 5), an optional integer (kind 8), an empty float list (kind 9)
        // and a signed I32 (kind 3).
        resolver.probe_table = {
            {.kind = 1, .clip = inner_clip},   // 1024
            {.kind = 5, .clip = choice_clip},  // 1025
            {.kind = 8, .clip = inner_clip},   // 1026
            {.kind = 9, .clip = inner_clip},   // 1027
            {.kind = 3, .clip = inner_clip},   // 1028
        };
        // With 3 here, choice(7) resolves to index min(7, 3 − 1) = 2.
        resolver.clip_core_symbols[choice_clip] =
            kalvo::document::AnyClipCoreSymbols{kalvo::document::ClipKind::Choice, 3};
    }
    resolve::Resolver resolver;
};

// Ignores its context and voice. A default-constructed VoiceClipLookup leaves find null instead,
// which the root case uses for "no voice clip".
std::optional<resolve::ClipId> the_voice_clip(const void*, run::VoiceId) { return voice_clip; }
const resolve::VoiceClipLookup lookup{the_voice_clip, nullptr};

// The path is given outermost first. Voice 4 is fixed; the lookup ignores it. Values default to
// Absent, which the operator kinds accept.
run::AssembledEvent event(std::uint32_t kind, std::vector<tindra::CallSite> path,
                          std::uint64_t pipeline, std::uint64_t stage,
                          run::EventValues values = run::event_values::Absent{}) {
    run::AssembledEvent e;
    e.kind = kind;
    e.path = std::move(path);
    e.pipeline = PipelineIndex(pipeline);
    e.stage = stage;
    e.values = std::move(values);
    e.voice_id = run::VoiceId(4);
    return e;
}

TEST(ResolveClipEvent, AnOperatorEventTakesTheVoiceClipOrTheInnermostInstance) {
    const Fixture f;
    // An empty path at the root's operator has no instance on it, so the clip comes from the voice
    // lookup.
    const auto root = resolve::resolve_clip_event(f.resolver, event(3, {}, 0, 1), lookup);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->clip, voice_clip);
    EXPECT_EQ(root->type, 23);
    EXPECT_TRUE(root->path.entries().empty());
    // The path goes through root stage 0 (the call) into pipeline 1, stage 0. The innermost
    // instance's clip wins over the voice clip.
    const auto inner = resolve::resolve_clip_event(f.resolver, event(3, {{PipelineIndex(0), 0}}, 1, 0), lookup);
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->clip, inner_clip);
    ASSERT_EQ(inner->path.entries().size(), 1u);
    EXPECT_EQ(inner->path[0].id, instance.uuid);
    EXPECT_FALSE(resolve::resolve_clip_event(f.resolver, event(3, {}, 0, 1), {}));  // no voice clip
}

TEST(ResolveClipEvent, OperatorKindsMapToTheirTypes) {
    const Fixture f;
    // The expected type for operator kinds 0 to 5, indexed by kind.
    const std::uint8_t types[] = {19, 20, 22, 23, 24, 21};
    for (std::uint32_t kind = 0; kind < 6; ++kind) {
        const auto e = resolve::resolve_clip_event(f.resolver, event(kind, {}, 0, 1), lookup);
        ASSERT_TRUE(e) << kind;
        EXPECT_EQ(e->type, types[kind]) << kind;
    }
}

// One event position that must fail to fit. Its name labels the failing expectation.
struct MismatchCase {
    const char* name;
    std::vector<tindra::CallSite> path;
    std::uint64_t pipeline;
    std::uint64_t stage;
};

TEST(ResolveEvents, APathThatDoesNotFitDropsWithAWarning) {
    const Fixture f;
    // Each case breaks one check. For example, "another callee" claims pipeline 0, but root stage
    // 0 calls pipeline 1.
    const MismatchCase cases[] = {
        {"stage out of range", {{PipelineIndex(0), 9}}, 1, 0},
        {"not a call", {{PipelineIndex(0), 1}}, 1, 0},
        {"another callee", {{PipelineIndex(0), 0}}, 0, 1},
        {"a tombstone", {{PipelineIndex(2), 0}}, 1, 0},
        {"emitting stage out of range", {}, 0, 9},
        {"emitting stage not an operator or probe", {}, 0, 0},
    };
    for (const MismatchCase& c : cases) {
        // A fresh capture for each case, so each case must log exactly one WARN of its own.
        support::testing::LogCapture capture;
        EXPECT_FALSE(resolve::resolve_events(f.resolver, event(3, c.path, c.pipeline, c.stage)))
            << c.name;
        const std::vector<support::testing::CapturedEvent> logged = capture.events();
        ASSERT_EQ(logged.size(), 1u) << c.name;
        EXPECT_EQ(logged[0].level, support::LogLevel::Warn);
        EXPECT_EQ(logged[0].target, "kalvo::resolve");
        EXPECT_EQ(logged[0].fields,
                  (std::vector<std::pair<std::string, std::string>>{
                      {"message",
                       "dropped an event whose call chain doesn't fit the program it resolves "
                       "against"},
                      {"kind", "3"}}));
    }
}

TEST(ResolveClipEvent, KindsBelowTheProbesAndMissingEntriesAreSilent) {
    const Fixture f;
    support::testing::LogCapture capture;
    // Kind 700 is below the probes. Its path would not fit, yet nothing is logged, so the kind is
    // rejected before the path is checked.
    EXPECT_FALSE(resolve::resolve_clip_event(f.resolver, event(700, {{PipelineIndex(0), 9}}, 1, 0), lookup));
    // Kind 1123 is past the five entries. Kind 1027 has an entry but comes with Absent values.
    EXPECT_FALSE(resolve::resolve_clip_event(
        f.resolver, event(1024 + 99, {}, 0, 2, run::event_values::F32{{1, 2}}), lookup));
    EXPECT_FALSE(resolve::resolve_clip_event(f.resolver, event(1027, {}, 0, 2), lookup));
    EXPECT_TRUE(capture.events().empty());
}

TEST(ResolveClipEvent, ProbeEntriesTakeWhatTheirKindAsks) {
    const Fixture f;
    // Every probe event here comes from root stage 2, the labelled probe.
    const auto resolved = [&](std::uint32_t kind, run::EventValues values) {
        return resolve::resolve_clip_event(f.resolver, event(kind, {}, 0, 2, std::move(values)),
                                           lookup);
    };
    // Kind 1 wants exactly two floats, so three are dropped.
    EXPECT_FALSE(resolved(1024, run::event_values::F32{{1, 2, 3}}));
    const auto pair = resolved(1024, run::event_values::F32{{1, 2}});
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->type, 5);
    EXPECT_EQ(pair->clip, inner_clip);
    ASSERT_EQ(pair->path.entries().size(), 1u);  // the probe's own key

    // choice(1) gives 1, choice(7) is capped to 2, and choice(-1) gives no index because the value
    // is negative.
    const auto choice = [&](std::int32_t v) {
        const auto e = resolved(1025, run::event_values::I32{{v}});
        EXPECT_TRUE(e);
        EXPECT_EQ(e->type, 9);
        return std::get<resolve::clip_event::Choice>(e->payload).index;
    };
    EXPECT_EQ(choice(1), std::optional<std::uint64_t>(1));
    EXPECT_EQ(choice(7), std::optional<std::uint64_t>(2));
    EXPECT_EQ(choice(-1), std::nullopt);

    // The smallest int32 reads as an absent value.
    const auto minimum = resolved(1026, run::event_values::I32{{std::numeric_limits<std::int32_t>::min()}});
    ASSERT_TRUE(minimum);
    EXPECT_EQ(std::get<resolve::clip_event::Optional>(minimum->payload).value, std::nullopt);

    // An empty float list is accepted for kind 9.
    const auto empty = resolved(1027, run::event_values::F32{{}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->type, 0);
    EXPECT_FALSE(resolved(1028, run::event_values::F32{{1}}));  // kind 3 wants I32
    const auto signed_value = resolved(1028, run::event_values::I32{{-2}});
    ASSERT_TRUE(signed_value);
    EXPECT_EQ(signed_value->type, 7);
    EXPECT_FALSE(std::get<resolve::clip_event::Signed>(signed_value->payload).non_negative);
    // Note activity kinds index the same table from 16,777,216.
    EXPECT_TRUE(resolved(16777216, run::event_values::F32{{1, 2}}));
}

}  // namespace
