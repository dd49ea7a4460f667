/*
 * Tests that `TaggedVariant` hides its boxes from `kind`, `get_if` and `visit`, and that boxed
 * cases change, copy and move as cases of their own. `Shape` holds one case inline and two boxed,
 * one of them move-only; `Pair` keeps only copyable cases so that its copies compile. `seen` turns
 * whatever `visit` hands over into a text, so one comparison shows both the case reached and its
 * contents.
 */
#include "support/tagged_variant.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace support {
namespace {

namespace shape {
struct Small {
    std::uint32_t n = 0;
};
struct Large {
    std::array<std::uint64_t, 32> words{};
    std::string name;
};
struct Owning {
    std::unique_ptr<int> p;
};
}  // namespace shape

// The enumerators follow the set's order (Small, Large, Owning) and stop there, which the static
// check in `TaggedVariant` demands; reordering them or adding a fourth would not compile.
enum class ShapeKind : std::uint8_t { Small, Large, Owning };

// Boxing both larger cases leaves each `Shape` about the size of a pointer plus an index, while
// `Large` itself is 256 bytes of words plus a string.
struct Shape : TaggedVariant<ShapeKind, shape::Small, Boxed<shape::Large>, Boxed<shape::Owning>> {
    using TaggedVariant::TaggedVariant;
};

// What `visit` hands the visitor: the case's name and a figure of it.
std::string seen(const Shape& value) {
    // The visitor is never handed a `Boxed<...>`: `visit` unboxes first, so the branches compare
    // against the bare case types and the last branch covers `Owning`.
    return visit(
        [](const auto& c) -> std::string {
            using C = std::remove_cvref_t<decltype(c)>;
            if constexpr (std::is_same_v<C, shape::Small>) {
                return "small " + std::to_string(c.n);
            } else if constexpr (std::is_same_v<C, shape::Large>) {
                return "large " + c.name;
            } else {
                return "owning " + std::to_string(*c.p);
            }
        },
        value);
}

enum class PairKind : std::uint8_t { Small, Large };

// A set whose cases all copy.
struct Pair : TaggedVariant<PairKind, shape::Small, Boxed<shape::Large>> {
    using TaggedVariant::TaggedVariant;
};

TEST(TaggedVariant, BoxedCasesReadAsTheCaseItself) {
    shape::Large large;
    large.words[31] = 7;
    large.name = "wide";
    const Shape values[] = {Shape{shape::Small{3}}, Shape{std::move(large)},
                            Shape{shape::Owning{std::make_unique<int>(5)}}};
    EXPECT_EQ(values[0].kind(), ShapeKind::Small);
    EXPECT_EQ(values[1].kind(), ShapeKind::Large);
    EXPECT_EQ(values[2].kind(), ShapeKind::Owning);
    EXPECT_EQ(seen(values[0]), "small 3");
    EXPECT_EQ(seen(values[1]), "large wide");
    EXPECT_EQ(seen(values[2]), "owning 5");
    // `Large` is not itself a member of the set, so `get_if` takes its boxed branch and gives back
    // the pointer the box holds.
    ASSERT_NE(values[1].get_if<shape::Large>(), nullptr);
    EXPECT_EQ(values[1].get_if<shape::Large>()->words[31], 7u);
    EXPECT_EQ(values[0].get_if<shape::Large>(), nullptr);
    // `Small` is held inline, so this lookup goes straight to `std::get_if`.
    EXPECT_EQ(values[1].get_if<shape::Small>(), nullptr);
    EXPECT_EQ(values[2].get_if<shape::Large>(), nullptr);
    // The box keeps the large case out of every value.
    EXPECT_LT(sizeof(Shape), sizeof(shape::Large));
}

TEST(TaggedVariant, BoxedCasesChangeMoveAndCopyInPlace) {
    // Built from a temporary `Large`, so the box's move constructor runs rather than its copy.
    Pair value{shape::Large{.words = {}, .name = "a"}};
    value.get_if<shape::Large>()->name = "b";
    visit(
        [](auto& c) {
            if constexpr (std::is_same_v<std::remove_cvref_t<decltype(c)>, shape::Large>)
                c.name += "c";
        },
        value);
    // "a" became "b" through `get_if`, then the visitor appended "c"; both edits reached the same
    // boxed case.
    EXPECT_EQ(value.get_if<shape::Large>()->name, "bc");

    // A copy is a case of its own; a move hands the same case on.
    Pair copy = value;
    copy.get_if<shape::Large>()->name = "other";
    EXPECT_EQ(value.get_if<shape::Large>()->name, "bc");
    // Copy assignment builds a fresh case from `value`'s, so the contents match while the two
    // addresses differ.
    copy = value;
    EXPECT_EQ(copy.get_if<shape::Large>()->name, "bc");
    EXPECT_NE(copy.get_if<shape::Large>(), value.get_if<shape::Large>());
    const shape::Large* held = value.get_if<shape::Large>();
    // Moving passes the box's pointer on, so the case keeps its address and `moved` finds it at
    // `held`.
    const Pair moved = std::move(value);
    EXPECT_EQ(moved.get_if<shape::Large>(), held);
    // The value moved from holds no case any more, which `get_if` says rather than reading it.
    EXPECT_EQ(value.get_if<shape::Large>(), nullptr);
    EXPECT_EQ(std::as_const(value).get_if<shape::Large>(), nullptr);

    Shape owning{shape::Owning{std::make_unique<int>(9)}};
    // Because `Owning` holds a `unique_ptr`, the box's copy constructors drop out through their
    // constraints, yet `Shape` still moves, as the next line shows.
    static_assert(!std::is_copy_constructible_v<Boxed<shape::Owning>>);
    Shape taken = std::move(owning);
    EXPECT_EQ(seen(taken), "owning 9");
}

}  // namespace
}  // namespace support
