// The processor path over hand-built programs: the config's sizes, bindings, voices and their
// inputs, blocks in the host's buffer, what polling delivers, and that the audio side's slots
// allocate nothing.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ffi/processor.hpp"
#include "src/run/testing/runner_fixture.hpp"
#include "support/testing/allocation_counter.hpp"
#include "tindra/data_type/testing/element_vecs.hpp"
#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/program/testing/test_program.hpp"
#include "tindra/std/testing/scripted_processor.hpp"

namespace {

namespace ffi = kalvo::ffi;
namespace run = kalvo::run;
using run::testing::clip_test_pipeline;
using run::testing::clip_return;
using run::testing::mono;
using kalvo::document::ClipId;
using tindra::PipelineIndex;
using tindra::PrimitiveType;
using tindra::ScalarValue;
using tindra::testing::f32s;
using tindra::testing::i32s;
using tindra::testing::literal;
using tindra::testing::operands;
using tindra::testing::ScriptedKind;
using tindra::testing::ScriptLog;
using tindra::testing::TestPipeline;
using tindra::testing::TestProgram;
using Texts = std::vector<std::string>;

// The largest u64, for sizes and indexes that no count can reach.
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// ---- programs ----


// A clip that plays `value` on one channel for as long as it runs.
TestPipeline tone(float value) {
    return std::move(clip_test_pipeline({mono()}).stage(clip_return(1, operands(literal(f32s({value}))))));
}

// Every test clip id shares the first word and differs only by n, so clip_id(99) is a well-formed
// id that no program registers.
ClipId clip_id(std::uint64_t n) { return ClipId::from_u64s(0xc1, n); }

// One clip of a hand-built program: the pipeline it plays and its default inputs in input order.
struct ClipSpec {
    ClipId clip;
    PipelineIndex pipeline;
    std::vector<ScalarValue> defaults;
};

// A prepared program of `program` whose clips are `clips`, for `rate`; `asset_paths` names the
// assets its clips stream.
kalvo_program* program_of(std::shared_ptr<const tindra::Program> program,
                          const std::vector<ClipSpec>& clips, std::uint32_t rate = 48000,
                          support::HashMap<ClipId, std::string> asset_paths = {}) {
    // Tables and resolution are filled side by side, so trigger lookups and event reports see the
    // same clip-to-pipeline mapping.
    auto tables = std::make_shared<run::ProgramTables>();
    auto resolution = std::make_shared<run::ProgramResolution>();
    tables->program = program;
    resolution->resolver.program = program;
    for (std::uint64_t i = 0; i < clips.size(); ++i) {
        // Function ids start at 1 and follow the clips' order, one per clip.
        const tindra::FunctionId function(i + 1);
        tables->clip_functions.emplace(clips[i].clip, function);
        tables->function_pipelines.emplace(function, clips[i].pipeline);
        tables->clip_default_inputs.emplace(clips[i].clip, clips[i].defaults);
        resolution->resolver.clip_pipelines.emplace(clips[i].clip, clips[i].pipeline);
        resolution->resolver.pipeline_clips.emplace(clips[i].pipeline, clips[i].clip);
    }
    // Each call takes a new program id, so two programs of the same code still differ when a
    // Matched binding checks which program is bound.
    tables->program_id = run::take_program_id();
    resolution->asset_paths = std::move(asset_paths);
    // The program carries no stream sources; its rate defaults to the rig's 48000 so that binds
    // match.
    return new kalvo_program{std::make_shared<const ffi::PreparedProgram>(ffi::PreparedProgram{
        .tables = std::move(tables),
        .resolution = std::move(resolution),
        .stream_sources = {},
        .sample_rate = rate,
    })};
}

// A binding of `program`: fresh, or against `previous`, its kept-voice table replaced by `kept`
// when one is given.
kalvo_program_binding* binding_of(const kalvo_program& program,
                                  const kalvo_program* previous = nullptr,
                                  std::optional<run::KeptVoiceTable> kept = std::nullopt) {
    kalvo_program_binding* binding = nullptr;
    // prepare_program_binding allocates the handle; from here it belongs to whoever binds or
    // destroys it.
    EXPECT_EQ(ffi::prepare_program_binding(&program, previous, &binding), KALVO_OK);
    // Overwriting the kept-voice table after preparing lets a test choose which voices survive a
    // bind without building two different programs.
    if (kept) binding->binding->kept_voices = std::move(*kept);
    return binding;
}

// Builds the program once and shares it, so several prepared programs can run the same code.
std::shared_ptr<const tindra::Program> shared(TestProgram& builder) {
    return std::make_shared<const tindra::Program>(builder.build());
}

// ---- a processor with a recording host ----

struct Host {
    // The list is taken and cleared by each poll(), so a test compares only what arrived since the
    // previous poll.
    Texts events;  // "started 1", "ended 1", "report 5 <message> ids=1 value=1 count=0"
    // The detail of each report, in the same order as the report lines in events.
    std::vector<std::string> details;
};

void host_report(const kalvo_runtime_report* report, void* user) {
    auto* host = static_cast<Host*>(user);
    // Each report becomes one line of kind, message, id count, value and count, so a test can
    // compare a whole report or its prefix.
    host->events.push_back("report " + std::to_string(report->kind) + " " + report->message +
                           " ids=" + std::to_string(report->id_count) +
                           " value=" + std::to_string(report->value) +
                           " count=" + std::to_string(report->count));
    // A null detail is recorded as "(none)", so its absence shows in comparisons.
    host->details.push_back(report->detail != nullptr ? report->detail : "(none)");
}
void host_started(std::uint32_t voice, const kalvo_clip_id*, void* user) {
    // The clip pointer is ignored; only the voice id is logged.
    static_cast<Host*>(user)->events.push_back("started " + std::to_string(voice));
}
void host_ended(std::uint32_t voice, void* user) {
    static_cast<Host*>(user)->events.push_back("ended " + std::to_string(voice));
}

struct Options {
    std::uint64_t slots = 4;
    // A room of 0 leaves the update room to be derived as 4 × slots.
    std::uint64_t room = 0;
    bool listen = true;
    std::uint64_t inputs = 2;
    bool reports = true;
};

class Rig {
public:
    explicit Rig(Options options = {}) {
        if (options.reports) {
            api.report_callback = host_report;
            api.report_user = &host;
        }
        // Setting size to the whole struct makes read_processor_config read every field, listen
        // included.
        kalvo_processor_config config{};
        config.size = sizeof config;
        config.arena_bytes = 1 << 20;
        config.voice_slots = options.slots;
        config.inputs_per_voice = options.inputs;
        config.stream_lanes = 2;
        config.update_room = options.room;
        config.listen_for_voices = options.listen ? 1 : 0;
        // 48000 matches program_of's default rate, so a bind fails on rate only where a test asks
        // for another rate.
        EXPECT_EQ(ffi::create_processor(&api, 48000, &config, &processor, &controller), KALVO_OK);
        // The voice callbacks are installed only when listening, because their setters refuse
        // non-null callbacks otherwise.
        if (options.listen) {
            ffi::set_voice_started_callback(controller, host_started, &host);
            ffi::set_voice_ended_callback(controller, host_ended, &host);
        }
    }
    ~Rig() {
        // Processor first, then controller, then the programs; the teardown test shows the two
        // handles may also go in the other order.
        ffi::destroy_processor(processor);
        ffi::destroy_controller(controller);
        for (kalvo_program* program : programs) ffi::destroy_program(program);
    }

