/*
 * Produces the user-facing and Debug text of run errors and port-view errors, and manages
 * `NestedError`, the link by which a `PipelineFailed` layer refers to the error it wraps. A
 * `NestedError` packs a pointer and a tag into one word: it either borrows a `RunError`, owns a
 * heap box, or holds a `FailureRecord` that goes back to its failure store when dropped. `source`
 * steps one layer inward, and the chain text, the Debug form and the `PipelineFailed` destructor
 * all walk the layers in loops. `fail_io_view` formats an `IoViewError` and stops with that text.
 */
#include "tindra/operator/run_error.hpp"

#include <fmt/format.h>

#include "support/fatal.hpp"
#include "tindra/operator/failure_store.hpp"

namespace tindra {

// The lowercase words go into display messages; `debug_fmt` writes the capitalised enumerator
// names instead.
std::string display_text(PortDirection direction) {
    return direction == PortDirection::Input ? "input" : "output";
}

void debug_fmt(support::DebugFormatter& f, PortDirection direction) {
    f.write(direction == PortDirection::Input ? "Input" : "Output");
}

std::string display_text(OperandSite site) {
    switch (site) {
        case OperandSite::BranchCondition: return "Branch condition";
        case OperandSite::SwitchScrutinee: return "Switch scrutinee";
        case OperandSite::SwitchArmPattern: return "Switch arm pattern";
    }
    // This is reached only for a value outside the three enumerators, such as one cast from a
    // stray byte; the process stops rather than returning text.
    support::fatal("invalid OperandSite code {}", static_cast<std::uint8_t>(site));
}

void debug_fmt(support::DebugFormatter& f, OperandSite site) {
    switch (site) {
        case OperandSite::BranchCondition: f.write("BranchCondition"); return;
        case OperandSite::SwitchScrutinee: f.write("SwitchScrutinee"); return;
        case OperandSite::SwitchArmPattern: f.write("SwitchArmPattern"); return;
    }
    support::fatal("invalid OperandSite code {}", static_cast<std::uint8_t>(site));
}

// The box's ownership moves into `bits_` under the Boxed tag, and `drop` deletes it later.
NestedError::NestedError(std::unique_ptr<RunError> boxed) : NestedError(boxed.release(), Boxed) {}

// The tag lives in the pointer's low bits. An address with any of those bits already set would
// corrupt the tag, so construction stops instead.
NestedError::NestedError(const void* target, Tag tag)
    : bits_(reinterpret_cast<std::uintptr_t>(target) | tag) {
    if ((reinterpret_cast<std::uintptr_t>(target) & tag_mask) != 0)
        support::fatal("a nested error's target leaves its tag bits clear");
}

// Points only borrows: `drop` leaves the target alone, so the referenced error must outlive this
// link.
NestedError NestedError::pointing_at(const RunError& error) { return NestedError(&error, Points); }

// Holds owns the record only in that `drop` hands it back through `release_failure_record`.
NestedError NestedError::holding(FailureRecord& record) { return NestedError(&record, Holds); }

// The self-check keeps a self-move from dropping the target it is about to keep. Zeroing `other`
// leaves it empty, so its destructor frees nothing.
NestedError& NestedError::operator=(NestedError&& other) noexcept {
    if (this != &other) {
        drop();
        bits_ = other.bits_;
        other.bits_ = 0;
    }
    return *this;
}

NestedError::~NestedError() { drop(); }

// `bits_` is cleared before freeing, so this object reads as empty whatever the release does. A
// Points target matches neither branch and is left untouched.
void NestedError::drop() {
    if (bits_ == 0) return;
    void* const to = target();
    const Tag held = tag();
    bits_ = 0;
    if (held == Boxed) delete static_cast<RunError*>(to);
    if (held == Holds) release_failure_record(*static_cast<FailureRecord*>(to));
}

// A held record is read through its nest; Points and Boxed targets are the error itself. An empty
// link gives null.
const RunError* NestedError::get() const {
    if (bits_ == 0) return nullptr;
    if (tag() == Holds) return &failure_record_nest(*static_cast<const FailureRecord*>(target()));
    return static_cast<const RunError*>(target());
}

// Only a box can be handed out; a Points or Holds link returns null and keeps its target. After a
// take, this link is empty and the caller owns the box.
std::unique_ptr<RunError> NestedError::take_box() {
    if (bits_ == 0 || tag() != Boxed) return nullptr;
    std::unique_ptr<RunError> boxed(static_cast<RunError*>(target()));
    bits_ = 0;
    return boxed;
}

RunError::PipelineFailed::PipelineFailed(CallStack call_stack, RunError error)
    : call_stack(std::move(call_stack)), error(std::make_unique<RunError>(std::move(error))) {}

RunError::PipelineFailed::~PipelineFailed() {
    // Unlink layer by layer: each box is freed once its own nested box has been taken out of it,
    // so no destructor below this one has anything to descend into. A nest kept in a failure
    // store is not boxed: its record goes back whole when the layer holding it drops.
    std::unique_ptr<RunError> next = error.take_box();
    // For boxed layers A ⊃ B ⊃ C: A takes B, B's box gives up C, then B is freed with an empty
    // link, so its own destructor finds nothing to take; C is freed the same way. A layer of any
    // other variant ends the loop.
    while (next != nullptr) {
        std::unique_ptr<RunError> inner;
        if (auto* layer = std::get_if<PipelineFailed>(&next->value_))
            inner = layer->error.take_box();
        next = std::move(inner);
    }
}

// Only a `PipelineFailed` layer has a source, and a layer emptied by a move has none.
const RunError* RunError::source() const {
    if (const auto* layer = get_if<PipelineFailed>()) return layer->error.get();
    return nullptr;
}

namespace {

// Each variant gives one line without its cause; the chain function appends nested causes.
struct DisplayVisitor {
    std::string operator()(const RunError::MissingInput& e) const {
        return fmt::format("Missing input {}", e.index);
    }
    std::string operator()(const RunError::MissingOutput& e) const {
        return fmt::format("Missing output {}", e.index);
    }
    std::string operator()(const RunError::PortCountMismatch& e) const {
        return fmt::format("{} port count mismatch: pipeline declares {}, {} were provided",
                           e.direction, e.expected, e.actual);
    }
    std::string operator()(const RunError::NonInterleavedStreamInput& e) const {
        return fmt::format(
            "Stream input {} must be interleaved (or frame-contiguous mono); interleave the "
            "buffer before run",
            e.port);
    }
    std::string operator()(const RunError::CapacityOverflow& e) const {
        return fmt::format("Run capacities overflow usize (events: {}, event_buffers: {})",
                           e.events, e.event_buffers);
    }
    std::string operator()(const RunError::PortTimingMismatch& e) const {
        return fmt::format("{} port {} is declared {}-timed, but the host supplied {}", e.direction,
                           e.port, debug_name(e.expected), debug_name(e.actual));
    }
    std::string operator()(const RunError::PortWidthMismatch& e) const {
        return fmt::format("{} port {} declares width {}, but the host supplied {}", e.direction,
                           e.port, e.expected, e.actual);
    }
    std::string operator()(const RunError::PortElementTypeMismatch& e) const {
        return fmt::format("{} port {} is declared {}, but the host supplied {}", e.direction,
                           e.port, e.expected, e.actual);
    }
    std::string operator()(const RunError::PortEventStructureMismatch& e) const {
        return fmt::format("{} port {} is declared {}, but the host supplied {}", e.direction,
                           e.port, e.expected, e.actual);
    }
    std::string operator()(const RunError::PortArityMismatch& e) const {
        return fmt::format(
            "{} port {} is declared a structured event of {} fields, but the host supplied {}",
            e.direction, e.port, e.expected, e.actual);
    }
    std::string operator()(const RunError::PortFieldTypeMismatch& e) const {
        return fmt::format("{} port {} field {} is declared {}, but the host supplied {}",
                           e.direction, e.port, e.field, e.expected, e.actual);
    }
    std::string operator()(const RunError::SegmentOperandNotScalar& e) const {
        return fmt::format("Call segment `{}` must be a uniform-rate scalar operand", e.kind);
    }
    std::string operator()(const RunError::InvalidSegmentOperandValue& e) const {
        return fmt::format("Call segment `{}` must be a non-negative integer, found {}", e.kind,
                           e.value);
    }
    std::string operator()(const RunError::OperandTypeMismatch& e) const {
        return fmt::format("{} expected {}, found {}", e.site, e.expected, e.found);
    }
    std::string operator()(const RunError::InvalidSegmentRange& e) const {
        return fmt::format("Invalid call segment range: offset={}, length={}, frame_count={}",
                           e.offset, e.length, e.frame_count);
    }
    // Only the call stack is printed here; the wrapped error follows from `run_error_chain_text`.
    std::string operator()(const RunError::PipelineFailed& e) const {
        return fmt::format("Running pipeline {} failed", support::debug_text(e.call_stack));
    }
    std::string operator()(const RunError::ArenaExhausted& e) const {
        return fmt::format("out of memory: the run's arena cannot supply {} bytes", e.bytes);
    }
    std::string operator()(const RunError::BlockTooLongForEvents& e) const {
        return fmt::format(
            "a block of {} frames is too long for event ports, which address at most 4294967295 "
            "frames",
            e.frames);
    }
};

// The Debug form of every variant but a `PipelineFailed` that holds a nested error, which
// `debug_fmt` writes itself.
struct DebugVisitor {
    // The visitor writes into the caller's formatter, or into the scratch formatter `debug_fmt`
    // makes for an indented innermost error.
    support::DebugFormatter& f;

