/*
 * Tests ElementVec and its free functions with gtest. Results are compared through debug text,
 * bitwise equality or raw bytes, and fatal paths are checked by their exact messages. Many cases
 * build floats from explicit bit patterns so that NaN payloads and signed zeros show that
 * comparisons go by bits. An allocation scope confirms that the in-place copy allocates nothing.
 */
#include "tindra/data_type/element_vec.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"

namespace tindra {
namespace {

using support::debug_text;

using namespace tindra::testing;

// These let a test state an exact float or double bit pattern instead of a numeric value.
float f32_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
double f64_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }

// An absent result prints as "none", so each case compares one string.
std::string text(const std::optional<ElementVec>& v) { return v ? debug_text(*v) : "none"; }
std::string text(const std::optional<ScalarValue>& v) { return v ? debug_text(*v) : "none"; }

constexpr float nan_f32 = std::numeric_limits<float>::quiet_NaN();

TEST(ElementVec, BasicsAndDebugText) {
    EXPECT_EQ(debug_text(ElementVec::unit(3)), "Unit(3)");
    EXPECT_EQ(debug_text(i32s({1, 2})), "I32([1, 2])");
    EXPECT_EQ(debug_text(vec<bool>({true, false})), "Bool([true, false])");
    EXPECT_EQ(debug_text(f32s({0.5f, 0.1f})), "F32([0.5, 0.1])");
    EXPECT_EQ(debug_text(vec<double>({})), "F64([])");
    EXPECT_EQ(i32s({1, 2, 3}).length(), 3u);
    EXPECT_EQ(ElementVec::unit(7).length(), 7u);
    EXPECT_EQ(ElementVec::unit(7).element_type(), PrimitiveType::Unit);
    EXPECT_EQ(vec<std::int64_t>({}).element_type(), PrimitiveType::I64);
    // The mismatch message names the requested type first and the stored type second.
    EXPECT_FATAL(i32s({1}).values<float>(), "expected f32, got i32");
    // Bool values are stored as the bytes 0 and 1.
    const ElementVec bools = vec<bool>({true, false, true});
    // Reading raw bytes checks the storage encoding directly, not just the displayed values.
    EXPECT_EQ(std::to_integer<int>(bools.data()[0]), 1);
    EXPECT_EQ(std::to_integer<int>(bools.data()[1]), 0);
}

// The cases cover the one-element rule (positions 5, 9 and 100 still read element 0), the end
// boundary (position 3 of three) and empty vectors, where even position 0 is none.
TEST(ElementVec, Scalar) {
    struct Case {
        ElementVec v;
        std::uint64_t position;
        const char* expected;
    };
    const Case cases[] = {
        {i32s({7}), 5, "I32(7)"},
        {i32s({1, 2, 3}), 1, "I32(2)"},
        {i32s({1, 2, 3}), 3, "none"},
        {i32s({}), 0, "none"},
        {i32s({}), 4, "none"},
        {ElementVec::unit(1), 9, "Unit"},
        {ElementVec::unit(3), 2, "Unit"},
        {ElementVec::unit(3), 3, "none"},
        {ElementVec::unit(0), 0, "none"},
        {vec<bool>({false, true}), 1, "Bool(true)"},
        {vec<double>({2.5}), 100, "F64(2.5)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(element_vec_scalar(c.v, c.position)), c.expected)
            << debug_text(c.v) << " at " << c.position;
    }
}

// The cases show bitwise splat detection. 0.0 and -0.0 differ in the sign bit, and two NaNs with
// different bits differ. Equal bits, even a NaN's, count as one value.
TEST(ElementVec, SplatValue) {
    const float nan_a = f32_bits(0x7fc00001);
    struct Case {
        ElementVec v;
        const char* expected;
    };
    const Case cases[] = {
        {f32s({0.0f, -0.0f}), "none"},
        {f32s({nan_a, nan_a}), "F32(NaN)"},
        {f32s({nan_a, f32_bits(0x7fc00002)}), "none"},
        {f32s({2.5f, 2.5f, 2.5f}), "F32(2.5)"},
        {f32s({2.5f, 2.5f, 3.5f}), "none"},
        {i32s({4}), "I32(4)"},
        {i32s({}), "none"},
        {ElementVec::unit(0), "none"},
        {ElementVec::unit(5), "Unit"},
        {vec<bool>({true, true}), "Bool(true)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(element_vec_splat_value(c.v)), c.expected) << debug_text(c.v);
    }
    // The NaN comes back with its bits.
    const std::optional<ScalarValue> nan = element_vec_splat_value(f32s({nan_a, nan_a}));
    ASSERT_TRUE(nan);
    // The text "F32(NaN)" would look the same for any NaN, so the bits are checked directly.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(nan->get<float>()), 0x7fc00001u);
}

TEST(ElementVec, Concat) {
    // ElementVec cannot be copied, so the parts are moved into an array, which then converts to
    // the span `element_vec_concat` takes.
    auto concat = [](auto... parts) {
        ElementVec list[] = {std::move(parts)...};
        return text(element_vec_concat(list));
    };
    // An empty brace list gives an empty span, which yields none.
    EXPECT_EQ(text(element_vec_concat({})), "none");
    EXPECT_EQ(concat(i32s({1}), f32s({2.0f})), "none");
    EXPECT_EQ(concat(i32s({}), i32s({1, 2}), i32s({3})), "I32([1, 2, 3])");
    EXPECT_EQ(concat(i32s({}), i32s({})), "I32([])");
    EXPECT_EQ(concat(ElementVec::unit(2), ElementVec::unit(3)), "Unit(5)");
    // The type mismatch wins even though the I32 part is empty.
    EXPECT_EQ(concat(ElementVec::unit(2), i32s({})), "none");
    EXPECT_EQ(concat(vec<double>({0.5})), "F64([0.5])");
}

TEST(ElementVec, Repeated) {
    EXPECT_EQ(debug_text(i32s({1, 2}).repeated(3)), "I32([1, 2, 1, 2, 1, 2])");
    // With 12 bytes repeated five times, the doubling copies go 12 to 24 to 48, and a final
    // partial step of 12 bytes reaches 60.
    EXPECT_EQ(debug_text(i32s({1, 2, 3}).repeated(5)),
              "I32([1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3])");
    EXPECT_EQ(debug_text(i32s({1, 2}).repeated(0)), "I32([])");
    EXPECT_EQ(debug_text(i32s({}).repeated(4)), "I32([])");
    EXPECT_EQ(debug_text(ElementVec::unit(3).repeated(4)), "Unit(12)");
    // 2^63 × 2 overflows 64 bits in the Unit count, which reports the Unit-specific message.
    EXPECT_FATAL(ElementVec::unit(std::uint64_t{1} << 63).repeated(2),
                 "ElementVec::repeated length overflow");
    // 2 × 2^63 overflows the element count itself.
    EXPECT_FATAL(i32s({1, 2}).repeated(std::uint64_t{1} << 63), "capacity overflow");
    // The length fits, the bytes do not.
    EXPECT_FATAL(i32s({1}).repeated(std::uint64_t{1} << 61), "capacity overflow");
}

TEST(ElementVec, Broadcast) {
    EXPECT_EQ(debug_text(i32s({5}).broadcast(4)), "I32([5, 5, 5, 5])");
    EXPECT_EQ(debug_text(i32s({5}).broadcast(0)), "I32([])");
    // A zero element takes the zero-fill path, and the output matches what repetition would give.
    EXPECT_EQ(debug_text(i32s({0}).broadcast(3)), "I32([0, 0, 0])");
    EXPECT_EQ(debug_text(ElementVec::unit(1).broadcast(4)), "Unit(4)");
    const char* message =
        "equality assertion failed: ElementVec::broadcast requires a length-1 "
        "vec: left 2, right 1";
    EXPECT_FATAL(i32s({1, 2}).broadcast(3), message);
    // The check reports the actual length on the left and the required 1 on the right.
    EXPECT_FATAL(i32s({}).broadcast(3),
                 "equality assertion failed: ElementVec::broadcast requires a length-1 vec: "
                 "left 0, right 1");
    EXPECT_FATAL(ElementVec::unit(2).broadcast(3),
                 "equality assertion failed: ElementVec::broadcast requires a length-1 vec: "
                 "left 2, right 1");
    // -0.0 is not the zero bit pattern, so it is broadcast as it stands.
    EXPECT_TRUE(element_vec_eq(vec<double>({-0.0}).broadcast(3), vec<double>({-0.0, -0.0, -0.0})));
}

// Each pair isolates one bitwise rule: NaN payloads, the sign of zero, the element type of empty
// vectors, and identical bytes under different types.
TEST(ElementVec, EqualityIsByBits) {
    const double nan = f64_bits(0x7ff8000000000123);
    struct Case {
        ElementVec a;
        ElementVec b;
        bool equal;
    };
    const Case cases[] = {
        {vec<double>({nan}), vec<double>({nan}), true},
        {vec<double>({nan}), vec<double>({f64_bits(0x7ff8000000000124)}), false},
        {vec<double>({0.0}), vec<double>({-0.0}), false},
        {i32s({}), vec<std::int64_t>({}), false},
        {i32s({}), i32s({}), true},
        {ElementVec::unit(3), ElementVec::unit(3), true},
        {ElementVec::unit(3), ElementVec::unit(4), false},
        {i32s({1, 2}), i32s({1, 2}), true},
        {i32s({1, 2}), i32s({1, 2, 3}), false},
        {i32s({1}), f32s({f32_bits(1)}), false},
        {vec<bool>({true}), vec<bool>({true}), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(element_vec_eq(c.a, c.b), c.equal)
            << debug_text(c.a) << " vs " << debug_text(c.b);
    }
}

TEST(ElementVec, Zeroed) {
    // The vector atom has 4 lanes, yet the result still has 2 elements, because only the atom's
    // element type is used.
    EXPECT_EQ(debug_text(element_vec_zeroed(AtomType::vector(PrimitiveType::F64, 4), 2)),
              "F64([0.0, 0.0])");
    EXPECT_EQ(debug_text(element_vec_zeroed(AtomType::primitive(PrimitiveType::Unit), 7)),
              "Unit(7)");
    EXPECT_EQ(debug_text(element_vec_zeroed(AtomType::primitive(PrimitiveType::Bool), 2)),
              "Bool([false, false])");
    EXPECT_EQ(debug_text(element_vec_zeroed(AtomType::primitive(PrimitiveType::I64), 0)),
              "I64([])");
    // +0.0, not -0.0.
    EXPECT_TRUE(element_vec_eq(element_vec_zeroed(AtomType::primitive(PrimitiveType::F32), 2),
                               f32s({0.0f, 0.0f})));
}

TEST(ElementVec, CloneKeepsBitsInNewStorage) {
    // The odd patterns check that the clone copies bits rather than converting values.
    const ElementVec original = f32s({f32_bits(0x7fa00001), -0.0f, 1.5f});
    const ElementVec copy = element_vec_clone(original);
    EXPECT_TRUE(element_vec_eq(copy, original));
    // Different data pointers show that the clone has its own storage.
    EXPECT_NE(copy.data(), original.data());
    EXPECT_EQ(debug_text(element_vec_clone(ElementVec::unit(6))), "Unit(6)");
    EXPECT_EQ(debug_text(element_vec_clone(i32s({}))), "I32([])");
}

TEST(ElementVec, MovedFromIsEmpty) {
    ElementVec a = i32s({1, 2});
    ElementVec b = std::move(a);
    // A moved-from vector reports length 0, so its values span is empty.
    EXPECT_EQ(a.length(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(a.values<std::int32_t>().empty());
    EXPECT_EQ(debug_text(b), "I32([1, 2])");
}

// Restoring a memory on the render thread overwrites it in place.
TEST(ElementVec, CopyFromIsInPlaceAndAllocationFree) {
    ElementVec memory = f32s({1.0f, 2.0f, 3.0f});
    const ElementVec initial = f32s({f32_bits(0x7fc0beef), -0.0f, f32_bits(0xffa00001)});
    // The storage address is recorded to show later that the copy reused it.
    const std::byte* storage = memory.data();
    {
        support::testing::AllocationScope scope;
        // The scope observes allocations only while this call runs, and `none()` requires that
        // there were none.
        element_vec_copy_from(memory, initial);
        EXPECT_TRUE(scope.none());
    }
    EXPECT_EQ(memory.data(), storage);
    EXPECT_TRUE(element_vec_eq(memory, initial));
    // The last element's exact bits survive the in-place copy.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(memory.values<float>()[2]), 0xffa00001u);

    ElementVec units = ElementVec::unit(2);
    // Unit vectors have no storage; the copy only checks that type and length match.
    element_vec_copy_from(units, ElementVec::unit(2));
    EXPECT_EQ(units.length(), 2u);

    // The lengths match here (3 and 3), so only the type check fires.
    EXPECT_FATAL(element_vec_copy_from(memory, i32s({1, 2, 3})),
                 "element_vec_copy_from element type mismatch: dst f32, src i32");
    // The type matches here, so the length check fires, with dst on the left and src on the right.
    EXPECT_FATAL(element_vec_copy_from(memory, f32s({1.0f})),
                 "equality assertion failed: element_vec_copy_from length mismatch: left 3, "
                 "right 1");
}

}  // namespace
}  // namespace tindra
