/*
 * Builds one frame of a root pipeline and runs it outside a whole block, so a test can read the
 * frame's registers and the run context afterwards. A constructor first settles the program (the
 * stage-list form wraps the stages in a one-pipeline program ending in `ret()`). It then makes the
 * voice state, the arena, a run context whose call path holds the root call frame, and the active
 * frame over the stored inputs. `run` drives that frame once and treats a call as fatal.
 * `value_text` and `elements_of` turn a register's value into comparable text or elements.
 */
#include "tindra/machine/run_context.hpp"
#include "tindra/machine/testing/frame_run.hpp"

#include "support/debug.hpp"
#include "support/fatal.hpp"

namespace tindra::testing {
namespace {

// Makes the context with the program's per-chunk event buffer count, then pushes a root call frame
// over frames `[0, frames)`, the same range `root_frame` gives the active frame. Either allocation
// can fail when the arena is too small, and the result is fatal rather than an error, because the
// fixture cannot exist without them.
RunContext root_context(support::BumpArena& arena, const Program& program, PipelineIndex root,
                        std::uint64_t frames) {
    auto context = new_run_context(arena, program, root, program.event_buffers_per_chunk, nullptr);
    if (!context) support::fatal("FrameRun: the arena cannot hold the run context");
    if (!context->call_path.push(arena, root_call_frame(root, {0, frames}))) {
        support::fatal("FrameRun: the arena cannot hold the call path");
    }
    return *context;
}

// The frame reads the `inputs` member, not the constructor argument, so the span stays valid for
// as long as the `FrameRun` lives.
ActiveFrame root_frame(const Program& program, PipelineIndex root, std::uint64_t frames,
                       std::span<const DataRef> inputs, support::BumpArena& arena) {
    auto frame = new_call_frame(root, program.pipeline(root), {inputs, {0, frames}}, arena,
                                std::nullopt);
    if (!frame) support::fatal("FrameRun: the arena cannot hold the frame");
    return *frame;
}

// Requiring index 0 matters because the delegating constructor always runs `PipelineIndex{0}`. A
// builder that already held pipelines would make it run some other pipeline than these stages.
Program root_program(std::vector<Stage> stages, TestProgram& builder) {
    TestPipeline pipeline;
    pipeline.registers(8);
    for (Stage& stage : stages) pipeline.stage(std::move(stage));
    // The trailing `ret()` gives `run` the `Return` it stops at, even for an empty stage list.
    pipeline.stage(ret());
    if (builder.add(pipeline.build()) != PipelineIndex{0}) {
        support::fatal("FrameRun: the builder holds pipelines already");
    }
    return builder.build();
}

}  // namespace

FrameRun::FrameRun(std::vector<Stage> stages, std::uint64_t frames, std::vector<DataRef> inputs_,
                   TestProgram builder)
    : FrameRun(root_program(std::move(stages), builder), PipelineIndex{0}, frames,
               std::move(inputs_)) {}

// Members are built in declaration order, which the initialisers rely on: `state` needs `program`,
// `context` and `frame` allocate from `arena`, and `frame` views `inputs` after the move.
FrameRun::FrameRun(Program program_, PipelineIndex root_, std::uint64_t frames,
                   std::vector<DataRef> inputs_, std::uint64_t arena_bytes)
    : program(std::move(program_)),
      root(root_),
      state(new_voice_state(program, root)),
      arena(arena_bytes),
      inputs(std::move(inputs_)),
      context(root_context(arena, program, root, frames)),
      frame(root_frame(program, root, frames, inputs, arena)) {}

// The frame gets no extra inputs (`{}`) and its whole range `{0, frame_count}`, along with the
// program's base and per-frame event capacities. A `RunError` is passed back to the test. A
// `FrameCall` outcome is fatal, since no callee frame is ever set up here.
std::expected<void, RunError> FrameRun::run() {
    FrameOutcome outcome =
        run_call_frame(program, frame, state, {{}, {0, frame.frame_count}}, context,
                       program.event_capacity_base, program.event_capacity_per_frame);
    if (auto* error = std::get_if<RunError>(&outcome)) return std::unexpected(std::move(*error));
    if (std::holds_alternative<FrameCall>(outcome)) support::fatal("FrameRun runs no calls");
    return {};
}

// Takes every remaining byte at alignment 1, so `used` reaches `capacity`. For example, with
// 1,048,576 bytes and 1,000 used, it allocates 1,047,576. The returned pointer is discarded on
// purpose.
void FrameRun::exhaust_arena() { (void)arena.allocate(arena.capacity() - arena.used(), 1); }

std::string value_text(const DataRef& value) {
    std::string text =
        fmt::format("{} {}", debug_name(value.timing()), support::debug_text(elements_of(value)));
    if (const EventDataRef* events = value.atom_events()) {
        std::vector<std::uint32_t> frames;
        // Offsets are absolute, so subtracting `base` makes them view-relative. Offsets 13 and 17
        // with base 10 print as `[3, 7]`.
        for (const std::uint32_t offset : events->offsets) frames.push_back(offset - events->base);
        text += fmt::format(" at {} of {}", support::debug_text(frames), events->capacity);
    }
    return text;
}

// Chooses the slice to copy: the uniform values, a stream's whole backing (not just one view of
// it), or the events' payload. Any other kind of value is fatal.
ElementVec elements_of(const DataRef& value) {
    ElementSlice elements;
    if (const ElementSlice* values = value.uniform()) {
        elements = *values;
    } else if (const StreamRef* stream = value.stream()) {
        elements = stream->backing;
    } else if (const EventDataRef* events = value.atom_events()) {
        elements = events->payload;
    } else {
        support::fatal("elements_of needs dense data or atom events");
    }
    return visit_element_type(elements.element_type,
                              [&]<typename T>(std::type_identity<T>) -> ElementVec {
                                  // A unit element type carries no values to copy, so only the
                                  // count survives.
                                  if constexpr (std::is_void_v<T>) {
                                      return ElementVec::unit(elements.count);
                                  } else {
                                      return ElementVec::from_values(elements.typed<T>());
                                  }
                              });
}

}  // namespace tindra::testing
