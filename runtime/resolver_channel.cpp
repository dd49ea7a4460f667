/*
 * Both ends of the resolver channel share one state, in which a mutex guards a deque and a closed
 * flag. A send appends unless the channel is closed, and `try_receive` pops the oldest entry. The
 * receiver's destructor sets the flag and empties the queue, so later sends return false.
 */
#include "runtime/resolver_channel.hpp"

#include <deque>
#include <mutex>

namespace kalvo::runtime {

struct ResolverChannelState {
    std::mutex mutex;
    std::deque<QueuedResolver> queue;
    bool closed = false;
};

bool ResolverSender::send(run::BuildGeneration generation,
                          std::shared_ptr<const resolve::Resolver> resolver) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->closed) {
            state_->queue.push_back({generation, std::move(resolver)});
            return true;
        }
    }
    return false;  // the resolver goes here, outside the lock
}

ResolverReceiver::~ResolverReceiver() {
    // A moved-from receiver holds no state and closes nothing.
    if (!state_) return;
    // The queued resolvers are swapped out and released when `left` goes out of scope, after the
    // lock is released.
    std::deque<QueuedResolver> left;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        left.swap(state_->queue);
    }
}

std::optional<QueuedResolver> ResolverReceiver::try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->queue.empty()) return std::nullopt;
    QueuedResolver next = std::move(state_->queue.front());
    state_->queue.pop_front();
    return next;
}

std::pair<ResolverSender, ResolverReceiver> make_resolver_channel() {
    auto state = std::make_shared<ResolverChannelState>();
    return {ResolverSender(state), ResolverReceiver(state)};
}

}  // namespace kalvo::runtime
