// Bounded single-producer single-consumer rings of trivially copyable values.
//
// `make_spsc_ring<T>(capacity)` allocates the slots once and returns the two ends; each end
// belongs to one thread at a time. Every one of the `capacity` slots is usable. The counts of
// values written and read only grow (64 bits never wrap in practice), and a value's slot is its
// count modulo the capacity, so any run of slots is at most two contiguous pieces around the
// ring's end. Neither end allocates, frees, locks or makes a system call after creation; the
// shared state goes when both ends are gone. Either end can tell whether the other still exists.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "support/fatal.hpp"

namespace support {

// Two contiguous pieces of a ring, in order; the second is empty unless the run wraps.
template <typename T>
struct RingPieces {
    std::span<T> first;
    std::span<T> second;
    std::uint64_t size() const { return first.size() + second.size(); }
};

namespace detail {

template <typename T>
struct SpscShared {
    explicit SpscShared(std::uint64_t capacity)
        : capacity(capacity), slots(std::make_unique<T[]>(capacity)) {}

    const std::uint64_t capacity;
    const std::unique_ptr<T[]> slots;
    alignas(64) std::atomic<std::uint64_t> written{0};
    alignas(64) std::atomic<std::uint64_t> read{0};
    alignas(64) std::atomic<bool> producer_alive{true};
    std::atomic<bool> consumer_alive{true};

    // The run of `count` slots starting at the one of `position`.
    RingPieces<T> pieces(std::uint64_t position, std::uint64_t count) const {
        const std::uint64_t start = position % capacity;
        const std::uint64_t first = std::min(count, capacity - start);
        return {std::span<T>(slots.get() + start, first), std::span<T>(slots.get(), count - first)};
    }
};

}  // namespace detail

template <typename T>
class SpscProducer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit SpscProducer(std::shared_ptr<detail::SpscShared<T>> shared)
        : shared_(std::move(shared)) {}
    SpscProducer(SpscProducer&&) noexcept = default;
    SpscProducer& operator=(SpscProducer&& other) noexcept {
        if (this != &other) {
            leave();
            shared_ = std::move(other.shared_);
            written_ = other.written_;
            cached_read_ = other.cached_read_;
        }
        return *this;
    }
    ~SpscProducer() { leave(); }

    std::uint64_t capacity() const { return shared_->capacity; }

    // Slots free for writing, as of the consumer's latest release.
    std::uint64_t free_space() {
        cached_read_ = shared_->read.load(std::memory_order_acquire);
        return shared_->capacity - (written_ - cached_read_);
    }

    // The next `count` free slots; stops unless count <= free_space().
    RingPieces<T> write_pieces(std::uint64_t count) {
        if (count > shared_->capacity - (written_ - cached_read_) && count > free_space())
            fatal("a ring write of {} slots exceeds the free space", count);
        return shared_->pieces(written_, count);
    }

    // Publishes the first `count` slots of the last write_pieces.
    void commit(std::uint64_t count) {
        written_ += count;
        shared_->written.store(written_, std::memory_order_release);
    }

    // Writes one value; false when the ring is full (checked against the cached consumer
    // count first, then against the current one).
    bool push(const T& value) {
        if (written_ - cached_read_ == shared_->capacity && free_space() == 0) return false;
        shared_->pieces(written_, 1).first[0] = value;
        commit(1);
        return true;
    }

    bool consumer_gone() const { return !shared_->consumer_alive.load(std::memory_order_acquire); }

private:
    void leave() {
        if (shared_) shared_->producer_alive.store(false, std::memory_order_release);
    }

    std::shared_ptr<detail::SpscShared<T>> shared_;
    std::uint64_t written_ = 0;
    std::uint64_t cached_read_ = 0;
};

template <typename T>
class SpscConsumer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit SpscConsumer(std::shared_ptr<detail::SpscShared<T>> shared)
        : shared_(std::move(shared)) {}
    SpscConsumer(SpscConsumer&&) noexcept = default;
    SpscConsumer& operator=(SpscConsumer&& other) noexcept {
        if (this != &other) {
            leave();
            shared_ = std::move(other.shared_);
            read_ = other.read_;
        }
        return *this;
    }
    ~SpscConsumer() { leave(); }

    std::uint64_t capacity() const { return shared_->capacity; }

    // Values ready for reading, as of the producer's latest commit.
    std::uint64_t available() const {
        return shared_->written.load(std::memory_order_acquire) - read_;
    }

    // The next `count` values; stops unless count <= available().
    RingPieces<const T> read_pieces(std::uint64_t count) const {
        if (count > available()) fatal("a ring read of {} values exceeds what is there", count);
        const RingPieces<T> pieces = shared_->pieces(read_, count);
        return {pieces.first, pieces.second};
    }

    // Frees the first `count` values of the last read_pieces for the producer.
    void release(std::uint64_t count) {
        read_ += count;
        shared_->read.store(read_, std::memory_order_release);
    }

    std::optional<T> pop() {
        if (available() == 0) return std::nullopt;
        const T value = shared_->pieces(read_, 1).first[0];
        release(1);
        return value;
    }

    // Whether the producer's end has been dropped; values it wrote stay readable.
    bool producer_gone() const { return !shared_->producer_alive.load(std::memory_order_acquire); }

private:
    void leave() {
        if (shared_) shared_->consumer_alive.store(false, std::memory_order_release);
    }

    std::shared_ptr<detail::SpscShared<T>> shared_;
    std::uint64_t read_ = 0;
};

// A ring of `capacity` slots (stops unless capacity > 0); allocates, so call it off the render
// thread.
template <typename T>
std::pair<SpscProducer<T>, SpscConsumer<T>> make_spsc_ring(std::uint64_t capacity) {
    if (capacity == 0) fatal("a ring needs at least one slot");
    auto shared = std::make_shared<detail::SpscShared<T>>(capacity);
    return {SpscProducer<T>(shared), SpscConsumer<T>(shared)};
}

}  // namespace support