    kalvo_program* add(kalvo_program* program) {
        programs.push_back(program);
        return program;
    }
    // Binds `program` fresh.
    void bind(const kalvo_program& program) {
        // On success the processor owns the binding handle, so the rig never destroys it.
        ASSERT_EQ(ffi::bind_program(processor, binding_of(program)), KALVO_OK);
    }
    std::uint32_t start(const kalvo_program& program, ClipId clip,
                        std::vector<kalvo_voice_input_value> values = {}) {
        kalvo_trigger* trigger = nullptr;
        // Every start the rig makes uses trigger key 7.
        EXPECT_EQ(ffi::prepare_trigger(&program, to_c(clip), 7, values.data(), values.size(),
                                       &trigger),
                  KALVO_OK);
        std::uint32_t voice = 0;
        EXPECT_EQ(ffi::start_trigger(processor, trigger, &voice), KALVO_OK);
        return voice;
    }
    std::vector<float> block(std::uint32_t channels, std::uint32_t frames) {
        // One extra float set to 9 past the block, checked afterwards, shows process_block writes
        // no further than channels × frames.
        std::vector<float> buffer(std::uint64_t{channels} * frames + 1, 9.0f);
        EXPECT_EQ(ffi::process_block(processor, buffer.data(), channels, frames), KALVO_OK);
        EXPECT_EQ(buffer.back(), 9.0f);  // nothing past the block
        buffer.pop_back();
        return buffer;
    }
    Texts poll() {
        EXPECT_EQ(ffi::poll_controller(controller), KALVO_OK);
        // exchange hands back the events gathered since the last poll and leaves an empty list for
        // the next one.
        return std::exchange(host.events, {});
    }

    static kalvo_clip_id to_c(ClipId clip) {
        kalvo_clip_id id;
        // The C id is the uuid's 16 bytes copied as they stand.
        std::memcpy(id.bytes, clip.uuid.bytes.data(), 16);
        return id;
    }

    Host host;
    kalvo_api api;
    kalvo_processor* processor = nullptr;
    kalvo_controller* controller = nullptr;
    std::vector<kalvo_program*> programs;
};

kalvo_voice_input_value value_of(std::uint32_t input, std::uint32_t type, std::uint32_t bits) {
    kalvo_voice_input_value value{};
    value.input = input;
    value.type = type;
    // The 32 bits go into the value's first four bytes, so a float is passed as its bit pattern
    // via std::bit_cast.
    std::memcpy(&value.value, &bits, 4);
    return value;
}

// ---- configuration ----

struct ConfigCase {
    // One row of the config table. size is the host's struct size, and the expected capacities are
    // checked only on KALVO_OK rows.
    const char* name;
    std::uint64_t size;
    std::uint64_t slots;
    std::uint64_t room;
    std::uint32_t listen;
    kalvo_result result;
    std::uint64_t update_capacity;
    std::uint64_t retire_capacity;
};

TEST(ProcessorConfig, SizesDefaultsAndRingsThatExist) {
    // Size 8 covers no field past size, so slots 5, room 5 and listen 7 are never read. Size 48
    // stops short of listen's last byte at 52. Listening defaults give 256 + 6 × 64 = 640 and 640
    // + 128 + 12 = 780. Slots 4 with room 1 give 1 and 1 + 8 + 12 = 21; listening gives 1 + 24 =
    // 25 and 25 + 8 + 12 = 45.
    const ConfigCase cases[] = {
        {"size 8: defaults", 8, 5, 5, 7, KALVO_OK, 256, 396},
        {"size 4", 4, 0, 0, 0, KALVO_ERROR_INVALID_STRUCT_SIZE, 0, 0},
        {"size 48 ignores listen", 48, 0, 0, 2, KALVO_OK, 256, 396},
        {"listen 2", 56, 0, 0, 2, KALVO_ERROR_INVALID_ARGUMENT, 0, 0},
        {"listening defaults", 56, 0, 0, 1, KALVO_OK, 640, 780},
        {"room 1", 56, 4, 1, 0, KALVO_OK, 1, 21},
        {"room 1 listening", 56, 4, 1, 1, KALVO_OK, 25, 45},
        {"4 x slots does not exist", 56, std::uint64_t{1} << 62, 0, 0,
         KALVO_ERROR_INVALID_ARGUMENT, 0, 0},
        {"room + 6 x slots does not exist", 56, std::uint64_t{1} << 61, 0, 1,
         KALVO_ERROR_INVALID_ARGUMENT, 0, 0},
        {"slots 2^63", 56, std::uint64_t{1} << 63, 1, 0, KALVO_ERROR_INVALID_ARGUMENT, 0, 0},
        {"retire ring does not exist", 56, 1, u64_max - 13, 0, KALVO_ERROR_INVALID_ARGUMENT, 0, 0},
        {"more slots than lanes can name", 56, 0xFFFFFFFFu, 1, 0, KALVO_ERROR_INVALID_ARGUMENT, 0,
         0},
    };
    // The refusals: 4 × 2^62 overflows; listening 2^63 + 6 × 2^61 overflows; 2^63 slots are
    // refused even with room 1; one slot with room max − 13 makes max − 11, at or past max − 12;
    // 0xFFFFFFFF slots reach the 32-bit limit.
    for (const ConfigCase& c : cases) {
        kalvo_processor_config config{};
        config.size = c.size;
        config.voice_slots = c.slots;
        config.update_room = c.room;
        config.listen_for_voices = c.listen;
        const auto settings = ffi::read_processor_config(&config);
        if (c.result != KALVO_OK) {
            ASSERT_FALSE(settings) << c.name;
            EXPECT_EQ(settings.error(), c.result) << c.name;
            continue;
        }
        ASSERT_TRUE(settings) << c.name;
        EXPECT_EQ(settings->update_capacity, c.update_capacity) << c.name;
        EXPECT_EQ(settings->retire_capacity, c.retire_capacity) << c.name;
    }
    // A null config is its own case: every field takes its default and listening is off.
    const auto defaults = ffi::read_processor_config(nullptr);
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->voice_slots, 64u);
    EXPECT_EQ(defaults->inputs_per_voice, 8u);
    EXPECT_EQ(defaults->stream_lanes, 32u);
    EXPECT_EQ(defaults->arena_bytes, 20971520u);
    EXPECT_EQ(defaults->update_room, 256u);
    EXPECT_FALSE(defaults->listen_for_voices);
}

