#include "tindra/operator/failure_store.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "support/fatal.hpp"

namespace tindra {

// One failure's room: its call path and its layers, made to the store's depth up front.
class FailureRecord {
public:
    std::atomic<bool> in_use{false};
    // While in use: the store, kept alive by the error that holds this record.
    std::shared_ptr<FailureStore> store;
    std::vector<CallFrame> path;  // its capacity the store's depth, never grown
    // layers[0] is the failing frame's error, layers[k] (k ≥ 1) the layer over the first
    // path.size() − k + 1 frames, which points at layers[k − 1]; `used` of them are set.
    std::vector<std::optional<RunError>> layers;
    std::uint64_t used = 0;
};

FailureStore::FailureStore(std::uint64_t records, std::uint64_t depth)
    : records_(records), depth_(depth) {
    if (records == 0 || depth == 0) support::fatal("a failure store holds at least one frame");
    for (FailureRecord& record : records_) {
        record.path.reserve(depth);
        record.layers.resize(depth);
    }
}

FailureStore::~FailureStore() = default;

std::shared_ptr<FailureStore> new_failure_store(std::uint64_t records, std::uint64_t depth) {
    return std::make_shared<FailureStore>(records, depth);
}

FailureRecord* FailureStore::take_free_record() {
    for (FailureRecord& record : records_) {
        if (record.in_use.load(std::memory_order_relaxed)) continue;
        bool expected = false;
        if (record.in_use.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
            return &record;
    }
    return nullptr;
}

std::uint64_t FailureStore::record_count() const { return records_.size(); }

std::uint64_t FailureStore::records_in_use() const {
    return static_cast<std::uint64_t>(std::count_if(
        records_.begin(), records_.end(),
        [](const FailureRecord& record) { return record.in_use.load(std::memory_order_acquire); }));
}

RunError FailureStore::record(RunError error, std::span<const CallFrame> path) {
    FailureRecord* record = path.empty() ? nullptr : take_free_record();
    if (record == nullptr) {
        cut_short_.fetch_add(1, std::memory_order_relaxed);
        return error;
    }
    const std::uint64_t kept = std::min<std::uint64_t>(path.size(), depth_);
    if (kept < path.size()) cut_short_.fetch_add(1, std::memory_order_relaxed);
    record->store = weak_from_this().lock();
    record->path.assign(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(kept));
    // Inside out, as the frames unwind: the failing frame's error, then a layer per frame over
    // one frame less of the path each, down to the second; the outermost, over the root frame
    // alone, is the one handed out.
    const RunError* inner = &record->layers[0].emplace(std::move(error));
    for (std::uint64_t k = 1; k < kept; ++k) {
        inner = &record->layers[k].emplace(RunError::PipelineFailed(
            CallStack::borrowed(record->path, kept - k + 1), NestedError::pointing_at(*inner)));
    }
    record->used = kept;
    return RunError::PipelineFailed(CallStack::borrowed(record->path, 1),
                                    NestedError::holding(*record));
}

const RunError& failure_record_nest(const FailureRecord& record) {
    return *record.layers[record.used - 1];
}

void release_failure_record(FailureRecord& record) {
    // Outermost first, each layer only pointing at the one it wraps.
    for (std::uint64_t k = record.used; k > 0; --k) record.layers[k - 1].reset();
    record.used = 0;
    std::shared_ptr<FailureStore> store = std::move(record.store);
    record.in_use.store(false, std::memory_order_release);
    // `store` goes last: the last reference frees the store, this record with it.
}

}  // namespace tindra
