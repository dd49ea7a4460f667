/*
 * Tests the texts, widths, packing and equality of PrimitiveType, AtomType, Timing,
 * EventStructure, ScalarValue, TypeTree, ValueType and PortType. Most tests are tables of cases
 * run in a loop, comparing fmt::format (the Display text) and debug_text against literal strings,
 * so any change of a text must be mirrored here. EXPECT_FATAL checks that an accessor used on the
 * wrong kind stops with the given message, and the local helpers leaf, f32_leaf and tuple build
 * type trees tersely.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/debug.hpp"
#include "support/testing/fatal_capture.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/data_type/primitive_type.hpp"
#include "tindra/data_type/scalar_value.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/data_type/value_type.hpp"

namespace tindra {
namespace {

using support::debug_text;
using enum PrimitiveType;

// Each row ties together a type's Debug name, Display name and width.
TEST(PrimitiveType, TextsAndWidths) {
    struct Case {
        PrimitiveType type;
        const char* debug;
        const char* display;
        std::uint64_t width;
    };
    const Case cases[] = {
        {Unit, "Unit", "()", 0}, {Bool, "Bool", "bool", 1}, {I32, "I32", "i32", 4},
        {I64, "I64", "i64", 8},  {F32, "F32", "f32", 4},    {F64, "F64", "f64", 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(debug_text(c.type), c.debug);
        EXPECT_EQ(fmt::format("{}", c.type), c.display);
        EXPECT_EQ(element_width(c.type), c.width);
    }
    // A pair Debug-prints as a parenthesised list of its members' Debug names.
    EXPECT_EQ(debug_text(std::pair{Bool, Unit}), "(Bool, Unit)");
}

TEST(AtomType, Texts) {
    struct Case {
        AtomType atom;
        const char* display;
        const char* debug;
    };
    // Rows include the edge atoms: a one-lane vector, a zero-lane vector and the Unit primitive,
    // whose Display is "()".
    const Case cases[] = {
        {AtomType::primitive(F32), "f32", "Primitive(F32)"},
        {AtomType::vector(F32, 2), "f32<2>", "Vector(F32, 2)"},
        {AtomType::vector(F64, 8), "f64<8>", "Vector(F64, 8)"},
        {AtomType::primitive(Unit), "()", "Primitive(Unit)"},
        {AtomType::vector(Bool, 1), "bool<1>", "Vector(Bool, 1)"},
        {AtomType::vector(I64, 0), "i64<0>", "Vector(I64, 0)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmt::format("{}", c.atom), c.display);
        EXPECT_EQ(debug_text(c.atom), c.debug);
    }
    // Passing true to debug_text gives the pretty form: one field per line, four spaces per
    // nesting level, each field ending in a comma.
    EXPECT_EQ(debug_text(AtomType::primitive(F32), true), "Primitive(\n    F32,\n)");
    EXPECT_EQ(debug_text(TypeTree::tuple({TypeTree::leaf(AtomType::vector(F32, 2))}), true),
              "Tuple(\n"
              "    [\n"
              "        Leaf(\n"
              "            Vector(\n"
              "                F32,\n"
              "                2,\n"
              "            ),\n"
              "        ),\n"
              "    ],\n"
              ")");
}

// A lane count of 1 yields the primitive atom and any other count a vector, and lane_count reads
// both back; 65535 is the largest std::uint16_t.
TEST(AtomType, AtomOfElementAndLanes) {
    EXPECT_EQ(atom_type_of(F32, 1), AtomType::primitive(F32));
    EXPECT_EQ(atom_type_of(F32, 0), AtomType::vector(F32, 0));
    EXPECT_EQ(atom_type_of(I64, 65535), AtomType::vector(I64, 65535));
    EXPECT_EQ(lane_count(AtomType::primitive(F32)), 1);
    EXPECT_EQ(lane_count(AtomType::vector(F32, 0)), 0);
    EXPECT_EQ(lane_count(AtomType::vector(I64, 65535)), 65535);
}

TEST(AtomType, Equality) {
    struct Case {
        AtomType a;
        AtomType b;
        bool equal;
    };
    // A primitive never equals the one-lane vector of the same element, so equality compares the
    // atom's kind as well as its element and lanes.
    const Case cases[] = {
        {AtomType::primitive(F32), AtomType::primitive(F32), true},
        {AtomType::primitive(F32), AtomType::vector(F32, 1), false},
        {AtomType::vector(F32, 2), AtomType::vector(F32, 2), true},
        {AtomType::vector(F32, 2), AtomType::vector(F32, 3), false},
        {AtomType::vector(F32, 2), AtomType::vector(I32, 2), false},
        {AtomType::primitive(F32), AtomType::primitive(F64), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << debug_text(c.a) << " vs " << debug_text(c.b);
    }
}

TEST(AtomType, PackedForm) {
    // The packed values are pinned literally, so any change to the packing done by atom_type_bits
    // must be matched here.
    EXPECT_EQ(atom_type_bits(AtomType::primitive(F32)), 0x400u);
    EXPECT_EQ(atom_type_bits(AtomType::vector(F32, 2)), 0x20401u);
    EXPECT_EQ(atom_type_bits(AtomType::primitive(Bool)), 0x100u);
    EXPECT_EQ(atom_type_bits(AtomType::primitive(I32)), 0x200u);
    EXPECT_EQ(atom_type_bits(AtomType::primitive(F64)), 0x500u);
    EXPECT_EQ(atom_type_bits(AtomType::vector(F32, 1)), 0x10401u);
    EXPECT_EQ(atom_type_bits(AtomType::vector(I64, 65535)), 0xFFFF0301u);
}

TEST(Timing, Texts) {
    EXPECT_EQ(debug_text(Timing::Uniform), "Uniform");
    EXPECT_EQ(debug_text(Timing::Stream), "Stream");
    EXPECT_EQ(debug_text(Timing::Event), "Event");
    EXPECT_EQ(debug_text(EventStructure::Atom), "Atom");
    EXPECT_EQ(debug_text(EventStructure::Structured), "Structured");
    EXPECT_EQ(fmt::format("{}", EventStructure::Atom), "an atom event");
    EXPECT_EQ(fmt::format("{}", EventStructure::Structured), "a structured event");
}

TEST(ScalarValue, Texts) {
    struct Case {
        ScalarValue value;
        const char* display;
        const char* debug;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The float rows pin where the text changes form: 1e15 prints in full with ".0" but 1e16 as
    // "1e16", and 0.0001 prints in full but 0.00001 as "1e-5"; -0.0 keeps its sign, and NaN and
    // -inf have their own spellings.
    const Case cases[] = {
        {ScalarValue::unit(), "()", "Unit"},
        {ScalarValue::of(true), "true", "Bool(true)"},
        {ScalarValue::of(false), "false", "Bool(false)"},
        {ScalarValue::of(std::int32_t{-3}), "-3", "I32(-3)"},
        {ScalarValue::of(std::int64_t{7}), "7", "I64(7)"},
        {ScalarValue::of(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808",
         "I64(-9223372036854775808)"},
        {ScalarValue::of(0.5f), "0.5", "F32(0.5)"},
        {ScalarValue::of(0.1f), "0.1", "F32(0.1)"},
        {ScalarValue::of(1.0), "1.0", "F64(1.0)"},
        {ScalarValue::of(1e16), "1e16", "F64(1e16)"},
        {ScalarValue::of(1e15), "1000000000000000.0", "F64(1000000000000000.0)"},
        {ScalarValue::of(0.0001), "0.0001", "F64(0.0001)"},
        {ScalarValue::of(0.00001), "1e-5", "F64(1e-5)"},
        {ScalarValue::of(-0.0), "-0.0", "F64(-0.0)"},
        {ScalarValue::of(nan), "NaN", "F64(NaN)"},
        {ScalarValue::of(-std::numeric_limits<float>::infinity()), "-inf", "F32(-inf)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmt::format("{}", c.value), c.display);
        EXPECT_EQ(debug_text(c.value), c.debug);
    }
}

TEST(ScalarValue, FormatPrecision) {
    // With a precision, floats print in fixed point with that many digits, even 1e16, and 0.1f
    // shows its binary error at ten digits.
    EXPECT_EQ(fmt::format("{:.3}", ScalarValue::of(1.0 / 3.0)), "0.333");
    EXPECT_EQ(fmt::format("{:.10}", ScalarValue::of(0.1f)), "0.1000000015");
    EXPECT_EQ(fmt::format("{:.2}", ScalarValue::of(1e16)), "10000000000000000.00");
    // A float literal's text always reads as a float.
    EXPECT_EQ(fmt::format("{:.0}", ScalarValue::of(2.5f)), "2.0");
    EXPECT_EQ(fmt::format("{:.0}", ScalarValue::of(-7.0)), "-7.0");
    EXPECT_EQ(fmt::format("{:.2}", ScalarValue::of(std::numeric_limits<float>::quiet_NaN())),
              "NaN");
    EXPECT_EQ(fmt::format("{:.2}", ScalarValue::of(std::numeric_limits<double>::infinity())),
              "inf");
    // Other element types have no fractional digits to give.
    EXPECT_EQ(fmt::format("{:.2}", ScalarValue::of(std::int32_t{7})), "7");
    EXPECT_EQ(fmt::format("{:.2}", ScalarValue::of(true)), "true");
}

TEST(ScalarValue, EqualityIsByBitsAndAccessChecksTheType) {
    EXPECT_EQ(ScalarValue::of(1.0f), ScalarValue::of(1.0f));
    // +0.0 and -0.0 differ by bits, and I32 1 and I64 1 differ by element type, while the same
    // quiet NaN equals itself.
    EXPECT_NE(ScalarValue::of(0.0f), ScalarValue::of(-0.0f));
    EXPECT_NE(ScalarValue::of(std::int32_t{1}), ScalarValue::of(std::int64_t{1}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(ScalarValue::of(nan), ScalarValue::of(nan));
    EXPECT_EQ(ScalarValue::unit(), ScalarValue::unit());
    EXPECT_EQ(ScalarValue::of(std::int32_t{5}).get<std::int32_t>(), 5);
    // get<T> names the expected and held types by Display name, so Unit shows as "()".
    EXPECT_FATAL(ScalarValue::of(std::int32_t{5}).get<float>(), "expected f32, got i32");
    EXPECT_FATAL(ScalarValue::unit().get<bool>(), "expected bool, got ()");
}

TEST(ScalarValue, MultiplicativeIdentity) {
    EXPECT_EQ(multiplicative_identity(I32), ScalarValue::of(std::int32_t{1}));
    EXPECT_EQ(multiplicative_identity(I64), ScalarValue::of(std::int64_t{1}));
    EXPECT_EQ(multiplicative_identity(F32), ScalarValue::of(1.0f));
    EXPECT_EQ(multiplicative_identity(F64), ScalarValue::of(1.0));
    EXPECT_FATAL(multiplicative_identity(Bool), "PrimitiveType has no multiplicative identity");
    EXPECT_FATAL(multiplicative_identity(Unit), "PrimitiveType has no multiplicative identity");
}

// Tree builders for the TypeTree tests; tuple moves each argument into the child list and, with no
// arguments, gives the empty tuple.
TypeTree leaf(AtomType atom) { return TypeTree::leaf(atom); }
TypeTree f32_leaf() { return leaf(AtomType::primitive(F32)); }
template <typename... Trees>
TypeTree tuple(Trees... children) {
    std::vector<TypeTree> list;
    (list.push_back(std::move(children)), ...);
    return TypeTree::tuple(std::move(list));
}

// A tree has a leaf only if some path from the root ends at a leaf; nested empty tuples never
// count, however deep.
TEST(TypeTree, HasLeaf) {
    EXPECT_TRUE(type_tree_has_leaf(f32_leaf()));
    EXPECT_FALSE(type_tree_has_leaf(tuple()));
    EXPECT_FALSE(type_tree_has_leaf(tuple(tuple())));
    EXPECT_FALSE(type_tree_has_leaf(tuple(tuple(), tuple(tuple()))));
    EXPECT_TRUE(type_tree_has_leaf(tuple(tuple(), f32_leaf())));
    EXPECT_TRUE(type_tree_has_leaf(tuple(tuple(tuple(f32_leaf())))));
    // check_type_tree_has_leaf stops on a leafless tree, and atom() stops on anything but a leaf,
    // even a one-leaf tuple.
    EXPECT_FATAL(check_type_tree_has_leaf(tuple(tuple())),
                 "a tuple type must have at least one leaf");
    EXPECT_FATAL(tuple(f32_leaf()).atom(), "value-type is not an atom");
    EXPECT_EQ(f32_leaf().atom(), AtomType::primitive(F32));
}

TEST(TypeTree, StructuralEquality) {
    struct Case {
        const char* name;
        TypeTree a;
        TypeTree b;
        bool equal;
    };
    // Equality is structural and exact: a tuple never equals its only child, nesting is not
    // flattened, and child counts must match.
    const Case cases[] = {
        {"equal leaves", f32_leaf(), f32_leaf(), true},
        {"primitive vs one-lane vector", f32_leaf(), leaf(AtomType::vector(F32, 1)), false},
        {"lanes differ", leaf(AtomType::vector(F32, 2)), leaf(AtomType::vector(F32, 3)), false},
        {"empty tuples", tuple(), tuple(), true},
        {"one-leaf tuple vs the leaf", tuple(f32_leaf()), f32_leaf(), false},
        {"leaf vs one-leaf tuple", f32_leaf(), tuple(f32_leaf()), false},
        {"not flattened", tuple(f32_leaf(), tuple(f32_leaf())), tuple(f32_leaf(), f32_leaf()),
         false},
        {"nested equal", tuple(f32_leaf(), tuple(leaf(AtomType::primitive(I32)))),
         tuple(f32_leaf(), tuple(leaf(AtomType::primitive(I32)))), true},
        {"nested leaf differs", tuple(tuple(f32_leaf())),
         tuple(tuple(leaf(AtomType::primitive(F64)))), false},
        {"child counts differ", tuple(f32_leaf()), tuple(f32_leaf(), f32_leaf()), false},
    };
    for (const Case& c : cases) EXPECT_EQ(value_type_eq(c.a, c.b), c.equal) << c.name;

    // ValueType equality also compares the timing, so the same tree at Stream and at Uniform
    // differs.
    EXPECT_EQ((ValueType{f32_leaf(), Timing::Stream}), (ValueType{f32_leaf(), Timing::Stream}));
    EXPECT_FALSE((ValueType{f32_leaf(), Timing::Stream} == ValueType{f32_leaf(), Timing::Uniform}));
}

TEST(PortType, AccessorsAndDeepCopy) {
    const PortType stereo = PortType::atom(AtomType::vector(F32, 2), Timing::Stream);
    // An atom port returns its atom and timing; its event_structure is empty for a Stream atom and
    // Atom for an Event atom.
    EXPECT_EQ(stereo.as_atom(), (AtomPortType{AtomType::vector(F32, 2), Timing::Stream}));
    EXPECT_EQ(stereo.timing(), Timing::Stream);
    EXPECT_EQ(stereo.event_structure(), std::nullopt);
    EXPECT_EQ(PortType::atom(AtomType::primitive(I32), Timing::Event).event_structure(),
              EventStructure::Atom);
    EXPECT_FATAL(stereo.fields(), "expected a structured event value type, got an atom");

    const AtomType f32 = AtomType::primitive(F32);
    // A structured port reports Event timing and Structured structure; as_atom stops on it, just
    // as fields() stops on an atom port.
    const PortType notes =
        PortType::structured({AtomType::primitive(I32), AtomType::primitive(I64), f32, f32});
    EXPECT_EQ(notes.timing(), Timing::Event);
    EXPECT_EQ(notes.event_structure(), EventStructure::Structured);
    EXPECT_FATAL(notes.as_atom(), "expected an atom value type, got a structured event");
    EXPECT_EQ(debug_text(notes),
              "Structured { fields: [Primitive(I32), Primitive(I64), Primitive(F32), "
              "Primitive(F32)] }");
    EXPECT_EQ(debug_text(stereo), "Atom { atom: Vector(F32, 2), timing: Stream }");

    // Copying a structured port copies its field list: the copy compares equal, but its fields
    // live in a different buffer.
    const PortType copy = notes;
    EXPECT_EQ(copy, notes);
    EXPECT_NE(copy.fields().data(), notes.fields().data());

    // value_type turns a structured port into an Event tuple with one leaf per field in field
    // order, and an atom port into a single leaf at its timing.
    EXPECT_EQ(notes.value_type(),
              (ValueType{tuple(leaf(AtomType::primitive(I32)), leaf(AtomType::primitive(I64)),
                               leaf(f32), leaf(f32)),
                         Timing::Event}));
    EXPECT_EQ(stereo.value_type(), (ValueType{leaf(AtomType::vector(F32, 2)), Timing::Stream}));
}

}  // namespace
}  // namespace tindra
