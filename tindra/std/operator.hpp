// `Operator`: the compile-time operator set. Its members 0–44 are the standard operators, each
// a variant holding its stored fields; the engine's own operators (45–61) join through one more
// alternative, an `EngineOperator` implemented by src/ops (see tindra/std/dispatch.hpp for how a
// member joins). An `Operator` is a copyable value: copying it copies the stored fields, and an
// engine operator through its `clone`.
//
// The stored fields, in field order. An optional `lanes` describes the atom of a port: absent
// means the Primitive atom of `element_type` (one lane), present the Vector atom of that many
// lanes, even for 1. `ElementWiseSignature` gives one `AtomPortType` per input and the output;
// in the six comparisons `output` holds the compared element type, not Bool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/operator/operator_index.hpp"
#include "tindra/std/contents_request.hpp"
#include "tindra/std/processor.hpp"

namespace tindra {

struct ElementWiseSignature {
    std::vector<AtomPortType> inputs;  // one per input, in input order
    AtomPortType output;
};

struct ConstantFields {
    ScalarValue value;  // never of element type Unit
};
// `Merge`, `Split`.
struct LaneRoutingFields {
    std::optional<std::uint16_t> lanes;
    Timing timing = Timing::Uniform;
    PrimitiveType element_type = PrimitiveType::Unit;
};
struct ChannelFields {
    std::uint64_t index = 0;
    std::optional<std::uint16_t> lanes;
    Timing timing = Timing::Uniform;
    PrimitiveType element_type = PrimitiveType::Unit;
};
struct SpliceAtFields {
    AtomType atom = AtomType::primitive(PrimitiveType::Unit);  // of the data
    Timing head_timing = Timing::Uniform;                      // of input 0
    Timing tail_timing = Timing::Uniform;                      // of input 1
    bool per_lane_index = false;
};
struct EventMergeFields {
    PortType event_type;  // of every input and of the output
    std::uint64_t input_count = 0;
};
struct NotFields {
    Timing timing = Timing::Uniform;
};
// The unary maps and rounding operators: one port type, shared by the input and the output.
struct UnaryFields {
    AtomPortType port;
};
struct NoFields {};
struct HashFloatUniformFields {
    std::uint64_t seed = 0;
    float min = 0;
    float max = 0;
    std::uint64_t input_count = 0;
};
struct LatchFields {
    std::optional<std::uint16_t> lanes;
    bool stream_input = false;
    PrimitiveType element_type = PrimitiveType::Unit;
};
// `Rms`, `Peak`.
struct MeasureFields {
    std::optional<std::uint16_t> lanes;
    PrimitiveType element_type = PrimitiveType::Unit;
};

// The compile-time side of an engine operator, implemented in src/ops. Its answers follow the
// contract of the dispatch operations of the same names (tindra/std/dispatch.hpp).
class EngineOperator {
public:
    virtual ~EngineOperator() = default;

