/*
 * Checks the text forms of run errors and call frames: a table gives every `RunError` variant's
 * one-line Display text and single-line Debug text, and further tests cover the alternate Debug
 * layout, the order of the kinds, walking and joining the source chain, and a 200,000-layer nest
 * that must format and drop without deep recursion. `failed_over` wraps an error in one
 * `PipelineFailed` layer, `two_calls_deep` stacks three such layers, and a local `Nested`
 * formatter that recurses once per layer is the reference for the loop-based `debug_fmt`. The last
 * tests check the `IoViewError` texts and how a callee's segment is placed in its caller's.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/operator/call_frame.hpp"
#include "tindra/operator/run_error.hpp"

namespace tindra {
namespace {

using testing::f32;
using testing::f32x2;
using testing::i32;

// Fails the build if `RunError` becomes copyable or its move can throw.
static_assert(!std::is_copy_constructible_v<RunError> &&
              std::is_nothrow_move_constructible_v<RunError>);

// The root frame of pipeline 0 over frames 0..64; it has no call site, which the Debug texts print
// as `call_site: None`.
CallFrame root_frame() { return root_call_frame(PipelineIndex{0}, {0, 64}); }

// The vector overload of the `PipelineFailed` constructor wraps the stack in a `CallStack` and
// boxes `inner` on the heap, so every layer built here owns its nested error.
RunError failed_over(std::vector<CallFrame> stack, RunError inner) {
    return RunError::PipelineFailed{std::move(stack), std::move(inner)};
}

// Each case holds a factory, not an error: a move-only `RunError` cannot be copied out of the
// braced list that initialises the table, so each check builds a fresh value.
struct TextCase {
    std::function<RunError()> make;
    const char* display;
    const char* debug;
};

// Built once on first use and shared by later calls; the cases follow the order of the variants,
// with two each for `OperandTypeMismatch` and `ArenaExhausted`.
const std::vector<TextCase>& text_cases() {
    using E = RunError;
    static const std::vector<TextCase> cases = {
        {[] { return E(E::MissingInput{3}); }, "Missing input 3", "MissingInput(3)"},
        {[] { return E(E::MissingOutput{1}); }, "Missing output 1", "MissingOutput(1)"},
        {[] {
             return E(E::PortCountMismatch{PortDirection::Input, 2, 3});
         },
         "input port count mismatch: pipeline declares 2, 3 were provided",
         "PortCountMismatch { direction: Input, expected: 2, actual: 3 }"},
        {[] { return E(E::NonInterleavedStreamInput{1}); },
         "Stream input 1 must be interleaved (or frame-contiguous mono); interleave the buffer "
         "before run",
         "NonInterleavedStreamInput { port: 1 }"},
        {[] {
             return E(E::CapacityOverflow{true, false});
         },
         "Run capacities overflow usize (events: true, event_buffers: false)",
         "CapacityOverflow { events: true, event_buffers: false }"},
        {[] {
             return E(
                 E::PortTimingMismatch{PortDirection::Output, 0, Timing::Stream, Timing::Uniform});
         },
         "output port 0 is declared Stream-timed, but the host supplied Uniform",
         "PortTimingMismatch { direction: Output, port: 0, expected: Stream, actual: Uniform }"},
        {[] {
             return E(E::PortWidthMismatch{PortDirection::Input, 4, 2, 1});
         },
         "input port 4 declares width 2, but the host supplied 1",
         "PortWidthMismatch { direction: Input, port: 4, expected: 2, actual: 1 }"},
        {[] {
             return E(E::PortElementTypeMismatch{PortDirection::Input, 0, f32x2, i32});
         },
         "input port 0 is declared f32<2>, but the host supplied i32",
         "PortElementTypeMismatch { direction: Input, port: 0, expected: Vector(F32, 2), actual: "
         "Primitive(I32) }"},
        {[] {
             return E(E::PortEventStructureMismatch{
                 PortDirection::Input, 1, EventStructure::Structured, EventStructure::Atom});
         },
         "input port 1 is declared a structured event, but the host supplied an atom event",
         "PortEventStructureMismatch { direction: Input, port: 1, expected: Structured, actual: "
         "Atom }"},
        {[] {
             return E(E::PortArityMismatch{PortDirection::Output, 2, 3, 2});
         },
         "output port 2 is declared a structured event of 3 fields, but the host supplied 2",
         "PortArityMismatch { direction: Output, port: 2, expected: 3, actual: 2 }"},
        {[] {
             return E(E::PortFieldTypeMismatch{PortDirection::Input, 0, 1, f32, f32x2});
         },
         "input port 0 field 1 is declared f32, but the host supplied f32<2>",
         "PortFieldTypeMismatch { direction: Input, port: 0, field: 1, expected: Primitive(F32), "
         "actual: Vector(F32, 2) }"},
        {[] { return E(E::SegmentOperandNotScalar{"offset"}); },
         "Call segment `offset` must be a uniform-rate scalar operand",
         "SegmentOperandNotScalar { kind: \"offset\" }"},
        {[] {
             // A negative length is carried as the scalar it was, so Display prints -4 and Debug
             // names its type `I32`.
             return E(E::InvalidSegmentOperandValue{"length", ScalarValue::of(std::int32_t{-4})});
         },
         "Call segment `length` must be a non-negative integer, found -4",
         "InvalidSegmentOperandValue { kind: \"length\", value: I32(-4) }"},
        {[] {
             return E(
                 E::OperandTypeMismatch{OperandSite::SwitchArmPattern, i32, ScalarValue::of(1.5f)});
         },
         "Switch arm pattern expected i32, found 1.5",
         "OperandTypeMismatch { site: SwitchArmPattern, expected: Primitive(I32), found: F32(1.5) "
         "}"},
        {[] {
             // An i32 scalar where a bool is expected fails even with value 1; Debug shows the
             // found scalar as `I32(1)`.
             return E(E::OperandTypeMismatch{OperandSite::BranchCondition,
                                             AtomType::primitive(PrimitiveType::Bool),
                                             ScalarValue::of(std::int32_t{1})});
         },
         "Branch condition expected bool, found 1",
         "OperandTypeMismatch { site: BranchCondition, expected: Primitive(Bool), found: I32(1) }"},
        {[] {
             // 3 + 6 = 9 frames reach past the calling frame's 8, so the range cannot be cut from
             // it.
             return E(E::InvalidSegmentRange{3, 6, 8});
         },
         "Invalid call segment range: offset=3, length=6, frame_count=8",
         "InvalidSegmentRange { offset: 3, length: 6, frame_count: 8 }"},
        {[] { return failed_over({root_frame()}, E::MissingInput{3}); },
         "Running pipeline [CallFrame { pipeline: PipelineIndex(0), call_site: None, segment: "
         "0..64 }] failed",
         "PipelineFailed { call_stack: [CallFrame { pipeline: PipelineIndex(0), call_site: None, "
         "segment: 0..64 }], error: MissingInput(3) }"},
        {[] { return E(E::ArenaExhausted{4096}); },
         "out of memory: the run's arena cannot supply 4096 bytes",
         "ArenaExhausted { bytes: 4096 }"},
        {[] { return E(E::ArenaExhausted{std::numeric_limits<std::uint64_t>::max()}); },
         "out of memory: the run's arena cannot supply 18446744073709551615 bytes",
         "ArenaExhausted { bytes: 18446744073709551615 }"},
        {[] { return E(E::BlockTooLongForEvents{4294967296}); },
         "a block of 4294967296 frames is too long for event ports, which address at most "
         "4294967295 frames",
         "BlockTooLongForEvents { frames: 4294967296 }"},
    };
    return cases;
}

// Each case is checked three ways: `display_text`, `fmt::format` through the Display formatter
// registered in the header, which must give the same text, and the compact `debug_text`.
TEST(RunError, DisplayAndDebugTexts) {
    for (const TextCase& c : text_cases()) {
        const RunError error = c.make();
        EXPECT_EQ(display_text(error), c.display);
        EXPECT_EQ(fmt::format("{}", error), c.display);
        EXPECT_EQ(support::debug_text(error), c.debug);
    }
}

// `kind()` casts the variant's index, so `Kind` must list the alternatives in exactly the
// variant's order; these checks pin the count at 18 and the positions of the last three.
TEST(RunError, VariantsInTheirOrder) {
    EXPECT_EQ(RunError(RunError::InvalidSegmentRange{}).kind(),
              RunError::Kind::InvalidSegmentRange);
    EXPECT_EQ(std::variant_size_v<RunError::Variant>, 18u);
    EXPECT_EQ(static_cast<int>(RunError::Kind::PipelineFailed), 15);
    EXPECT_EQ(static_cast<int>(RunError::Kind::ArenaExhausted), 16);
    EXPECT_EQ(static_cast<int>(RunError::Kind::BlockTooLongForEvents), 17);
}

// With the alternate flag every record field, list entry and tuple value goes on its own line,
// indented four spaces per level and followed by a comma; the nested `MissingInput` is written in
// place under `error`.
TEST(RunError, AlternateDebugPutsEachFieldOnItsOwnLine) {
    const RunError error = failed_over({root_frame()}, RunError::MissingInput{3});
    EXPECT_EQ(support::debug_text(error, true),
              "PipelineFailed {\n"
              "    call_stack: [\n"
              "        CallFrame {\n"
              "            pipeline: PipelineIndex(\n"
              "                0,\n"
              "            ),\n"
              "            call_site: None,\n"
              "            segment: 0..64,\n"
              "        },\n"
              "    ],\n"
              "    error: MissingInput(\n"
              "        3,\n"
              "    ),\n"
              "}");
    EXPECT_EQ(support::debug_text(RunError(RunError::CapacityOverflow{false, true}), true),
              "CapacityOverflow {\n    events: false,\n    event_buffers: true,\n}");
}

// The nested form written by the record builder, recursing once per layer: the reference for the
// loop in debug_fmt.
struct Nested {
    const RunError* error;
};

// Writes a layer as a `PipelineFailed` record whose `error` field is another `Nested`, so
// formatting recurses once per layer; any other variant ends the recursion with `RunError`'s own
// Debug form.
void debug_fmt(support::DebugFormatter& f, const Nested& nested) {
    if (const auto* layer = nested.error->get_if<RunError::PipelineFailed>()) {
        f.record("PipelineFailed")
            .field("call_stack", layer->call_stack)
            .field("error", Nested{layer->error.get()})
            .finish();
        return;
    }
    debug_fmt(f, *nested.error);
}

// A frame of `pipeline` called from stage `stage` of pipeline `pipeline - 1`; callers pass a
// pipeline of at least 1, since the subtraction is unsigned.
CallFrame callee_frame(std::uint64_t pipeline, std::uint64_t stage, FrameRange segment) {
    return {PipelineIndex{pipeline}, CallSite{PipelineIndex{pipeline - 1}, stage}, segment};
}

// Three layers as a failure two calls deep leaves them: call stacks of 1, 2 and 3 frames.
RunError two_calls_deep() {
    // The innermost layer is built first with the full stack of three frames, then each outer
    // layer wraps the previous one with one frame fewer.
    const CallFrame root = root_frame();
    const CallFrame callee = callee_frame(1, 3, {16, 24});
    const CallFrame inner = callee_frame(2, 0, {18, 20});
    RunError error = failed_over({root, callee, inner}, RunError::InvalidSegmentRange{3, 6, 2});
    error = failed_over({root, callee}, std::move(error));
    return failed_over({root}, std::move(error));
}

TEST(RunError, NestedDebugMatchesTheRecordBuilderInBothForms) {
    const RunError error = two_calls_deep();
    // The loop in `debug_fmt` must give exactly the recursive reference's text, in compact and in
    // alternate form.
    for (const bool alternate : {false, true}) {
        EXPECT_EQ(support::debug_text(error, alternate),
                  support::debug_text(Nested{&error}, alternate));
    }
    // Inside another value, the layers take that value's indentation too.
    std::string expected;
    std::string actual;
    {
        support::DebugFormatter f(expected, true);
        f.list().entry(Nested{&error}).finish();
    }
    {
        support::DebugFormatter f(actual, true);
        f.list().entry(error).finish();
    }
    EXPECT_EQ(actual, expected);
}

TEST(RunError, SourceChainWalksInwardAndJoinsTheTexts) {
    const RunError error = two_calls_deep();
    std::vector<const RunError*> chain;
    // `source()` gives a layer's nested error and null for any other variant, so the walk stops
    // after the first non-layer.
    for (const RunError* e = &error; e != nullptr; e = e->source()) chain.push_back(e);
    ASSERT_EQ(chain.size(), 4u);  // three steps from the outermost layer to the failing frame's
    // Inner layers come later in the chain and carry longer stacks: 2 frames, then 3.
    EXPECT_EQ(chain[1]->get_if<RunError::PipelineFailed>()->call_stack.size(), 2u);
    EXPECT_EQ(chain[2]->get_if<RunError::PipelineFailed>()->call_stack.size(), 3u);
    EXPECT_EQ(chain[3]->kind(), RunError::Kind::InvalidSegmentRange);
    EXPECT_EQ(chain[3]->source(), nullptr);

    const std::string root =
        "CallFrame { pipeline: PipelineIndex(0), call_site: None, segment: 0..64 }";
    const std::string callee =
        "CallFrame { pipeline: PipelineIndex(1), call_site: Some(CallSite { pipeline: "
        "PipelineIndex(0), stage: 3 }), segment: 16..24 }";
    const std::string inner =
        "CallFrame { pipeline: PipelineIndex(2), call_site: Some(CallSite { pipeline: "
        "PipelineIndex(1), stage: 0 }), segment: 18..20 }";
    // Each layer's Display names only its stack, so the innermost error appears once, at the end,
    // after three `failed` texts joined by ": ".
    EXPECT_EQ(run_error_chain_text(error),
              "Running pipeline [" + root + "] failed: Running pipeline [" + root + ", " + callee +
                  "] failed: Running pipeline [" + root + ", " + callee + ", " + inner +
                  "] failed: Invalid call segment range: offset=3, length=6, frame_count=2");
    // An error with no source gives just its own Display text, with no separator.
    EXPECT_EQ(run_error_chain_text(RunError::MissingInput{3}), "Missing input 3");
}

TEST(RunError, ChainOfThreeTextsJoinsWithColons) {
    // An empty call stack prints as `[]`, and the outer layer's text comes first.
    RunError error = failed_over({}, RunError::MissingOutput{2});
    error = failed_over({root_frame()}, std::move(error));
    EXPECT_EQ(run_error_chain_text(error),
              "Running pipeline [CallFrame { pipeline: PipelineIndex(0), call_site: None, "
              "segment: 0..64 }] failed: Running pipeline [] failed: Missing output 2");
}

// If formatting or dropping recursed once per layer, 200,000 layers would need as many nested
// calls, so this depth exercises the loops in `run_error_chain_text`, `debug_fmt` and
// `~PipelineFailed`.
TEST(RunError, ManyThousandLayersFormatAndDropWithoutRecursion) {
    constexpr int depth = 200'000;
    RunError error = RunError::MissingInput{7};
    // Each pass moves the current nest into a new layer and assigns that layer back, so `error`
    // always holds the outermost one.
    for (int i = 0; i < depth; ++i) error = failed_over({}, std::move(error));

    const std::string chain = run_error_chain_text(error);
    EXPECT_TRUE(chain.ends_with("failed: Missing input 7"));
    // Each layer adds the 28 characters of "Running pipeline [] failed: " and the innermost error
    // adds 15: 200,000 × 28 + 15 = 5,600,015.
    EXPECT_EQ(chain.size(), depth * std::string("Running pipeline [] failed: ").size() +
                                std::string("Missing input 7").size());

    const std::string debug = support::debug_text(error);
    const std::string layer = "PipelineFailed { call_stack: [], error: ";
    EXPECT_TRUE(debug.starts_with(layer + layer));
    // Each layer adds its 40-character opening and a closing " }" of 2, and the innermost adds 15:
    // 200,000 × 42 + 15 = 8,400,015.
    EXPECT_EQ(debug.size(), depth * (layer.size() + 2) + std::string("MissingInput(7)").size());

    // Moving the nest into a new layer and assigning over it drop the old nests too.
    RunError other = failed_over({}, RunError::MissingOutput{1});
    // The whole nest ends up in `other`, whose destructor at the end of the test frees all 200,000
    // layers.
    other = std::move(error);
    EXPECT_EQ(other.kind(), RunError::Kind::PipelineFailed);
}

TEST(RunError, DirectionAndSiteTexts) {
    EXPECT_EQ(fmt::format("{} {}", PortDirection::Input, PortDirection::Output), "input output");
    EXPECT_EQ(support::debug_text(PortDirection::Output), "Output");
    // For sites, Display is the capitalised phrase that opens an `OperandTypeMismatch` message,
    // while Debug keeps the variant name.
    EXPECT_EQ(fmt::format("{}", OperandSite::SwitchScrutinee), "Switch scrutinee");
    EXPECT_EQ(support::debug_text(OperandSite::SwitchScrutinee), "SwitchScrutinee");
}

TEST(IoViewError, Texts) {
    EXPECT_EQ(display_text(IoViewError{IoViewError::PortShorterThanView{0, 32, 64}}),
              "port 0 covers 32 frames, short of the view's 64");
    EXPECT_EQ(display_text(IoViewError{IoViewError::FrameCountMismatch{64, 32}}),
              "inputs cover 64 frames and outputs 32; the two must agree");
    EXPECT_EQ(display_text(IoViewError{IoViewError::SubRangeOutOfView{8, 70, 64}}),
              "sub-range 8..70 escapes the view's 64 frames");
    EXPECT_EQ(display_text(IoViewError{IoViewError::SubRangeReversed{10, 4}}),
              "sub-range 10..4 runs backwards");
    // `fail_io_view` never returns; `EXPECT_FATAL` captures the stop and checks that its message
    // is the Display text.
    EXPECT_FATAL(fail_io_view({IoViewError::SubRangeReversed{10, 4}}),
                 "sub-range 10..4 runs backwards");
}

TEST(CallFrame, DebugForms) {
    EXPECT_EQ(support::debug_text(root_call_frame(PipelineIndex{2}, {0, 64})),
              "CallFrame { pipeline: PipelineIndex(2), call_site: None, segment: 0..64 }");
    const CallFrame callee{PipelineIndex{0}, CallSite{PipelineIndex{0}, 3}, {0, 64}};
    EXPECT_EQ(support::debug_text(callee),
              "CallFrame { pipeline: PipelineIndex(0), call_site: Some(CallSite { pipeline: "
              "PipelineIndex(0), stage: 3 }), segment: 0..64 }");
    EXPECT_EQ(support::debug_text(PipelineIndex{4}, true), "PipelineIndex(\n    4,\n)");
}

TEST(CallFrame, CalleeSegmentsAreAbsoluteWithinTheBlock) {
    const CallFrame caller{PipelineIndex{1}, CallSite{PipelineIndex{0}, 2}, {32, 96}};
    // The offset and length are taken within the caller's segment and made absolute: 32 + 16 = 48,
    // and 48 + 8 = 56.
    const CallFrame callee = callee_call_frame(caller, 5, PipelineIndex{3}, 16, 8);
    EXPECT_EQ(callee.segment, (FrameRange{48, 56}));
    EXPECT_EQ(callee.call_site, (CallSite{PipelineIndex{1}, 5}));
    EXPECT_EQ(callee.pipeline, PipelineIndex{3});
    // The whole frame, and an empty segment at its end.
    EXPECT_EQ(callee_call_frame(caller, 0, PipelineIndex{3}, 0, 64).segment, (FrameRange{32, 96}));
    EXPECT_EQ(callee_call_frame(caller, 0, PipelineIndex{3}, 64, 0).segment, (FrameRange{96, 96}));
    // 60 + 8 = 68 passes the caller's 64 frames, and the stop message counts in the caller's
    // frame, not in the block.
    EXPECT_FATAL(callee_call_frame(caller, 0, PipelineIndex{3}, 60, 8),
                 "range 60..68 out of range for length 64");
}

}  // namespace
}  // namespace tindra
