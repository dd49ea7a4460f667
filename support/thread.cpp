/*
 * Starts pthreads with a chosen stack size and a shortened name, owns them through a movable
 * joiner, and lets one thread sleep until woken or timed out. spawn_named_thread passes a heap
 * ThreadStart to thread_entry, which takes ownership, sets the name and runs the body. Parker
 * keeps a flag under its mutex so that a wake-up which comes first is not lost.
 */
#include "support/thread.hpp"

#include <cerrno>
#include <memory>
#include <utility>

#include "support/fatal.hpp"

namespace support {
namespace {

constexpr std::size_t name_bytes = 15;

struct ThreadStart {
    std::string name;
    std::move_only_function<void()> body;
};

void* thread_entry(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    // Best effort: a refused name leaves the inherited one.
    (void)pthread_setname_np(pthread_self(), start->name.c_str());
    start->body();
    return nullptr;
}

}  // namespace

std::string platform_thread_name(std::string_view name) {
    if (name.size() <= name_bytes) return std::string(name);
    std::size_t end = name_bytes;
    // Step back over continuation bytes so that no UTF-8 sequence is cut.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return std::string(name.substr(0, end));
}

std::optional<std::string> current_thread_name() {
    char buffer[name_bytes + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return std::nullopt;
    return std::string(buffer);
}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
    if (this != &other) {
        // The current thread is joined first, since overwriting a joinable handle would lose it.
        if (joinable_) join();
        handle_ = other.handle_;
        joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
}

NamedThread::~NamedThread() {
    if (joinable_) join();
}

void NamedThread::join() {
    if (!joinable_) fatal("joining a thread that is not joinable");
    const int result = pthread_join(handle_, nullptr);
    if (result != 0) fatal("failed to join a thread: {}", io_error_from_errno(result));
    joinable_ = false;
}

std::expected<NamedThread, IoError> spawn_named_thread(std::string_view name,
                                                       std::size_t stack_size,
                                                       std::move_only_function<void()> body) {
    pthread_attr_t attributes;
    if (const int result = pthread_attr_init(&attributes); result != 0)
        return std::unexpected(io_error_from_errno(result));
    // A stack-size error is kept and skips pthread_create, so the attributes are destroyed on
    // every path after init.
    int result = pthread_attr_setstacksize(&attributes, stack_size);
    auto start = std::make_unique<ThreadStart>(platform_thread_name(name), std::move(body));
    NamedThread thread;
    if (result == 0)
        result = pthread_create(&thread.handle_, &attributes, thread_entry, start.get());
    pthread_attr_destroy(&attributes);
    if (result != 0) return std::unexpected(io_error_from_errno(result));
    start.release();  // the thread owns it now
    thread.joinable_ = true;
    return thread;
}

void Parker::park_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate returns at once when an earlier unpark already set the flag, and absorbs
    // spurious wake-ups.
    wake_.wait_for(lock, timeout, [this] { return notified_; });
    // Cleared whether woken or timed out, so one unpark ends at most one park.
    notified_ = false;
}

void Parker::unpark() {
    {
        std::lock_guard lock(mutex_);
        notified_ = true;
    }
    wake_.notify_one();
}

}  // namespace support
