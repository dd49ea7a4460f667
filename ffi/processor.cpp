// Creating and destroying the processor and its controller, the retire ring between them, and
// installing a prepared program binding on the audio side.
#include "ffi/processor.hpp"

#include <cstring>
#include <limits>
#include <utility>

#include "ffi/api.hpp"
#include "ffi/guard.hpp"
#include "src/run/commands.hpp"
#include "support/fatal.hpp"
#include "support/saturating.hpp"

namespace kalvo::ffi {
namespace {

// Reads the u64 or u32 field at `offset` when `size` covers all of it.
template <typename T>
std::optional<T> covered_field(const kalvo_processor_config& config, std::uint64_t offset) {
    // The field counts only if the host's `size` reaches its last byte. With size 48, the u64 at
    // offset 40 is read, but the u32 at offset 48 needs 52 bytes, so it reads as absent and the
    // caller substitutes 0.
    if (config.size < offset + sizeof(T)) return std::nullopt;
    T value{};
    // Copies the bytes at the offset rather than naming a member, and only after the size check,
    // so no byte past what the host's size covers is ever read.
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&config) + offset, sizeof(T));
    return value;
}

// Starts and ends reported on the update link, for the voices a bind or a stop ends.
class UpdateLinkSink final : public run::VoiceReportSink {
public:
    // Keeps a pointer to the processor's own update writer; each sink lives only on the stack of
    // one audio-side call.
    explicit UpdateLinkSink(run::UpdateWriter& writer) : writer_(&writer) {}

    void voice_started(const run::VoiceStart& start) override {
        // A start is reported with the voice id, pipeline, trigger key and note flag the runner
        // passed; error and clip stay empty.
        run::push_runner_update(*writer_, run::LifecycleEvent{
                                              .kind = run::LifecycleEventKind::Started,
                                              .note_driven = start.note_driven,
                                              .voice = start.voice_id,
                                              .pipeline = start.pipeline,
                                              .trigger_key = start.trigger_key,
                                              .error = std::nullopt,
                                              .clip = std::nullopt,
                                          });
    }
    // The sink receives only the voice id for an end, so the event's pipeline, key and note flag
    // are left at empty or zero values.
    void voice_ended(run::VoiceId voice) override {
        run::push_runner_update(*writer_, run::LifecycleEvent{
                                              .kind = run::LifecycleEventKind::Ended,
                                              .note_driven = false,
                                              .voice = voice,
                                              .pipeline = tindra::PipelineIndex{},
                                              .trigger_key = run::TriggerKey(0),
                                              .error = std::nullopt,
                                              .clip = std::nullopt,
                                          });
    }

private:
    run::UpdateWriter* writer_;
};

}  // namespace

// ---- the retire ring ----

RetireRing new_retire_ring(std::uint64_t capacity) {
    // Both ends hold the one counter through shared_ptr, so it stays valid whichever of the
    // processor and the controller is destroyed first.
    auto [producer, consumer] = support::make_spsc_ring<run::RetiredValue>(capacity);
    auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
    return RetireRing{
        .producer = RetireProducer{std::move(producer), counter},
        .consumer = RetireConsumer{std::move(consumer), counter},
    };
}

void retire(RetireProducer& producer, run::RetiredValue value) {
    // try_push hands the value back only when the ring is full; otherwise the ring owns it and
    // nothing more happens here.
    if (std::optional<run::RetiredValue> refused = producer.ring.try_push(std::move(value))) {
        // This is the path on which the audio thread itself frees memory, so every such value is
        // tallied for the host.
        refused.reset();  // destroyed here, on the calling thread
        // Relaxed ordering suffices because the count is a plain tally that orders no other data.
        producer.freed_when_full->fetch_add(1, std::memory_order_relaxed);
    }
}

RetireScope::~RetireScope() {
    // The sink counts what it could not queue during the render call. The count is added once
    // here, and only when nonzero, so the common case makes no atomic write.
    if (sink_.released() != 0)
        producer_->freed_when_full->fetch_add(sink_.released(), std::memory_order_relaxed);
}

