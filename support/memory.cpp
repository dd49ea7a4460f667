#include "support/memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "support/saturating.hpp"

namespace support {
namespace {

// The whole of a small system file (the kernel's texts are a few kilobytes at most); none when it
// cannot be opened or read.
std::optional<std::string> read_system_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n");
    return text.substr(first, last - first + 1);
}

// A whole text of decimal digits; none for anything else.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

// Whether a comma-separated list of controllers holds the memory controller.
bool names_memory(std::string_view controllers) {
    for (;;) {
        const std::size_t comma = controllers.find(',');
        if (controllers.substr(0, comma) == "memory") return true;
        if (comma == std::string_view::npos) return false;
        controllers.remove_prefix(comma + 1);
    }
}

// Where a hierarchy of control groups keeps the memory limits, and in which files.
struct MemoryHierarchy {
    std::string root;  // the mount point
    std::string path;  // the process's group below it
    const char* max;
    const char* current;
};

// The hierarchies that limit the process's memory: the unified one (cgroup v2) and the memory
// controller of the older one (v1), each with the process's group from /proc/self/cgroup.
std::vector<MemoryHierarchy> memory_hierarchies() {
    std::vector<MemoryHierarchy> found;
    const std::optional<std::string> text = read_system_file("/proc/self/cgroup");
    if (!text) return found;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // "id:controllers:path"; the unified hierarchy has id 0 and no controllers.
        const std::size_t first = line.find(':');
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second != std::string_view::npos) {
            const std::string_view controllers = line.substr(first + 1, second - first - 1);
            const std::string path(trimmed(line.substr(second + 1)));
            if (line.starts_with("0::"))
                found.push_back({"/sys/fs/cgroup", path, "memory.max", "memory.current"});
            else if (names_memory(controllers))
                found.push_back({"/sys/fs/cgroup/memory", path, "memory.limit_in_bytes",
                                 "memory.usage_in_bytes"});
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return found;
}

}  // namespace

std::optional<std::uint64_t> meminfo_available(std::string_view meminfo) {
    constexpr std::string_view key = "MemAvailable:";
    std::size_t at = 0;
    while ((at = meminfo.find(key, at)) != std::string_view::npos) {
        if (at == 0 || meminfo[at - 1] == '\n') break;
        at += key.size();
    }
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view line = meminfo.substr(at + key.size());
    line = trimmed(line.substr(0, line.find('\n')));
    if (!line.ends_with(" kB")) return std::nullopt;
    const std::optional<std::uint64_t> kilobytes =
        whole_number(trimmed(line.substr(0, line.size() - 3)));
    if (!kilobytes) return std::nullopt;
    return saturating_mul(*kilobytes, 1024);
}

std::optional<std::uint64_t> cgroup_room(std::string_view max, std::string_view current) {
    const std::optional<std::uint64_t> limit = whole_number(trimmed(max));
    const std::optional<std::uint64_t> used = whole_number(trimmed(current));
    if (!limit || !used) return std::nullopt;
    return *limit > *used ? *limit - *used : 0;
}

std::optional<std::uint64_t> available_memory() {
    std::optional<std::uint64_t> available;
    if (const std::optional<std::string> meminfo = read_system_file("/proc/meminfo"))
        available = meminfo_available(*meminfo);
    const auto lower_to = [&available](std::uint64_t room) {
        available = available ? std::min(*available, room) : room;
    };
    // Every group from the process's own up to the top bounds it. A group without the files
    // (the root of the unified hierarchy, a folder not mounted) sets no bound.
    for (const MemoryHierarchy& hierarchy : memory_hierarchies()) {
        std::string path = hierarchy.path;
        for (;;) {
            const std::string folder = hierarchy.root + (path == "/" ? "" : path) + "/";
            const std::optional<std::string> max = read_system_file(folder + hierarchy.max);
            const std::optional<std::string> current = read_system_file(folder + hierarchy.current);
            if (max && current)
                if (const std::optional<std::uint64_t> room = cgroup_room(*max, *current))
                    lower_to(*room);
            const std::size_t slash = path.rfind('/');
            if (path == "/" || slash == std::string::npos) break;
            path.erase(slash == 0 ? 1 : slash);
        }
    }
    return available;
}

bool memory_can_hold(std::uint64_t bytes) {
    const std::optional<std::uint64_t> available = available_memory();
    return available ? bytes <= *available : bytes < saturated_u64;
}

}  // namespace support
