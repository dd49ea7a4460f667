#include "support/io/folder_file_system.hpp"

#include <cerrno>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "support/hash.hpp"

namespace support {

// The entries of one directory as the fallback listed it, or the errno that opening or reading
// it gave.
struct DirectoryListing {
    struct Folded {
        const std::string* name = nullptr;  // one entry of this spelling, in `names`
        std::size_t count = 0;              // how many entries have it
    };
    int error = 0;
    HashSet<std::string> names;
    HashMap<std::string, Folded> folded;  // by the name in ASCII lower case
};

struct FolderListings {
    // By the directory's path as found on disk ("" for the folder itself).
    HashMap<std::string, DirectoryListing> directories;
};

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

// A directory stream closed when it goes out of scope.
class DirectoryStream {
public:
    explicit DirectoryStream(DIR* stream) : stream_(stream) {}
    ~DirectoryStream() { ::closedir(stream_); }
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    DIR* get() const { return stream_; }

private:
    DIR* stream_;
};

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The components of a project path, or the refusal of a path that could name something outside
// the folder (or that no project writes).
std::expected<std::vector<std::string_view>, IoError> project_path_components(
    std::string_view path) {
    const auto refuse = [&] { return std::unexpected(path_escapes_root(path)); };
    if (path.find_first_of(std::string_view("\\\0:", 3)) != std::string_view::npos)
        return refuse();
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

long system_openat2(int directory, const char* path, open_how* how, std::size_t size) {
    return ::syscall(SYS_openat2, directory, path, how, size);
}

bool is_not_found(int code) { return code == ENOENT || code == ENOTDIR; }

bool is_symbolic_link(int directory, const std::string& name) {
    struct stat status {};
    return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(status.st_mode);
}

// Opens paths beneath the folder's descriptor.
struct Resolver {
    int root;
    FolderResolution resolution;
    Openat2Call openat2;
    std::atomic<int>& openat2_works;

    // Opens `relative` (components joined by '/', or ".") with `flags`; the descriptor, or the
    // errno of the failure.
    std::expected<Descriptor, int> open(const std::string& relative, int flags) const {
        if (resolution == FolderResolution::Beneath && openat2_works.load() != 0) {
            open_how how{};
            how.flags = static_cast<std::uint64_t>(flags);
            how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
            const long fd = openat2(root, relative.c_str(), &how, sizeof how);
            if (fd >= 0) {
                openat2_works.store(1);
                return Descriptor(static_cast<int>(fd));
            }
            const int code = errno;
            // A kernel without openat2 answers ENOSYS (or E2BIG for a newer `open_how`); a
            // sandbox that denies it, EPERM. Once openat2 has worked, EPERM is the file's own.
            const bool unavailable =
                code == ENOSYS || code == E2BIG || (code == EPERM && openat2_works.load() != 1);
            if (!unavailable) return std::unexpected(code);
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
            if (next.get() < 0) {
                const int code = errno;
                // A link where a folder is wanted fails as a file standing there would
                // (ENOTDIR); the walk refuses links, which is no miss.
                if (code == ENOTDIR && is_symbolic_link(directory, component))
                    return std::unexpected(ELOOP);
                return std::unexpected(code);
            }
            if (last) return next;
            held = std::move(next);
            directory = held.get();
            start = slash + 1;
        }
    }
};

// Lists the directory `path` ("" for the folder itself) into `listing`.
void list_directory(const Resolver& resolver, const std::string& path, DirectoryListing& listing) {
    auto directory =
        resolver.open(path.empty() ? std::string(".") : path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!directory) {
        listing.error = directory.error();
        return;
    }
    DIR* const opened = ::fdopendir(directory->get());
    if (opened == nullptr) {
        listing.error = errno;
        return;
    }
    directory->release();  // the stream owns it now
    const DirectoryStream stream(opened);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        const auto kept = listing.names.emplace(name).first;
        auto& folded = listing.folded[ascii_lower(name)];
        folded.name = &*kept;
        ++folded.count;
    }
    if (errno != 0) {
        listing.error = errno;
        listing.names.clear();
        listing.folded.clear();
    }
}

// The path with each component that does not exist as written replaced by the one entry of its
// directory that equals it ignoring ASCII case; none when a component has no such entry or
// several, or a directory on the way is not there; the errno of a directory on the way that
// cannot be opened or read for another reason. Each directory is listed once into `listings`.
std::expected<std::optional<std::string>, int> case_insensitive_path(
    const Resolver& resolver, const std::vector<std::string_view>& components,
    FolderListings& listings) {
    std::string path;
    for (const std::string_view component : components) {
        auto [found, fresh] = listings.directories.try_emplace(path);
        DirectoryListing& listing = found->second;
        if (fresh) list_directory(resolver, path, listing);
        if (listing.error != 0) {
            if (is_not_found(listing.error)) return std::nullopt;
            return std::unexpected(listing.error);
        }
        const std::string* name = nullptr;
        if (const auto exact = listing.names.find(std::string(component));
            exact != listing.names.end()) {
            name = &*exact;
        } else {
            const auto folded = listing.folded.find(ascii_lower(component));
            if (folded == listing.folded.end() || folded->second.count != 1) return std::nullopt;
            name = folded->second.name;
        }
        if (!path.empty()) path += '/';
        path += *name;
    }
    return path;
}

IoError not_a_regular_file() { return IoError{IoErrorKind::Other, "not a regular file"}; }

}  // namespace