// Every size field at counts no memory holds, each alone: a code, both handles null, and nothing
// made of them left behind (the leak check at exit). A 4 GiB arena can be had on a machine of
// more memory than that and works.
TEST(ProcessorConfig, SizesNoMemoryHoldsAreRefusedAndAFourGibibyteArenaWorks) {
    enum Field { Arena, Slots, Inputs, Lanes, Room };
    const char* const names[] = {"arena_bytes", "voice_slots", "inputs_per_voice",
                                 "stream_lanes", "update_room"};
    // Four sizes, from 2^32 to the largest u64; each is tried in one field at a time, the others
    // left at 0 for their defaults.
    const std::uint64_t sizes[] = {std::uint64_t{1} << 32, std::uint64_t{1} << 40,
                                   std::uint64_t{1} << 63, u64_max};
    kalvo_api api;
    for (const Field field : {Arena, Slots, Inputs, Lanes, Room}) {
        for (const std::uint64_t size : sizes) {
            kalvo_processor_config config{};
            config.size = sizeof config;
            std::uint64_t* const fields[] = {&config.arena_bytes, &config.voice_slots,
                                             &config.inputs_per_voice, &config.stream_lanes,
                                             &config.update_room};
            *fields[field] = size;
            // The ring sizes grow with listening too.
            const std::uint32_t listens = field == Slots || field == Room ? 2 : 1;
            // Slots and room also run with listening on, because listening enlarges the update
            // ring by 6 × slots.
            for (std::uint32_t listen = 0; listen < listens; ++listen) {
                config.listen_for_voices = listen;
                // Only the 2^32-byte arena is expected to be created; every other field and size
                // must be refused.
                const bool can_be_had = field == Arena && size == std::uint64_t{1} << 32;
                // Both handles start non-null so the test can see a refusal clear them.
                kalvo_processor* processor = reinterpret_cast<kalvo_processor*>(1);
                kalvo_controller* controller = reinterpret_cast<kalvo_controller*>(1);
                // Called through the interface table, so the result is what the guarded wrapper
                // gives the host.
                const kalvo_result result =
                    ffi::processor_interface.create_processor(&api, 48000, &config, &processor,
                                                              &controller);
                EXPECT_EQ(result, can_be_had ? KALVO_OK : KALVO_ERROR_INVALID_ARGUMENT)
                    << names[field] << " " << size << " listening " << listen;
                EXPECT_EQ(processor != nullptr, can_be_had) << names[field] << " " << size;
                EXPECT_EQ(controller != nullptr, can_be_had) << names[field] << " " << size;
                // Destroying a null handle does nothing, so the loop destroys unconditionally.
                ffi::destroy_processor(processor);
                ffi::destroy_controller(controller);
            }
        }
    }
}

// ---- voices ----

TEST(ProcessorVoices, InputConversion) {
    // Bool 2 reads as true, int 0xFFFFFFFF as -1, and a float with bits 0x7FC00001 keeps every
    // bit. Input 1 appears twice, and both entries are kept in order.
    const kalvo_voice_input_value values[] = {
        value_of(0, KALVO_VALUE_BOOL, 2), value_of(1, KALVO_VALUE_INT, 0xFFFFFFFFu),
        value_of(2, KALVO_VALUE_FLOAT, 0x7FC00001u), value_of(1, KALVO_VALUE_INT, 5)};
    const auto converted = ffi::convert_voice_input_values(values, 4);
    ASSERT_TRUE(converted);
    ASSERT_EQ(converted->size(), 4u);
    EXPECT_EQ((*converted)[0].value, ScalarValue::of(true));
    EXPECT_EQ((*converted)[1].value, ScalarValue::of(std::int32_t{-1}));
    EXPECT_EQ(std::bit_cast<std::uint32_t>((*converted)[2].value.get<float>()), 0x7FC00001u);
    EXPECT_EQ((*converted)[3].index, run::InputIndex(1));
    // A null array with count 0 is accepted as no values.
    EXPECT_TRUE(ffi::convert_voice_input_values(nullptr, 0));
    // Type 3 is not one of the value types, so the whole array is refused even though its first
    // entry is fine.
    const kalvo_voice_input_value bad[] = {value_of(0, KALVO_VALUE_BOOL, 1), value_of(0, 3, 0)};
    EXPECT_EQ(ffi::convert_voice_input_values(bad, 2).error(), KALVO_ERROR_INVALID_ARGUMENT);
}

// A program with one clip of three inputs (I32, F32, Bool) whose defaults are 4, 0.5, true.
struct InputsProgram {
    // The clip declares four inputs: I32, F32, Bool and a one-lane f32 vector. Only the first
    // three have defaults.
    explicit InputsProgram(Rig& rig) {
        TestProgram builder;
        const PipelineIndex pipeline = builder.add(
            clip_test_pipeline({mono()},
                 {tindra::testing::stream(PrimitiveType::I32),
                  tindra::testing::stream(PrimitiveType::F32),
                  tindra::testing::stream(PrimitiveType::Bool),
                  tindra::PortType::atom(tindra::AtomType::vector(PrimitiveType::F32, 1),
                                         tindra::Timing::Stream)})
                .stage(clip_return(1, operands(literal(f32s({1})))))
                .build());
        // The rig records the program and destroys it at the end.
        program = rig.add(program_of(
            shared(builder),
            {{clip_id(1), pipeline,
              {ScalarValue::of(std::int32_t{4}), ScalarValue::of(0.5f), ScalarValue::of(true)}}}));
    }
    kalvo_program* program = nullptr;
};

