// Run errors: the one value in which a run of a pipeline fails on outside input.
//
// The run entry returns the host-port errors before any stage runs; stages return the operand and
// segment errors; processors return their own. When a frame fails, the run entry wraps the error
// once per active frame in a `PipelineFailed` that holds the call path as it stood, so the value
// names where in the call tree the run broke; the layers share one copy of the path. Only `PipelineFailed` has a source (its nested
// error); its Display text never includes it, and `run_error_chain_text` joins the whole chain
// for the audio runtime's reports.
//
// A `RunError` owns what it holds and is move-only (the nested error outlives the block whose
// arena is reset: boxed on the heap, or kept in a record of a failure store, which is how a run
// on the render thread fails without allocating); the other variants are small plain records.
// Nests as deep as a document's clip nesting are dropped and formatted without recursion.
//
// `IoViewError` is the other side: the texts of the fatal stops about frame ranges of host and
// frame views, which only a defective program or host can meet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/debug.hpp"
#include "support/display.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/operator/call_frame.hpp"

namespace tindra {

enum class PortDirection : std::uint8_t { Input = 0, Output = 1 };

// "input", "output".
std::string display_text(PortDirection direction);
// "Input", "Output".
void debug_fmt(support::DebugFormatter& f, PortDirection direction);

// The stage operand whose scalar had the wrong type.
enum class OperandSite : std::uint8_t {
    BranchCondition = 0,
    SwitchScrutinee = 1,
    SwitchArmPattern = 2
};

// "Branch condition", "Switch scrutinee", "Switch arm pattern".
std::string display_text(OperandSite site);
// The variant name.
void debug_fmt(support::DebugFormatter& f, OperandSite site);

class RunError;
class FailureRecord;

// The nested error of a `PipelineFailed` layer, as one tagged word so that a layer stays small.
// A layer built off the render thread owns its nested error in a heap box. The layers of a
// failure kept in a failure store (failure_store.hpp) live in the store's record instead: the
// outermost layer holds the record and gives it back to its store when dropped, and each layer
// inside the record only points at the next one.
class NestedError {
public:
    NestedError() = default;
    explicit NestedError(std::unique_ptr<RunError> boxed);
    // Points at `error` without owning it.
    static NestedError pointing_at(const RunError& error);
    // Holds `record`, whose outermost nested layer it gives.
    static NestedError holding(FailureRecord& record);

    NestedError(NestedError&& other) noexcept : bits_(other.bits_) { other.bits_ = 0; }
    NestedError& operator=(NestedError&& other) noexcept;
    ~NestedError();

    const RunError* get() const;
    const RunError& operator*() const { return *get(); }
    const RunError* operator->() const { return get(); }
    friend bool operator==(const NestedError& nested, std::nullptr_t) { return nested.bits_ == 0; }

    // The heap box, taken out (this is empty after); none when this holds no box, and then
    // this is left as it is.
    std::unique_ptr<RunError> take_box();

private:
    enum Tag : std::uintptr_t { Boxed = 0, Points = 1, Holds = 2, tag_mask = 3 };
    NestedError(const void* target, Tag tag);
    Tag tag() const { return static_cast<Tag>(bits_ & tag_mask); }
    void* target() const { return reinterpret_cast<void*>(bits_ & ~std::uintptr_t{tag_mask}); }
    void drop();

    std::uintptr_t bits_ = 0;  // the target's address with the tag in its low bits
};

class RunError {
public:
    struct MissingInput {
        std::uint64_t index = 0;  // the pipeline input the run does not supply
    };
    struct MissingOutput {
        std::uint64_t index = 0;
    };
    struct PortCountMismatch {
        PortDirection direction;
        std::uint64_t expected = 0;  // what the pipeline declares
        std::uint64_t actual = 0;    // what the host provided
    };
    struct NonInterleavedStreamInput {
        std::uint64_t port = 0;
    };
    // Which of the run's two capacity computations overflowed.
    struct CapacityOverflow {
        bool events = false;
        bool event_buffers = false;
    };
    struct PortTimingMismatch {
        PortDirection direction;
        std::uint64_t port = 0;
        Timing expected;
        Timing actual;
    };
    struct PortWidthMismatch {
        PortDirection direction;
        std::uint64_t port = 0;
        std::uint16_t expected = 0;
        std::uint16_t actual = 0;
    };
    struct PortElementTypeMismatch {
        PortDirection direction;
        std::uint64_t port = 0;
        AtomType expected;  // the declared atom
        AtomType actual;    // the supplied element type
    };
    struct PortEventStructureMismatch {
        PortDirection direction;
        std::uint64_t port = 0;
        EventStructure expected;
        EventStructure actual;
    };
    struct PortArityMismatch {
        PortDirection direction;
        std::uint64_t port = 0;
        std::uint64_t expected = 0;
        std::uint64_t actual = 0;
    };
    struct PortFieldTypeMismatch {
        PortDirection direction;
        std::uint64_t port = 0;
        std::uint32_t field = 0;
        AtomType expected;
        AtomType actual;
    };
    struct SegmentOperandNotScalar {
        std::string_view kind;  // static text: "offset" or "length"
    };
    struct InvalidSegmentOperandValue {
        std::string_view kind;  // static text: "offset" or "length"
        ScalarValue value;
    };
    struct OperandTypeMismatch {
        OperandSite site;
        AtomType expected;
        ScalarValue found;
    };
    struct InvalidSegmentRange {
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::uint64_t frame_count = 0;  // the calling frame's
    };
    // One layer per frame that was active when the run failed.
    struct PipelineFailed {
        CallStack call_stack;  // root first, down to this layer's frame
        NestedError error;     // never null