    // 45–61.
    virtual OperatorIndex index() const = 0;
    // A full copy (shared immutable tables may be shared).
    virtual std::unique_ptr<EngineOperator> clone() const = 0;
    virtual std::uint64_t input_count() const = 0;
    virtual std::uint64_t output_count() const = 0;
    virtual InputPortType input_port(std::uint64_t index) const = 0;
    virtual PortType output_port(std::uint64_t index) const = 0;
    // Consumes the inputs on every path.
    virtual std::optional<std::vector<ElementVec>> try_fold(
        std::vector<ElementVec> inputs) const = 0;
    virtual Processor into_processor(const ProcessorBuildContext& context) const = 0;
    // The contents the operator plays, which the compile must bind before it makes the
    // processor: only the audio clip operator has one.
    virtual const ContentsRequest* contents_request() const { return nullptr; }
};

namespace op {

// Member `I` of the set with its stored fields; every member is its own type.
template <OperatorIndex I, typename Fields>
struct Member : Fields {
    static constexpr OperatorIndex member_index = I;
};

using Constant = Member<OperatorIndex::Constant, ConstantFields>;
using Merge = Member<OperatorIndex::Merge, LaneRoutingFields>;
using Split = Member<OperatorIndex::Split, LaneRoutingFields>;
using Channel = Member<OperatorIndex::Channel, ChannelFields>;
using SpliceAt = Member<OperatorIndex::SpliceAt, SpliceAtFields>;
using EventMerge = Member<OperatorIndex::EventMerge, EventMergeFields>;
using All = Member<OperatorIndex::All, ElementWiseSignature>;
using None = Member<OperatorIndex::None, ElementWiseSignature>;
using Any = Member<OperatorIndex::Any, ElementWiseSignature>;
using Not = Member<OperatorIndex::Not, NotFields>;
using Abs = Member<OperatorIndex::Abs, UnaryFields>;
using Add = Member<OperatorIndex::Add, ElementWiseSignature>;
using Atan2 = Member<OperatorIndex::Atan2, ElementWiseSignature>;
using Ceil = Member<OperatorIndex::Ceil, UnaryFields>;
using Clamp = Member<OperatorIndex::Clamp, ElementWiseSignature>;
using Cos = Member<OperatorIndex::Cos, UnaryFields>;
using Div = Member<OperatorIndex::Div, ElementWiseSignature>;
using Exp = Member<OperatorIndex::Exp, UnaryFields>;
using Floor = Member<OperatorIndex::Floor, UnaryFields>;
using Fract = Member<OperatorIndex::Fract, UnaryFields>;
using Log = Member<OperatorIndex::Log, UnaryFields>;
using Modulo = Member<OperatorIndex::Modulo, ElementWiseSignature>;
using Mul = Member<OperatorIndex::Mul, ElementWiseSignature>;
using Negate = Member<OperatorIndex::Negate, UnaryFields>;
using Pow = Member<OperatorIndex::Pow, ElementWiseSignature>;
using Remainder = Member<OperatorIndex::Remainder, ElementWiseSignature>;
using Round = Member<OperatorIndex::Round, UnaryFields>;
using Sqrt = Member<OperatorIndex::Sqrt, UnaryFields>;
using Sub = Member<OperatorIndex::Sub, ElementWiseSignature>;
using Tan = Member<OperatorIndex::Tan, UnaryFields>;
using Trunc = Member<OperatorIndex::Trunc, UnaryFields>;
using Equal = Member<OperatorIndex::Equal, ElementWiseSignature>;
using NotEqual = Member<OperatorIndex::NotEqual, ElementWiseSignature>;
using LessThan = Member<OperatorIndex::LessThan, ElementWiseSignature>;
using LessOrEqual = Member<OperatorIndex::LessOrEqual, ElementWiseSignature>;
using GreaterThan = Member<OperatorIndex::GreaterThan, ElementWiseSignature>;
using GreaterOrEqual = Member<OperatorIndex::GreaterOrEqual, ElementWiseSignature>;
using Min = Member<OperatorIndex::Min, ElementWiseSignature>;
using Max = Member<OperatorIndex::Max, ElementWiseSignature>;
using RandomBool = Member<OperatorIndex::RandomBool, NoFields>;
using HashFloatUniform = Member<OperatorIndex::HashFloatUniform, HashFloatUniformFields>;
using Latch = Member<OperatorIndex::Latch, LatchFields>;
using Sin = Member<OperatorIndex::Sin, UnaryFields>;
using Rms = Member<OperatorIndex::Rms, MeasureFields>;
using Peak = Member<OperatorIndex::Peak, MeasureFields>;

// An engine operator (45–61), owned; copies clone it.
class Engine {
public:
    // A null operator, or one whose index is a standard member's, is a broken invariant.
    explicit Engine(std::unique_ptr<EngineOperator> engine);
    Engine(const Engine& other) : engine_(other.engine_->clone()) {}
    Engine& operator=(const Engine& other) {
        if (this != &other) engine_ = other.engine_->clone();
        return *this;
    }
    Engine(Engine&&) noexcept = default;
    Engine& operator=(Engine&&) noexcept = default;

    const EngineOperator& get() const { return *engine_; }

private:
    std::unique_ptr<EngineOperator> engine_;
};

}  // namespace op

class Operator {
public:
    // Positions 0–44 are the standard members at their index; position 45 holds every engine
    // member.
    using Variant = std::variant<
        op::Constant, op::Merge, op::Split, op::Channel, op::SpliceAt, op::EventMerge, op::All,
        op::None, op::Any, op::Not, op::Abs, op::Add, op::Atan2, op::Ceil, op::Clamp, op::Cos,
        op::Div, op::Exp, op::Floor, op::Fract, op::Log, op::Modulo, op::Mul, op::Negate, op::Pow,
        op::Remainder, op::Round, op::Sqrt, op::Sub, op::Tan, op::Trunc, op::Equal, op::NotEqual,
        op::LessThan, op::LessOrEqual, op::GreaterThan, op::GreaterOrEqual, op::Min, op::Max,
        op::RandomBool, op::HashFloatUniform, op::Latch, op::Sin, op::Rms, op::Peak, op::Engine>;

    // Made from a standard member or an `op::Engine`.
    template <typename Member>
    requires(std::is_constructible_v<Variant, Member&&> && (requires {
                 std::remove_cvref_t<Member>::member_index;
             } || std::is_same_v<std::remove_cvref_t<Member>, op::Engine>))
        Operator(Member&& member)
        : value_(std::forward<Member>(member)) {}

    // Its index among the 62.
    OperatorIndex index() const {
        if (const op::Engine* engine = std::get_if<op::Engine>(&value_)) {
            return engine->get().index();
        }
        return static_cast<OperatorIndex>(value_.index());
    }

    // The standard member `I`; asking for another is a broken invariant.
    template <OperatorIndex I>
    requires(
        is_standard(I)) const std::variant_alternative_t<index_value(I), Variant>& get() const {
        const auto* member = std::get_if<index_value(I)>(&value_);
        if (member == nullptr) [[unlikely]]
            fail_member(I);
        return *member;
    }
    // The engine member; a standard one is a broken invariant.
    const EngineOperator& engine() const;

    const Variant& variant() const { return value_; }

private:
    [[noreturn, gnu::cold]] void fail_member(OperatorIndex expected) const;

    Variant value_;
};

static_assert(detail::members_at_their_indices<Operator::Variant>(
                  std::make_index_sequence<standard_operator_count>()),
              "every standard member sits at its own index");

}  // namespace tindra
