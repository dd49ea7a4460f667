/*
 * Implements the standard operators' test kit. DenseData and EventData own the storage behind the
 * DataRef and DataMut views handed to a kernel. KernelRunner wraps those views in an IoView and
 * calls operator_process with its own arena and seeded generator. The free helpers build member
 * operators, run them, capture fatal stops and compare results bit for bit. A test typically
 * builds input ports, allocates sentinel-filled outputs, runs, then reads the outputs back through
 * values<T>() or backing().
 */
#include "tindra/std/testing/kernel_kit.hpp"

#include <fmt/format.h>

#include "support/fatal.hpp"
#include "support/float_text.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/std/dispatch.hpp"

namespace tindra::testing {

// No stream shape marks the data Uniform, so in() and out() hand out a plain slice.
DenseData DenseData::uniform(ElementVec values) {
    return DenseData(std::move(values), std::nullopt);
}

DenseData DenseData::stream(ElementVec values, std::uint16_t channels) {
    // Zero channels, or a length that is not a multiple of channels, is a fatal stop: 6 values
    // over 2 channels make 3 frames, while 5 values over 2 channels stop.
    if (channels == 0 || values.length() % channels != 0) {
        support::fatal("an interleaved stream holds whole frames");
    }
    const StreamShape shape = StreamShape::interleaved(channels, values.length() / channels);
    return DenseData(std::move(values), shape);
}

// Takes the shape as given, so a test can describe layouts that interleaved() cannot, such as a
// frame stride of 0.
DenseData DenseData::strided(ElementVec backing, StreamShape shape) {
    return DenseData(std::move(backing), shape);
}

DenseData DenseData::output(const AtomPortType& type, std::uint64_t frames) {
    const std::uint16_t lanes = type.atom.lane_count();
    std::optional<StreamShape> shape;
    // A Uniform output holds one value per lane; a Stream output holds lanes × frames, e.g. 2
    // lanes over 3 frames give 6 elements.
    std::uint64_t count = lanes;
    if (type.timing == Timing::Stream) {
        shape = StreamShape::interleaved(lanes, frames);
        count = lanes * frames;
    } else if (type.timing != Timing::Uniform) {
        support::fatal("a dense output is Uniform or Stream");
    }
    ElementVec values = element_vec_zeroed(type.atom, count);
    // Storage with a null data pointer is skipped; otherwise every byte of the count elements
    // becomes the sentinel, so elements a kernel leaves unwritten stand out.
    if (values.data() != nullptr) {
        std::memset(values.data_mut(), sentinel_byte, count * element_width(values.element_type()));
    }
    return DenseData(std::move(values), shape);
}

// A Uniform value is read as a flat slice; a Stream value wraps the same slice with its shape.
DataRef DenseData::in() const {
    const ElementSlice all = ElementSlice::of(values_);
    if (!shape_) return all;
    return StreamRef{all, *shape_};
}

DataMut DenseData::out() {
    const ElementSliceMut all = ElementSliceMut::of(values_);
    if (!shape_) return all;
    return StreamMut{all, *shape_};
}

// buffer_ is declared before view_, so the buffer exists when its view is taken here.
EventData::EventData(PrimitiveType type, std::uint64_t capacity)
    : buffer_(std::make_unique<EventBuffer>(type, 1, capacity)), view_(buffer_->view()) {}

// Pushes through the kept write view and returns *this, so push and window calls chain.
EventData& EventData::push(std::uint32_t frame, const ScalarValue& value) {
    view_.push(frame, value);
    return *this;
}

EventData& EventData::window(std::uint32_t start, std::uint32_t length) {
    view_.envelope.window_start = start;
    view_.envelope.window_len = length;
    return *this;
}

DataRef EventData::in() const { return view_.into_ref(); }

DataMut EventData::out() const { return view_; }

KernelRunner::KernelRunner(std::uint64_t arena_bytes)
    : arena_(arena_bytes), random_(random_seed()) {
    // context_ holds the addresses of this runner's own arena and generator, so a context taken
    // from context() is usable only while this runner lives.
    context_.arena = &arena_;
    context_.random = &random_;
}

// A fixed seed makes every runner draw the same random sequence, so kernels that use
// context.random give repeatable outputs.
std::array<std::uint8_t, 32> KernelRunner::random_seed() {
    std::array<std::uint8_t, 32> seed;
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i);
    return seed;
}

