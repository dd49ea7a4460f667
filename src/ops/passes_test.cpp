// The optimisation passes over the engine's real members: the decibel fold with the kernel's
// bits, the stateful clocks outside the identity and absorber passes, unread applications of
// foldable members dropped.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/ops/operators.hpp"
#include "support/float_text.hpp"
#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/testing/pass_check.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"

namespace kalvo::ops {
namespace {

namespace tt = tindra::testing;
using tindra::ValueId;
using P = PrimitiveType;

// ---- passes -----------------------------------------------------------------------------------

// A function of three F32 stream parameters, its result `result` of wire `ty`, defined by one
// instruction.
struct OneApply {
    // Owns the function under construction; `define` attaches the single block to it.
    tt::MirFixture m;
    ValueId a, b, c, dst;
    // The three parameters take the first three value ids, so `dst` is v3, which is the name the
    // fold test's expected text uses.
    explicit OneApply(tindra::Wire ty) {
        a = m.param(tt::sf32(), "a");
        b = m.param(tt::sf32(), "b");
        c = m.param(tt::sf32(), "c");
        m.results({ty});
        dst = m.value(std::move(ty));
    }
    // Builds one block with no block parameters, holding the instruction and a return of `dst`. It
    // returns the function for a pass to run on.
    tindra::MirFunction& define(tindra::MirInstruction instruction) {
        m.define(m.block(), {}, tt::insts(std::move(instruction)), tt::ret_of(tt::val(dst)));
        return m.function;
    }
};

// The expected copy's literal text comes from `db_to_amp` itself, so the fold has to produce
// exactly the bits the kernel function gives for each of the three inputs.
TEST(EnginePasses, DbToAmpFoldsToTheKernelsBits) {
    for (const float decibels : {-20.0f, -6.0f, 3.5f}) {
        SCOPED_TRACE(decibels);
        OneApply f(tt::sf32());
        tindra::MirFunction& function = f.define(tt::apply(
            db_to_amp_operator(), tt::ops(tt::lit_f32(decibels, Timing::Stream)), {f.dst}));
        // One rewrite per run: the single apply becomes a copy of a literal.
        EXPECT_EQ(tt::checked_run(tindra::const_fold_run, function), 1u);
        EXPECT_EQ(tt::blocks_text(function), "b0:\n  v3: stream f32 = copy stream f32[" +
                                                 support::float_text(db_to_amp(decibels)) +
                                                 "]\n  return v3\n");
    }
    // A value argument stays.
    OneApply f(tt::sf32());
    tindra::MirFunction& function =
        f.define(tt::apply(db_to_amp_operator(), tt::ops(tt::val(f.a)), {f.dst}));
    // A parameter argument is not constant, so the fold counts no change.
    EXPECT_EQ(tt::checked_run(tindra::const_fold_run, function), 0u);
}

TEST(EnginePasses, TheClocksStayOutsideIdentityAndAbsorber) {
    const tindra::AlgebraOptions both{true, true};
    // `Position` applied to parameter a and a literal 0.0 stream; its result must be an F64 stream
    // to match the operator's output port.
    const auto position = [](OneApply& f) {
        return tt::apply(position_operator(),
                         tt::ops(tt::val(f.a), tt::lit_f32(0.0f, Timing::Stream)), {f.dst});
    };
    OneApply p(tt::wire(P::F64, Timing::Stream));
    tindra::MirFunction& with_position = p.define(position(p));
    // Neither pass rewrites the stateful apply, even with a literal 0 operand, and each counts
    // zero changes.
    EXPECT_EQ(tt::checked_run([&](tindra::MirFunction& fn) { return identity_run(fn, both); },
                              with_position),
              0u);
    EXPECT_EQ(tt::checked_run([&](tindra::MirFunction& fn) { return absorber_run(fn, both); },
                              with_position),
              0u);

    OneApply c(tt::sf32());
    const ValueId before = c.m.value(tt::ubool());
    // The clock has three results, the F32 stream, a uniform bool and a uniform two-lane F32, so
    // two values beyond the fixture's `dst` are made.
    const ValueId playhead = c.m.value(tt::wire(AtomType::vector(P::F32, 2), Timing::Uniform));
    tindra::MirFunction& with_clock = c.define(tt::apply(
        timeline_clock_operator(std::make_shared<const TimelineStarts>(), 0, 4.0),
        tt::ops(tt::lit_f32(0.0f, Timing::Stream), tt::lit_f32(0.0f, Timing::Stream), tt::val(c.c)),
        {c.dst, before, playhead}));
    EXPECT_EQ(tt::checked_run([&](tindra::MirFunction& fn) { return identity_run(fn, both); },
                              with_clock),
              0u);
    EXPECT_EQ(tt::checked_run([&](tindra::MirFunction& fn) { return absorber_run(fn, both); },
                              with_clock),
              0u);
    // The clock apply is still present after both passes ran on the same function.
    EXPECT_NE(tt::blocks_text(with_clock).find("apply TimelineClock"), std::string::npos);
}

// None of the results is read and the function returns a unit literal. Dead-code removal drops the
// four applies of foldable members and keeps `ActivityDetector` and `Delay`.
TEST(EnginePasses, UnreadApplicationsOfFoldableMembersGo) {
    tt::MirFixture m;
    const ValueId a = m.param(tt::sf32(), "a");
    m.results({tt::uunit()});
    const tindra::Wire stereo = tt::wire(AtomType::vector(P::F32, 2), Timing::Stream);
    std::vector<ValueId> v;
    // Four F32 values are made; v[3] is never written.
    for (int i = 0; i < 4; ++i) v.push_back(m.value(tt::sf32()));
    const ValueId pan = m.value(stereo);
    const ValueId position = m.value(tt::wire(P::F64, Timing::Stream));
    const ValueId before = m.value(tt::ubool());
    const ValueId playhead = m.value(tt::wire(AtomType::vector(P::F32, 2), Timing::Uniform));
    const ValueId active = m.value(tt::ubool());
    m.define(
        m.block(), {},
        tt::insts(
            tt::apply(db_to_amp_operator(), tt::ops(tt::val(a)), {v[0]}),
            tt::apply(position_operator(), tt::ops(tt::val(a), tt::val(a)), {position}),
            tt::apply(pan_operator(false), tt::ops(tt::val(a), tt::val(a)), {pan}),
            tt::apply(timeline_clock_operator(std::make_shared<const TimelineStarts>(), 0, 4.0),
                      tt::ops(tt::val(a), tt::val(a), tt::val(a)), {v[1], before, playhead}),
            // These stay: not foldable.
            tt::apply(activity_detector_operator(-60.0f, 0.1f, 1), tt::ops(tt::val(a)), {active}),
            tt::apply(delay_operator(false),
                      tt::ops(tt::val(a), tt::val(a), tt::val(a), tt::val(a)), {v[2]})),
        tt::ret_of(tt::lit_unit()));
    // Exactly four applications removed: `DbToAmp`, `Position`, `Pan` and `TimelineClock`.
    EXPECT_EQ(tt::checked_run(tindra::dead_code_run, m.function), 4u);
    const std::string text = tt::blocks_text(m.function);
    EXPECT_EQ(text.find("DbToAmp"), std::string::npos) << text;
    EXPECT_EQ(text.find("Position"), std::string::npos) << text;
    EXPECT_EQ(text.find("Pan("), std::string::npos) << text;
    EXPECT_EQ(text.find("TimelineClock"), std::string::npos) << text;
    EXPECT_NE(text.find("apply ActivityDetector"), std::string::npos) << text;
    EXPECT_NE(text.find("apply Delay"), std::string::npos) << text;
}

}  // namespace
}  // namespace kalvo::ops
