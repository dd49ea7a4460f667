// The processor path: the audio-side `kalvo_processor` (the runner, the update link's writer and
// the producer end of the retire ring), the control-side `kalvo_controller` (the link's reader,
// the retire ring's consumer end and the voice callbacks), and the records that a host prepares
// on its control thread and hands to the audio side (programs, bindings, triggers).
//
// The two handles share no lock: only the update link, the retire ring and atomic counters.
// Everything the audio side lets go of travels through the retire ring and is destroyed when the
// controller polls, so the audio side allocates and frees nothing unless that ring is full.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dravel/io/stream/pool/worker.hpp"
#include "ffi/api.hpp"
#include "ffi/runtime_reports.hpp"
#include "kalvo/kalvo.h"
#include "runtime/audio_runtime.hpp"
#include "src/build/driver.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "src/document/document.hpp"
#include "src/resolve/resolver.hpp"
#include "src/run/loop_records.hpp"
#include "src/run/program_record.hpp"
#include "src/run/program_swap.hpp"
#include "src/run/program_tables.hpp"
#include "src/run/runner.hpp"
#include "src/run/trigger.hpp"
#include "src/run/update_link.hpp"
#include "support/hash.hpp"
#include "support/spsc_ring.hpp"

namespace kalvo::run {

// What the controller resolves a bound program's events with: the build's resolver, and the path
// of the asset that each streaming clip streams, for naming it in reports.
struct ProgramResolution {
    resolve::Resolver resolver;
    support::HashMap<document::ClipId, std::string> asset_paths;
};

}  // namespace kalvo::run

namespace kalvo::ffi {

// ---- the retire ring ----

// Both ends share the count of values that found the ring full and were destroyed at once.
struct RetireProducer {
    support::SpscProducer<run::RetiredValue> ring;
    std::shared_ptr<std::atomic<std::uint64_t>> freed_when_full;
};

struct RetireConsumer {
    support::SpscConsumer<run::RetiredValue> ring;
    std::shared_ptr<std::atomic<std::uint64_t>> freed_when_full;
};

struct RetireRing {
    RetireProducer producer;
    RetireConsumer consumer;
};

// A ring of `capacity` retired values; its counter starts at 0.
RetireRing new_retire_ring(std::uint64_t capacity);

// Queues `value`; when the ring is full it is destroyed here and counted.
void retire(RetireProducer& producer, run::RetiredValue value);

// A `run::RetireSink` over the producer for the render calls that take one; what it had to
// destroy is added to the shared count when the scope ends.
class RetireScope {
public:
    explicit RetireScope(RetireProducer& producer) : producer_(&producer), sink_(producer.ring) {}
    ~RetireScope();
    RetireScope(const RetireScope&) = delete;
    RetireScope& operator=(const RetireScope&) = delete;

    run::RetireSink& sink() { return sink_; }

private:
    RetireProducer* producer_;
    run::RetireSink sink_;
};

// ---- configuration ----

// A processor's settings, defaults filled in and ring sizes checked.
struct ProcessorSettings {
    std::uint64_t arena_bytes = 20971520;
    std::uint64_t voice_slots = 64;
    std::uint64_t inputs_per_voice = 8;
    std::uint64_t stream_lanes = 32;
    std::uint64_t update_room = 256;
    bool listen_for_voices = false;
    std::uint64_t update_capacity = 256;  // room + 6 × slots when listening
    std::uint64_t retire_capacity = 396;  // update capacity + 2 × slots + 12
};

// The engine rates a processor runs at and a program compiles for. Every device's construction
// check (delay lines, pole coefficients) holds for every rate of the range.
inline constexpr std::uint32_t lowest_engine_rate = runtime::lowest_engine_rate;
inline constexpr std::uint32_t highest_engine_rate = runtime::highest_engine_rate;

// The host's config read by its size: KALVO_ERROR_INVALID_STRUCT_SIZE below 8 bytes,
// KALVO_ERROR_INVALID_ARGUMENT for a listen field other than 0 or 1 and for sizes whose rings
// do not exist. A null config gives the defaults.
std::expected<ProcessorSettings, kalvo_result> read_processor_config(
    const kalvo_processor_config* config);

// ---- records the control side prepares ----

// Each clip's pipeline and each pipeline's clip.
struct ClipPipelines {
    support::HashMap<document::ClipId, tindra::PipelineIndex> by_clip;
    support::HashMap<tindra::PipelineIndex, document::ClipId> by_pipeline;
};

// The processor's own copy of what it needs of a bound program: the caller's tables of the
// program's bound-program record.
struct BoundProgramTables {
    std::vector<document::ProbeDescriptor> probe_table;
    std::shared_ptr<const tindra::Program> program;
    ClipPipelines clip_pipelines;
};

// The processor's tables of a bound-program record.
inline const BoundProgramTables& bound_tables(const run::BoundProgram& bound) {
    return bound.caller_tables.get<BoundProgramTables>();
}

// One compiled program of a document for one rate; shared and immutable.
struct PreparedProgram {
    std::shared_ptr<const run::ProgramTables> tables;
    std::shared_ptr<const run::ProgramResolution> resolution;
    dravel::StreamSources stream_sources;
    std::uint32_t sample_rate = 0;
};

}  // namespace kalvo::ffi

