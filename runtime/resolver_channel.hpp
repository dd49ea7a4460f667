// The channel that hands each build's resolver from the audio runtime, which queues it before the
// build's program, to its report handler, which takes it when the loop reports the swap: an
// unbounded first-in first-out queue of (build generation, resolver) whose send never blocks.
// Neither end is ever used on the render thread, so a mutex guards the queue.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "src/resolve/resolver.hpp"
#include "src/run/ids.hpp"

namespace kalvo::runtime {

struct QueuedResolver {
    run::BuildGeneration generation;
    std::shared_ptr<const resolve::Resolver> resolver;
};

struct ResolverChannelState;

class ResolverSender {
public:
    explicit ResolverSender(std::shared_ptr<ResolverChannelState> state) : state_(std::move(state)) {}

    // Queues the resolver of build `generation`; false, with the resolver released here, once the
    // receiving end is gone.
    bool send(run::BuildGeneration generation, std::shared_ptr<const resolve::Resolver> resolver);

private:
    std::shared_ptr<ResolverChannelState> state_;
};

class ResolverReceiver {
public:
    explicit ResolverReceiver(std::shared_ptr<ResolverChannelState> state) : state_(std::move(state)) {}
    ResolverReceiver(ResolverReceiver&&) = default;
    ResolverReceiver& operator=(ResolverReceiver&&) = delete;
    // Closes the channel: later sends fail, and what is queued is released.
    ~ResolverReceiver();

    // The oldest queued resolver, without waiting; none when the queue is empty.
    std::optional<QueuedResolver> try_receive();

private:
    std::shared_ptr<ResolverChannelState> state_;
};

std::pair<ResolverSender, ResolverReceiver> make_resolver_channel();

}  // namespace kalvo::runtime
