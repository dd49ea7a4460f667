// Named threads with a chosen stack size, and a parker that a thread sleeps in until a timeout
// or a wake-up.
//
// Linux keeps at most 15 bytes of a thread's name; longer names are cut there (never inside a
// UTF-8 sequence). Naming is best effort: a refused name never fails the spawn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <pthread.h>

#include "support/io/io_error.hpp"

namespace support {

// `name` shortened to the 15 bytes that Linux keeps.
std::string platform_thread_name(std::string_view name);

// The calling thread's name as the platform holds it.
std::optional<std::string> current_thread_name();

// A thread that runs one function; destroying a joinable thread joins it.
class NamedThread {
public:
    NamedThread() = default;
    NamedThread(NamedThread&& other) noexcept;
    NamedThread& operator=(NamedThread&& other) noexcept;
    ~NamedThread();

    bool joinable() const { return joinable_; }
    // Waits for the function to return.
    void join();

private:
    friend std::expected<NamedThread, IoError> spawn_named_thread(std::string_view, std::size_t,
                                                                  std::move_only_function<void()>);
    pthread_t handle_{};
    bool joinable_ = false;
};

// Starts `body` on a new thread named `name` (shortened as above) with a stack of
// `stack_size` bytes; the error is the system's when the thread cannot be created.
std::expected<NamedThread, IoError> spawn_named_thread(std::string_view name,
                                                       std::size_t stack_size,
                                                       std::move_only_function<void()> body);

// One thread parks, others wake it. A wake-up that comes while the thread is not parked makes
// its next park return at once.
class Parker {
public:
    // Sleeps until `timeout` has passed or `unpark` is called, whichever is first.
    void park_for(std::chrono::nanoseconds timeout);
    void unpark();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool notified_ = false;
};

}  // namespace support
