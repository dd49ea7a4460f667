// Every standard member with every element type, layout and number of inputs: type checking
// refuses it, or it lowers, compiles plain and optimised and runs blocks of 1, 3 and 4 frames;
// none stops the process. The kernels' stops are invariants that no module reaches. (`RandomBool`
// is left out: it draws from the generator the host's run supplies, which these voices lack.)
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/compile/testing/differential.hpp"
#include "tindra/hir/testing/hir_types.hpp"
#include "tindra/lower/lower.hpp"
#include "tindra/lower/testing/lower_fixture.hpp"
#include "tindra/std/dispatch.hpp"
#include "tindra/std/refusal.hpp"
#include "tindra/std/signature.hpp"
#include "tindra/std/testing/kernel_kit.hpp"

namespace tindra {
namespace {

using namespace tindra::testing;
using enum PrimitiveType;
using O = OperatorIndex;

// These are the six element types each member is tried with, so every family also meets elements
// it may refuse.
constexpr PrimitiveType elements[] = {Unit, Bool, I32, I64, F32, F64};
// These timings are used by the routing members; event-timed ports get no values (see
// `operand_of`).
constexpr Timing timings[] = {Timing::Uniform, Timing::Stream, Timing::Event};

// An operand of `port`: zeros of its lanes, or no events.
ExprId operand_of(TestFunction& t, const PortType& port) {
    // Structured and event ports take an empty event of the port's value type, so no payload has
    // to be built for them. Uniform and stream atoms take a literal with the atom's lane count.
    if (port.is_structured() || port.timing() == Timing::Event) {
        return t.push(expr::EmptyEvent{port.value_type()});
    }
    const AtomType atom = port.as_atom().atom;
    // Unit lanes come from `ElementVec::unit`. Every other element is zero-filled through
    // `element_vec_zeroed` over its primitive atom.
    if (atom.element() == Unit) return t.literal(ElementVec::unit(atom.lane_count()));
    return t.literal(element_vec_zeroed(AtomType::primitive(atom.element()), atom.lane_count()));
}

// These counts cover one test. Each test demands at least one refusal and at least one run, so a
// sweep in which every form is refused, or every form runs, fails.
struct Tally {
    std::uint64_t refused = 0;
    std::uint64_t ran = 0;
    std::uint64_t stops = 0;
};

// `op` applied to operands of its input ports, its outputs bound and the function returning
// nothing; a form refused before its ports are asked applied to none.
HirModule applying(const Operator& op) {
    TestFunction t;
    // When `operator_refusal` already names a fault, the ports are never queried. The form is
    // applied to no arguments and bound to a uniform F32, so lowering still reaches the refusal.
    if (operator_refusal(op)) {
        t.let(uniform(F32), apply_of(t, op, {}));
        return t.module(main_function, {uniform(Unit)}, {});
    }
    std::vector<ExprId> args;
    // One operand is made per input port, in port order.
    for (std::uint64_t i = 0; i < operator_input_count(op); ++i) {
        args.push_back(operand_of(t, operator_input_port(op, i).port));
    }
    std::vector<VarId> outputs;
    // Each output gets a fresh variable of its port's value type, so the `let` binds exactly
    // `operator_output_count` results.
    for (std::uint64_t o = 0; o < operator_output_count(op); ++o) {
        outputs.push_back(t.variable(operator_output_port(op, o).value_type()));
    }
    t.push_stmt(let(apply_of(t, op, std::move(args)), std::move(outputs)));
    return t.module(main_function, {uniform(Unit)}, {});
}

void check(const Operator& op, Tally& tally) {
    const bool refused_up_front = operator_refusal(op).has_value();
    // The whole path runs inside `fatal_message_of`, so a fatal stop in lowering, compiling or
    // running becomes a message instead of ending the process.
    const std::optional<std::string> stop = support::testing::fatal_message_of([&] {
        LowerResult<MirModule> lowered = lower_module(applying(op));
        if (!lowered) {
            // A failed lowering must be a type-check error. If it is not, the assertion returns
            // from the lambda before any count is taken.
            const TypecheckError* error = lowered.error().typecheck();
            ASSERT_NE(error, nullptr) << support::debug_text(lowered.error());
            // A form refused up front is refused as such, whatever its operands.
            if (refused_up_front) {
                // A form refused up front must carry a code from `operator_refused` through
                // `operator_layout`.
                EXPECT_GE(error->code, typecheck_code::operator_refused)
                    << support::debug_text(*error);
                EXPECT_LE(error->code, typecheck_code::operator_layout)
                    << support::debug_text(*error);
            }
            ++tally.refused;
            return;
        }
        // A form that `operator_refusal` names must never lower.
        EXPECT_FALSE(refused_up_front);
        DifferentialVoices voices(*lowered, main_function, {4, 48000.0f}, {.optimize = true});
        ASSERT_EQ(voices.error(), "");
        // No inputs or outputs are passed, and the two outcomes are not compared: this only shows
        // that nothing stops the process.
        for (const std::uint64_t frames : {1u, 3u, 4u}) voices.run({}, {}, frames);
        ++tally.ran;
    });
    // A handful of stops say enough.
    if (stop && ++tally.stops <= 10) {
        ADD_FAILURE() << operator_name(op.index()) << ": " << *stop;
    }
}

// There are five layouts: a uniform scalar, a uniform pair, a stream scalar, a stream pair, and an
// event.
std::vector<AtomPortType> layouts_of(PrimitiveType element) {
    return {uniform_port(element), uniform_port(element, 2), stream_port(element),
            stream_port(element, 2), event_port(element)};
}

TEST(RefusedOrRun, ElementWiseMembers) {
    constexpr O members[] = {
        O::All,   O::None,     O::Any,      O::Add,         O::Atan2,       O::Clamp,
        O::Div,   O::Modulo,   O::Mul,      O::Pow,         O::Remainder,   O::Sub,
        O::Equal, O::NotEqual, O::LessThan, O::LessOrEqual, O::GreaterThan, O::GreaterOrEqual,
        O::Min,   O::Max};
    Tally tally;
    for (const PrimitiveType element : elements) {
        const std::vector<AtomPortType> layouts = layouts_of(element);
        // No input, one, two of every pairing, and three alike.
        std::vector<std::vector<AtomPortType>> input_lists{{}};
        // With five layouts this gives 1 + 5 + 25 + 5 = 36 input lists. With five outputs that is
        // 180 checks per member and element, so 20 members over 6 elements make 21600 checks.
        for (const AtomPortType& a : layouts) input_lists.push_back({a});
        for (const AtomPortType& a : layouts) {
            for (const AtomPortType& b : layouts) input_lists.push_back({a, b});
        }
        for (const AtomPortType& a : layouts) input_lists.push_back({a, a, a});
        for (const O member : members) {
            for (const AtomPortType& output : layouts) {
                for (const std::vector<AtomPortType>& inputs : input_lists) {
                    // Inputs whose count or layout does not fit the member are left for type
                    // checking to refuse.
                    check(element_wise_of(member, inputs, output), tally);
                }
            }
        }
    }
    EXPECT_GT(tally.refused, 0u);
    EXPECT_GT(tally.ran, 0u);
}

TEST(RefusedOrRun, UnaryMembers) {
    constexpr O members[] = {O::Abs,    O::Ceil,  O::Cos,  O::Exp, O::Floor, O::Fract, O::Log,
                             O::Negate, O::Round, O::Sqrt, O::Tan, O::Trunc, O::Sin};
    Tally tally;
    for (const PrimitiveType element : elements) {
        for (const AtomPortType& port : layouts_of(element)) {
            // 13 members × 5 layouts × 6 elements give 390 checks.
            for (const O member : members) check(unary_of(member, port), tally);
        }
    }
    EXPECT_GT(tally.refused, 0u);
    EXPECT_GT(tally.ran, 0u);
}

TEST(RefusedOrRun, RoutingSourcesAndMeasures) {
    // The lane counts are none at all, plus 0 through 3, which puts zero lanes among the edges.
    const std::optional<std::uint16_t> lane_counts[] = {std::nullopt, 0, 1, 2, 3};
    Tally tally;
    for (const PrimitiveType element : elements) {
        const AtomType atoms[] = {AtomType::primitive(element), AtomType::vector(element, 2),
                                  AtomType::vector(element, 0)};
        for (const Timing timing : timings) {
            for (const std::optional<std::uint16_t> lanes : lane_counts) {
                check(Operator(op::Merge{{lanes, timing, element}}), tally);
                check(Operator(op::Split{{lanes, timing, element}}), tally);
                // Index 5 lies past the lanes of every listed count; 0, 1 and 2 fall inside some
                // of them.
                for (const std::uint64_t index : {0u, 1u, 2u, 5u}) {
                    check(Operator(op::Channel{{index, lanes, timing, element}}), tally);
                }
            }
            for (const AtomType atom : atoms) {
                for (const Timing tail : timings) {
                    for (const bool per_lane : {false, true}) {
                        check(Operator(op::SpliceAt{{atom, timing, tail, per_lane}}), tally);
                    }
                }
                for (const std::uint64_t count : {0u, 1u, 3u}) {
                    check(Operator(op::EventMerge{{PortType::atom(atom, timing), count}}), tally);
                }
            }
        }
        // These are structured events of the element paired with an F32 vector of two lanes, then
        // of zero lanes.
        for (const AtomType second : {AtomType::vector(F32, 2), AtomType::vector(F32, 0)}) {
            const PortType structured =
                PortType::structured({AtomType::primitive(element), second});
            for (const std::uint64_t count : {0u, 1u, 3u}) {
                check(Operator(op::EventMerge{{structured, count}}), tally);
            }
        }
        for (const std::optional<std::uint16_t> lanes : lane_counts) {
            for (const bool stream_input : {false, true}) {
                check(Operator(op::Latch{{lanes, stream_input, element}}), tally);
            }
            check(Operator(op::Rms{{lanes, element}}), tally);
            check(Operator(op::Peak{{lanes, element}}), tally);
        }
    }
    for (const std::uint64_t count : {0u, 1u, 3u}) {
        // This is a structured port with no atoms at all.
        check(Operator(op::EventMerge{{PortType::structured({}), count}}), tally);
    }
    for (const Timing timing : timings) check(Operator(op::Not{{timing}}), tally);
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (const std::uint64_t count : {0u, 1u, 3u}) {
        // The two float bounds are tried in order, reversed, infinite, and with a NaN first bound,
        // each with 0, 1 and 3 as the last field.
        check(Operator(op::HashFloatUniform{{1, 0.0f, 1.0f, count}}), tally);
        check(Operator(op::HashFloatUniform{{1, 1.0f, 0.0f, count}}), tally);
        check(Operator(op::HashFloatUniform{{1, -inf, inf, count}}), tally);
        check(Operator(
                  op::HashFloatUniform{{1, std::numeric_limits<float>::quiet_NaN(), 1.0f, count}}),
              tally);
    }
    // These are scalar constants of bool, i64 and f32.
    check(Operator(op::Constant{{ScalarValue::of(true)}}), tally);
    check(Operator(op::Constant{{ScalarValue::of(std::int64_t{3})}}), tally);
    check(Operator(op::Constant{{ScalarValue::of(1.5f)}}), tally);
    EXPECT_GT(tally.refused, 0u);
    EXPECT_GT(tally.ran, 0u);
}

}  // namespace
}  // namespace tindra