std::expected<void, RunError> KernelRunner::run(const Processor& processor,
                                                std::span<const DataRef> inputs,
                                                std::span<const DataMut> outputs,
                                                std::uint64_t frames, OperatorState* state) {
    // The IoView spans frames [0, frames) over exactly the given ports; the state pointer is
    // passed through unchanged and is null for stateless runs.
    const IoView io = new_io_view(inputs, outputs, frames);
    return operator_process(processor, io, state, context_);
}

Processor processor_of(const Operator& op) {
    // Every processor built here gets the same block limit and sample rate, so tests do not depend
    // on a build context of their own.
    return operator_into_processor(op, ProcessorBuildContext{4096, 48000.0f});
}

Operator element_wise_of(OperatorIndex which, std::vector<AtomPortType> inputs,
                         AtomPortType output) {
    using O = OperatorIndex;
    // Only the twenty listed indices map to element_wise; the choice goes by index alone.
    switch (which) {
        case O::All: return element_wise<op::All>(std::move(inputs), output);
        case O::None: return element_wise<op::None>(std::move(inputs), output);
        case O::Any: return element_wise<op::Any>(std::move(inputs), output);
        case O::Add: return element_wise<op::Add>(std::move(inputs), output);
        case O::Atan2: return element_wise<op::Atan2>(std::move(inputs), output);
        case O::Clamp: return element_wise<op::Clamp>(std::move(inputs), output);
        case O::Div: return element_wise<op::Div>(std::move(inputs), output);
        case O::Modulo: return element_wise<op::Modulo>(std::move(inputs), output);
        case O::Mul: return element_wise<op::Mul>(std::move(inputs), output);
        case O::Pow: return element_wise<op::Pow>(std::move(inputs), output);
        case O::Remainder: return element_wise<op::Remainder>(std::move(inputs), output);
        case O::Sub: return element_wise<op::Sub>(std::move(inputs), output);
        case O::Equal: return element_wise<op::Equal>(std::move(inputs), output);
        case O::NotEqual: return element_wise<op::NotEqual>(std::move(inputs), output);
        case O::LessThan: return element_wise<op::LessThan>(std::move(inputs), output);
        case O::LessOrEqual: return element_wise<op::LessOrEqual>(std::move(inputs), output);
        case O::GreaterThan: return element_wise<op::GreaterThan>(std::move(inputs), output);
        case O::GreaterOrEqual: return element_wise<op::GreaterOrEqual>(std::move(inputs), output);
        case O::Min: return element_wise<op::Min>(std::move(inputs), output);
        case O::Max: return element_wise<op::Max>(std::move(inputs), output);
        default: break;
    }
    // Any other index records a non-fatal test failure and still returns an Add of the same ports,
    // so the caller gets a usable Operator and the test goes on.
    ADD_FAILURE() << operator_name(which) << " does not store an ElementWiseSignature";
    return element_wise<op::Add>(std::move(inputs), output);
}

Operator unary_of(OperatorIndex which, AtomPortType port) {
    using O = OperatorIndex;
    // All thirteen members are built from the same one-port fields.
    const UnaryFields fields{port};
    switch (which) {
        case O::Abs: return op::Abs{fields};
        case O::Sqrt: return op::Sqrt{fields};
        case O::Exp: return op::Exp{fields};
        case O::Log: return op::Log{fields};
        case O::Sin: return op::Sin{fields};
        case O::Cos: return op::Cos{fields};
        case O::Tan: return op::Tan{fields};
        case O::Ceil: return op::Ceil{fields};
        case O::Floor: return op::Floor{fields};
        case O::Fract: return op::Fract{fields};
        case O::Round: return op::Round{fields};
        case O::Trunc: return op::Trunc{fields};
        case O::Negate: return op::Negate{fields};
        default: break;
    }
    // As above, an unknown index is a non-fatal failure and yields an Abs over port.
    ADD_FAILURE() << operator_name(which) << " does not store one port type";
    return op::Abs{fields};
}

DenseData run_operator(const Operator& op, std::span<const DataRef> inputs, std::uint64_t frames) {
    // Only output port 0 gets a buffer, and DenseData::output stops on a port that is neither
    // Uniform nor Stream.
    DenseData out = DenseData::output(operator_output_port(op, 0).as_atom(), frames);
    const DataMut outputs[] = {out.out()};
    // A new runner per call starts with a fresh arena and the same random sequence each time.
    KernelRunner runner;
    const std::expected<void, RunError> run = runner.run(processor_of(op), inputs, outputs, frames);
    // A failed run is a non-fatal expectation: the output is still returned, possibly with
    // sentinel bytes left in it.
    EXPECT_TRUE(run.has_value()) << "the kernel failed";
    return out;
}

