// `Processor`: the run-time operator set, made once per operator stage from an `Operator` by
// `operator_into_processor` and never changed. Members 0–44 are the standard operators, each
// holding what its kernel is handed (most hold nothing); the engine's own processors (45–61) and
// test doubles run through one more alternative, an external `ProcessorKernel`
// (tindra/operator/processor.hpp). A `Processor` is moved, never copied.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include "tindra/data_type/port_type.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/operator/operator_index.hpp"
#include "tindra/operator/processor.hpp"
#include "tindra/std/contents_request.hpp"

namespace tindra {

// What `operator_into_processor` is given by the operator-stage compiler: the engine's
// parameters, and for the audio clip operator the contents the compile bound to its request. No
// standard member reads them.
struct ProcessorBuildContext {
    std::uint64_t max_block_len = 0;  // the largest block the program is run for
    float engine_rate = 0;            // hertz
    const BoundContents* bound_contents = nullptr;  // `AudioOperator` only: its one resource
};

namespace proc {

// Member `I` of the set with what it keeps; every member is its own type.
template <ProcessorIndex I, typename Kept = std::monostate>
struct Member : Kept {
    static constexpr ProcessorIndex member_index = I;
};
// A member that keeps nothing.
template <ProcessorIndex I>
struct Member<I, std::monostate> {
    static constexpr ProcessorIndex member_index = I;
};

struct ConstantKept {
    ScalarValue value;
};
struct ChannelKept {
    std::uint64_t index = 0;
    std::uint16_t lanes = 1;  // absent in the operator: 1
};
struct SpliceAtKept {
    PrimitiveType element_type = PrimitiveType::Unit;  // of the operator's atom
};
struct EventMergeKept {
    PortType event_type;
    std::uint64_t input_count = 0;
};
struct HashFloatUniformKept {
    std::uint64_t seed = 0;
    float min = 0;
    float max = 0;
    std::uint64_t input_count = 0;
};
struct LatchKept {
    std::uint16_t lanes = 1;  // absent in the operator: 1
    PrimitiveType element_type = PrimitiveType::Unit;
    bool stream_input = false;
};
// `Rms`, `Peak`.
struct MeasureKept {
    std::optional<std::uint16_t> lanes;  // as stored
    PrimitiveType element_type = PrimitiveType::Unit;
};

using Constant = Member<ProcessorIndex::Constant, ConstantKept>;
using Merge = Member<ProcessorIndex::Merge>;
using Split = Member<ProcessorIndex::Split>;
using Channel = Member<ProcessorIndex::Channel, ChannelKept>;
using SpliceAt = Member<ProcessorIndex::SpliceAt, SpliceAtKept>;
using EventMerge = Member<ProcessorIndex::EventMerge, EventMergeKept>;
using All = Member<ProcessorIndex::All>;
using None = Member<ProcessorIndex::None>;
using Any = Member<ProcessorIndex::Any>;
using Not = Member<ProcessorIndex::Not>;
using Abs = Member<ProcessorIndex::Abs>;
using Add = Member<ProcessorIndex::Add>;
using Atan2 = Member<ProcessorIndex::Atan2>;
using Ceil = Member<ProcessorIndex::Ceil>;
using Clamp = Member<ProcessorIndex::Clamp>;
using Cos = Member<ProcessorIndex::Cos>;
using Div = Member<ProcessorIndex::Div>;
using Exp = Member<ProcessorIndex::Exp>;
using Floor = Member<ProcessorIndex::Floor>;
using Fract = Member<ProcessorIndex::Fract>;
using Log = Member<ProcessorIndex::Log>;
using Modulo = Member<ProcessorIndex::Modulo>;
using Mul = Member<ProcessorIndex::Mul>;
using Negate = Member<ProcessorIndex::Negate>;
using Pow = Member<ProcessorIndex::Pow>;
using Remainder = Member<ProcessorIndex::Remainder>;
using Round = Member<ProcessorIndex::Round>;
using Sqrt = Member<ProcessorIndex::Sqrt>;
using Sub = Member<ProcessorIndex::Sub>;
using Tan = Member<ProcessorIndex::Tan>;
using Trunc = Member<ProcessorIndex::Trunc>;
using Equal = Member<ProcessorIndex::Equal>;
using NotEqual = Member<ProcessorIndex::NotEqual>;
using LessThan = Member<ProcessorIndex::LessThan>;
using LessOrEqual = Member<ProcessorIndex::LessOrEqual>;
using GreaterThan = Member<ProcessorIndex::GreaterThan>;
using GreaterOrEqual = Member<ProcessorIndex::GreaterOrEqual>;
using Min = Member<ProcessorIndex::Min>;
using Max = Member<ProcessorIndex::Max>;
using RandomBool = Member<ProcessorIndex::RandomBool>;
using HashFloatUniform = Member<ProcessorIndex::HashFloatUniform, HashFloatUniformKept>;
using Latch = Member<ProcessorIndex::Latch, LatchKept>;
using Sin = Member<ProcessorIndex::Sin>;
using Rms = Member<ProcessorIndex::Rms, MeasureKept>;
using Peak = Member<ProcessorIndex::Peak, MeasureKept>;

// A processor run by an external kernel: the engine's members, and test doubles.
struct External {
    std::unique_ptr<const ProcessorKernel> kernel;  // never null
};

}  // namespace proc

class Processor {
public:
    // Positions 0–44 are the standard members at their index; position 45 holds every processor
    // with an external kernel.
    using Variant =
        std::variant<proc::Constant, proc::Merge, proc::Split, proc::Channel, proc::SpliceAt,
                     proc::EventMerge, proc::All, proc::None, proc::Any, proc::Not, proc::Abs,
                     proc::Add, proc::Atan2, proc::Ceil, proc::Clamp, proc::Cos, proc::Div,
                     proc::Exp, proc::Floor, proc::Fract, proc::Log, proc::Modulo, proc::Mul,
                     proc::Negate, proc::Pow, proc::Remainder, proc::Round, proc::Sqrt, proc::Sub,
                     proc::Tan, proc::Trunc, proc::Equal, proc::NotEqual, proc::LessThan,
                     proc::LessOrEqual, proc::GreaterThan, proc::GreaterOrEqual, proc::Min,
                     proc::Max, proc::RandomBool, proc::HashFloatUniform, proc::Latch, proc::Sin,
                     proc::Rms, proc::Peak, proc::External>;

