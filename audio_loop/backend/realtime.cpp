/*
 * Raises the calling thread to SCHED_FIFO and returns an object whose destructor restores the
 * policy and priority read beforehand. Both the raise and the restore go through set_scheduler.
 * That function calls a replacement installed with replace_scheduler_call, or
 * pthread_setschedparam when none is installed. A refusal becomes an AudioError whose text is
 * formatted into a stack buffer.
 */
#include "audio_loop/backend/realtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace kalvo::audio_loop {
namespace {

std::atomic<SetSchedulerCall> scheduler_call{nullptr};

int set_scheduler(pthread_t thread, int policy, const sched_param* param) {
    // The acquire load pairs with the exchange in replace_scheduler_call, so a replacement
    // installed on another thread is seen whole here.
    const SetSchedulerCall call = scheduler_call.load(std::memory_order_acquire);
    return call != nullptr ? call(thread, policy, param)
                           : pthread_setschedparam(thread, policy, param);
}

}  // namespace

SetSchedulerCall replace_scheduler_call(SetSchedulerCall call) {
    return scheduler_call.exchange(call, std::memory_order_acq_rel);
}

int real_time_priority() {
    // With the usual Linux range of 1 to 99 the result is 99 - 20 = 79; the clamp keeps a range
    // narrower than 20 from yielding a value below the minimum.
    const int low = sched_get_priority_min(SCHED_FIFO);
    const int high = sched_get_priority_max(SCHED_FIFO);
    // High enough to run ahead of ordinary work, below what the system keeps for itself.
    return std::clamp(high - 20, low, high);
}

AudioError real_time_refusal(int code) {
    // strerrordesc_np neither allocates nor translates, unlike strerror.
    const char* reason = strerrordesc_np(code);
    char text[run::StreamErrorText::capacity];
    // format_to_n reports the length the full message would need, so the min below cuts the view
    // at the buffer's end when the text is longer; a code strerrordesc_np does not know gives a
    // null reason, and the number is printed instead.
    const auto written =
        reason != nullptr
            ? fmt::format_to_n(text, sizeof text,
                               "The system refused real-time scheduling (SCHED_FIFO) for the "
                               "audio thread: {}",
                               reason)
            : fmt::format_to_n(text, sizeof text,
                               "The system refused real-time scheduling (SCHED_FIFO) for the "
                               "audio thread: error {}",
                               code);
    return audio_error(run::StreamErrorKind::RealTimeRefused,
                       std::string_view(text, std::min(written.size, sizeof text)));
}

// Taking active_ from the source and leaving it false means only the new object restores the
// scheduling on destruction.
RealTimePromotion::RealTimePromotion(RealTimePromotion&& other) noexcept
    : thread_(other.thread_),
      policy_(other.policy_),
      param_(other.param_),
      active_(std::exchange(other.active_, false)) {}

RealTimePromotion::~RealTimePromotion() {
    // Demotion goes through the same replaceable call as promotion; a failed restore is ignored,
    // since a destructor has no way to report it.
    if (active_) (void)set_scheduler(thread_, policy_, &param_);
}

std::expected<RealTimePromotion, AudioError> promote_current_thread() {
    const pthread_t self = pthread_self();
    int policy = SCHED_OTHER;
    sched_param before{};
    // The current policy and parameters are read before anything changes, so the destructor can
    // put them back; if this read fails, nothing has been altered.
    if (const int result = pthread_getschedparam(self, &policy, &before); result != 0)
        return std::unexpected(real_time_refusal(result));
    sched_param raised{};
    raised.sched_priority = real_time_priority();
    // On refusal the thread still runs under its old policy, so there is nothing to undo.
    if (const int result = set_scheduler(self, SCHED_FIFO, &raised); result != 0)
        return std::unexpected(real_time_refusal(result));
    return RealTimePromotion(self, policy, before);
}

}  // namespace kalvo::audio_loop
