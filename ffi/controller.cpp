// The control side of the processor: the host's voice callbacks, delivering voice events and
// reports, and polling, which frees what the audio side retired and turns the updates it sent
// into callbacks.
#include <fmt/format.h>

#include <cstring>
#include <utility>

#include "ffi/processor.hpp"
#include "support/fatal.hpp"

namespace kalvo::ffi {
namespace {

// Lookup callback for resolve_clip_event: `context` points at the optional clip carried with the
// item, and that clip is returned whatever the voice id, so a probe event resolves against the
// clip its parts arrived with.
std::optional<document::ClipId> carried_clip(const void* context, run::VoiceId) {
    return *static_cast<const std::optional<document::ClipId>*>(context);
}

// Turns a Failed lifecycle event into a voice failure report for its voice and clip; when the
// event carries no error, the report gets an empty error text.
RuntimeReport lifecycle_failure_report(const run::LifecycleEvent& event) {
    // The whole chain: a pipeline's layers only say where the run broke, the innermost error
    // says why (an exhausted arena reads "out of memory: …").
    const std::string error =
        event.error ? tindra::run_error_chain_text(*event.error) : std::string();
    return voice_failure_report(event.voice.value, event.clip, error);
}

// Only the dropped-reports kind has its own text, and any other kind gets the render-thread text.
// With count 3 and the dropped kind, the message reads "3 voice errors and stream reports were
// dropped …".
RuntimeReport count_report(std::uint32_t kind, std::uint64_t count) {
    RuntimeReport report;
    report.kind = kind;
    report.count = count;
    if (kind == KALVO_REPORT_VOICE_REPORTS_DROPPED)
        report.message = fmt::format(
            "{} voice errors and stream reports were dropped because the event reader fell behind",
            count);
    else
        report.message = fmt::format(
            "the processor freed {} values on the render thread because the event reader fell "
            "behind, which risks audio glitches",
            count);
    return report;
}

}  // namespace

// The callback and its user pointer are replaced together under the mutex, so a delivery, which
// copies both under the same mutex, never pairs one call's callback with another call's user
// pointer.
void store_voice_started_callback(HostCallbacks& callbacks, kalvo_voice_started_callback callback,
                                  void* user) {
    const std::lock_guard lock(callbacks.mutex);
    callbacks.started_callback = callback;
    callbacks.started_user = user;
}

void store_voice_ended_callback(HostCallbacks& callbacks, kalvo_voice_ended_callback callback,
                                void* user) {
    const std::lock_guard lock(callbacks.mutex);
    callbacks.ended_callback = callback;
    callbacks.ended_user = user;
}

// Each callback and its user pointer are copied under the mutex and called after it is released,
// so a callback may set callbacks again without blocking on the lock. A voice event with no stored
// callback is dropped, and reports go to the report callback without the mutex. The result is
// KALVO_OK in every case.
kalvo_result deliver_device_event(HostCallbacks& callbacks, DeviceEvent event) {
    if (const auto* started = std::get_if<device_event::VoiceStarted>(&event)) {
        kalvo_voice_started_callback callback = nullptr;
        void* user = nullptr;
        {
            const std::lock_guard lock(callbacks.mutex);
            callback = callbacks.started_callback;
            user = callbacks.started_user;
        }
        if (callback != nullptr) {
            kalvo_clip_id clip;
            std::memcpy(clip.bytes, started->clip.uuid.bytes.data(), sizeof clip.bytes);
            callback(started->voice.value, &clip, user);
        }
    } else if (const auto* ended = std::get_if<device_event::VoiceEnded>(&event)) {
        kalvo_voice_ended_callback callback = nullptr;
        void* user = nullptr;
        {
            const std::lock_guard lock(callbacks.mutex);
            callback = callbacks.ended_callback;
            user = callbacks.ended_user;
        }
        if (callback != nullptr) callback(ended->voice.value, user);
    } else {
        deliver_runtime_report(callbacks.report_callback, callbacks.report_user,
                               std::get<device_event::Report>(event).report);
    }
    return KALVO_OK;
}

// Started becomes a started event only when it names a clip; Ended becomes an ended event and
// Failed a failure report. Other items are assembled probe events, resolved with the clip the item
// carried. Only event types 22 to 24 become asset reports, rebased to 0 to 2, so type 23 passes 1.
// The asset path is attached when asset_paths holds one for the clip.
std::optional<DeviceEvent> build_runtime_report(const run::ProgramResolution& resolution,
                                                ControllerItem item) {
    if (auto* lifecycle = std::get_if<run::LifecycleEvent>(&item.item)) {
        switch (lifecycle->kind) {
            case run::LifecycleEventKind::Started:
                if (!lifecycle->clip) return std::nullopt;
                return device_event::VoiceStarted{lifecycle->voice, *lifecycle->clip};
            case run::LifecycleEventKind::Ended: return device_event::VoiceEnded{lifecycle->voice};
            case run::LifecycleEventKind::Failed:
                return device_event::Report{lifecycle_failure_report(*lifecycle)};
        }
        return std::nullopt;
    }
    const auto& assembled = std::get<run::AssembledEvent>(item.item);
    const std::optional<resolve::ClipEvent> event = resolve::resolve_clip_event(
        resolution.resolver, assembled, resolve::VoiceClipLookup{&carried_clip, &item.clip});
    if (!event || event->type < 22 || event->type > 24) return std::nullopt;
    std::optional<std::string_view> asset;
    if (const auto found = resolution.asset_paths.find(event->clip);
        found != resolution.asset_paths.end())
        asset = found->second;
    return device_event::Report{
        build_asset_report(event->voice.value, event->clip, asset, event->type - 22u)};
}

// A null callback is always accepted, so a host can clear it whether or not the controller listens
// for voices; a non-null callback needs listening.
kalvo_result set_voice_started_callback(kalvo_controller* controller,
                                        kalvo_voice_started_callback callback,
                                        void* user) {
    if (controller == nullptr) return KALVO_ERROR_NULL_POINTER;
    if (callback != nullptr && !controller->callbacks.listening)
        return KALVO_ERROR_NOT_LISTENING_FOR_VOICES;
    store_voice_started_callback(controller->callbacks, callback, user);
    return KALVO_OK;
}

kalvo_result set_voice_ended_callback(kalvo_controller* controller,
                                      kalvo_voice_ended_callback callback, void* user) {
    if (controller == nullptr) return KALVO_ERROR_NULL_POINTER;
    if (callback != nullptr && !controller->callbacks.listening)
        return KALVO_ERROR_NOT_LISTENING_FOR_VOICES;
    store_voice_ended_callback(controller->callbacks, callback, user);
    return KALVO_OK;
}

// Frees what the audio side retired, reports how many values it had to free itself, then turns the
// updates counted at the start into callbacks. Counting first bounds the loop, so updates written
// while it runs wait for the next poll.
kalvo_result poll_controller(kalvo_controller* controller) {
    if (controller == nullptr) return KALVO_ERROR_NULL_POINTER;
    std::uint64_t noted = 0;
    {
        const std::lock_guard lock(controller->reader_mutex);
        noted = controller->update_reader.ring.available();
    }
    std::uint64_t freed = 0;
    {
        const std::lock_guard lock(controller->retire_mutex);
        // The empty lambda drops each retired value, so its destruction happens on the polling
        // thread. The freed-when-full counter is read and reset in one exchange, so each count is
        // reported once.
        controller->retire_consumer.ring.drain([](run::RetiredValue) {});
        freed = controller->retire_consumer.freed_when_full->exchange(0, std::memory_order_relaxed);
    }
    if (freed != 0)
        deliver_device_event(controller->callbacks,
                             device_event::Report{count_report(
                                 KALVO_REPORT_VALUES_FREED_ON_RENDER_THREAD, freed)});

    for (std::uint64_t i = 0; i < noted; ++i) {
        std::optional<ControllerItem> item;
        std::optional<DeviceEvent> event;
        run::ResolutionRef resolution;
        {
            const std::lock_guard lock(controller->reader_mutex);
            run::UpdateReader& reader = controller->update_reader;
            std::optional<run::RunnerUpdate> update = run::read_runner_update(reader);
            // If the reader yields nothing, the poll ends here with KALVO_OK.
            if (!update) return KALVO_OK;
            if (auto* lifecycle = update->get_if<run::runner_update::Lifecycle>()) {
                // The clip is copied before the event is moved, because the item's members are
                // initialized in order and the second member would otherwise read a moved-from
                // event.
                std::optional<document::ClipId> clip = lifecycle->event.clip;
                item = ControllerItem{std::move(lifecycle->event), clip};
            } else if (const auto* part = update->get_if<run::runner_update::ProbePart>()) {
                // A probe part gives an item only when it completes an assembled event; otherwise
                // this update produces no callback.
                if (std::optional<run::AssembledEvent> assembled =
                        run::assemble_probe_parts(reader.assembler, part->part))
                    item = ControllerItem{std::move(*assembled), part->clip};
            } else if (const auto* dropped = update->get_if<run::runner_update::Dropped>()) {
                event = device_event::Report{
                    count_report(KALVO_REPORT_VOICE_REPORTS_DROPPED, dropped->count)};
            }
            // Only items need the bound resolution; a dropped-count report is built without it.
            if (item) {
                if (!reader.resolution)
                    support::fatal_message("a processor sends updates only once a program is bound");
                resolution = reader.resolution;
            }
        }
        // Building and delivering happen after the reader mutex is released, so a host callback
        // never runs while that lock is held.
        if (item) event = build_runtime_report(*resolution, std::move(*item));
        if (event) deliver_device_event(controller->callbacks, std::move(*event));
    }
    return KALVO_OK;
}

}  // namespace kalvo::ffi