// ---- configuration ----

std::expected<ProcessorSettings, kalvo_result> read_processor_config(
    const kalvo_processor_config* config) {
    ProcessorSettings settings;
    std::uint64_t slots = 0;
    std::uint64_t room = 0;
    // A null config reads nothing, so slots and room stay 0 and take their defaults below, and
    // listening stays off.
    if (config != nullptr) {
        // Below 8 bytes not even the size field is covered, so the struct is refused before any
        // field is read.
        if (config->size < 8) return std::unexpected(KALVO_ERROR_INVALID_STRUCT_SIZE);
        settings.arena_bytes = covered_field<std::uint64_t>(*config, 8).value_or(0);
        slots = covered_field<std::uint64_t>(*config, 16).value_or(0);
        settings.inputs_per_voice = covered_field<std::uint64_t>(*config, 24).value_or(0);
        settings.stream_lanes = covered_field<std::uint64_t>(*config, 32).value_or(0);
        room = covered_field<std::uint64_t>(*config, 40).value_or(0);
        const std::uint32_t listen = covered_field<std::uint32_t>(*config, 48).value_or(0);
        // Only 0 and 1 are accepted; any other value the struct covers is an error rather than
        // being read as true.
        if (listen > 1) return std::unexpected(KALVO_ERROR_INVALID_ARGUMENT);
        settings.listen_for_voices = listen == 1;
    }
    // Zero means "default" for every size field. Slots are settled first because the room and both
    // ring sizes derive from them.
    if (slots == 0) slots = 64;
    // A zero room becomes 4 × slots, so 64 slots give 256. Slots of 2^62 would need 2^64, which
    // overflows, so that config is refused.
    if (room == 0 && __builtin_mul_overflow(slots, std::uint64_t{4}, &room))
        return std::unexpected(KALVO_ERROR_INVALID_ARGUMENT);
    std::uint64_t capacity = room;
    // Listening adds 6 × slots of lifecycle room on top of the room: 256 + 6 × 64 = 640. With
    // slots 2^61 and the derived room 2^63, the sum passes 2^64 and is refused.
    if (settings.listen_for_voices) {
        std::uint64_t lifecycle = 0;
        if (__builtin_mul_overflow(slots, std::uint64_t{6}, &lifecycle) ||
            __builtin_add_overflow(room, lifecycle, &capacity))
            return std::unexpected(KALVO_ERROR_INVALID_ARGUMENT);
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Capping slots below 2^63 keeps the 2 × slots below from overflowing.
    if (slots >= (std::uint64_t{1} << 63)) return std::unexpected(KALVO_ERROR_INVALID_ARGUMENT);
    std::uint64_t before_spare = 0;
    // The retire ring holds capacity + 2 × slots + 12. Requiring the sum before the spare to stay
    // below max − 12 keeps the + 12 from wrapping. One slot with room max − 13 gives max − 11,
    // which is refused.
    if (__builtin_add_overflow(capacity, 2 * slots, &before_spare) || before_spare >= max - 12)
        return std::unexpected(KALVO_ERROR_INVALID_ARGUMENT);
    // The runner names a voice's slot to its stream lanes as slot + 1 in 32 bits, and counts
    // lanes in 32 bits: larger counts would stop the process when the runner is made.
    if (slots >= std::numeric_limits<std::uint32_t>::max() ||
        settings.stream_lanes > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(KALVO_ERROR_INVALID_ARGUMENT);

    // Only sizes that passed every check are stored; on any refusal the caller gets an error and
    // no settings.
    settings.voice_slots = slots;
    settings.update_room = room;
    settings.update_capacity = capacity;
    // For the defaults this is 256 + 2 × 64 + 12 = 396; when listening it is 640 + 128 + 12 = 780.
    settings.retire_capacity = before_spare + 12;
    // These three defaults are filled only after the ring checks because none of them enters a
    // ring size.
    if (settings.arena_bytes == 0) settings.arena_bytes = 20971520;
    if (settings.inputs_per_voice == 0) settings.inputs_per_voice = 8;
    if (settings.stream_lanes == 0) settings.stream_lanes = 32;
    return settings;
}

// ---- creation and teardown ----

namespace {

// The same function feeds both the size estimate and the runner's construction, so the bytes
// checked before creation match what is built. The event, probe and seed values are fixed here
// rather than taken from the host.
run::RunnerConfig runner_config(const ProcessorSettings& settings) {
    return run::RunnerConfig{
        .arena_bytes = settings.arena_bytes,
        .voice_slots = settings.voice_slots,
        .inputs_per_voice = settings.inputs_per_voice,
        .stream_lanes = settings.stream_lanes,
        .event_base_capacity = 64,
        .events_per_frame = 1,
        .probe_events_per_block = 512,
        .random_seed = std::nullopt,
    };
}

// The memory a processor of `settings` takes when it is made: its runner, the update link, the
// retire ring and the voice table; saturates at the largest u64.
std::uint64_t processor_bytes(const ProcessorSettings& settings) {
    using support::saturating_add;
    using support::saturating_mul;
    // Each ring costs its capacity times its element size. Saturation makes a capacity near 2^64
    // yield the largest u64 instead of a wrapped small number.
    const std::uint64_t rings =
        saturating_add(saturating_mul(settings.update_capacity, sizeof(run::RunnerUpdate)),
                       saturating_mul(settings.retire_capacity, sizeof(run::RetiredValue)));
    // Adds the runner's own bytes and one voice-table entry per slot, saturating again so no
    // partial sum can wrap.
    return saturating_add(
        saturating_add(run::runner_bytes(runner_config(settings)), rings),
        saturating_mul(settings.voice_slots, sizeof(VoiceClip)));
}

}  // namespace

std::pair<std::unique_ptr<kalvo_processor>, std::unique_ptr<kalvo_controller>> new_processor(
    std::uint32_t sample_rate, const ProcessorSettings& settings, const kalvo_api& api) {
    // The link is made first because the runner is built with the link's ended_acknowledged part.
    run::UpdateLink link =
        run::new_update_link(settings.update_room, settings.listen_for_voices, settings.voice_slots);
    std::vector<VoiceClip> voice_clip_table;
    // Reserving a place for every slot here lets the audio side fill the table without growing it.
    voice_clip_table.reserve(settings.voice_slots);
    RetireRing retire_ring = new_retire_ring(settings.retire_capacity);

    // Every part is moved in, so the processor alone owns its runner, writer and retire producer,
    // while the controller gets the matching reader and consumer.
    auto processor = std::unique_ptr<kalvo_processor>(new kalvo_processor{
        .runner = run::new_runner(sample_rate, runner_config(settings), link.ended_acknowledged,
                                  settings.voice_slots),
        .voice_clip_table = std::move(voice_clip_table),
        .bound_program = std::nullopt,
        .update_writer = std::move(link.writer),
        .inputs_per_voice = settings.inputs_per_voice,
        .retire_producer = std::move(retire_ring.producer),
    });
    auto controller =
        std::make_unique<kalvo_controller>(std::move(link.reader), std::move(retire_ring.consumer));
    // The report callback and the listening flag are set once here; the voice callbacks come later
    // through their own setters.
    controller->callbacks.report_callback = api.report_callback;
    controller->callbacks.report_user = api.report_user;
    controller->callbacks.listening = settings.listen_for_voices;
    return {std::move(processor), std::move(controller)};
}

kalvo_result create_processor(const kalvo_api* api, std::uint32_t sample_rate,
                              const kalvo_processor_config* config,
                              kalvo_processor** out_processor,
                              kalvo_controller** out_controller) {
    // The output slots are cleared before any other check, so every failing return leaves each
    // handle the host passed as null.
    if (out_processor == nullptr) {
        if (out_controller != nullptr) *out_controller = nullptr;
        return KALVO_ERROR_NULL_POINTER;
    }
    *out_processor = nullptr;
    if (out_controller == nullptr) return KALVO_ERROR_NULL_POINTER;
    *out_controller = nullptr;
    if (api == nullptr) return KALVO_ERROR_NULL_POINTER;
    // The rate must lie within the engine's range before anything is sized.
    if (sample_rate < lowest_engine_rate || sample_rate > highest_engine_rate)
        return KALVO_ERROR_INVALID_ARGUMENT;
    const std::expected<ProcessorSettings, kalvo_result> settings = read_processor_config(config);
    if (!settings) return settings.error();
    // The byte count goes to make_sized before anything is made. The host's pointers receive the
    // handles only once both exist, so a failure in between hands the host neither.
    return make_sized(processor_bytes(*settings), [&] {
        auto [processor, controller] = new_processor(sample_rate, *settings, *api);
        *out_processor = processor.release();
        *out_controller = controller.release();
        return KALVO_OK;
    });
}

// Deleting null does nothing, so each destroy call accepts the null handle that a failed creation
// leaves.
void destroy_processor(kalvo_processor* processor) { delete processor; }

void destroy_controller(kalvo_controller* controller) { delete controller; }

void destroy_program(kalvo_program* program) { delete program; }

void destroy_program_binding(kalvo_program_binding* binding) { delete binding; }

// ---- the audio side ----

void publish_pending_stream_sources(kalvo_processor& processor) {
    // The scope collects the sources the publish replaces and counts any it had to destroy because
    // the ring was full.
    RetireScope retire(processor.retire_producer);
    run::publish_stream_sources(processor.runner, retire.sink());
}

void stop_slot(kalvo_processor& processor, run::SlotIndex slot) {
    RetireScope retire(processor.retire_producer);
    UpdateLinkSink reports(processor.update_writer);
    // The ended voice goes out on the link as an Ended event, and whatever it held goes to the
    // retire ring.
    run::end_voice(processor.runner, slot, reports, retire.sink());
}

kalvo_result bind_program(kalvo_processor* processor, kalvo_program_binding* binding) {
    if (processor == nullptr || binding == nullptr) return KALVO_ERROR_NULL_POINTER;
    // A handle whose swap is gone has already been bound. Each early return below puts the swap
    // back, so a refused handle stays whole.
    if (!binding->binding) support::fatal_message("a program binding holds its binding until it binds");
    std::unique_ptr<run::ProgramSwap> swap = std::move(binding->binding);
    // The flush comes before the checks, so it happens on refused calls too.
    run::flush_pending_update(processor->update_writer);
    if (swap->sample_rate != processor->runner.sample_rate) {
        // The swap goes back into the handle, so the host still owns a whole binding it can
        // destroy or try again.
        binding->binding = std::move(swap);
        return KALVO_ERROR_SAMPLE_RATE_MISMATCH;
    }
    // A Matched swap was prepared against a previous program and binds only while that program,
    // compared by id, is the bound one. It is refused before any bind and after a different
    // program was bound.
    if (swap->kind == run::SwapKind::Matched &&
        (!processor->bound_program ||
         processor->bound_program->tables->program_id != swap->previous_program_id)) {
        binding->binding = std::move(swap);
        return KALVO_ERROR_PROGRAM_NOT_BOUND;
    }
    // These holds are checked only after the refusals, which leave the handle untouched.
    if (!swap->program.program || !swap->bound.tables)
        support::fatal_message("a prepared binding holds its program until it binds");
    if (!binding->stream_sources)
        support::fatal_message("a program binding holds its stream sources until it binds");
    if (!binding->resolution || !*binding->resolution)
        support::fatal_message("a program binding holds its resolution until it binds");

    {
        // The scope closes before the bound program is replaced, so what the install retired is
        // counted first.
        RetireScope retire(processor->retire_producer);
        UpdateLinkSink reports(processor->update_writer);
        run::install_program(processor->runner, std::move(swap->program), std::move(swap->tables),
                             std::move(swap->kept_voices), reports, retire.sink());
    }
    // The swap record leaves with the bound program it replaced.
    run::BoundProgram replaced;
    // The three moves rotate: the old bound program goes into the swap record and the new one into
    // the processor. With nothing bound yet, the record receives a default BoundProgram.
    if (processor->bound_program) replaced = std::move(*processor->bound_program);
    processor->bound_program = std::move(swap->bound);
    swap->bound = std::move(replaced);
    // Retiring the record sends the replaced program off the audio thread in the same trip as the
    // record.
    retire(processor->retire_producer, run::retired::BindingSwap{run::ErasedBox::of(std::move(swap))});

    // A pending value not published yet, and the resolution still pending, leave in the emptied
    // handle.
    run::Runner& runner = processor->runner;
    // Sources from an earlier bind that were never published trade places with the new ones, so
    // the older set leaves in this handle. Otherwise the new set moves in.
    if (runner.pending_stream_sources) std::swap(*runner.pending_stream_sources, *binding->stream_sources);
    else {
        runner.pending_stream_sources = std::move(binding->stream_sources);
        // Moving out of the optional leaves it engaged with a moved-from value; the reset empties
        // the handle's field.
        binding->stream_sources.reset();
    }
    // Publishes now when it can; sources that stay pending wait for the next publish call.
    publish_pending_stream_sources(*processor);
    *binding->resolution =
        run::set_pending_resolution(processor->update_writer, std::move(*binding->resolution));
    // The handle itself is retired. After KALVO_OK the processor owns it, and the host must not
    // destroy it.
    retire(processor->retire_producer,
           run::retired::BindingHandle{
               run::ErasedBox::of(std::unique_ptr<kalvo_program_binding>(binding))});
    return KALVO_OK;
}

}  // namespace kalvo::ffi

namespace kalvo::ffi {

kalvo_result prepare_program_binding(const kalvo_program* program, const kalvo_program* previous,
                                     kalvo_program_binding** out) {
    // A null `previous` is allowed; only the program and the output are required.
    if (program == nullptr || out == nullptr) return KALVO_ERROR_NULL_POINTER;
    const PreparedProgram& prepared = *program->prepared;
    const resolve::Resolver& resolver = prepared.resolution->resolver;
    // The binding gets its own copy of the resolver's probe table and clip-pipeline maps, later
    // read back through bound_tables.
    auto tables = std::make_unique<BoundProgramTables>(BoundProgramTables{
        .probe_table = resolver.probe_table,
        .program = resolver.program,
        .clip_pipelines = ClipPipelines{resolver.clip_pipelines, resolver.pipeline_clips},
    });
    // Passing the previous program's tables lets the swap be matched against that program; null
    // prepares a swap with nothing to match.
    auto swap = std::make_unique<run::ProgramSwap>(run::prepare_program_swap(
        prepared.tables, run::ErasedBox::of(std::move(tables)), prepared.sample_rate,
        previous != nullptr ? previous->prepared->tables.get() : nullptr));
    *out = new kalvo_program_binding{
        .binding = std::move(swap),
        .stream_sources = prepared.stream_sources,
        .resolution = std::make_unique<run::ResolutionRef>(prepared.resolution),
    };
    // The new handle belongs to the host until bind_program succeeds or destroy_program_binding is
    // called.
    return KALVO_OK;
}

// The table's first entry is its own size, and every slot goes through guarded, so the host
// reaches each entry point through its wrapper in this fixed order.
const kalvo_processor_interface processor_interface = {
    sizeof(kalvo_processor_interface),
    guarded<create_processor>,
    guarded<destroy_processor>,
    guarded<prepare_program>,
    guarded<destroy_program>,
    guarded<prepare_program_binding>,
    guarded<bind_program>,
    guarded<destroy_program_binding>,
    guarded<set_processor_gain>,
    guarded<prepare_trigger>,
    guarded<start_trigger>,
    guarded<destroy_trigger>,
    guarded<stop_voice>,
    guarded<stop_all_voices>,
    guarded<process_block>,
    guarded<get_active_voice_count>,
    guarded<set_voice_input_bool>,
    guarded<set_voice_input_int>,
    guarded<set_voice_input_float>,
    guarded<destroy_controller>,
    guarded<set_voice_started_callback>,
    guarded<set_voice_ended_callback>,
    guarded<poll_controller>,
};

}  // namespace kalvo::ffi