        // Boxes `error` on the heap.
        PipelineFailed(CallStack call_stack, RunError error);
        PipelineFailed(std::vector<CallFrame> call_stack, RunError error)
            : PipelineFailed(CallStack(std::move(call_stack)), std::move(error)) {}
        PipelineFailed(CallStack call_stack, NestedError error)
            : call_stack(std::move(call_stack)), error(std::move(error)) {}
        PipelineFailed(PipelineFailed&&) noexcept = default;
        PipelineFailed& operator=(PipelineFailed&&) noexcept = default;
        // Drops the whole nest below without recursing.
        ~PipelineFailed();
    };
    // The run's arena could not supply a buffer: its byte size, or the largest u64 when the size
    // computation overflowed.
    struct ArenaExhausted {
        std::uint64_t bytes = 0;
    };
    // A block longer than event offsets can address, for a pipeline with event ports.
    struct BlockTooLongForEvents {
        std::uint64_t frames = 0;
    };

    // The variants in their order.
    enum class Kind : std::uint8_t {
        MissingInput,
        MissingOutput,
        PortCountMismatch,
        NonInterleavedStreamInput,
        CapacityOverflow,
        PortTimingMismatch,
        PortWidthMismatch,
        PortElementTypeMismatch,
        PortEventStructureMismatch,
        PortArityMismatch,
        PortFieldTypeMismatch,
        SegmentOperandNotScalar,
        InvalidSegmentOperandValue,
        OperandTypeMismatch,
        InvalidSegmentRange,
        PipelineFailed,
        ArenaExhausted,
        BlockTooLongForEvents,
    };

    using Variant =
        std::variant<MissingInput, MissingOutput, PortCountMismatch, NonInterleavedStreamInput,
                     CapacityOverflow, PortTimingMismatch, PortWidthMismatch,
                     PortElementTypeMismatch, PortEventStructureMismatch, PortArityMismatch,
                     PortFieldTypeMismatch, SegmentOperandNotScalar, InvalidSegmentOperandValue,
                     OperandTypeMismatch, InvalidSegmentRange, PipelineFailed, ArenaExhausted,
                     BlockTooLongForEvents>;

    template <typename V>
    requires std::is_constructible_v<Variant, V&&> RunError(V&& value)
        : value_(std::forward<V>(value)) {}

    RunError(RunError&&) noexcept = default;
    RunError& operator=(RunError&&) noexcept = default;
    RunError(const RunError&) = delete;
    RunError& operator=(const RunError&) = delete;

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Variant& variant() const { return value_; }
    template <typename V>
    const V* get_if() const {
        return std::get_if<V>(&value_);
    }

    // The next error of the chain: the nested error of `PipelineFailed`, none for the others.
    const RunError* source() const;

private:
    Variant value_;
};

// The one-line text the host sees ("Missing input 3"); a layer's text leaves its source out.
std::string display_text(const RunError& error);

// The Display texts of the whole chain from `error` inwards, joined with ": ".
std::string run_error_chain_text(const RunError& error);

// The structured Debug form, `MissingInput(3)`, `PortCountMismatch { direction: Input, … }`, with
// a nested error written in place.
void debug_fmt(support::DebugFormatter& f, const RunError& error);

// The frame-range faults of host and frame views, used only as fatal messages.
struct IoViewError {
    struct PortShorterThanView {
        std::uint64_t port = 0;
        std::uint64_t frames = 0;  // what the port's stream covers
        std::uint64_t view_frames = 0;
    };
    struct FrameCountMismatch {
        std::uint64_t input_frames = 0;
        std::uint64_t output_frames = 0;
    };
    struct SubRangeOutOfView {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        std::uint64_t view_frames = 0;
    };
    struct SubRangeReversed {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };

    std::variant<PortShorterThanView, FrameCountMismatch, SubRangeOutOfView, SubRangeReversed>
        value;
};

std::string display_text(const IoViewError& error);

// Stops with the error's Display text.
[[noreturn, gnu::cold]] void fail_io_view(const IoViewError& error);

}  // namespace tindra

SUPPORT_FORMAT_AS_DISPLAY(tindra::PortDirection);
SUPPORT_FORMAT_AS_DISPLAY(tindra::OperandSite);
SUPPORT_FORMAT_AS_DISPLAY(tindra::RunError);
SUPPORT_FORMAT_AS_DISPLAY(tindra::IoViewError);