TEST(ProcessorVoices, TriggersAreRefusedInTheirOrder) {
    Rig rig({.slots = 4, .inputs = 3});
    const InputsProgram fixture(rig);
    kalvo_trigger* trigger = nullptr;
    const kalvo_voice_input_value type_3 = value_of(0, 3, 0);
    // Clip 99 is unknown, yet the bad value type is refused first: values are checked before the
    // clip is looked up.
    EXPECT_EQ(ffi::prepare_trigger(fixture.program, Rig::to_c(clip_id(99)), 0, &type_3, 1, &trigger),
              KALVO_ERROR_INVALID_ARGUMENT);
    // A null array with a nonzero count is refused before the clip lookup.
    EXPECT_EQ(ffi::prepare_trigger(fixture.program, Rig::to_c(clip_id(1)), 0, nullptr, 1, &trigger),
              KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(ffi::prepare_trigger(fixture.program, Rig::to_c(clip_id(99)), 0, nullptr, 0, &trigger),
              KALVO_ERROR_CLIP_NOT_FOUND);
    // None of the refusals wrote a trigger.
    EXPECT_EQ(trigger, nullptr);

    ASSERT_EQ(ffi::prepare_trigger(fixture.program, Rig::to_c(clip_id(1)), 0, nullptr, 0, &trigger),
              KALVO_OK);
    // The trigger is prepared, but nothing is bound yet.
    EXPECT_EQ(ffi::start_trigger(rig.processor, trigger, nullptr), KALVO_ERROR_PROGRAM_NOT_BOUND);
    rig.bind(*fixture.program);
    std::uint32_t first = 0;
    // The same trigger starts again below, so a start does not use up a prepared trigger.
    ASSERT_EQ(ffi::start_trigger(rig.processor, trigger, &first), KALVO_OK);

    // Input 3 exists in the clip but not in the processor's 3 inputs per voice.
    const kalvo_voice_input_value fourth = value_of(3, KALVO_VALUE_FLOAT, 0);
    ASSERT_EQ(ffi::prepare_trigger(fixture.program, Rig::to_c(clip_id(1)), 0, &fourth, 1, &trigger),
              KALVO_ERROR_INVALID_ARGUMENT);  // a one-lane vector is not an f32
    const kalvo_voice_input_value beyond = value_of(2, KALVO_VALUE_BOOL, 1);
    // Input 2 is the clip's Bool input, so preparing succeeds.
    ASSERT_EQ(ffi::prepare_trigger(fixture.program, Rig::to_c(clip_id(1)), 0, &beyond, 1, &trigger),
              KALVO_OK);
    run::PreparedTrigger& prepared = trigger->trigger;
    // Editing the prepared index to 3 after preparation reaches the start's own check against the
    // three inputs per voice.
    prepared.initial_inputs[0].index = run::InputIndex(3);
    EXPECT_EQ(ffi::start_trigger(rig.processor, trigger, nullptr), KALVO_ERROR_OUT_OF_BOUNDS);
    prepared.initial_inputs[0].index = run::InputIndex(2);
    std::uint32_t second = 0;
    ASSERT_EQ(ffi::start_trigger(rig.processor, trigger, &second), KALVO_OK);
    // Ids count up and the refused start took none, so the second voice is first + 1.
    EXPECT_EQ(second, first + 1);
}

TEST(ProcessorVoices, StartsGetDefaultsThenZerosThenTheirValues) {
    // Five inputs per voice against the clip's four, so slot 4 lies beyond the clip.
    Rig rig({.slots = 4, .inputs = 5});
    const InputsProgram fixture(rig);
    rig.bind(*fixture.program);
    rig.start(*fixture.program, clip_id(1), {value_of(1, KALVO_VALUE_FLOAT, std::bit_cast<std::uint32_t>(2.0f))});
    const run::VoiceSlot& slot = rig.processor->runner.slots[0];
    // Defaults fill the clip's inputs, the given 2.0 replaces input 1's 0.5, and both the vector
    // input and the slot past the clip read 0.0f.
    const std::vector<ScalarValue> expected = {ScalarValue::of(std::int32_t{4}), ScalarValue::of(2.0f),
                                               ScalarValue::of(true), ScalarValue::of(0.0f),
                                               ScalarValue::of(0.0f)};
    EXPECT_EQ(slot.inputs, expected);
}

// While listening, a stopped voice's slot stays taken until the controller has polled its end;
// without listening the slot is free at once.
TEST(ProcessorVoices, TheVoiceLimitWaitsForTheReaderWhileListening) {
    for (const bool listen : {true, false}) {
        Rig rig({.slots = 4, .listen = listen, .inputs = 3});
        const InputsProgram fixture(rig);
        rig.bind(*fixture.program);
        // Four starts fill all four slots.
        for (int i = 0; i < 4; ++i) rig.start(*fixture.program, clip_id(1));
        kalvo_trigger* fifth = nullptr;
        ASSERT_EQ(ffi::prepare_trigger(fixture.program, Rig::to_c(clip_id(1)), 0, nullptr, 0, &fifth),
                  KALVO_OK);
        EXPECT_EQ(ffi::start_trigger(rig.processor, fifth, nullptr), KALVO_STATUS_VOICE_LIMIT_REACHED);
        for (std::uint32_t voice = 1; voice <= 4; ++voice)
            EXPECT_EQ(ffi::stop_voice(rig.processor, voice), KALVO_OK);
        // A stopped voice's id is gone, so a second stop finds nothing.
        EXPECT_EQ(ffi::stop_voice(rig.processor, 1), KALVO_ERROR_VOICE_NOT_FOUND);
        if (listen) {
            // All four voices are stopped, but their slots still wait for the reader.
            EXPECT_EQ(ffi::start_trigger(rig.processor, fifth, nullptr),
                      KALVO_STATUS_VOICE_LIMIT_REACHED);
            // The poll delivers starts and ends in order and frees the slots.
            EXPECT_EQ(rig.poll(), (Texts{"started 1", "started 2", "started 3", "started 4",
                                         "ended 1", "ended 2", "ended 3", "ended 4"}));
        } else {
            // Without listening nothing is queued for the host.
            EXPECT_EQ(rig.poll(), Texts{});
        }
        std::uint32_t voice = 0;
        EXPECT_EQ(ffi::start_trigger(rig.processor, fifth, &voice), KALVO_OK) << listen;
        // Ids keep counting across reused slots, so the fifth voice is 5 in both modes.
        EXPECT_EQ(voice, 5u);
    }
}

struct SetterCase {
    const char* name;
    std::uint32_t voice;
    std::uint64_t input;
    int setter;  // 0 bool, 1 int, 2 float
    kalvo_result result;
};

TEST(ProcessorVoices, SetterOutcomes) {
    Rig rig({.slots = 4, .inputs = 5});
    const InputsProgram fixture(rig);
    rig.bind(*fixture.program);
    const std::uint32_t voice = rig.start(*fixture.program, clip_id(1));
    // Type mismatches give INVALID_ARGUMENT. Input 4 is within five inputs per voice but past the
    // clip's four, so OUT_OF_BOUNDS. Index 5 gives OUT_OF_BOUNDS even for missing voice 99, so the
    // index is checked before the voice. Voice 99 at index 0 gives VOICE_NOT_FOUND.
    const SetterCase cases[] = {
        {"int on i32", voice, 0, 1, KALVO_OK},
        {"float on f32", voice, 1, 2, KALVO_OK},
        {"bool on bool", voice, 2, 0, KALVO_OK},
        {"int on f32", voice, 1, 1, KALVO_ERROR_INVALID_ARGUMENT},
        {"float on a one-lane vector", voice, 3, 2, KALVO_ERROR_INVALID_ARGUMENT},
        {"beyond the clip's inputs", voice, 4, 2, KALVO_ERROR_OUT_OF_BOUNDS},
        {"index = inputs per voice, no voice", 99, 5, 2, KALVO_ERROR_OUT_OF_BOUNDS},
        {"largest index", voice, u64_max, 2, KALVO_ERROR_OUT_OF_BOUNDS},
        {"no such voice", 99, 0, 1, KALVO_ERROR_VOICE_NOT_FOUND},
    };
    for (const SetterCase& c : cases) {
        kalvo_result result = KALVO_OK;
        switch (c.setter) {
            case 0: result = ffi::set_voice_input_bool(rig.processor, c.voice, c.input, 0); break;
            case 1: result = ffi::set_voice_input_int(rig.processor, c.voice, c.input, -3); break;
            default: result = ffi::set_voice_input_float(rig.processor, c.voice, c.input, 0.25f);
        }
        EXPECT_EQ(result, c.result) << c.name;
    }
    // Only the three accepted calls changed the slot, to -3, 0.25 and false.
    const run::VoiceSlot& slot = rig.processor->runner.slots[0];
    EXPECT_EQ(slot.inputs[0], ScalarValue::of(std::int32_t{-3}));
    EXPECT_EQ(slot.inputs[1], ScalarValue::of(0.25f));
    EXPECT_EQ(slot.inputs[2], ScalarValue::of(false));
    // A null processor is refused before anything else.
    EXPECT_EQ(ffi::set_voice_input_int(nullptr, voice, 0, 1), KALVO_ERROR_NULL_POINTER);
}

TEST(ProcessorVoices, GainAcceptsZerosAndPositiveFiniteValues) {
    Rig rig;
    const float subnormal = std::numeric_limits<float>::denorm_min();
    // Negative zero and the smallest positive subnormal are both accepted.
    EXPECT_EQ(ffi::set_processor_gain(rig.processor, -0.0f), KALVO_OK);
    EXPECT_EQ(ffi::set_processor_gain(rig.processor, subnormal), KALVO_OK);
    // The subnormal is stored as given, not flushed to zero.
    EXPECT_EQ(rig.processor->runner.gain, subnormal);
    // Negatives down to -subnormal, infinity and NaN are each refused.
    for (const float refused : {-1.0f, std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(), -subnormal})
        EXPECT_EQ(ffi::set_processor_gain(rig.processor, refused), KALVO_ERROR_INVALID_ARGUMENT);
    // A refused gain leaves the stored gain unchanged.
    EXPECT_EQ(rig.processor->runner.gain, subnormal);
    EXPECT_EQ(ffi::set_processor_gain(nullptr, 1.0f), KALVO_ERROR_NULL_POINTER);
}

TEST(ProcessorVoices, StopAllSilencesTheStandInOnAnIdleProcessor) {
    Rig rig;
    // A note on the runner's stand_in sounds with no program bound.
    dravel::poly_note_on(rig.processor->runner.stand_in, 1, 69.0f, 1.0f);
    EXPECT_EQ(ffi::stop_all_voices(rig.processor), KALVO_OK);
    // stop_all_voices also silences the stand_in, so the next block is all zeros.
    EXPECT_EQ(rig.block(1, 16), std::vector<float>(16, 0.0f));
}

// ---- blocks ----

TEST(ProcessBlock, ShapesOfTheHostBuffer) {
    TestProgram builder;
    const PipelineIndex one = builder.add(tone(0.25f).build());
    // Clip 2 writes two channels, 1 and 2, through register 0.
    const PipelineIndex two = builder.add(
        clip_test_pipeline({tindra::testing::stream(PrimitiveType::F32, 2)})
            .registers(1)
            .stage(tindra::testing::to_stream(literal(f32s({1, 2})), 0))
            .stage(clip_return(1, operands(tindra::testing::reg(0))))
            .build());
    Rig rig;
    kalvo_program* program =
        rig.add(program_of(shared(builder), {{clip_id(1), one, {}}, {clip_id(2), two, {}}}));

    // A null buffer is refused even with nothing bound.
    EXPECT_EQ(ffi::process_block(rig.processor, nullptr, 1, 4), KALVO_ERROR_NULL_POINTER);
    // With nothing bound, the block is zeros and the arena stays empty.
    EXPECT_EQ(rig.block(2, 3), std::vector<float>(6, 0.0f));  // nothing bound
    EXPECT_EQ(rig.processor->runner.arena.used(), 0u);
    rig.bind(*program);
    rig.start(*program, clip_id(1));
    // The mono clip fills both channels.
    EXPECT_EQ(rig.block(2, 3), (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f}));
    rig.start(*program, clip_id(2));
    // With one channel only clip 2's first channel is mixed: 0.25 + 1.
    EXPECT_EQ(rig.block(1, 2), (std::vector<float>{1.25f, 1.25f}));
    // The buffer is laid out channel by channel: both frames of channel 0 (0.25 + 1), then both of
    // channel 1 (0.25 + 2).
    EXPECT_EQ(rig.block(2, 2), (std::vector<float>{1.25f, 1.25f, 2.25f, 2.25f}));
    // Zero channels or zero frames succeed and write nothing.
    EXPECT_EQ(rig.block(0, 512), std::vector<float>{});
    EXPECT_EQ(rig.block(2, 0), std::vector<float>{});
    ASSERT_EQ(ffi::set_processor_gain(rig.processor, 0.5f), KALVO_OK);
    // Gain 0.5 scales the mix: 0.5 × 1.25 = 0.625 and 0.5 × 2.25 = 1.125.
    EXPECT_EQ(rig.block(2, 1), (std::vector<float>{0.625f, 1.125f}));
}

