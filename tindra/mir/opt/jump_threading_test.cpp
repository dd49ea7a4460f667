// Jump threading: arguments rewritten through the forwarder (parameters swapped and repeated),
// every edge kind into one, escaping parameters, what is never a forwarder, mutual forwarders,
// and a forwarder nothing reaches.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tindra/mir/opt/passes.hpp"
#include "tindra/mir/opt/testing/pass_check.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"

namespace tindra {
namespace {

using namespace testing;

// b0, b1 and b2 are forwarders, while b3 is not because it returns. Only edges into forwarders are
// moved, so b2's edge into b3 stays where it is.
TEST(JumpThreading, AnEdgeGoesStraightOnWithTheForwardersArgumentsRewritten) {
    MirFixture m;
    const ValueId x = m.param(uf32(), "x");
    m.results({uf32(), uf32()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block();
    const ValueId p = m.value(uf32()), a = m.value(uf32()), b = m.value(uf32());
    m.define(b0, {}, {}, jump(b1));
    m.define(b1, {}, {}, jump(b2, ops(val(x))));
    m.define(b2, {p}, {}, jump(b3, ops(val(p), lit_f32(5))));
    m.define(b3, {a, b}, {}, ret_of(val(a), val(b)));
    // b0 → b1 and b1 → b2 are both redirected, each one link.
    EXPECT_EQ(checked_run(jump_threading_run, m.function), 2u);
    // b0 takes b1's original jump (b2 with v0), not its redirected one, because all redirections
    // are worked out before any of them is applied.
    EXPECT_EQ(blocks_text(m.function), R"(b0:
  jump b2(v0)
b1:
  jump b3(v0, uniform f32[5.0])
b2:
  param v1: uniform f32
  jump b3(v1, uniform f32[5.0])
b3:
  param v2: uniform f32
  param v3: uniform f32
  return v2, v3
)");
    // Now b0 enters b2, which forwards to b3 with v1, which is 5.0 coming from b0's v0, so one
    // more link is removed.
    EXPECT_EQ(checked_run(jump_threading_run, m.function), 1u);
    EXPECT_NE(blocks_text(m.function).find("b0:\n  jump b3(v0, uniform f32[5.0])"),
              std::string::npos);
}

// Each forwarded parameter takes the incoming argument at its own position.
TEST(JumpThreading, SwappedAndRepeatedParametersTakeTheirOwnArguments) {
    MirFixture m;
    const ValueId x = m.param(uf32(), "x");
    m.results({uf32(), uf32(), uf32()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block();
    const ValueId p = m.value(uf32()), q = m.value(uf32());
    const ValueId a = m.value(uf32()), b = m.value(uf32()), c = m.value(uf32());
    m.define(b0, {}, {}, jump(b1, ops(val(x), lit_f32(2))));
    // The jump arguments from b0 are p=v0 and q=2.0, so b1's (q, p, q) threads to (2.0, v0, 2.0).
    m.define(b1, {p, q}, {}, jump(b2, ops(val(q), val(p), val(q))));
    m.define(b2, {a, b, c}, {}, ret_of(val(a), val(b), val(c)));
    EXPECT_EQ(checked_run(jump_threading_run, m.function), 1u);
    const std::string text = blocks_text(m.function);
    EXPECT_NE(text.find("b0:\n  jump b2(uniform f32[2.0], v0, uniform f32[2.0])"),
              std::string::npos)
        << text;
}

TEST(JumpThreading, BothEdgesOfABranchAndOneSwitchArm) {
    MirFixture m;
    const ValueId c = m.param(ubool(), "c");
    const ValueId k = m.param(ui32(), "k");
    m.results({uunit()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block(), b4 = m.block(),
                  b5 = m.block();
    // Both branch edges enter the same forwarder b1, and each edge is counted, so together they
    // add 2 to the expected 3.
    m.define(b0, {}, {}, branch(val(c), b1, {}, b1, {}));
    m.define(b1, {}, {}, jump(b2));
    // Arm 0 enters the forwarder b3 and is redirected to b5. Arm 1 and the default enter b4, which
    // holds an instruction and is therefore not a forwarder.
    m.define(b2, {}, {}, switch_of(val(k), {{0, b3}, {1, b4}}, b4));
    m.define(b3, {}, {}, jump(b5));
    m.define(b4, {}, insts(copy(lit_unit(), m.value(uunit()))), ret_of(lit_unit()));
    m.define(b5, {}, {}, ret_of(lit_unit()));
    EXPECT_EQ(checked_run(jump_threading_run, m.function), 3u);
    const std::string text = blocks_text(m.function);
    EXPECT_NE(text.find("branch v0, b2(), b2()"), std::string::npos) << text;
    EXPECT_NE(text.find("switch v1, i32 0 => b5(), i32 1 => b4(), default => b4()"),
              std::string::npos)
        << text;
}

TEST(JumpThreading, AForwarderWhoseParameterEscapesStays) {
    MirFixture m;
    m.results({uf32()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block();
    const ValueId p = m.value(uf32()), r = m.value(uf32());
    m.define(b0, {}, {}, jump(b1, ops(lit_f32(1))));
    m.define(b1, {p}, {}, jump(b2));
    // The parameter `p` of b1 is used in b2, outside b1's own jump, so b1 is kept in the path and
    // b0's edge stays.
    m.define(b2, {}, insts(apply(add_f32(), ops(val(p), val(p)), {r})), ret_of(val(r)));
    EXPECT_EQ(checked_run(jump_threading_run, m.function), 0u);
}

TEST(JumpThreading, SelfJumpsBlocksWithInstructionsAndBranchesAreNoForwarders) {
    MirFixture m;
    const ValueId c = m.param(ubool(), "c");
    m.results({uunit()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block(), b4 = m.block();
    m.define(b0, {}, {}, branch(val(c), b1, {}, b2, {}));
    // A jump to itself is not a forwarder, b2 holds an instruction, b3 ends in a branch and b4
    // returns, so nothing in this function is redirected.
    m.define(b1, {}, {}, jump(b1));
    m.define(b2, {}, insts(copy(lit_unit(), m.value(uunit()))), jump(b3));
    m.define(b3, {}, {}, branch(val(c), b4, {}, b4, {}));
    m.define(b4, {}, {}, ret_of(lit_unit()));
    EXPECT_EQ(checked_run(jump_threading_run, m.function), 0u);
}

TEST(JumpThreading, MutualForwardersBecomeSelfJumpsAndAnUnreachedOneRedirectsNothing) {
    MirFixture m;
    const ValueId c = m.param(ubool(), "c");
    m.results({uunit()});
    const BlockId b0 = m.block(), b1 = m.block(), b2 = m.block(), b3 = m.block(), b4 = m.block();
    m.define(b0, {}, {}, branch(val(c), b1, {}, b3, {}));
    m.define(b1, {}, {}, jump(b2));
    m.define(b2, {}, {}, jump(b1));
    m.define(b3, {}, {}, ret_of(lit_unit()));
    m.define(b4, {}, {}, jump(b3));  // a forwarder nothing reaches
    // b0's edge into b1 goes to b2; b2 → b1 becomes b2 → b2; b1 → b2 becomes b1 → b1.
    EXPECT_EQ(checked_run(jump_threading_run, m.function), 3u);
    const std::string text = blocks_text(m.function);
    EXPECT_NE(text.find("b1:\n  jump b1()"), std::string::npos) << text;
    EXPECT_NE(text.find("b2:\n  jump b2()"), std::string::npos) << text;
    EXPECT_NE(text.find("branch v0, b2(), b3()"), std::string::npos) << text;
    // The self-jumps left by the first run are not forwarders, and nothing reaches b4, so the
    // second run redirects nothing.
    EXPECT_EQ(checked_run(jump_threading_run, m.function), 0u);
}

}  // namespace
}  // namespace tindra