namespace kalvo::ffi {

// A compiled build's tables and the resolution of its events, as both playing paths assemble
// them: the pipelines of the clips that have one, the probe table, the clip-core symbols, the
// clip of every instance and the asset path of every streaming clip.
struct AssembledProgram {
    std::shared_ptr<const run::ProgramTables> tables;
    std::shared_ptr<const run::ProgramResolution> resolution;
};

AssembledProgram assemble_program(build::BuildOutput built, tindra::CompiledModule compiled,
                                  const tindra::ContentsResources& contents,
                                  const document::Document& document);

}  // namespace kalvo::ffi

// ---- the handles ----

struct kalvo_program {
    std::shared_ptr<const kalvo::ffi::PreparedProgram> prepared;
};

// Owned by the host until it binds, then by the processor.
struct kalvo_program_binding {
    std::unique_ptr<kalvo::run::ProgramSwap> binding;
    std::optional<dravel::StreamSources> stream_sources;
    // A cell of its own, so that the resolution this one replaces can leave in it.
    std::unique_ptr<kalvo::run::ResolutionRef> resolution;
};

struct kalvo_trigger {
    kalvo::run::PreparedTrigger trigger;
};

namespace kalvo::ffi {

// One (voice id, clip) entry of the per-block voice table.
struct VoiceClip {
    run::VoiceId voice;
    document::ClipId clip;
};

// ---- voice events and host callbacks ----

// The host's callbacks of one controller or audio device.
struct HostCallbacks {
    kalvo_report_callback report_callback = nullptr;  // fixed at creation
    void* report_user = nullptr;
    std::mutex mutex;  // guards the two pairs below
    kalvo_voice_started_callback started_callback = nullptr;
    void* started_user = nullptr;
    kalvo_voice_ended_callback ended_callback = nullptr;
    void* ended_user = nullptr;
    bool listening = false;  // fixed at creation
};

namespace device_event {
struct VoiceStarted {
    run::VoiceId voice;
    document::ClipId clip;
};
struct VoiceEnded {
    run::VoiceId voice;
};
struct Report {
    RuntimeReport report;
};
}  // namespace device_event

using DeviceEvent =
    std::variant<device_event::VoiceStarted, device_event::VoiceEnded, device_event::Report>;

void store_voice_started_callback(HostCallbacks& callbacks, kalvo_voice_started_callback callback,
                                  void* user);
void store_voice_ended_callback(HostCallbacks& callbacks, kalvo_voice_ended_callback callback,
                                void* user);

// Calls the host's callback for `event` on this thread, with no lock held; nothing without one.
kalvo_result deliver_device_event(HostCallbacks& callbacks, DeviceEvent event);

}  // namespace kalvo::ffi

struct kalvo_processor {
    kalvo::run::Runner runner;
    std::vector<kalvo::ffi::VoiceClip> voice_clip_table;  // room for every slot
    std::optional<kalvo::run::BoundProgram> bound_program;
    kalvo::run::UpdateWriter update_writer;
    std::uint64_t inputs_per_voice = 0;
    kalvo::ffi::RetireProducer retire_producer;
};

struct kalvo_controller {
    kalvo_controller(kalvo::run::UpdateReader reader, kalvo::ffi::RetireConsumer consumer)
        : update_reader(std::move(reader)), retire_consumer(std::move(consumer)) {}