    // Made from a standard member.
    template <typename Member>
    requires(std::is_constructible_v<Variant, Member&&>&& requires {
        std::remove_cvref_t<Member>::member_index;
    }) Processor(Member&& member)
        : value_(std::forward<Member>(member)) {}
    // A processor run by `kernel`; a null kernel is a broken invariant.
    explicit Processor(std::unique_ptr<const ProcessorKernel> kernel);

    Processor(Processor&&) noexcept = default;
    Processor& operator=(Processor&&) noexcept = default;

    // Its index among the 62.
    ProcessorIndex index() const {
        if (const proc::External* external = std::get_if<proc::External>(&value_)) {
            return external->kernel->index();
        }
        return static_cast<ProcessorIndex>(value_.index());
    }

    // The standard member `I`; asking for another is a broken invariant.
    template <ProcessorIndex I>
    requires(
        is_standard(I)) const std::variant_alternative_t<index_value(I), Variant>& get() const {
        const auto* member = std::get_if<index_value(I)>(&value_);
        if (member == nullptr) [[unlikely]]
            fail_member(I);
        return *member;
    }
    // The external kernel, or null for a standard member.
    const ProcessorKernel* kernel() const {
        const proc::External* external = std::get_if<proc::External>(&value_);
        return external != nullptr ? external->kernel.get() : nullptr;
    }

    const Variant& variant() const { return value_; }

private:
    [[noreturn, gnu::cold]] void fail_member(ProcessorIndex expected) const;

    Variant value_;
};

static_assert(detail::members_at_their_indices<Processor::Variant>(
                  std::make_index_sequence<standard_operator_count>()),
              "every standard member sits at its own index");

}  // namespace tindra
