/*
 * Tests the /proc/meminfo parser and the control-group room calculation against table rows of
 * fixed text. It then runs the live `available_memory` on the test machine and checks that small
 * sizes fit and huge ones are refused.
 */
#include "support/memory.hpp"

#include <limits>
#include <optional>

#include <gtest/gtest.h>

namespace support {
namespace {

// One kB in a meminfo line counts as 1024 bytes.
constexpr std::uint64_t kib = 1024;

TEST(Memory, AvailableMemoryReadOffMeminfo) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    const Row rows[] = {
        {"the line among others",
         "MemTotal:       24680460 kB\nMemFree:        24128960 kB\nMemAvailable:   24359316 kB\n"
         "Buffers:           23240 kB\n",
         24359316 * kib},
        {"first line, no newline", "MemAvailable: 7 kB", 7 * kib},
        {"missing", "MemTotal: 1 kB\nMemFree: 1 kB\n", std::nullopt},
        {"only inside another key", "XMemAvailable: 5 kB\n", std::nullopt},
        {"not kilobytes", "MemAvailable: 5 MB\n", std::nullopt},
        {"not a number", "MemAvailable: lots kB\n", std::nullopt},
        {"past u64 saturates", "MemAvailable: 18446744073709551615 kB\n",
         std::numeric_limits<std::uint64_t>::max()},
        {"past u64 digits", "MemAvailable: 99999999999999999999 kB\n", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(meminfo_available(row.text), row.bytes) << row.name;
}

TEST(Memory, RoomBelowAControlGroupsLimit) {
    struct Row {
        const char* max;
        const char* current;
        std::optional<std::uint64_t> room;
    };
    const Row rows[] = {
        {"8589934592\n", "1073741824\n", 7516192768},
        {"max\n", "1073741824\n", std::nullopt},  // no limit
        {"100\n", "100\n", 0},
        {"100\n", "250\n", 0},  // above its limit: no room, not a wrapped figure
        {"100\n", "", std::nullopt},
    };
    for (const Row& row : rows)
        EXPECT_EQ(cgroup_room(row.max, row.current), row.room) << row.max << " " << row.current;
}

TEST(Memory, ThisMachineReportsItsMemoryAndFiguresPastItAreRefused) {
    const std::optional<std::uint64_t> available = available_memory();
    // This asserts that the test machine exposes /proc/meminfo or a memory limit for its control
    // group.
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0u);
    EXPECT_TRUE(memory_can_hold(1 << 20));
    // 2^62 bytes is 4 EiB, which the reported figure must fall below.
    EXPECT_FALSE(memory_can_hold(std::uint64_t{1} << 62));
    // The maximum u64 is refused both when a figure is reported and when none is.
    EXPECT_FALSE(memory_can_hold(std::numeric_limits<std::uint64_t>::max()));
}

}  // namespace
}  // namespace support