TEST(ProcessBlock, VoicesAdvanceWithoutChannelsAndZeroFramesMixNothing) {
    TestProgram builder;
    const PipelineIndex echo = builder.add(
        clip_test_pipeline({mono()}).stage(clip_return(1, operands(tindra::testing::input(0)))).build());
    // Clip 2 returns no channels.
    const PipelineIndex ends = builder.add(clip_test_pipeline().stage(clip_return(0)).build());
    Rig rig;
    kalvo_program* program =
        rig.add(program_of(shared(builder), {{clip_id(1), echo, {}}, {clip_id(2), ends, {}}}));
    auto binding = binding_of(*program);
    // The echo clip's body length is set on the binding's tables before they reach the processor.
    binding->binding->tables.body_lengths[echo] = 600;
    ASSERT_EQ(ffi::bind_program(rig.processor, binding), KALVO_OK);
    rig.start(*program, clip_id(1));
    rig.start(*program, clip_id(2));
    // A block with no channels still runs the voices.
    rig.block(0, 512);
    EXPECT_EQ(rig.block(1, 1), std::vector<float>{88.0f});
    // Clip 2 ended during the zero-channel block, and its end reaches the host after both starts.
    EXPECT_EQ(rig.poll(), (Texts{"started 1", "started 2", "ended 2"}));
}

TEST(ProcessBlock, GainOneLeavesSamplesBitForBit) {
    Rig rig;
    dravel::poly_note_on(rig.processor->runner.stand_in, 1, 69.0f, 1.0f);
    // The same note plays in two fresh rigs, one of them at gain 0.5.
    const std::vector<float> whole = rig.block(2, 64);
    Rig halved;
    dravel::poly_note_on(halved.processor->runner.stand_in, 1, 69.0f, 1.0f);
    ASSERT_EQ(ffi::set_processor_gain(halved.processor, 0.5f), KALVO_OK);
    const std::vector<float> half = halved.block(2, 64);
    bool sounding = false;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // Halving a float is exact, so this equality holds only if the unscaled rig left its
        // samples as rendered.
        EXPECT_EQ(half[i], whole[i] * 0.5f);
        // With channels laid out one after the other, the second channel repeats the first 64
        // frames sample for sample.
        EXPECT_EQ(whole[i], whole[i % 64]);  // both channels alike
        sounding = sounding || whole[i] != 0.0f;
    }
    // The comparisons mean something only if the note sounds.
    EXPECT_TRUE(sounding);
}

// A clip that emits operator event `code` (2, 3, 4: streaming problems) in every block.
TestPipeline emitting(std::uint32_t code, std::shared_ptr<ScriptLog> log) {
    // The scripted processor emits the event, and the clip returns silence.
    return std::move(clip_test_pipeline({mono()})
                         .stage(tindra::testing::process(
                             tindra::testing::scripted_processor(
                                 {.kind = ScriptedKind::EmitFrameEvent, .code = code}, log),
                             {}, {}, {}))
                         .stage(clip_return(1, operands(literal(f32s({0}))))));
}

TEST(ProcessBlock, StreamingProblemsBecomeReportsNamingTheAsset) {
    auto log = std::make_shared<ScriptLog>();
    TestProgram builder;
    const PipelineIndex slow = builder.add(emitting(2, log).build());
    const PipelineIndex lane = builder.add(emitting(4, log).build());
    // Clip 3 emits code 1, which the expected reports never include.
    const PipelineIndex probe = builder.add(emitting(1, log).build());
    Rig rig;
    support::HashMap<ClipId, std::string> paths;
    // Only clip 2 has an asset path.
    paths.emplace(clip_id(2), "audio/pad.wav");
    kalvo_program* program = rig.add(program_of(
        shared(builder), {{clip_id(1), slow, {}}, {clip_id(2), lane, {}}, {clip_id(3), probe, {}}},
        48000, std::move(paths)));
    rig.bind(*program);
    const std::uint32_t v1 = rig.start(*program, clip_id(1));
    const std::uint32_t v2 = rig.start(*program, clip_id(2));
    rig.start(*program, clip_id(3));
    // This first poll clears the three starts.
    rig.poll();
    rig.block(1, 8);
    const std::string c1 = fmt::format("{}", clip_id(1));
    const std::string c2 = fmt::format("{}", clip_id(2));
    // Code 2 becomes report kind 6, and code 4 becomes kind 8, naming clip 2's asset path; each
    // report's one id is its voice.
    EXPECT_EQ(rig.poll(),
              (Texts{"report 6 clip " + c1 +
                         " streamed its asset too slowly, so the missing audio played as silence"
                         " ids=1 value=" + std::to_string(v1) + " count=0",
                     "report 8 clip " + c2 +
                         " found no free stream lane for audio/pad.wav, so it plays only the start"
                         " held in memory ids=1 value=" + std::to_string(v2) + " count=0"}));
    // The slow report has no detail, and the lane report's detail is the asset path.
    EXPECT_EQ(rig.host.details, (std::vector<std::string>{"(none)", "audio/pad.wav"}));
}

