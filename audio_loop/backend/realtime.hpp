// Real-time promotion of the stream thread: SCHED_FIFO through pthreads where the system allows
// it, dropped back to the thread's own policy when the thread ends. A refusal is an error of
// kind 6 (`RealTimeRefused`) with the system's reason; the stream keeps running at its normal
// priority. Nothing here allocates, so the stream thread can call it.
#pragma once

#include <expected>

#include <pthread.h>
#include <sched.h>

#include "audio_loop/backend/audio_host.hpp"

namespace kalvo::audio_loop {

// The scheduler call that promotion and demotion go through: pthread_setschedparam unless a test
// put another in its place.
using SetSchedulerCall = int (*)(pthread_t thread, int policy, const sched_param* param);

// Puts `call` in place of the scheduler call (null restores pthread_setschedparam) and returns
// the one in place before.
SetSchedulerCall replace_scheduler_call(SetSchedulerCall call);

// The priority the stream thread asks for under SCHED_FIFO.
int real_time_priority();

// The calling thread raised to SCHED_FIFO; destroying it gives the thread back its policy and
// priority of before.
class RealTimePromotion {
public:
    RealTimePromotion(RealTimePromotion&& other) noexcept;
    RealTimePromotion& operator=(RealTimePromotion&&) = delete;
    ~RealTimePromotion();

private:
    friend std::expected<RealTimePromotion, AudioError> promote_current_thread();
    RealTimePromotion(pthread_t thread, int policy, sched_param param)
        : thread_(thread), policy_(policy), param_(param), active_(true) {}

    pthread_t thread_;
    int policy_;
    sched_param param_;
    bool active_;
};

// Raises the calling thread to SCHED_FIFO, or says why the system refused.
std::expected<RealTimePromotion, AudioError> promote_current_thread();

// "… refused …: Operation not permitted" for `code`, an errno value, into an inline text.
AudioError real_time_refusal(int code);

}  // namespace kalvo::audio_loop
