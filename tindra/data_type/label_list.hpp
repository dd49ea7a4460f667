// Label lists: the entries that the build attaches to a `Call` (its `site`) and an `EmitEvent`
// (its `labels`), and that the compiler copies unchanged into the mid-level form and the compiled
// stages. What an entry means is the build's and the machine's business; the compiler never reads
// one. Up to eight entries live inside the list itself, so copying a short list never allocates.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "support/debug.hpp"
#include "support/uuid.hpp"

namespace tindra {

struct Label {
    std::uint32_t kind = 0;
    support::Uuid id;
    std::uint32_t number = 0;

    friend bool operator==(const Label&, const Label&) = default;
};

class LabelList {
public:
    static constexpr std::uint32_t inline_capacity = 8;

    LabelList() = default;
    LabelList(std::initializer_list<Label> labels) {
        for (const Label& label : labels) push_back(label);
    }

    void push_back(const Label& label) {
        if (spilled_.empty() && size_ < inline_capacity) {
            inline_[size_++] = label;
            return;
        }
        if (spilled_.empty()) spilled_.assign(inline_.begin(), inline_.begin() + size_);
        spilled_.push_back(label);
        ++size_;
    }

    std::uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Whether the entries live inside the list (no allocation held).
    bool is_inline() const { return spilled_.empty(); }

    std::span<const Label> entries() const {
        if (is_inline()) return {inline_.data(), size_};
        return spilled_;
    }
    const Label& operator[](std::uint64_t index) const { return entries()[index]; }
    auto begin() const { return entries().begin(); }
    auto end() const { return entries().end(); }

    friend bool operator==(const LabelList& a, const LabelList& b) {
        return std::ranges::equal(a.entries(), b.entries());
    }

private:
    std::uint32_t size_ = 0;
    std::array<Label, inline_capacity> inline_{};
    std::vector<Label> spilled_;  // every entry, once there are more than fit inline
};

// Label { kind: 0, id: 00112233-…, number: 2 }, and the list of them.
void debug_fmt(support::DebugFormatter& f, const Label& label);
void debug_fmt(support::DebugFormatter& f, const LabelList& labels);

}  // namespace tindra