TEST(ProcessBlock, EventsThatFindNoRoomAreCountedOnce) {
    auto log = std::make_shared<ScriptLog>();
    TestProgram builder;
    const PipelineIndex slow = builder.add(emitting(2, log).build());
    // A room of 2, with three voices each emitting in every block.
    Rig rig({.slots = 4, .room = 2, .listen = false});
    kalvo_program* program = rig.add(program_of(shared(builder), {{clip_id(1), slow, {}}}));
    rig.bind(*program);
    for (int i = 0; i < 3; ++i) rig.start(*program, clip_id(1));
    // The first event takes the pending resolution and its part; two are dropped.
    rig.block(1, 4);
    const Texts first = rig.poll();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].substr(0, 8), "report 6");
    // The second block's poll returns two reports: first the count of drops, then one event.
    rig.block(1, 4);  // the dropped count goes first and one event follows
    const Texts second = rig.poll();
    ASSERT_EQ(second.size(), 2u);
    // The drop report carries no ids, and its count is 2.
    EXPECT_EQ(second[0],
              "report 10 2 voice errors and stream reports were dropped because the event reader "
              "fell behind ids=0 value=0 count=2");
}

TEST(ProcessBlock, WithRoomOneAFailingVoiceStillReachesTheHost) {
    auto log = std::make_shared<ScriptLog>();
    TestProgram builder;
    const PipelineIndex failing = builder.add(
        clip_test_pipeline({mono()})
            .stage(tindra::testing::process(
                tindra::testing::scripted_processor(
                    {.kind = ScriptedKind::Fail,
                     .error = [] { return tindra::RunError(tindra::RunError::ArenaExhausted{5}); }},
                    log),
                {}, {}, {}))
            .stage(clip_return(1))
            .build());
    // A room of 1; the rig does not listen, so starts queue no events.
    Rig rig({.slots = 2, .room = 1, .listen = false});
    kalvo_program* program = rig.add(program_of(shared(builder), {{clip_id(1), failing, {}}}));
    rig.bind(*program);
    const std::uint32_t voice = rig.start(*program, clip_id(1));
    EXPECT_EQ(rig.poll(), Texts{});  // the bound program went alone, in the one unit
    rig.block(1, 4);
    const Texts reports = rig.poll();
    ASSERT_EQ(reports.size(), 1u);
    // The failing voice is reported as kind 5, naming its clip.
    const std::string start = "report 5 clip " + fmt::format("{}", clip_id(1)) + " stopped playing: ";
    EXPECT_EQ(reports[0].substr(0, start.size()), start);
    // The text goes down to the innermost error, past the pipeline layers that wrap it.
    EXPECT_NE(reports[0].find("failed: out of memory: the run's arena cannot supply 5 bytes"),
              std::string::npos)
        << reports[0];
    // The report's one id is the failing voice.
    EXPECT_NE(reports[0].find("ids=1 value=" + std::to_string(voice)), std::string::npos);
}

TEST(ProcessBlock, TheFirstEventAfterABindCarriesTheNewResolution) {
    // Room 2 fits the first event after the bind; room 1 does not.
    for (const std::uint64_t room : {2u, 1u}) {
        auto log = std::make_shared<ScriptLog>();
        TestProgram builder;
        const PipelineIndex lane = builder.add(emitting(4, log).build());
        const auto code = shared(builder);
        Rig rig({.slots = 2, .room = room});
        support::HashMap<ClipId, std::string> a_paths;
        a_paths.emplace(clip_id(1), "a.wav");
        support::HashMap<ClipId, std::string> b_paths;
        b_paths.emplace(clip_id(1), "b.wav");
        kalvo_program* a = rig.add(program_of(code, {{clip_id(1), lane, {}}}, 48000, a_paths));
        // The same code under two programs that differ only in clip 1's asset path.
        kalvo_program* b = rig.add(program_of(code, {{clip_id(1), lane, {}}}, 48000, b_paths));
        rig.bind(*a);
        const std::uint32_t voice = rig.start(*a, clip_id(1));
        rig.poll();
        // Bound against a, so the voice started under a keeps playing under b.
        ASSERT_EQ(ffi::bind_program(rig.processor, binding_of(*b, a)), KALVO_OK);
        rig.block(1, 4);
        const Texts reports = rig.poll();
        ASSERT_EQ(reports.size(), room == 2 ? 1u : 0u) << room;
        if (room == 2) {
            // The path comes from b, though the voice started under a.
            EXPECT_NE(reports[0].find("no free stream lane for b.wav"), std::string::npos);
            EXPECT_NE(reports[0].find("value=" + std::to_string(voice)), std::string::npos);
        } else {
            // The part and the resolution need two units: the event was dropped and counted.
            rig.block(1, 4);
            const Texts later = rig.poll();
            ASSERT_FALSE(later.empty());
            // The drop report counts the one event.
            EXPECT_EQ(later[0].substr(0, 11), "report 10 1");
        }
    }
}

// ---- bindings ----

TEST(ProcessorBindings, RateAndBoundProgramAreChecked) {
    TestProgram builder;
    const PipelineIndex one = builder.add(tone(1.0f).build());
    const auto code = shared(builder);
    Rig rig;
    // 44100 differs from the rig's 48000.
    kalvo_program* slow = rig.add(program_of(code, {{clip_id(1), one, {}}}, 44100));
    kalvo_program* a = rig.add(program_of(code, {{clip_id(1), one, {}}}));
    kalvo_program* b = rig.add(program_of(code, {{clip_id(1), one, {}}}));
    EXPECT_EQ(ffi::bind_program(nullptr, nullptr), KALVO_ERROR_NULL_POINTER);
    kalvo_program_binding* mismatch = binding_of(*slow);
    EXPECT_EQ(ffi::bind_program(rig.processor, mismatch), KALVO_ERROR_SAMPLE_RATE_MISMATCH);
    // A refused binding is still the host's to destroy.
    ffi::destroy_program_binding(mismatch);

    kalvo_program_binding* against_a = binding_of(*b, a);
    // against_a needs a bound, and nothing is.
    EXPECT_EQ(ffi::bind_program(rig.processor, against_a), KALVO_ERROR_PROGRAM_NOT_BOUND);
    rig.bind(*a);
    rig.bind(*b);
    // Now b is bound, not a, so the same handle is refused again and can still be destroyed.
    EXPECT_EQ(ffi::bind_program(rig.processor, against_a), KALVO_ERROR_PROGRAM_NOT_BOUND);
    ffi::destroy_program_binding(against_a);
}

