// The update link with its writer and reader on two threads: every counted update is either read
// or counted as dropped, and the room is never overspent.
#include <atomic>
#include <cstdint>
#include <thread>

#include <gtest/gtest.h>

#include "src/run/update_link.hpp"

namespace {

namespace run = kalvo::run;

TEST(UpdateLinkThreaded, EveryFailureIsReadOrCounted) {
    constexpr std::uint64_t failures = 20000;
    run::UpdateLink link = run::new_update_link(8, false, 4);
    std::atomic<bool> done{false};
    std::uint64_t read_failures = 0;
    std::uint64_t reported_drops = 0;
    std::thread reader([&] {
        const auto take = [&] {
            while (auto update = run::read_runner_update(link.reader)) {
                if (update->kind() == run::RunnerUpdateKind::Lifecycle) ++read_failures;
                if (const auto* dropped = update->get_if<run::runner_update::Dropped>())
                    reported_drops += dropped->count;
            }
        };
        while (!done.load(std::memory_order_acquire)) take();
        take();
    });
    for (std::uint64_t i = 0; i < failures; ++i) {
        run::LifecycleEvent event;
        event.kind = run::LifecycleEventKind::Failed;
        event.voice = run::VoiceId(static_cast<std::uint32_t>(i));
        run::push_runner_update(link.writer, std::move(event));
        EXPECT_LE(link.writer.used, link.writer.room + link.writer.returned->load());
    }
    // Let the last count through once the reader has made room.
    while (link.writer.dropped != 0) run::flush_pending_update(link.writer);
    done.store(true, std::memory_order_release);
    reader.join();
    EXPECT_EQ(read_failures + reported_drops, failures);
}

}  // namespace
