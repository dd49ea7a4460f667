/*
 * Checks the text that support::debug_text builds through debug_fmt overloads. The compact form is
 * one line; with a second argument of true the alternate form puts each field or element on its
 * own line, indented four spaces, with a trailing comma. Leaf, Node and Empty each supply a
 * debug_fmt that drives the formatter's tuple or record builder and ends with finish(). Vectors,
 * optionals, pairs, strings and scalars format here without an overload of their own, and strings
 * print quoted with escapes.
 */
#include "support/debug.hpp"

#include <gtest/gtest.h>

namespace {

struct Leaf {
    int value;
};
// Found by overload lookup for Leaf; a tuple with one positional field prints as Leaf(3).
void debug_fmt(support::DebugFormatter& f, const Leaf& leaf) {
    f.tuple("Leaf").field(leaf.value).finish();
}

struct Node {
    std::string name;
    std::vector<Leaf> leaves;
    std::optional<Leaf> extra;
};
// Each field goes through its own debug_fmt, so the vector of Leaf and the optional Leaf recurse,
// and alternate mode indents each nested level by a further four spaces.
void debug_fmt(support::DebugFormatter& f, const Node& node) {
    f.record("Node")
        .field("name", node.name)
        .field("leaves", node.leaves)
        .field("extra", node.extra)
        .finish();
}

struct Empty {};
// A tuple with no fields prints its bare name without parentheses, in both modes.
void debug_fmt(support::DebugFormatter& f, const Empty&) {
    f.tuple("Empty").finish();
}

TEST(Debug, CompactForms) {
    EXPECT_EQ(support::debug_text(Leaf{3}), "Leaf(3)");
    EXPECT_EQ(support::debug_text(Empty{}), "Empty");
    EXPECT_EQ(support::debug_text(std::vector<int>{}), "[]");
    EXPECT_EQ(support::debug_text(std::vector<int>{1, 2}), "[1, 2]");
    EXPECT_EQ(support::debug_text(std::optional<int>{}), "None");
    EXPECT_EQ(support::debug_text(std::optional<int>{-4}), "Some(-4)");
    EXPECT_EQ(support::debug_text(2.5f), "2.5");
    EXPECT_EQ(support::debug_text(true), "true");
}

TEST(Debug, RecordsCompactAndAlternate) {
    const Node n{"a", {Leaf{1}, Leaf{2}}, Leaf{7}};
    EXPECT_EQ(support::debug_text(n),
              "Node { name: \"a\", leaves: [Leaf(1), Leaf(2)], extra: Some(Leaf(7)) }");
    // In the alternate form every field and element line ends with a comma, the last one included,
    // and each closing bracket returns to its parent's indent.
    EXPECT_EQ(support::debug_text(n, true),
              "Node {\n"
              "    name: \"a\",\n"
              "    leaves: [\n"
              "        Leaf(\n"
              "            1,\n"
              "        ),\n"
              "        Leaf(\n"
              "            2,\n"
              "        ),\n"
              "    ],\n"
              "    extra: Some(\n"
              "        Leaf(\n"
              "            7,\n"
              "        ),\n"
              "    ),\n"
              "}");
}

TEST(Debug, Pairs) {
    EXPECT_EQ(support::debug_text(std::pair{1, Leaf{2}}), "(1, Leaf(2))");
    EXPECT_EQ(support::debug_text(std::pair{1, 2}, true), "(\n    1,\n    2,\n)");
}

TEST(Debug, AlternateEmptyForms) {
    EXPECT_EQ(support::debug_text(Empty{}, true), "Empty");
    EXPECT_EQ(support::debug_text(std::vector<int>{}, true), "[]");
    // Unlike Empty, a tuple with one field still breaks across lines, even when the field is a
    // single digit.
    EXPECT_EQ(support::debug_text(Leaf{0}, true), "Leaf(\n    0,\n)");
}

TEST(Debug, QuotedStringEscapes) {
    struct Case {
        std::string in;
        const char* out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("n\0l", 3), "\"n\\0l\""},
        {"\x1b", "\"\\u{1b}\""},
        {"\x01", "\"\\u{1}\""},
        {"\x7f", "\"\\u{7f}\""},
        {"\xc2\x85", "\"\\u{85}\""},
        {"\xc2\xa0", "\"\xc2\xa0\""},
        {"k\xc3\xa4\xe2\x80\x8b'", "\"k\xc3\xa4\xe2\x80\x8b'\""},
    };
    for (const auto& c : cases) EXPECT_EQ(support::debug_text(c.in), c.out);
}

}  // namespace