    void operator()(const RunError::MissingInput& e) const {
        f.tuple("MissingInput").field(e.index).finish();
    }
    void operator()(const RunError::MissingOutput& e) const {
        f.tuple("MissingOutput").field(e.index).finish();
    }
    void operator()(const RunError::PortCountMismatch& e) const {
        f.record("PortCountMismatch")
            .field("direction", e.direction)
            .field("expected", e.expected)
            .field("actual", e.actual)
            .finish();
    }
    void operator()(const RunError::NonInterleavedStreamInput& e) const {
        f.record("NonInterleavedStreamInput").field("port", e.port).finish();
    }
    void operator()(const RunError::CapacityOverflow& e) const {
        f.record("CapacityOverflow")
            .field("events", e.events)
            .field("event_buffers", e.event_buffers)
            .finish();
    }
    // This is shared by the five variants whose fields are exactly direction, port, expected and
    // actual, so their Debug forms keep one field order.
    template <typename E>
    void port_pair(std::string_view name, const E& e) const {
        f.record(name)
            .field("direction", e.direction)
            .field("port", e.port)
            .field("expected", e.expected)
            .field("actual", e.actual)
            .finish();
    }
    void operator()(const RunError::PortTimingMismatch& e) const {
        port_pair("PortTimingMismatch", e);
    }
    void operator()(const RunError::PortWidthMismatch& e) const {
        port_pair("PortWidthMismatch", e);
    }
    void operator()(const RunError::PortElementTypeMismatch& e) const {
        port_pair("PortElementTypeMismatch", e);
    }
    void operator()(const RunError::PortEventStructureMismatch& e) const {
        port_pair("PortEventStructureMismatch", e);
    }
    void operator()(const RunError::PortArityMismatch& e) const {
        port_pair("PortArityMismatch", e);
    }
    void operator()(const RunError::PortFieldTypeMismatch& e) const {
        f.record("PortFieldTypeMismatch")
            .field("direction", e.direction)
            .field("port", e.port)
            .field("field", e.field)
            .field("expected", e.expected)
            .field("actual", e.actual)
            .finish();
    }
    void operator()(const RunError::SegmentOperandNotScalar& e) const {
        f.record("SegmentOperandNotScalar").field("kind", e.kind).finish();
    }
    void operator()(const RunError::InvalidSegmentOperandValue& e) const {
        f.record("InvalidSegmentOperandValue")
            .field("kind", e.kind)
            .field("value", e.value)
            .finish();
    }
    void operator()(const RunError::OperandTypeMismatch& e) const {
        f.record("OperandTypeMismatch")
            .field("site", e.site)
            .field("expected", e.expected)
            .field("found", e.found)
            .finish();
    }
    void operator()(const RunError::InvalidSegmentRange& e) const {
        f.record("InvalidSegmentRange")
            .field("offset", e.offset)
            .field("length", e.length)
            .field("frame_count", e.frame_count)
            .finish();
    }
    // Only a moved-from layer, which has lost its nested error, comes here.
    void operator()(const RunError::PipelineFailed& e) const {
        f.record("PipelineFailed").field("call_stack", e.call_stack).finish();
    }
    void operator()(const RunError::ArenaExhausted& e) const {
        f.record("ArenaExhausted").field("bytes", e.bytes).finish();
    }
    void operator()(const RunError::BlockTooLongForEvents& e) const {
        f.record("BlockTooLongForEvents").field("frames", e.frames).finish();
    }
};

// Four spaces per level, the same step `append_debug_indented` is given as levels.
void append_padding(std::string& out, std::uint64_t levels) { out.append(levels * 4, ' '); }

}  // namespace

std::string display_text(const RunError& error) {
    return std::visit(DisplayVisitor{}, error.variant());
}

// Two layers over a missing input read "Running pipeline … failed: Running pipeline … failed:
// Missing input 2", outermost first.
std::string run_error_chain_text(const RunError& error) {
    std::string out = display_text(error);
    for (const RunError* next = error.source(); next != nullptr; next = next->source()) {
        out += ": ";
        out += display_text(*next);
    }
    return out;
}

void debug_fmt(support::DebugFormatter& f, const RunError& error) {
    // The layers are written as a loop, opening each one and closing them all after the innermost
    // error, which gives exactly the nested Debug form without recursing once per layer.
    const RunError* current = &error;
    std::uint64_t depth = 0;
    while (const auto* layer = current->get_if<RunError::PipelineFailed>()) {
        // A moved-from layer stops the descent and is written whole by `DebugVisitor`.
        if (layer->error == nullptr) break;
        if (f.alternate()) {
            f.write("PipelineFailed {\n");
            append_padding(f.out(), depth + 1);
            f.write("call_stack: ");
            support::append_debug_indented(f.out(), support::debug_text(layer->call_stack, true),
                                           depth + 1);
            f.write(",\n");
            append_padding(f.out(), depth + 1);
            f.write("error: ");
        } else {
            f.write("PipelineFailed { call_stack: ");
            f.value(layer->call_stack);
            f.write(", error: ");
        }
        current = layer->error.get();
        ++depth;
    }
    // In alternate form below at least one layer, the innermost error's multi-line text is built
    // apart and shifted by `depth` levels. At depth 0 it is written directly.
    if (f.alternate() && depth != 0) {
        std::string inner;
        support::DebugFormatter inner_f(inner, true);
        std::visit(DebugVisitor{inner_f}, current->variant());
        support::append_debug_indented(f.out(), inner, depth);
    } else {
        std::visit(DebugVisitor{f}, current->variant());
    }
    // One closing is written per opened layer, decrementing first so each brace lines up with its
    // layer's opening. Plain form of two layers: "PipelineFailed { call_stack: X, error:
    // PipelineFailed { call_stack: Y, error: MissingInput(2) } }".
    while (depth != 0) {
        --depth;
        if (f.alternate()) {
            f.write(",\n");
            append_padding(f.out(), depth);
            f.write("}");
        } else {
            f.write(" }");
        }
    }
}

// These texts are the messages `new_io_view` and `narrow_outputs` stop with.
std::string display_text(const IoViewError& error) {
    struct Visitor {
        std::string operator()(const IoViewError::PortShorterThanView& e) const {
            return fmt::format("port {} covers {} frames, short of the view's {}", e.port, e.frames,
                               e.view_frames);
        }
        std::string operator()(const IoViewError::FrameCountMismatch& e) const {
            return fmt::format("inputs cover {} frames and outputs {}; the two must agree",
                               e.input_frames, e.output_frames);
        }
        std::string operator()(const IoViewError::SubRangeOutOfView& e) const {
            return fmt::format("sub-range {}..{} escapes the view's {} frames", e.start, e.end,
                               e.view_frames);
        }
        std::string operator()(const IoViewError::SubRangeReversed& e) const {
            return fmt::format("sub-range {}..{} runs backwards", e.start, e.end);
        }
    };
    return std::visit(Visitor{}, error.value);
}

// No error value reaches the caller; the display text becomes the stop message.
void fail_io_view(const IoViewError& error) { support::fatal_message(display_text(error)); }

}  // namespace tindra
