// A growable list in a bump arena, for the working lists of a render call (call path, frame
// stack, emitted records). Its items are trivially copyable and never destroyed: the list is
// dropped by forgetting it, when its arena is reset. Growing takes a larger block from the arena
// (its front, or its kept end for a list that must outlive a rewind) and copies the items over
// (the old block stays unused until the reset), and can fail; appending within the room never
// touches the arena at all.
#pragma once

#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <memory>
#include <span>
#include <type_traits>

#include "support/bump_arena.hpp"
#include "support/fatal.hpp"

namespace support {

template <typename T>
class ArenaList {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "arena lists hold plain records that need no destruction");

public:
    // An empty list without room.
    ArenaList() = default;

    // An empty list with room for `capacity` items.
    static std::expected<ArenaList, ArenaShortfall> with_capacity(BumpArena& arena,
                                                                  std::uint64_t capacity) {
        ArenaList list;
        if (auto grown = list.grow_to(arena, capacity); !grown)
            return std::unexpected(grown.error());
        return list;
    }

    std::uint64_t size() const { return size_; }
    std::uint64_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == capacity_; }

    std::span<T> items() { return {data_, size_}; }
    std::span<const T> items() const { return {data_, size_}; }

    T& operator[](std::uint64_t index) {
        check_index(index, size_);
        return data_[index];
    }
    const T& operator[](std::uint64_t index) const {
        check_index(index, size_);
        return data_[index];
    }
    // The last item; an empty list stops with an index assertion.
    T& back() { return (*this)[size_ - 1]; }
    const T& back() const { return (*this)[size_ - 1]; }

    // Appends `value` when there is room; a full list is left as it is and answers false.
    bool push_within_capacity(const T& value) {
        if (size_ == capacity_) return false;
        std::construct_at(data_ + size_, value);
        ++size_;
        return true;
    }

    // Appends `value`, growing the room in `arena` first when the list is full.
    std::expected<void, ArenaShortfall> push(BumpArena& arena, const T& value) {
        if (size_ == capacity_) {
            if (auto grown = reserve(arena, 1); !grown) return grown;
        }
        push_within_capacity(value);
        return {};
    }

    // Makes room for `additional` more items (doubling the room at least), from `end` of the
    // arena.
    std::expected<void, ArenaShortfall> reserve(BumpArena& arena, std::uint64_t additional,
                                                ArenaEnd end = ArenaEnd::Front) {
        if (additional <= capacity_ - size_) return {};
        std::uint64_t needed = 0;
        if (__builtin_add_overflow(size_, additional, &needed)) {
            return std::unexpected(ArenaShortfall{std::numeric_limits<std::uint64_t>::max()});
        }
        const std::uint64_t doubled = capacity_ > std::numeric_limits<std::uint64_t>::max() / 2
                                          ? std::numeric_limits<std::uint64_t>::max()
                                          : capacity_ * 2;
        return grow_to(arena, needed > doubled ? needed : doubled, end);
    }

    // Removes and returns the last item; an empty list stops with an index assertion.
    T pop_back() {
        T value = back();
        --size_;
        return value;
    }

    // Keeps the first `size` items (a larger size is an index assertion).
    void truncate(std::uint64_t size) {
        check_range(0, size, size_);
        size_ = size;
    }
    void clear() { size_ = 0; }

    // Makes the room `capacity` items when it is smaller, from `end` of the arena.
    std::expected<void, ArenaShortfall> grow_to(BumpArena& arena, std::uint64_t capacity,
                                                ArenaEnd end = ArenaEnd::Front) {
        if (capacity <= capacity_) return {};
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(capacity, std::uint64_t{sizeof(T)}, &bytes)) {
            return std::unexpected(ArenaShortfall{std::numeric_limits<std::uint64_t>::max()});
        }
        std::byte* block = arena.allocate_at(end, bytes, alignof(T));
        if (block == nullptr) return std::unexpected(ArenaShortfall{bytes});
        T* data = reinterpret_cast<T*>(block);
        if (size_ != 0) std::memcpy(static_cast<void*>(data), data_, size_ * sizeof(T));
        data_ = data;
        capacity_ = capacity;
        return {};
    }

private:
    T* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t capacity_ = 0;
};

}  // namespace support