TEST(ProcessorBindings, AFreshBindingEndsEveryVoiceAndAKeptOneKeepsItsVoices) {
    TestProgram builder;
    const PipelineIndex p0 = builder.add(tone(1.0f).build());
    const PipelineIndex p1 = builder.add(tone(2.0f).build());
    const auto code = shared(builder);
    Rig rig;
    kalvo_program* a = rig.add(program_of(code, {{clip_id(1), p0, {}}, {clip_id(2), p1, {}}}));
    kalvo_program* b = rig.add(program_of(code, {{clip_id(1), p0, {}}, {clip_id(2), p1, {}}}));
    rig.bind(*a);
    rig.start(*a, clip_id(1));
    rig.start(*a, clip_id(2));
    rig.start(*a, clip_id(1));
    rig.poll();
    // Clip 1's voices stay (under pipeline 1), clip 2's end.
    const run::KeptVoiceTable kept = {{true, p1}, {false, {}}};
    // Bound against a with the chosen kept table.
    ASSERT_EQ(ffi::bind_program(rig.processor, binding_of(*b, a, kept)), KALVO_OK);
    // Slot 0 held clip 1 and now runs under p1.
    EXPECT_EQ(rig.processor->runner.slots[0].pipeline, p1);
    std::uint64_t active = 0;
    ASSERT_EQ(ffi::get_active_voice_count(rig.processor, &active), KALVO_OK);
    // Two of the three voices remain.
    EXPECT_EQ(active, 2u);
    // Only the ended voice is reported; kept voices produce no event.
    EXPECT_EQ(rig.poll(), Texts{"ended 2"});
    // Both kept voices now play p1's 2.0, giving 2 × 2.0.
    EXPECT_EQ(rig.block(1, 1), std::vector<float>{4.0f});

    // A fresh binding ends every voice left.
    ASSERT_EQ(ffi::bind_program(rig.processor, binding_of(*a)), KALVO_OK);
    EXPECT_EQ(rig.poll(), (Texts{"ended 1", "ended 3"}));
    EXPECT_EQ(rig.processor->runner.active_voices, 0u);
}

// ---- polling ----

TEST(ControllerPolling, NothingPendingCallsNothingAndAFullRetireRingReportsOnce) {
    // Slots 2 give the derived room 8 and a retire ring of 8 + 4 + 12.
    Rig rig({.slots = 2, .listen = false, .inputs = 1});
    EXPECT_EQ(rig.poll(), Texts{});
    EXPECT_EQ(ffi::poll_controller(nullptr), KALVO_ERROR_NULL_POINTER);
    TestProgram builder;
    const PipelineIndex one = builder.add(tone(1.0f).build());
    kalvo_program* program = rig.add(program_of(shared(builder), {{clip_id(1), one, {}}}));
    rig.bind(*program);
    // The retire ring holds 8 + 4 + 12 values: many starts and stops overflow it.
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t voice = rig.start(*program, clip_id(1));
        // Each start and stop cycle retires values on the audio side.
        ASSERT_EQ(ffi::stop_voice(rig.processor, voice), KALVO_OK);
    }
    const Texts reports = rig.poll();
    // The overflow reaches the host once, as kind 13.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].substr(0, 30), "report 13 the processor freed ");
    // The poll consumed the count, so a second poll reports nothing.
    EXPECT_EQ(rig.poll(), Texts{});
}

TEST(ControllerPolling, WithoutAReportCallbackTheCountersStillAdvance) {
    auto log = std::make_shared<ScriptLog>();
    TestProgram builder;
    const PipelineIndex slow = builder.add(emitting(2, log).build());
    Rig rig({.slots = 2, .room = 1, .listen = false, .inputs = 1, .reports = false});
    kalvo_program* program = rig.add(program_of(shared(builder), {{clip_id(1), slow, {}}}));
    rig.bind(*program);
    // No report callback is set, yet polling must still consume the counters.
    for (int i = 0; i < 20; ++i) {  // more than the retire ring's 1 + 4 + 12 values
        const std::uint32_t voice = rig.start(*program, clip_id(1));
        ASSERT_EQ(ffi::stop_voice(rig.processor, voice), KALVO_OK);
    }
    // Two emitting voices against a room of 1.
    rig.start(*program, clip_id(1));
    rig.start(*program, clip_id(1));
    rig.poll();  // the bound program
    rig.block(1, 4);  // one event fits the room, the other is counted
    rig.poll();
    rig.block(1, 4);  // the count goes first; both events are dropped
    EXPECT_EQ(rig.poll(), Texts{});
    // The poll reset the freed count even with no callback to report it.
    EXPECT_EQ(rig.controller->retire_consumer.freed_when_full->load(), 0u);
    const kalvo::run::UpdateWriter& writer = rig.processor->update_writer;
    EXPECT_EQ(writer.returned->load(), writer.used);  // every counted update was given back
    // Two events were dropped in all.
    EXPECT_EQ(writer.dropped, 2u);
}

TEST(ControllerPolling, CallbacksAndTheirSetters) {
    Rig quiet({.listen = false});
    // Clearing the voice callbacks is allowed when not listening.
    EXPECT_EQ(ffi::set_voice_started_callback(quiet.controller, nullptr, nullptr), KALVO_OK);
    EXPECT_EQ(ffi::set_voice_ended_callback(quiet.controller, nullptr, nullptr), KALVO_OK);
    // Setting a non-null callback is refused.
    EXPECT_EQ(ffi::set_voice_started_callback(quiet.controller, host_started, nullptr),
              KALVO_ERROR_NOT_LISTENING_FOR_VOICES);
    EXPECT_EQ(ffi::set_voice_ended_callback(quiet.controller, host_ended, nullptr),
              KALVO_ERROR_NOT_LISTENING_FOR_VOICES);
    EXPECT_EQ(ffi::set_voice_ended_callback(nullptr, nullptr, nullptr), KALVO_ERROR_NULL_POINTER);

    // A voice of a clip the processor does not know: an ended callback only.
    const run::ProgramResolution resolution;
    // Builds a lifecycle item directly, with no processor involved.
    const auto item = [](run::LifecycleEventKind kind, std::optional<ClipId> clip) {
        run::LifecycleEvent event;
        event.kind = kind;
        event.voice = run::VoiceId(3);
        event.clip = clip;
        return ffi::ControllerItem{std::move(event), std::nullopt};
    };
    // A start with no clip yields nothing.
    EXPECT_FALSE(ffi::build_runtime_report(resolution, item(run::LifecycleEventKind::Started, {})));
    // A start with a clip becomes an event, even though the resolution is empty.
    EXPECT_TRUE(
        ffi::build_runtime_report(resolution, item(run::LifecycleEventKind::Started, clip_id(1))));
    const auto event = ffi::build_runtime_report(resolution, item(run::LifecycleEventKind::Ended, {}));
    ASSERT_TRUE(event);
    // An end needs no clip and keeps its voice id.
    EXPECT_EQ(std::get<ffi::device_event::VoiceEnded>(*event).voice, run::VoiceId(3));
}

// Stops every voice of the processor in its user pointer from inside a callback.
struct Meddler {
    kalvo_processor* processor = nullptr;
    Texts seen;
};
void meddling_ended(std::uint32_t voice, void* user) {
    auto* meddler = static_cast<Meddler*>(user);
    meddler->seen.push_back("ended " + std::to_string(voice));
    // Stops every voice from inside the poll's callback.
    ffi::stop_all_voices(meddler->processor);
}

TEST(ControllerPolling, UpdatesArrivingDuringAPollWaitForTheNext) {
    TestProgram builder;
    const PipelineIndex one = builder.add(tone(1.0f).build());
    Rig rig({.reports = false});
    kalvo_program* program = rig.add(program_of(shared(builder), {{clip_id(1), one, {}}}));
    rig.bind(*program);
    Meddler meddler{rig.processor, {}};
    // The started callback is cleared, so only ends reach the meddler.
    ffi::set_voice_started_callback(rig.controller, nullptr, nullptr);
    ffi::set_voice_ended_callback(rig.controller, meddling_ended, &meddler);
    const std::uint32_t first = rig.start(*program, clip_id(1));
    const std::uint32_t second = rig.start(*program, clip_id(1));
    // Only the first voice is stopped before the first poll.
    ASSERT_EQ(ffi::stop_voice(rig.processor, first), KALVO_OK);
    rig.poll();
    // The stop_all inside the callback ended the second voice during that poll, but its end waits
    // for the next one.
    EXPECT_EQ(meddler.seen, Texts{"ended " + std::to_string(first)});
    rig.poll();
    EXPECT_EQ(meddler.seen, (Texts{"ended " + std::to_string(first), "ended " + std::to_string(second)}));
}