    std::mutex reader_mutex;  // guards `update_reader` (its assembler and current resolution)
    kalvo::run::UpdateReader update_reader;
    std::mutex retire_mutex;  // guards `retire_consumer`
    kalvo::ffi::RetireConsumer retire_consumer;
    kalvo::ffi::HostCallbacks callbacks;
};

namespace kalvo::ffi {

// The processor and its controller for `sample_rate` and `settings`.
std::pair<std::unique_ptr<kalvo_processor>, std::unique_ptr<kalvo_controller>> new_processor(
    std::uint32_t sample_rate, const ProcessorSettings& settings, const kalvo_api& api);

// Installs pending stream sources without waiting: while the slot's lock is held they stay
// pending for the next call; the replaced sources are retired.
void publish_pending_stream_sources(kalvo_processor& processor);

// Ends the voice of occupied slot `slot` and reports its end on the update link.
void stop_slot(kalvo_processor& processor, run::SlotIndex slot);

// The report or voice event of one update, resolved against `resolution`; none for an event
// that is not reported.
struct ControllerItem {
    std::variant<run::LifecycleEvent, run::AssembledEvent> item;
    std::optional<document::ClipId> clip;  // the clip the update carried
};
std::optional<DeviceEvent> build_runtime_report(const run::ProgramResolution& resolution,
                                                ControllerItem item);

// The C slots of the processor table, for the table and the C++ tests.
kalvo_result create_processor(const kalvo_api* api, std::uint32_t sample_rate,
                              const kalvo_processor_config* config,
                              kalvo_processor** out_processor,
                              kalvo_controller** out_controller);
void destroy_processor(kalvo_processor* processor);
void destroy_controller(kalvo_controller* controller);
kalvo_result prepare_program(kalvo_document* document, std::uint32_t sample_rate,
                             std::uint32_t block_size, kalvo_program** out);
// What `prepare_program` builds with: a processor's build. Only the testing library changes it
// (to render the same programs unoptimised); the shipped library never does.
extern build::BuildOptions program_build_options;
void destroy_program(kalvo_program* program);
kalvo_result prepare_program_binding(const kalvo_program* program, const kalvo_program* previous,
                                     kalvo_program_binding** out);
kalvo_result bind_program(kalvo_processor* processor, kalvo_program_binding* binding);
void destroy_program_binding(kalvo_program_binding* binding);

std::expected<std::vector<run::InitialInput>, kalvo_result> convert_voice_input_values(
    const kalvo_voice_input_value* values, std::uint64_t count);
kalvo_result prepare_trigger(const kalvo_program* program, kalvo_clip_id clip,
                             std::uint64_t trigger_key, const kalvo_voice_input_value* values,
                             std::uint64_t count, kalvo_trigger** out);
kalvo_result start_trigger(kalvo_processor* processor, kalvo_trigger* trigger,
                           std::uint32_t* out_voice_id);
void destroy_trigger(kalvo_trigger* trigger);
kalvo_result stop_voice(kalvo_processor* processor, std::uint32_t voice_id);
kalvo_result stop_all_voices(kalvo_processor* processor);
kalvo_result set_processor_gain(kalvo_processor* processor, float gain);
kalvo_result get_active_voice_count(const kalvo_processor* processor,
                                    std::uint64_t* out_count);
kalvo_result set_voice_input_bool(kalvo_processor* processor, std::uint32_t voice_id,
                                  std::uint64_t input, std::int32_t value);
kalvo_result set_voice_input_int(kalvo_processor* processor, std::uint32_t voice_id,
                                 std::uint64_t input, std::int32_t value);
kalvo_result set_voice_input_float(kalvo_processor* processor, std::uint32_t voice_id,
                                   std::uint64_t input, float value);

kalvo_result process_block(kalvo_processor* processor, float* buffer, std::uint32_t channels,
                           std::uint32_t frames);
// Sorts the voice table by voice id: insertion sort for fewer than 21 entries, else std::sort
// (never a stable sort, which may allocate).
void sort_voice_clip_table(std::vector<VoiceClip>& table);

kalvo_result set_voice_started_callback(kalvo_controller* controller,
                                        kalvo_voice_started_callback callback,
                                        void* user);
kalvo_result set_voice_ended_callback(kalvo_controller* controller,
                                      kalvo_voice_ended_callback callback, void* user);
kalvo_result poll_controller(kalvo_controller* controller);

}  // namespace kalvo::ffi