// One open's view of the folder: the fallback's listings live as long as it does.
class FolderSession final : public DocumentFileSystem {
public:
    explicit FolderSession(FolderFileSystem& folder) : folder_(folder) {}

    std::expected<std::unique_ptr<FileStream>, IoError> open_file(std::string_view name) override {
        return folder_.open_with(name, listings_);
    }

private:
    FolderFileSystem& folder_;
    FolderListings listings_;
};

FolderFileSystem::FolderFileSystem(std::string_view path, FolderResolution resolution,
                                   Openat2Call openat2)
    : resolution_(resolution), openat2_(openat2 != nullptr ? openat2 : &system_openat2) {
    const std::string text(path);
    root_ = ::open(text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root_ < 0) root_error_ = io_error_from_errno(errno);
}

FolderFileSystem::~FolderFileSystem() {
    if (root_ >= 0) ::close(root_);
}

std::expected<std::unique_ptr<FileStream>, IoError> FolderFileSystem::open_file(
    std::string_view name) {
    FolderListings listings;
    return open_with(name, listings);
}

std::unique_ptr<DocumentFileSystem> FolderFileSystem::open_session() {
    return std::make_unique<FolderSession>(*this);
}

std::expected<std::unique_ptr<FileStream>, IoError> FolderFileSystem::open_with(
    std::string_view name, FolderListings& listings) {
    auto components = project_path_components(name);
    if (!components) return std::unexpected(std::move(components.error()));
    if (root_error_) return std::unexpected(*root_error_);

    const Resolver resolver{root_, resolution_, openat2_, openat2_works_};
    // Non-blocking, so that a FIFO does not wait for a writer before it is refused below (reads
    // of a regular file never block either way).
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    auto opened = resolver.open(std::string(name), flags);
    if (!opened && is_not_found(opened.error())) {
        auto other = case_insensitive_path(resolver, *components, listings);
        if (!other) return std::unexpected(io_error_from_errno(other.error()));
        if (*other) opened = resolver.open(**other, flags);
    }
    if (!opened) return std::unexpected(io_error_from_errno(opened.error()));

    struct stat status {};
    if (::fstat(opened->get(), &status) != 0) return std::unexpected(io_error_from_errno(errno));
    if (S_ISDIR(status.st_mode)) return std::unexpected(io_error_from_errno(EISDIR));
    if (!S_ISREG(status.st_mode)) return std::unexpected(not_a_regular_file());
    return std::make_unique<DescriptorSource>(opened->release());
}

}  // namespace support
