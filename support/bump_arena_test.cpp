/*
 * Checks the bump arena and the arena-backed list against exact byte counts and addresses:
 * alignment padding, failing without moving, the request limit, zero-byte requests, the kept end
 * outliving a rewind, reset, moves, and the fatal stops for bad alignments and rewinds. Other
 * tests check that allocating makes no heap allocation and that every page of a new arena is
 * resident. The list tests follow one list through growth, failed growth and overflowing sizes,
 * reading each figure from used() and from the shortfall it reports.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "support/arena_list.hpp"
#include "support/bump_arena.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/fatal_capture.hpp"

namespace support {
namespace {

// Turns a pointer into an integer so a test can check its alignment by remainder.
std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

TEST(BumpArena, AlignsEveryRequestAndCountsPadding) {
    BumpArena arena(64);
    std::byte* one = arena.allocate(3, 1);
    ASSERT_NE(one, nullptr);
    // The cursor is at 3, and 3 + 7 rounded down to a multiple of 8 puts this block at offset 8,
    // so used becomes 16 with the padding counted.
    std::byte* eight = arena.allocate(8, 8);
    ASSERT_NE(eight, nullptr);
    EXPECT_EQ(address(eight) % 8, 0u);
    EXPECT_EQ(eight - one, 8);  // the arena starts page-aligned: 3 bytes, 5 of padding
    EXPECT_EQ(arena.used(), 16u);
    // From 16, a 4-aligned request needs no padding: offset 16, used 20.
    std::byte* four = arena.allocate(4, 4);
    EXPECT_EQ(four - one, 16);
    EXPECT_EQ(arena.used(), 20u);
    EXPECT_EQ(arena.capacity(), 64u);
}

TEST(BumpArena, FailsWithoutMovingWhenTheRestCannotHoldTheRequest) {
    BumpArena arena(32);
    ASSERT_NE(arena.allocate(20, 1), nullptr);
    // With 20 of 32 bytes used, 12 are left, so 13 bytes fail whatever the alignment.
    EXPECT_EQ(arena.allocate(13, 1), nullptr);
    EXPECT_EQ(arena.allocate(12, 8), nullptr);  // padding to 24 leaves 8
    // Neither failed request moved the cursor.
    EXPECT_EQ(arena.used(), 20u);
    EXPECT_NE(arena.allocate(12, 1), nullptr);  // exactly the rest
    EXPECT_EQ(arena.used(), 32u);
    // The front now sits at the capacity, so even one byte fails.
    EXPECT_EQ(arena.allocate(1, 1), nullptr);
}

TEST(BumpArena, RefusesRequestsAboveTheLargestSignedSize) {
    BumpArena arena(64);
    // A request above the limit fails before any address arithmetic. The limit itself passes that
    // check but fails because 64 bytes cannot hold it.
    EXPECT_EQ(arena.allocate(arena_max_request + 1, 1), nullptr);
    EXPECT_EQ(arena.allocate(std::numeric_limits<std::uint64_t>::max(), 1), nullptr);
    EXPECT_EQ(arena.allocate(arena_max_request, 1), nullptr);
    EXPECT_EQ(arena.used(), 0u);
}

TEST(BumpArena, ZeroByteRequestsMoveNothing) {
    // A zero-capacity arena still answers empty requests with the alignment itself as the address,
    // never read, and the cursor stays where it is.
    BumpArena arena(0);
    std::byte* p = arena.allocate(0, 16);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(address(p) % 16, 0u);
    EXPECT_EQ(arena.used(), 0u);
    // Any non-empty request fails, since the kept end starts at the capacity, 0.
    EXPECT_EQ(arena.allocate(1, 1), nullptr);
}

TEST(BumpArena, ResetKeepsTheHighWaterAndTheContents) {
    BumpArena arena(64);
    std::byte* first = arena.allocate(40, 8);
    // Fills the block so the reset below can be shown to leave the contents in place.
    std::memset(first, 0xAB, 40);
    arena.reset();
    EXPECT_EQ(arena.used(), 0u);
    // The high water keeps the 40 bytes that were in use before the reset.
    EXPECT_EQ(arena.high_water(), 40u);
    // After the reset the front starts at 0 again, so this is the same address and it still reads
    // the old bytes.
    std::byte* again = arena.allocate(8, 8);
    EXPECT_EQ(again, first);
    EXPECT_EQ(again[0], std::byte{0xAB});
    // 8 bytes stay below the recorded 40, so the high water does not move.
    EXPECT_EQ(arena.high_water(), 40u);
}

TEST(BumpArena, KeptRecordsComeFromTheFarEndAndOutliveARewind) {
    BumpArena arena(64);
    std::byte* first = arena.allocate(8, 8);
    const BumpArena::Mark mark = arena.mark();
    // Kept requests go down from 64: 12 bytes aligned to 4 start at 52.
    std::byte* kept = arena.allocate_kept(12, 4);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept - first, 52);  // the last 12 bytes
    std::byte* padded = arena.allocate_kept(5, 8);
    EXPECT_EQ(padded - first, 40);  // 5 bytes at 47 aligned down to 40
    // 8 bytes at the front plus 24 at the kept end (64 − 40).
    EXPECT_EQ(arena.used(), 8u + 24u);
    // From offset 8, 32 bytes end at 40, exactly where the kept end begins, so nothing more fits
    // at either end.
    ASSERT_NE(arena.allocate(32, 8), nullptr);  // the front meets the kept end
    EXPECT_EQ(arena.allocate(1, 1), nullptr);
    EXPECT_EQ(arena.allocate_kept(1, 1), nullptr);
    // All 64 bytes were in use at once.
    EXPECT_EQ(arena.high_water(), 64u);
    // The front drops from 40 back to 8 while the kept end's 24 bytes stay, so used is 32.
    arena.rewind(mark);
    EXPECT_EQ(arena.used(), 8u + 24u);
    EXPECT_EQ(arena.allocate(24, 8), first + 8);  // the front again, below the kept records
    EXPECT_EQ(arena.address(mark), first + 8);
    // After the 24-byte request the front is at 32, so a mark at 40 lies past it and stops the
    // process.
    EXPECT_FATAL(arena.rewind({40}), "bump arena rewound to byte 40, past the 32 bytes in use at "
                                     "the front");
    // The reset puts the kept end back at the capacity too, so the same kept request lands at the
    // same address.
    arena.reset();
    EXPECT_EQ(arena.used(), 0u);
    EXPECT_EQ(arena.allocate_kept(12, 4), kept);
    EXPECT_EQ(arena.allocate_kept(arena_max_request + 1, 1), nullptr);
    // The 12 kept bytes hold 52..64, so the front at 0 has only 52 bytes to give and 53 fails.
    EXPECT_EQ(arena.allocate_kept(53, 1), nullptr);
}

TEST(BumpArena, AllocatingNeverTouchesTheHeap) {
    // 64 KiB holds all hundred requests, each starting 112 bytes (100 padded to 16) after the
    // last.
    BumpArena arena(1 << 16);
    testing::AllocationScope scope;
    for (int i = 0; i < 100; ++i) ASSERT_NE(arena.allocate(100, 16), nullptr);
    arena.reset();
    EXPECT_TRUE(scope.none());
}

// Every page of the arena is present as soon as it is made, the last one of a capacity that
// ends inside a page included, so that writing to it later faults nothing in.
TEST(BumpArena, EveryPageIsPresentOnceMade) {
    // The running system's page size, used to turn capacities into page counts.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    for (const std::uint64_t capacity : {std::uint64_t{0}, std::uint64_t{1}, page, 3 * page + 1,
                                         std::uint64_t{20} << 20}) {
        BumpArena arena(capacity);
        // A capacity of 0 is checked as one page, and 3 × page + 1 rounds up to 4 pages, the
        // partly used last page included.
        const std::uint64_t pages = capacity == 0 ? 1 : (capacity + page - 1) / page;
        // With nothing in use, the front's address at a fresh mark is the arena's base.
        void* base = const_cast<std::byte*>(arena.address(arena.mark()));
        std::vector<unsigned char> present(pages);
        // mincore reports one byte per page of the range, and it fails if any page in the range is
        // not mapped.
        ASSERT_EQ(::mincore(base, pages * page, present.data()), 0) << capacity;
        std::uint64_t missing = 0;
        // The low bit of each byte is set when that page is resident.
        for (const unsigned char p : present) missing += (p & 1) == 0 ? 1 : 0;
        EXPECT_EQ(missing, 0u) << "of " << pages << " pages, capacity " << capacity;
    }
}

TEST(BumpArena, AlignmentMustBeAPowerOfTwo) {
    BumpArena arena(64);
    // 3 has two bits set (3 & 2 ≠ 0). 0 needs its own test, because 0 & (0 − 1) is also 0.
    EXPECT_FATAL(arena.allocate(8, 3), "bump arena alignment 3 is not a power of two");
    EXPECT_FATAL(arena.allocate(8, 0), "bump arena alignment 0 is not a power of two");
}

TEST(BumpArena, MovedArenaOwnsTheMemory) {
    BumpArena arena(64);
    ASSERT_NE(arena.allocate(16, 8), nullptr);
    // The new arena takes over the mapping and the cursor.
    BumpArena moved(std::move(arena));
    EXPECT_EQ(moved.used(), 16u);
    EXPECT_EQ(moved.capacity(), 64u);
    // 16 of 64 bytes used leaves exactly 48 for the new owner.
    EXPECT_NE(moved.allocate(48, 1), nullptr);
}

// An 8-byte and a 4-byte field, 16 bytes per element with padding, as the byte counts below
// assume.
struct Pair {
    std::uint64_t a;
    std::uint32_t b;
};

TEST(ArenaList, GrowsByCopyingWithinTheArena) {
    BumpArena arena(4096);
    // Two elements take 32 bytes of the front straight away.
    auto list = ArenaList<Pair>::with_capacity(arena, 2);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(arena.used(), 32u);
    for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(list->push(arena, {i * 10u, i}));
    EXPECT_EQ(list->size(), 5u);
    EXPECT_EQ(list->capacity(), 8u);  // 2, then 4, then 8
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ((*list)[i].a, i * 10u);
        EXPECT_EQ((*list)[i].b, i);
    }
    // Each growth copies into a new block and the old blocks stay taken: 2, 4 and 8 elements at 16
    // bytes each.
    EXPECT_EQ(arena.used(), 32u + 64u + 128u);
    // pop_back returns the last element it removed, which leaves element 3 as the back.
    EXPECT_EQ(list->pop_back().b, 4u);
    EXPECT_EQ(list->back().b, 3u);
}

TEST(ArenaList, GrowsAtTheKeptEndWhenAsked) {
    BumpArena arena(4096);
    auto list = ArenaList<Pair>::with_capacity(arena, 2);
    ASSERT_TRUE(list.has_value());
    for (std::uint32_t i = 0; i < 2; ++i) ASSERT_TRUE(list->push(arena, {i, i}));
    const BumpArena::Mark mark = arena.mark();
    // The list grows from 2 elements at the kept end, and the used figure below shows that this
    // took 4 elements, 64 bytes.
    ASSERT_TRUE(list->reserve(arena, 1, ArenaEnd::Kept));
    ASSERT_TRUE(list->grow_to(arena, 6, ArenaEnd::Kept));
    EXPECT_EQ(list->capacity(), 6u);
    // The front has not moved, because both growths came from the far end.
    EXPECT_EQ(arena.mark().used, mark.used);
    EXPECT_EQ(arena.used(), 32u + 64u + 96u);
    EXPECT_EQ((*list)[1].b, 1u);
    ASSERT_TRUE(list->grow_to(arena, 3));  // never smaller
    EXPECT_EQ(list->capacity(), 6u);
}

TEST(ArenaList, GrowthFailureLeavesTheListAsItWas) {
    // 32 bytes for two elements leave 8, too few for the 64-byte block of four.
    BumpArena arena(40);
    auto list = ArenaList<Pair>::with_capacity(arena, 2);
    ASSERT_TRUE(list.has_value());
    ASSERT_TRUE(list->push(arena, {1, 1}));
    ASSERT_TRUE(list->push(arena, {2, 2}));
    // The shortfall reports the 64 bytes of the four-element block that could not be supplied.
    EXPECT_EQ(list->push(arena, {3, 3}), std::unexpected(ArenaShortfall{64}));
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ(list->capacity(), 2u);
    EXPECT_EQ((*list)[1].a, 2u);
    // At its capacity of 2 the list is full, so the push that does not grow refuses too.
    EXPECT_FALSE(list->push_within_capacity({3, 3}));
}

TEST(ArenaList, OverflowingSizesFailWithTheLargestCount) {
    BumpArena arena(64);
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // max / 8 elements of 16 bytes overflow a u64, so the shortfall is the largest u64. 2^20
    // elements need 16 MiB, which is reported exactly.
    EXPECT_EQ(ArenaList<Pair>::with_capacity(arena, max / 8).error(), ArenaShortfall{max});
    EXPECT_EQ(ArenaList<Pair>::with_capacity(arena, 1u << 20).error(), ArenaShortfall{16u << 20});
    ArenaList<Pair> list;
    // A default list that reserves the largest count overflows the same way.
    EXPECT_EQ(list.reserve(arena, max).error(), ArenaShortfall{max});
}

TEST(ArenaList, EmptyListNeedsNoArena) {
    BumpArena arena(0);
    // Zero elements need zero bytes, which even a zero-capacity arena supplies.
    auto list = ArenaList<std::uint32_t>::with_capacity(arena, 0);
    ASSERT_TRUE(list.has_value());
    EXPECT_TRUE(list->empty());
    // With a capacity of 0 the list is empty and full at once.
    EXPECT_TRUE(list->full());
    EXPECT_FALSE(list->push_within_capacity(1));
    // back() on an empty list stops the process, naming the largest u64 as the index.
    EXPECT_FATAL(list->back(), "index 18446744073709551615 out of range for length 0");
}

}  // namespace
}  // namespace support