std::optional<std::string> kernel_stop(const Processor& processor,
                                       const std::vector<DataRef>& inputs,
                                       const std::vector<DataMut>& outputs, std::uint64_t frames,
                                       OperatorState* state) {
    KernelRunner runner;
    // The run's result is discarded, so only a fatal stop inside the run counts; a returned
    // RunError without a stop gives none.
    return support::testing::fatal_message_of(
        [&] { (void)runner.run(processor, inputs, outputs, frames, state); });
}

std::optional<std::string> kernel_stop(const Operator& op, const std::vector<DataRef>& inputs,
                                       const std::vector<DataMut>& outputs, std::uint64_t frames) {
    // The Operator form builds its processor and runs it with no state.
    return kernel_stop(processor_of(op), inputs, outputs, frames);
}

namespace kernel_kit_detail {

// Floats print with their value and raw bits, the bit width chosen by size (32 for float, 64 for
// double); integers print as numbers.
template <typename S>
std::string bits_text(const std::vector<S>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) text += ", ";
        if constexpr (std::is_floating_point_v<S>) {
            using Bits = std::conditional_t<sizeof(S) == 4, std::uint32_t, std::uint64_t>;
            text += fmt::format("{} ({:#x})", support::float_text(values[i]),
                                std::bit_cast<Bits>(values[i]));
        } else {
            text += fmt::format("{}", values[i]);
        }
    }
    return text + "]";
}

// Explicit instantiations for the stored types this kit compares: Bool's bytes, two integer widths
// and both float widths; same_bits on any other S has no definition to link against.
template std::string bits_text(const std::vector<std::uint8_t>&);
template std::string bits_text(const std::vector<std::int32_t>&);
template std::string bits_text(const std::vector<std::int64_t>&);
template std::string bits_text(const std::vector<float>&);
template std::string bits_text(const std::vector<double>&);

}  // namespace kernel_kit_detail

namespace {

// "F32 [1.5 (0x3fc00000)]", "Unit(3)".
std::string vec_bits_text(const ElementVec& vec) {
    // Unit elements carry no storage, so only their count is shown; other types copy their stored
    // elements out for bits_text.
    return visit_element_type(vec.element_type(), [&](auto type) -> std::string {
        using T = typename decltype(type)::type;
        if constexpr (std::is_void_v<T>) {
            return fmt::format("Unit({})", vec.length());
        } else {
            const auto* data = reinterpret_cast<const Stored<T>*>(vec.data());
            return fmt::format(
                "{} {}", debug_name(vec.element_type()),
                kernel_kit_detail::bits_text(std::vector<Stored<T>>(data, data + vec.length())));
        }
    });
}

}  // namespace

::testing::AssertionResult same_bits(const ElementVec& actual, const ElementVec& expected) {
    // element_vec_eq decides equality; the text of both vectors is built only on failure.
    if (element_vec_eq(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << vec_bits_text(actual) << ", expected " << vec_bits_text(expected);
}

::testing::AssertionResult folds_to(const Operator& op, std::vector<ElementVec> inputs,
                                    const std::optional<ElementVec>& expected) {
    const FoldResult fold = operator_try_fold(op, std::move(inputs));
    // A missing expectation means the fold must decline, so any fold answer fails.
    if (!expected) {
        if (!fold) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "folded where it should decline";
    }
    if (!fold) return ::testing::AssertionFailure() << "declined";
    if (fold->size() != 1) {
        return ::testing::AssertionFailure() << "folded into " << fold->size() << " vectors";
    }
    // Exactly one vector is required before bits are compared.
    return same_bits(fold->front(), *expected);
}

std::vector<std::uint8_t> bool_bytes(std::initializer_list<bool> values) {
    std::vector<std::uint8_t> bytes;
    // True becomes 1 and false 0, e.g. {true, false} gives the bytes 1, 0.
    for (const bool value : values) bytes.push_back(value ? 1 : 0);
    return bytes;
}

std::vector<ElementVec> clone_all(std::span<const ElementVec> vecs) {
    std::vector<ElementVec> copies;
    copies.reserve(vecs.size());
    // Each vector is deep-copied with element_vec_clone, one reservation up front.
    for (const ElementVec& vec : vecs) copies.push_back(element_vec_clone(vec));
    return copies;
}

}  // namespace tindra::testing
