#include "support/io/folder_file_system.hpp"

#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace support {
namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// The components of a project path, or the refusal of a path that could name something outside
// the folder (or that no project writes).
std::expected<std::vector<std::string_view>, IoError> project_path_components(
    std::string_view path) {
    const auto refuse = [&] {
        return std::unexpected(
            IoError{IoErrorKind::InvalidInput, fmt::format("path escapes root: {}", path)});
    };
    if (path.find_first_of(std::string_view(":\\\0", 3)) != std::string_view::npos) return refuse();
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        const std::string_view component = path.substr(start, slash - start);
        if (component.empty() || component == "." || component == "..") return refuse();
        components.push_back(component);
        if (slash == path.size()) return components;
        start = slash + 1;
    }
}

// Whether openat2 works here: 1 yes, 0 no, -1 not known yet.
std::atomic<int> openat2_works{-1};

bool is_not_found(int code) { return code == ENOENT || code == ENOTDIR; }

// Opens `relative` (components joined by '/', or ".") beneath `root` with `flags`; the
// descriptor, or the errno of the failure.
std::expected<Descriptor, int> open_beneath(int root, const std::string& relative, int flags,
                                            FolderResolution resolution) {
    if (resolution == FolderResolution::Beneath && openat2_works.load() != 0) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        if (fd >= 0) {
            openat2_works.store(1);
            return Descriptor(static_cast<int>(fd));
        }
        const int code = errno;
        if (code != ENOSYS && code != E2BIG) return std::unexpected(code);
        openat2_works.store(0);
    }
    // The walk: every directory on the way and the file itself without following a link.
    Descriptor held;
    int directory = root;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = relative.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string component =
            relative.substr(start, last ? std::string::npos : slash - start);
        const int component_flags =
            last ? flags | O_NOFOLLOW : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        Descriptor next(::openat(directory, component.c_str(), component_flags));
        if (next.get() < 0) return std::unexpected(errno);
        if (last) return next;
        held = std::move(next);
        directory = held.get();
        start = slash + 1;
    }
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The path with each component that does not exist as written replaced by the one entry of its
// directory that equals it ignoring ASCII case; nothing when a component has no such entry or
// several, or a directory on the way cannot be read.
std::optional<std::string> case_insensitive_path(int root,
                                                 const std::vector<std::string_view>& components,
                                                 FolderResolution resolution) {
    std::string path;
    for (const std::string_view component : components) {
        auto directory = open_beneath(root, path.empty() ? std::string(".") : path,
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC, resolution);
        if (!directory) return std::nullopt;
        DIR* listing = ::fdopendir(directory->get());
        if (listing == nullptr) return std::nullopt;
        directory->release();  // the listing owns it now
        std::optional<std::string> exact;
        std::optional<std::string> match;
        std::size_t matches = 0;
        while (const dirent* entry = ::readdir(listing)) {
            const std::string_view name(entry->d_name);
            if (name == component) {
                exact = std::string(name);
                break;
            }
            if (name != "." && name != ".." && ascii_equal_ignoring_case(name, component)) {
                ++matches;
                match = std::string(name);
            }
        }
        ::closedir(listing);
        if (!exact && matches != 1) return std::nullopt;
        if (!path.empty()) path += '/';
        path += exact ? *exact : *match;
    }
    return path;
}

IoError not_a_regular_file() { return IoError{IoErrorKind::Other, "not a regular file"}; }

}  // namespace

FolderFileSystem::FolderFileSystem(std::string_view path, FolderResolution resolution)
    : resolution_(resolution) {
    const std::string text(path);
    root_ = ::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) root_error_ = io_error_from_errno(errno);
}

FolderFileSystem::~FolderFileSystem() {
    if (root_ >= 0) ::close(root_);
}

std::expected<std::unique_ptr<FileStream>, IoError> FolderFileSystem::open_file(
    std::string_view name) {
    auto components = project_path_components(name);
    if (!components) return std::unexpected(std::move(components.error()));
    if (root_error_) return std::unexpected(*root_error_);

    // Non-blocking, so that a FIFO does not wait for a writer before it is refused below (reads
    // of a regular file never block either way).
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    auto opened = open_beneath(root_, std::string(name), flags, resolution_);
    if (!opened && is_not_found(opened.error())) {
        if (auto other = case_insensitive_path(root_, *components, resolution_))
            opened = open_beneath(root_, *other, flags, resolution_);
    }
    if (!opened) return std::unexpected(io_error_from_errno(opened.error()));

    struct stat status {};
    if (::fstat(opened->get(), &status) != 0) return std::unexpected(io_error_from_errno(errno));
    if (S_ISDIR(status.st_mode)) return std::unexpected(io_error_from_errno(EISDIR));
    if (!S_ISREG(status.st_mode)) return std::unexpected(not_a_regular_file());
    return std::make_unique<DescriptorSource>(opened->release());
}

}  // namespace support
