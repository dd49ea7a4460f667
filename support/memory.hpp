// How much memory the system can still back: the bound that a host's sizes are checked against
// before anything of that size is made. An arena's pages are all made present when it is made,
// and the slots and rings of a processor or device are written through; a request larger than
// the memory there is would not fail cleanly but have the kernel stop the process while the
// pages are touched. So such a request is refused first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace support {

// The bytes that new allocations of this process can have in memory now, without swapping: the
// system's estimate of available memory (`MemAvailable` of /proc/meminfo), lowered to the room
// left below the memory limit of the process's control group and of every group above it (in
// the unified hierarchy and in the older memory controller's). None when the system reports
// neither.
std::optional<std::uint64_t> available_memory();

// Whether `bytes` more can be had in memory now (`available_memory`); when the system tells
// nothing, every figure below the largest u64 (the saturated "past any memory") is taken.
bool memory_can_hold(std::uint64_t bytes);

// `MemAvailable` of a /proc/meminfo text, in bytes; none when the line is missing or malformed.
std::optional<std::uint64_t> meminfo_available(std::string_view meminfo);

// The room below a control group's limit: `max` and `current` are the texts of its limit and
// usage files (memory.max and memory.current; memory.limit_in_bytes and memory.usage_in_bytes in
// the older hierarchy). None when the group has no limit ("max") or either text is not a number;
// 0 when the group is at or above its limit.
std::optional<std::uint64_t> cgroup_room(std::string_view max, std::string_view current);

}  // namespace support
