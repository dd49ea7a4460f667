// A move-only item for container and ring tests: it owns heap memory (so the sanitizers see a
// leak or a double free) and counts, per id, how often an item holding that id was destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace support::testing {

class TrackedItem {
public:
    // `destroyed` must have an entry for `id` and outlive the item.
    TrackedItem(std::uint32_t id, std::vector<std::uint32_t>& destroyed)
        : id_(std::make_unique<std::uint32_t>(id)), destroyed_(&destroyed) {}
    TrackedItem(TrackedItem&& other) noexcept = default;
    // The item's own id counts as destroyed; it takes over the other's.
    TrackedItem& operator=(TrackedItem&& other) noexcept {
        if (this != &other) {
            count_destroyed();
            id_ = std::move(other.id_);
            destroyed_ = other.destroyed_;
        }
        return *this;
    }
    ~TrackedItem() { count_destroyed(); }

    // The id, or none for an item whose contents moved away.
    bool holds_id() const { return id_ != nullptr; }
    std::uint32_t id() const { return *id_; }

private:
    void count_destroyed() {
        if (id_) ++(*destroyed_)[*id_];
    }

    std::unique_ptr<std::uint32_t> id_;
    std::vector<std::uint32_t>* destroyed_;
};

}  // namespace support::testing
