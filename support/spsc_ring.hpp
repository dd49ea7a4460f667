// Bounded single-producer single-consumer rings.
//
// `make_spsc_ring<T>(capacity)` allocates the slots once and returns the two ends; each end
// belongs to one thread at a time. Every one of the `capacity` slots is usable. The counts of
// values written and read only grow (64 bits never wrap in practice), and a value's slot is its
// count modulo the capacity, so any run of slots is at most two contiguous pieces around the
// ring's end. Neither end allocates, frees, locks or makes a system call after creation; the
// shared state goes when both ends are gone. Either end can tell whether the other still exists.
//
// Two kinds of item:
// - trivially copyable values (samples, lane requests, fixed records), which can also be written
//   and read piecewise, a run of slots at a time (`write_pieces`/`commit`,
//   `read_pieces`/`release`);
// - move-only items that own memory (commands, reports, retired values): `try_push` moves one in
//   and hands it back when the ring is full, `pop` moves one out, `drain` moves out every item
//   that is there in push order. An item lives in its slot from its push to its pop; the items
//   nobody read are destroyed, each once, when the second end goes.
//
// Memory order: an item is written before the count that publishes it is stored (release), and
// read only after that count is loaded (acquire); the same holds for the read count and the slots
// it frees. An end marks itself gone with a release store when it is dropped, after its last
// operation, and the other end loads that mark with acquire, so a drain after seeing the producer
// gone still receives everything it wrote.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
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

// Items that a ring holds by value and copies piecewise.
template <typename T>
concept PlainRingItem = std::is_trivially_copyable_v<T>;

namespace detail {

// The storage of one slot of a ring of move-only items: bytes in which the producer constructs
// an item and the consumer destroys it.
template <typename T>
struct alignas(T) ItemSlot {
    std::byte bytes[sizeof(T)];
};

template <typename T>
struct SpscShared {
    static_assert(std::is_nothrow_move_constructible_v<T>,
                  "items move into and out of their slots without failing halfway");
    using Slot = std::conditional_t<PlainRingItem<T>, T, ItemSlot<T>>;

    explicit SpscShared(std::uint64_t capacity)
        : capacity(capacity), slots(std::make_unique<Slot[]>(capacity)) {}
    SpscShared(const SpscShared&) = delete;
    SpscShared& operator=(const SpscShared&) = delete;

    // Runs when the second end is dropped: both ends' last operations happen before it, through
    // the shared reference count, so plain loads of the counts see them.
    ~SpscShared() {
        if constexpr (!PlainRingItem<T>) {
            const std::uint64_t end = written.load(std::memory_order_relaxed);
            for (std::uint64_t p = read.load(std::memory_order_relaxed); p != end; ++p)
                item(p)->~T();
        }
    }

    // The run of `count` slots starting at the one of `position`.
    RingPieces<T> pieces(std::uint64_t position,
                         std::uint64_t count) const requires PlainRingItem<T> {
        const std::uint64_t start = position % capacity;
        const std::uint64_t first = std::min(count, capacity - start);
        return {std::span<T>(slots.get() + start, first), std::span<T>(slots.get(), count - first)};
    }

    // The slot of `position` as raw storage, and the item that lives in it.
    void* storage(std::uint64_t position) const { return &slots[position % capacity]; }
    T* item(std::uint64_t position) const {
        return std::launder(static_cast<T*>(storage(position)));
    }

    const std::uint64_t capacity;
    const std::unique_ptr<Slot[]> slots;
    alignas(64) std::atomic<std::uint64_t> written{0};
    alignas(64) std::atomic<std::uint64_t> read{0};
    alignas(64) std::atomic<bool> producer_alive{true};
    std::atomic<bool> consumer_alive{true};
};

}  // namespace detail

template <typename T>
class SpscProducer {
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
    RingPieces<T> write_pieces(std::uint64_t count) requires PlainRingItem<T> {
        if (count > shared_->capacity - (written_ - cached_read_) && count > free_space())
            fatal("a ring write of {} slots exceeds the free space", count);
        return shared_->pieces(written_, count);
    }

    // Publishes the first `count` slots of the last write_pieces.
    void commit(std::uint64_t count) requires PlainRingItem<T> { publish(count); }

    // Writes one value; false when the ring is full (checked against the cached consumer
    // count first, then against the current one).
    bool push(const T& value) requires PlainRingItem<T> {
        if (full()) return false;
        shared_->pieces(written_, 1).first[0] = value;
        publish(1);
        return true;
    }

    // Moves `item` into the ring, or hands it back untouched when `capacity` items are unread.
    std::optional<T> try_push(T&& item) requires(!PlainRingItem<T>) {
        if (full()) return std::optional<T>(std::move(item));
        ::new (shared_->storage(written_)) T(std::move(item));
        publish(1);
        return std::nullopt;
    }

    bool consumer_gone() const { return !shared_->consumer_alive.load(std::memory_order_acquire); }

private:
    bool full() { return written_ - cached_read_ == shared_->capacity && free_space() == 0; }

    void publish(std::uint64_t count) {
        written_ += count;
        shared_->written.store(written_, std::memory_order_release);
    }

    void leave() {
        if (shared_) shared_->producer_alive.store(false, std::memory_order_release);
    }

    std::shared_ptr<detail::SpscShared<T>> shared_;
    std::uint64_t written_ = 0;
    std::uint64_t cached_read_ = 0;
};

template <typename T>
class SpscConsumer {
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
    RingPieces<const T> read_pieces(std::uint64_t count) const requires PlainRingItem<T> {
        if (count > available()) fatal("a ring read of {} values exceeds what is there", count);
        const RingPieces<T> pieces = shared_->pieces(read_, count);
        return {pieces.first, pieces.second};
    }

    // Frees the first `count` values of the last read_pieces for the producer.
    void release(std::uint64_t count) requires PlainRingItem<T> { free_slots(count); }

    // The oldest unread item, moved out of the ring; none when the ring is empty.
    std::optional<T> pop() {
        if (available() == 0) return std::nullopt;
        return take();
    }

    // Hands every item that is there, oldest first, to `consume(T&&)` and frees its slot before
    // the call; items pushed meanwhile wait for the next drain. Returns how many it handed over.
    template <typename F>
    std::uint64_t drain(F&& consume) {
        const std::uint64_t count = available();
        for (std::uint64_t i = 0; i < count; ++i) consume(take());
        return count;
    }

    // Whether the producer's end has been dropped; values it wrote stay readable.
    bool producer_gone() const { return !shared_->producer_alive.load(std::memory_order_acquire); }

private:
    // Moves the oldest item out (there is one) and frees its slot.
    T take() {
        T* slot = shared_->item(read_);
        T value = std::move(*slot);
        if constexpr (!PlainRingItem<T>) slot->~T();
        free_slots(1);
        return value;
    }

    void free_slots(std::uint64_t count) {
        read_ += count;
        shared_->read.store(read_, std::memory_order_release);
    }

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