// ---- teardown and real time ----

TEST(ProcessorTeardown, EitherOrderReleasesWhatTheRingsHold) {
    // Both orders: processor before controller, and controller first with a bind afterwards.
    for (const bool processor_first : {true, false}) {
        TestProgram builder;
        const PipelineIndex one = builder.add(tone(1.0f).build());
        kalvo_api api;
        kalvo_processor* processor = nullptr;
        kalvo_controller* controller = nullptr;
        ASSERT_EQ(ffi::create_processor(&api, 48000, nullptr, &processor, &controller), KALVO_OK);
        kalvo_program* program = program_of(shared(builder), {{clip_id(1), one, {}}});
        ASSERT_EQ(ffi::bind_program(processor, binding_of(*program)), KALVO_OK);
        kalvo_trigger* trigger = nullptr;
        ASSERT_EQ(ffi::prepare_trigger(program, Rig::to_c(clip_id(1)), 0, nullptr, 0, &trigger),
                  KALVO_OK);
        ASSERT_EQ(ffi::start_trigger(processor, trigger, nullptr), KALVO_OK);
        // The program is destroyed while its voice still plays, and the next block still runs.
        ffi::destroy_program(program);
        std::vector<float> buffer(64);
        ffi::process_block(processor, buffer.data(), 1, 64);
        ASSERT_EQ(ffi::stop_all_voices(processor), KALVO_OK);
        if (processor_first) {
            ffi::destroy_processor(processor);
            ffi::destroy_controller(controller);
        } else {
            // With the controller gone, the later bind still succeeds with nothing consuming the
            // retire ring.
            ffi::destroy_controller(controller);
            kalvo_program* next = program_of(shared(builder), {{clip_id(1), one, {}}});
            ASSERT_EQ(ffi::bind_program(processor, binding_of(*next)), KALVO_OK);
            ffi::destroy_program(next);
            ffi::destroy_processor(processor);
        }
    }
}

TEST(ProcessorRealTime, TheAudioSideAllocatesNothing) {
    TestProgram builder;
    const PipelineIndex one = builder.add(tone(0.5f).build());
    const PipelineIndex two = builder.add(
        clip_test_pipeline({mono()}, {tindra::testing::stream(PrimitiveType::F32)})
            .stage(clip_return(1, operands(tindra::testing::input(4))))
            .build());
    Rig rig({.slots = 8, .inputs = 2});
    kalvo_program* program = rig.add(program_of(
        shared(builder), {{clip_id(1), one, {}}, {clip_id(2), two, {ScalarValue::of(0.25f)}}}));
    // Bindings and triggers are prepared before the allocation scope, and the second binding is
    // matched against the same program.
    kalvo_program_binding* first = binding_of(*program);
    kalvo_program_binding* second = binding_of(*program, program);
    std::vector<kalvo_trigger*> triggers(3);
    for (kalvo_trigger*& trigger : triggers)
        ASSERT_EQ(ffi::prepare_trigger(program, Rig::to_c(clip_id(2)), 0, nullptr, 0, &trigger),
                  KALVO_OK);
    std::vector<float> buffer(2 * 256);
    std::uint64_t count = 0;
    {
        // Every call in this scope is an audio-side call; the scope must count no allocation and
        // no free.
        const support::testing::AllocationScope scope;
        ASSERT_EQ(ffi::bind_program(rig.processor, first), KALVO_OK);
        for (kalvo_trigger* trigger : triggers)
            ASSERT_EQ(ffi::start_trigger(rig.processor, trigger, nullptr), KALVO_OK);
        // Voice 2's input 0 becomes 0.5.
        ASSERT_EQ(ffi::set_voice_input_float(rig.processor, 2, 0, 0.5f), KALVO_OK);
        ASSERT_EQ(ffi::set_processor_gain(rig.processor, 0.5f), KALVO_OK);
        ASSERT_EQ(ffi::get_active_voice_count(rig.processor, &count), KALVO_OK);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(ffi::process_block(rig.processor, buffer.data(), 2, 256), KALVO_OK);
        ASSERT_EQ(ffi::bind_program(rig.processor, second), KALVO_OK);
        ASSERT_EQ(ffi::stop_voice(rig.processor, 1), KALVO_OK);
        ASSERT_EQ(ffi::stop_all_voices(rig.processor), KALVO_OK);
        EXPECT_TRUE(scope.none()) << scope.counts().allocations << " " << scope.counts().frees;
    }
    // All three started voices were counted.
    EXPECT_EQ(count, 3u);
    // Channel 0's first sample is gain 0.5 times the three clip-2 voices: 0.25, voice 2's 0.5, and
    // 0.25.
    EXPECT_EQ(buffer[0], 0.5f * (0.25f + 0.5f + 0.25f));
}

// Voices failing inside a call allocate nothing on the audio side, and the host reads each
// failure whole, also when the voice's slot played again before the poll.
TEST(ProcessorRealTime, FailingVoicesAllocateNothingAndReadWhole) {
    TestProgram builder;
    const run::testing::FailingCall first = run::testing::add_failing_call(builder, 5);
    // The second argument of each call reappears as the byte count in its expected report.
    const run::testing::FailingCall second = run::testing::add_failing_call(builder, 7);
    // One slot, so the second voice plays in the slot the first left when it failed.
    Rig rig({.slots = 1, .room = 8, .listen = false});
    kalvo_program* program = rig.add(program_of(
        shared(builder), {{clip_id(1), first.caller, {}}, {clip_id(2), second.caller, {}}}));
    rig.bind(*program);
    std::vector<kalvo_trigger*> triggers(2);
    for (std::uint64_t i = 0; i < 2; ++i)
        ASSERT_EQ(ffi::prepare_trigger(program, Rig::to_c(clip_id(i + 1)), 0, nullptr, 0,
                                       &triggers[i]),
                  KALVO_OK);
    std::vector<float> buffer(4);
    std::uint32_t voices[2] = {};
    {
        const support::testing::AllocationScope scope;
        for (std::uint64_t i = 0; i < 2; ++i) {
            // Each voice starts and fails within its own block.
            ASSERT_EQ(ffi::start_trigger(rig.processor, triggers[i], &voices[i]), KALVO_OK);
            ASSERT_EQ(ffi::process_block(rig.processor, buffer.data(), 1, 4), KALVO_OK);
        }
        EXPECT_TRUE(scope.none()) << scope.counts().allocations << " " << scope.counts().frees;
    }
    const auto report = [](const run::testing::FailingCall& call, ClipId clip, std::uint64_t bytes,
                           std::uint32_t voice) {
        return fmt::format("report 5 clip {} stopped playing: {} ids=1 value={} count=0", clip,
                           run::testing::failing_call_text(call, 4, bytes), voice);
    };
    // Both reports arrive whole and in order, each naming its own voice, though the slot played
    // again before the poll.
    EXPECT_EQ(rig.poll(), (Texts{report(first, clip_id(1), 5, voices[0]),
                                 report(second, clip_id(2), 7, voices[1])}));
}

}  // namespace
