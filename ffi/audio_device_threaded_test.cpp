// The audio-device slots and program installs on the scripted host: opening, the slots before a
// load, after a load and after the device is lost, installs and their numbers, the stream-asset
// names around a push, a voice's round trip and the stream lanes it holds. Streams run only when
// a test ticks them, and tests wait for housekeeping passes instead of sleeping.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ffi/api.hpp"
#include "ffi/audio_device.hpp"
#include "ffi/document.hpp"
#include "ffi/testing/demo_clips.hpp"
#include "ffi/testing/kalvo_testing.h"
#include "ffi/testing/soak.hpp"
#include "runtime/install.hpp"
#include "src/run/trigger.hpp"
#include "support/fatal.hpp"
#include "support/testing/allocation_counter.hpp"
#include "support/testing/temp_folder.hpp"

namespace {

namespace ffi = kalvo::ffi;
namespace runtime = kalvo::runtime;

using kalvo::ffi::testing::demo_project;

using kalvo::ffi::testing::demo_clip;

// What the host's callbacks received, from whatever thread polled.
struct Recorder {
    // Guards all four vectors. The callbacks append under it during a poll, and the tests lock it
    // before reading.
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, kalvo_clip_id>> started;
    std::vector<std::uint32_t> ended;
    std::vector<std::pair<std::uint32_t, std::string>> reports;  // kind, message
    // Appended in the same locked step as reports, so report_ids[i] belongs to reports[i].
    std::vector<std::pair<std::vector<kalvo_clip_id>, std::uint32_t>> report_ids;  // ids, value
};

// user is the Recorder address given at registration. The clip id is copied by value, so nothing
// here keeps the callback's pointer.
void record_started(std::uint32_t voice, const kalvo_clip_id* clip, void* user) {
    auto* r = static_cast<Recorder*>(user);
    const std::lock_guard lock(r->mutex);
    r->started.emplace_back(voice, *clip);
}
void record_ended(std::uint32_t voice, void* user) {
    auto* r = static_cast<Recorder*>(user);
    const std::lock_guard lock(r->mutex);
    r->ended.push_back(voice);
}
// The message is copied into a std::string and the ids are copied from [ids, ids + id_count), so
// both survive after the callback returns. An id_count of 0 gives an empty vector.
void record_report(const kalvo_runtime_report* report, void* user) {
    auto* r = static_cast<Recorder*>(user);
    const std::lock_guard lock(r->mutex);
    r->reports.emplace_back(report->kind, report->message);
    r->report_ids.emplace_back(
        std::vector<kalvo_clip_id>(report->ids, report->ids + report->id_count), report->value);
}

// size is set to the full struct, so the open reads every field; the open test shows that a
// smaller size drops later fields. arena_bytes is 1 << 20, which is 1,048,576.
kalvo_device_config small_config() {
    kalvo_device_config config{};
    config.size = sizeof config;
    config.voice_slots = 4;
    config.stream_lanes = 2;
    config.arena_bytes = 1 << 20;
    return config;
}

class Device : public ::testing::Test {
protected:
    // kvt_script_next_device gets nullptr before the open, so no device script from an earlier
    // test shapes this one. The report callback goes into api before the open, because the open is
    // handed &api.
    void SetUp() override {
        kvt_script_next_device(nullptr);
        api.report_callback = record_report;
        api.report_user = &recorder;
        ASSERT_NO_FATAL_FAILURE(open_device());
        ASSERT_EQ(ffi::document_interface.open_document_from_path(&api, demo_project, &document),
                  KALVO_OK);
    }
    // The after-install hook is cleared first, so a hook set by one test never runs against a
    // NameCheck from that test's stack during a later test. The device is then closed before the
    // document it loaded is destroyed.
    void TearDown() override {
        kvt_set_after_install_push(nullptr, nullptr);
        ffi::close_audio_device(device);
        ffi::document_interface.destroy_document(document);
    }
    // A device of the small config with the recorder's callbacks.
    void open_device() {
        // small_config leaves sample_rate and buffer_size at zero, which take the defaults 48000
        // and 480 that SlotsBeforeALoad reads back. open_device uses ASSERT inside a void helper,
        // which only returns from the helper, so every caller wraps it in ASSERT_NO_FATAL_FAILURE.
        const kalvo_device_config config = small_config();
        ASSERT_EQ(ffi::open_audio_device(&api, &config, &device), KALVO_OK);
        ASSERT_EQ(ffi::set_device_voice_started_callback(device, record_started, &recorder),
                  KALVO_OK);
        ASSERT_EQ(ffi::set_device_voice_ended_callback(device, record_ended, &recorder), KALVO_OK);
    }
    // Ticks, lets housekeeping see it, and polls.
    void step(std::uint32_t frames = 480) {
        // kvt_tick renders one block on the scripted host. The default of 480 frames matches the
        // device's buffer size. Callbacks reach the recorder only through the poll, and only after
        // housekeeping has seen the tick.
        kvt_tick(frames);
        kvt_wait_for_housekeeping();
        EXPECT_EQ(ffi::poll_audio_device(device), KALVO_OK);
    }
    // Read under device_mutex because installs change it. The value counts the installs given a
    // generation: 1 after the first successful load, 2 after the second.
    std::uint64_t generation() {
        const std::lock_guard lock(device->device_mutex);
        return device->runtime.next_build_generation;
    }
    // nullopt before any program has installed, and also once the running loop is closed, since
    // close_running_loop drops current_tables.
    std::optional<std::uint64_t> program_id() {
        const std::lock_guard lock(device->device_mutex);
        if (!device->runtime.current_tables) return std::nullopt;
        return device->runtime.current_tables->program_id.value;
    }

    // recorder is handed by address to the device's callbacks and to api, so it must live as long
    // as the device. TearDown closes the device before the fixture's members go away.
    Recorder recorder;
    kalvo_api api;
    kalvo_audio_device* device = nullptr;
    kalvo_document* document = nullptr;
};

// Each row scripts the next device and then opens it. build_error and play_error of -1 script no
// failure. A max_rate or default_rate of 0 keeps the script's default. A rate or frames of 0 asks
// for the device default.
TEST(DeviceOpen, ResultsOfConfigsAndDevices) {
    // size limits how much of the config the open reads. Per the rate check below, a requested
    // rate counts only when size is at least 20. So the "size 16" row asks for 96000 but gets
    // 48000, and its inputs_per_voice is the default 8.
    struct Row {
        const char* name;
        std::uint64_t size;
        std::uint32_t rate;
        std::uint32_t frames;
        std::uint32_t present;
        std::uint32_t default_rate;
        std::uint32_t max_rate;
        std::int32_t build_error;
        std::int32_t play_error;
        kalvo_result expected;
    };
    // The accepted rates run from 8000 to 384000, inclusive at both ends. max_rate 400000 lifts
    // the device's own limit, so these rows test only the range: 7999 and 384001 are refused, and
    // so are defaults outside it. With max_rate 192000, a request for 192001 is refused by the
    // device. build_error 0 and play_error 12 both come back as KALVO_ERROR_UNKNOWN.
    const Row rows[] = {
        {"size 4", 4, 0, 0, 1, 0, 0, -1, -1, KALVO_ERROR_INVALID_STRUCT_SIZE},
        {"size 16, arena only", 16, 96000, 0, 1, 0, 0, -1, -1, KALVO_OK},
        {"lowest rate", 48, 8000, 0, 1, 0, 400000, -1, -1, KALVO_OK},
        {"below the lowest", 48, 7999, 0, 1, 0, 400000, -1, -1,
         KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE},
        {"highest rate", 48, 384000, 0, 1, 0, 400000, -1, -1, KALVO_OK},
        {"above the highest", 48, 384001, 0, 1, 0, 400000, -1, -1,
         KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE},
        {"default rate below", 48, 0, 0, 1, 7999, 400000, -1, -1,
         KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE},
        {"default rate above", 48, 0, 0, 1, 384001, 400000, -1, -1,
         KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE},
        {"unsupported rate", 48, 192001, 0, 1, 0, 192000, -1, -1,
         KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE},
        {"no device", 48, 0, 0, 0, 0, 0, -1, -1, KALVO_ERROR_NO_AUDIO_DEVICE},
        {"unsupported buffer size", 48, 0, 8192, 1, 0, 0, -1, -1,
         KALVO_ERROR_UNSUPPORTED_BUFFER_SIZE},
        {"refused stream", 48, 0, 0, 1, 0, 0, 0, -1, KALVO_ERROR_UNKNOWN},
        {"failed play", 48, 0, 0, 1, 0, 0, -1, 12, KALVO_ERROR_UNKNOWN},
    };
    kalvo_api api;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kvt_device_script script = kvt_default_script();
        script.present = row.present;
        if (row.default_rate != 0) script.default_rate = row.default_rate;
        if (row.max_rate != 0) script.max_rate = row.max_rate;
        script.build_error_kind = row.build_error;
        script.play_error_kind = row.play_error;
        kvt_script_next_device(&script);
        kalvo_device_config config = small_config();
        config.size = row.size;
        config.sample_rate = row.rate;
        config.buffer_size = row.frames;
        // The out-pointer starts as a non-null value, so the next check proves a failed open
        // writes nullptr into it.
        kalvo_audio_device* device = reinterpret_cast<kalvo_audio_device*>(&api);
        EXPECT_EQ(ffi::open_audio_device(&api, &config, &device), row.expected);
        EXPECT_EQ(device == nullptr, row.expected != KALVO_OK);
        if (device != nullptr) {
            std::uint32_t rate = 0;
            EXPECT_EQ(ffi::get_device_sample_rate(device, &rate), KALVO_OK);
            // The expected rate is row.rate when it was asked for and read (size >= 20); otherwise
            // it is 48000.
            EXPECT_EQ(rate, row.rate != 0 && row.size >= 20 ? row.rate : 48000);
            if (row.size == 16) {
                EXPECT_EQ(device->inputs_per_voice, 8u);
            }
        }
        // This also runs for failed rows, where device is nullptr.
        ffi::close_audio_device(device);
    }
    kvt_script_next_device(nullptr);
    kalvo_device_config counts = small_config();
    // Counts beyond 32 bits are refused: 0xFFFFFFFF voice slots, and 1 << 32 stream lanes in the
    // 64-bit field. After both refusals, device stays nullptr.
    counts.voice_slots = 0xFFFFFFFFu;
    kalvo_audio_device* device = nullptr;
    EXPECT_EQ(ffi::open_audio_device(&api, &counts, &device), KALVO_ERROR_INVALID_ARGUMENT);
    counts.voice_slots = 4;
    counts.stream_lanes = std::uint64_t{1} << 32;
    EXPECT_EQ(ffi::open_audio_device(&api, &counts, &device), KALVO_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(ffi::open_audio_device(nullptr, nullptr, &device), KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(ffi::open_audio_device(&api, nullptr, nullptr), KALVO_ERROR_NULL_POINTER);
    // A null config is accepted and takes every default, including 8 inputs per voice.
    ASSERT_EQ(ffi::open_audio_device(&api, nullptr, &device), KALVO_OK);  // every default
    EXPECT_EQ(device->inputs_per_voice, 8u);
    ffi::close_audio_device(device);
}

TEST_F(Device, SlotsBeforeALoad) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // With no program loaded, any clip is unknown.
    EXPECT_EQ(ffi::start_device_voice(device, demo_clip(1), 0, nullptr, 0), KALVO_ERROR_CLIP_NOT_FOUND);
    // A count of 1 with a null values array fails as a null pointer, even though the clip also
    // does not exist. So the pointer check comes before the clip lookup.
    EXPECT_EQ(ffi::start_device_voice(device, demo_clip(1), 0, nullptr, 1), KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(ffi::start_device_voice(nullptr, demo_clip(1), 0, nullptr, 0), KALVO_ERROR_NULL_POINTER);
    kalvo_voice_input_value value{};
    // Inputs run from 0 to inputs_per_voice - 1, so 8 is the first index out of range.
    value.input = 8;  // inputs_per_voice
    EXPECT_EQ(ffi::start_device_voice(device, demo_clip(1), 0, &value, 1), KALVO_ERROR_OUT_OF_BOUNDS);
    // A gain is refused when it is negative, infinite or NaN. -0.0, the subnormal 1e-40 and 2.0
    // are all accepted, so there is no upper limit here and -0.0 does not count as negative.
    const std::pair<float, kalvo_result> gains[] = {
        {-1.0f, KALVO_ERROR_INVALID_ARGUMENT}, {inf, KALVO_ERROR_INVALID_ARGUMENT},
        {nan, KALVO_ERROR_INVALID_ARGUMENT},   {-0.0f, KALVO_OK},
        {1e-40f, KALVO_OK},                    {2.0f, KALVO_OK}};
    for (const auto& [gain, expected] : gains) EXPECT_EQ(ffi::set_device_gain(device, gain), expected);
    EXPECT_EQ(ffi::set_device_gain(nullptr, 1.0f), KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(ffi::stop_all_device_voices(device), KALVO_OK);
    EXPECT_EQ(ffi::stop_all_device_voices(nullptr), KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(ffi::set_device_voice_input(device, 3, 0, tindra::ScalarValue::of(1.0f)),
              KALVO_ERROR_VOICE_NOT_FOUND);
    // Input 8 on a voice that does not exist reports OUT_OF_BOUNDS rather than VOICE_NOT_FOUND, so
    // the input index is checked first.
    EXPECT_EQ(ffi::set_device_voice_input(device, 3, 8, tindra::ScalarValue::of(1.0f)),
              KALVO_ERROR_OUT_OF_BOUNDS);
    EXPECT_EQ(ffi::set_device_voice_input(nullptr, 3, 0, tindra::ScalarValue::of(1.0f)),
              KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(ffi::poll_audio_device(nullptr), KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(ffi::poll_audio_device(device), KALVO_OK);
    EXPECT_EQ(ffi::load_device_program(nullptr, document), KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(ffi::load_device_program(device, nullptr), KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(ffi::set_device_voice_started_callback(nullptr, nullptr, nullptr), KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(ffi::set_device_voice_ended_callback(nullptr, nullptr, nullptr), KALVO_ERROR_NULL_POINTER);

    std::uint32_t out = 7;
    EXPECT_EQ(ffi::get_device_sample_rate(device, nullptr), KALVO_ERROR_NULL_POINTER);
    // The getters zero the out-value even when the device is null: out goes from 7 to 0.
    EXPECT_EQ(ffi::get_device_sample_rate(nullptr, &out), KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(ffi::get_device_sample_rate(device, &out), KALVO_OK);
    EXPECT_EQ(out, 48000u);
    out = 7;
    EXPECT_EQ(ffi::get_device_buffer_size(nullptr, &out), KALVO_ERROR_NULL_POINTER);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(ffi::get_device_buffer_size(device, &out), KALVO_OK);
    EXPECT_EQ(out, 480u);
}

TEST_F(Device, AVoiceStartsAndEndsAfterItsClip) {
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    // One compiled install so far.
    EXPECT_EQ(generation(), 1u);
    ASSERT_EQ(ffi::start_device_voice(device, demo_clip(1), 0, nullptr, 0), KALVO_OK);
    step();
    {
        const std::lock_guard lock(recorder.mutex);
        ASSERT_EQ(recorder.started.size(), 1u);
        // The 16 bytes of the clip id reported at the start match the clip that was asked for.
        EXPECT_EQ(std::memcmp(recorder.started[0].second.bytes, demo_clip(1).bytes, 16), 0);
        EXPECT_TRUE(recorder.ended.empty());
    }
    // The pluck lasts 2,400 frames.
    for (int i = 0; i < 6; ++i) step();
    const std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.ended.size(), 1u);
    // The end carries the same voice number as the start.
    EXPECT_EQ(recorder.ended[0], recorder.started[0].first);
    EXPECT_TRUE(recorder.reports.empty());
}

// The stream's lanes as the testing library tells them: idle before anything streams, held while
// a voice of the streaming clip plays, idle again once the worker has taken up its stop.
TEST_F(Device, StreamLanesAreIdleExactlyWhenNoVoiceStreams) {
    // This is 1 before the load, with no device rendering a streaming clip.
    EXPECT_EQ(kvt_stream_lanes_idle(), 1);
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    // Clip 2 is the streamed pluck, so its voice takes a lane.
    ASSERT_EQ(ffi::start_device_voice(device, demo_clip(2), 0, nullptr, 0), KALVO_OK);
    step();
    EXPECT_EQ(kvt_stream_lanes_idle(), 0);
    ASSERT_EQ(ffi::stop_all_device_voices(device), KALVO_OK);
    // Steps keep running until the predicate holds. The worker frees the lane only after it has
    // taken up the stop, so a single check right after stop_all could still see the lane held.
    EXPECT_TRUE(kalvo::ffi::testing::wait_until_lanes_idle(
        [] { return kvt_stream_lanes_idle() == 1; }, [&] { step(); }));
    const std::lock_guard lock(recorder.mutex);
    // The stop also ends the voice, exactly once.
    EXPECT_EQ(recorder.ended.size(), 1u);
}

// Loads install one after the other: the first fresh, the second keeping the voices of
// unchanged clips; numbers grow by one per compiled install.
TEST_F(Device, SecondLoadKeepsVoicesAndTakesTheNextNumbers) {
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    const std::uint64_t first = *program_id();
    EXPECT_EQ(generation(), 1u);
    ASSERT_EQ(ffi::start_device_voice(device, demo_clip(2), 0, nullptr, 0), KALVO_OK);
    step();
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    // Each compiled install takes the next program id and the next generation.
    EXPECT_EQ(*program_id(), first + 1);
    EXPECT_EQ(generation(), 2u);
    // A half block is enough to check that the kept voice was not ended by the second install.
    step(240);
    const std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.started.size(), 1u);
    EXPECT_TRUE(recorder.ended.empty());  // the voice plays on
    EXPECT_TRUE(recorder.reports.empty());
}

TEST_F(Device, TwoLoadsBeforeTheRenderAppliesEither) {
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    // Both loads compiled before any tick, so both numbers are spent. The start that follows plays
    // against the program the render applies, with no report.
    EXPECT_EQ(generation(), 2u);
    ASSERT_EQ(ffi::start_device_voice(device, demo_clip(1), 0, nullptr, 0), KALVO_OK);
    step();
    const std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.started.size(), 1u);
    EXPECT_TRUE(recorder.reports.empty());
}

// A full ring refuses the load with its generation and program id spent; the orphaned resolver
// is passed over when the next install's swap arrives.
TEST_F(Device, FullRingRefusesALoadAndSpendsItsNumbers) {
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    const std::uint64_t first = *program_id();
    // The step lets the render drain the first load's batch. After it, 512 gain commands fit in
    // the ring and the 513th does not.
    step();
    for (int i = 0; i < 512; ++i) ASSERT_EQ(ffi::set_device_gain(device, 1.0f), KALVO_OK);
    // A full ring gives UNKNOWN for a gain, but COMMAND_QUEUE_FULL for a start and for a load.
    EXPECT_EQ(ffi::set_device_gain(device, 1.0f), KALVO_ERROR_UNKNOWN);
    EXPECT_EQ(ffi::start_device_voice(device, demo_clip(1), 0, nullptr, 0),
              KALVO_ERROR_COMMAND_QUEUE_FULL);
    EXPECT_EQ(ffi::load_device_program(device, document), KALVO_ERROR_COMMAND_QUEUE_FULL);
    // The refused load still compiled, so it spent generation 2 and the id first + 1.
    EXPECT_EQ(generation(), 2u);
    EXPECT_EQ(*program_id(), first);  // the current tables stay
    // stop_all still answers OK with the ring full, and the step then drains the ring.
    EXPECT_EQ(ffi::stop_all_device_voices(device), KALVO_OK);
    step();
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    EXPECT_EQ(generation(), 3u);
    // first + 2, because first + 1 went to the refused load.
    EXPECT_EQ(*program_id(), first + 2);
    ASSERT_EQ(ffi::start_device_voice(device, demo_clip(1), 0, nullptr, 0), KALVO_OK);
    step();
    const std::lock_guard lock(recorder.mutex);
    EXPECT_EQ(recorder.started.size(), 1u);
}

// A module that does not compile (here: for a block beyond the compiler's limit) spends nothing.
TEST_F(Device, CompileFailureSpendsNothing) {
    {
        const std::lock_guard lock(device->device_mutex);
        // 1 << 40 frames is past the compiler's limit. It is set under device_mutex, which guards
        // the runtime.
        device->runtime.block_size = std::uint64_t{1} << 40;
    }
    EXPECT_EQ(ffi::load_device_program(device, document), KALVO_ERROR_COMPILATION);
    // Nothing was spent: no generation, no program id, no tables.
    EXPECT_EQ(generation(), 0u);
    EXPECT_FALSE(program_id());
    {
        const std::lock_guard lock(device->device_mutex);
        // Restored to 480, the device's buffer size, so the next load compiles and takes
        // generation 1.
        device->runtime.block_size = 480;
    }
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    EXPECT_EQ(generation(), 1u);
}

// The names of the new program are in place by the time its batch is in the ring; a refused
// push puts the old ones back.
struct NameCheck {
    // seen holds how many stream-asset names were in place when the hook ran.
    kalvo_audio_device* device;
    std::size_t seen = 0;
};
// Runs as the after-install hook set through kvt_set_after_install_push. It reads the names under
// their own mutex, not device_mutex.
void check_names(void* user) {
    auto* check = static_cast<NameCheck*>(user);
    const std::lock_guard lock(check->device->stream_asset_names->mutex);
    check->seen = check->device->stream_asset_names->names.size();
}

TEST_F(Device, StreamAssetNamesAreReplacedBeforeThePush) {
    NameCheck check{device};
    kvt_set_after_install_push(check_names, &check);
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    EXPECT_EQ(check.seen, 1u);  // the streamed pluck
    step();

    // A refused push: the names of before stay.
    {
        const std::lock_guard lock(device->stream_asset_names->mutex);
        // The names are emptied, so a refused load can be told apart: an empty set afterwards
        // shows the old set was put back, not the new program's one name.
        device->stream_asset_names->names.clear();
    }
    for (int i = 0; i < 512; ++i) ASSERT_EQ(ffi::set_device_gain(device, 1.0f), KALVO_OK);
    // 99 is a mark that check_names would overwrite, so it staying at 99 shows the hook never ran
    // for the refused push.
    check.seen = 99;
    EXPECT_EQ(ffi::load_device_program(device, document), KALVO_ERROR_COMMAND_QUEUE_FULL);
    EXPECT_EQ(check.seen, 99u);
    const std::lock_guard lock(device->stream_asset_names->mutex);
    EXPECT_TRUE(device->stream_asset_names->names.empty());
}

// Runtime installs straight on the runtime: not running spends nothing; after a reopen the next
// install is fresh.
TEST_F(Device, InstallOnAStoppedLoopAndAfterAReopen) {
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    // device_mutex stays held for the rest of the test, so nothing else touches the runtime while
    // it is driven directly.
    const std::lock_guard lock(device->device_mutex);
    runtime::AudioRuntime& rt = device->runtime;
    runtime::close_running_loop(rt);
    EXPECT_FALSE(rt.current_tables);
    // Each call builds a fresh program from the document, so the two installs below do not share
    // one.
    auto build = [&] { return *kalvo::build::build_program(device->build_context, *document->document); };
    // Taking an id here, and again after the install, shows the install took none between them:
    // the second id is exactly one more.
    const auto id_before = kalvo::run::take_program_id();
    auto outcome = runtime::runtime_install_program(rt, build(), *document->document,
                                                    document->file_system);
    ASSERT_TRUE(std::holds_alternative<runtime::install_outcome::NotQueued>(outcome));
    EXPECT_EQ(std::get<runtime::install_outcome::NotQueued>(outcome).outcome,
              kalvo::audio_loop::SendOutcome::Closed);
    // This stays at 1, the value left by the fixture's load, so an install on a closed loop spends
    // no generation.
    EXPECT_EQ(rt.next_build_generation, 1u);
    EXPECT_EQ(kalvo::run::take_program_id().value, id_before.value + 1);  // none taken between

    kalvo::run::RunnerConfig config;
    config.arena_bytes = 1 << 20;
    config.voice_slots = 4;
    config.stream_lanes = 2;
    // The same counts and arena as small_config, so the reopened stream matches the device.
    ASSERT_TRUE(runtime::open_output_stream(rt, std::nullopt, {}, 0, config));
    outcome = runtime::runtime_install_program(rt, build(), *document->document,
                                               document->file_system);
    ASSERT_TRUE(std::holds_alternative<runtime::install_outcome::Installed>(outcome));
    EXPECT_TRUE(std::get<runtime::install_outcome::Installed>(outcome).load_failures.empty());
    // The install after the reopen goes through and takes generation 2.
    EXPECT_EQ(rt.next_build_generation, 2u);
}

// A ring of the test's own in place of the running stream's command ring, so the test reads what
// an install pushed before any tick could apply it; the stream's own ring is put back after.
class CommandTap {
public:
    // The constructor swaps the test's producer in, and the destructor swaps the stream's producer
    // back. Copying is deleted because a copy's destructor would swap a second time.
    explicit CommandTap(kalvo::audio_loop::DeviceLoop& loop) : loop_(loop) { swap(); }
    ~CommandTap() { swap(); }
    CommandTap(const CommandTap&) = delete;
    CommandTap& operator=(const CommandTap&) = delete;

    // Reads from the consumer end of the test's ring. It gives nullopt once everything pushed has
    // been read.
    std::optional<kalvo::run::LoopCommand> pop() { return ring_.second.pop(); }

private:
    void swap() {
        // state_mutex guards state while the producer is exchanged. A stream without state is
        // fatal, since there would be no ring to tap.
        const std::lock_guard lock(loop_.shared().state_mutex);
        if (!loop_.shared().state) support::fatal_message("the tapped stream runs");
        std::swap(loop_.shared().state->command_producer, ring_.first);
    }

    kalvo::audio_loop::DeviceLoop& loop_;
    // A ring of 16 is enough here, where each load pushes a single batch.
    std::pair<support::SpscProducer<kalvo::run::LoopCommand>,
              support::SpscConsumer<kalvo::run::LoopCommand>>
        ring_ = support::make_spsc_ring<kalvo::run::LoopCommand>(16);
};

// What two installs on a fresh device push, each as one batch: the stream sources first only for
// a project that streams, then the program change, fresh (no previous program, nothing kept,
// generation 0) the first time and kept against the first program (every clip's voices kept on
// its new pipeline, generation 1) the second.
TEST_F(Device, EachInstallPushesOneBatchOfItsStreamSourcesAndProgramChange) {
    namespace fs = std::filesystem;
    namespace run = kalvo::run;
    namespace loop_command = run::loop_command;
    // The demo with its streamed clip played from memory.
    support::testing::TempFolder folder;
    // Clip 2's file is overwritten with clip 1's, so in this copy clip 2 no longer streams.
    const fs::path memory_only = folder.file("memory_only");
    fs::copy(demo_project, memory_only, fs::copy_options::recursive);
    fs::copy_file(memory_only / "clips/c1000000-0000-4000-8000-000000000001.json",
                  memory_only / "clips/c1000000-0000-4000-8000-000000000002.json",
                  fs::copy_options::overwrite_existing);
    kalvo_document* in_memory = nullptr;
    ASSERT_EQ(ffi::document_interface.open_document_from_path(&api, memory_only.c_str(), &in_memory),
              KALVO_OK);

    // Rows pair each document with whether it streams, which sets the expected batch length: 2
    // commands or 1.
    const std::pair<kalvo_document*, bool> rows[] = {{document, true}, {in_memory, false}};
    for (const auto& [project, streams] : rows) {
        SCOPED_TRACE(streams ? "streams" : "memory only");
        // The device is reopened for each row, so generations start again at 0. The tap lives
        // inside the loop body, so it is destroyed, and the stream's ring is back, before the next
        // close.
        ffi::close_audio_device(device);
        ASSERT_NO_FATAL_FAILURE(open_device());
        CommandTap tap(*device->runtime.device_loop);
        std::shared_ptr<const run::ProgramTables> previous;
        for (std::uint64_t generation = 0; generation < 2; ++generation) {
            ASSERT_EQ(ffi::load_device_program(device, project), KALVO_OK);
            // Exactly one push per load; the second pop comes back empty.
            std::optional<run::LoopCommand> pushed = tap.pop();
            ASSERT_TRUE(pushed);
            EXPECT_FALSE(tap.pop());
            const auto* batch = pushed->get_if<loop_command::Batch>();
            ASSERT_NE(batch, nullptr);
            ASSERT_EQ(batch->commands.size(), streams ? 2u : 1u);
            if (streams) {
                const auto* command = batch->commands[0].get_if<loop_command::Command>();
                ASSERT_NE(command, nullptr);
                const auto* sources = command->command.get_if<run::runner_command::SetStreamSources>();
                ASSERT_NE(sources, nullptr);
                EXPECT_TRUE(sources->sources);
            }
            // The program change is always the batch's last command, after the stream sources when
            // there are any.
            const auto* change = batch->commands.back().get_if<loop_command::ProgramChange>();
            ASSERT_NE(change, nullptr);
            std::shared_ptr<const run::ProgramTables> tables;
            {
                const std::lock_guard lock(device->device_mutex);
                tables = device->runtime.current_tables;
            }
            ASSERT_TRUE(tables);
            EXPECT_EQ(change->program_id, tables->program_id);
            // The change carries generations 0 and then 1, one less than the next_build_generation
            // values of 1 and 2.
            EXPECT_EQ(change->generation, run::BuildGeneration(generation));
            if (!previous) {
                EXPECT_EQ(change->previous_program_id, std::nullopt);
                EXPECT_TRUE(change->kept_voices.empty());
            } else {
                EXPECT_EQ(change->previous_program_id, std::optional(previous->program_id));
                ASSERT_FALSE(previous->clip_functions.empty());
                // kept_voices is indexed by the old pipeline index. For every clip of the first
                // program, that entry is kept and points to the same clip's pipeline in the new
                // tables.
                for (const auto& entry : previous->clip_functions) {
                    const auto from = run::clip_pipeline(*previous, entry.first);
                    const auto to = run::clip_pipeline(*tables, entry.first);
                    ASSERT_TRUE(from && to);
                    ASSERT_LT(from->value, change->kept_voices.size());
                    EXPECT_TRUE(change->kept_voices[from->value].kept);
                    EXPECT_EQ(change->kept_voices[from->value].pipeline, *to);
                }
            }
            // These tables become previous for the second load.
            previous = std::move(tables);
        }
    }
    ffi::document_interface.destroy_document(in_memory);
}

// The device goes away with voices running: each voice gets its end, then the stop report; the
// slots answer as for a stopped loop.
TEST_F(Device, LossEndsEveryVoiceThenReports) {
    // Each kind injected into the scripted host comes with the report text expected for it. The
    // "gone" message passed with the injection does not appear in the report.
    const std::pair<std::uint32_t, const char*> kinds[] = {
        {2, "The audio output device is no longer available"},
        {8, "The audio output device's configuration changed"}};
    for (const auto& [kind, text] : kinds) {
        SCOPED_TRACE(kind);
        ffi::close_audio_device(device);
        // Cleared without the lock, because callbacks only run inside this thread's polls.
        recorder.started.clear();
        recorder.ended.clear();
        recorder.reports.clear();
        ASSERT_NO_FATAL_FAILURE(open_device());
        ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
        ASSERT_EQ(ffi::start_device_voice(device, demo_clip(2), 0, nullptr, 0), KALVO_OK);
        ASSERT_EQ(ffi::start_device_voice(device, demo_clip(2), 1, nullptr, 0), KALVO_OK);
        step();
        // kvt_inject_error returns 1 here. The test then waits for housekeeping and polls, without
        // ticking.
        ASSERT_EQ(kvt_inject_error(kind, "gone"), 1);
        kvt_wait_for_housekeeping();
        EXPECT_EQ(ffi::poll_audio_device(device), KALVO_OK);
        {
            const std::lock_guard lock(recorder.mutex);
            // Both voices get their end before the single stop report.
            EXPECT_EQ(recorder.ended.size(), 2u);
            ASSERT_EQ(recorder.reports.size(), 1u);
            EXPECT_EQ(recorder.reports[0].first, KALVO_REPORT_DEVICE_STOPPED);
            EXPECT_EQ(recorder.reports[0].second, text);
        }
        std::uint32_t out = 7;
        // After the loss, the getters answer AUDIO_LOOP_CLOSED and zero out, matching the
        // closed-loop case. A gain gives UNKNOWN, and stop_all still answers OK.
        EXPECT_EQ(ffi::get_device_sample_rate(device, &out), KALVO_ERROR_AUDIO_LOOP_CLOSED);
        EXPECT_EQ(ffi::get_device_buffer_size(device, &out), KALVO_ERROR_AUDIO_LOOP_CLOSED);
        EXPECT_EQ(out, 0u);
        EXPECT_EQ(ffi::set_device_gain(device, 1.0f), KALVO_ERROR_UNKNOWN);
        EXPECT_EQ(ffi::stop_all_device_voices(device), KALVO_OK);
        EXPECT_EQ(ffi::load_device_program(device, document), KALVO_ERROR_AUDIO_LOOP_CLOSED);
        EXPECT_EQ(ffi::start_device_voice(device, demo_clip(1), 0, nullptr, 0),
                  KALVO_ERROR_AUDIO_LOOP_CLOSED);
        EXPECT_EQ(ffi::set_device_voice_input(device, 0, 0, tindra::ScalarValue::of(1.0f)),
                  KALVO_ERROR_AUDIO_LOOP_CLOSED);
    }
}

// A voice whose arena runs out inside a called pipeline fails without the render thread
// allocating, and the host reads its clip and the whole chain: both pipeline layers, then the
// cause.
TEST_F(Device, AVoiceFailingInACalleeAllocatesNothingOnTheRenderThread) {
    ffi::close_audio_device(device);
    kalvo_device_config config = small_config();
    // 101,500 bytes is room for clip 7's own frame but not for its callee's, so the voice fails
    // inside the callee.
    config.arena_bytes = 101'500;  // room for clip 7's own frame, not for its callee's
    ASSERT_EQ(ffi::open_audio_device(&api, &config, &device), KALVO_OK);
    ASSERT_EQ(ffi::set_device_voice_started_callback(device, record_started, &recorder), KALVO_OK);
    kvt_tick(480);  // the scripted host sizes its buffers at the first tick of a size
    // Only the started callback is registered, so the ended callback is not set on this device.
    ASSERT_EQ(ffi::load_device_program(device, document), KALVO_OK);
    ASSERT_EQ(ffi::start_device_voice(device, demo_clip(7), 0, nullptr, 0), KALVO_OK);
    // In each of the two blocks, the allocation scope wraps only the tick, so only the render must
    // not allocate. Housekeeping and polling come after it, outside the scope.
    for (int block = 0; block < 2; ++block) {  // the program and the start arrive, the voice runs
        support::testing::AllocationScope rendering;
        // Each tick returns 1 here.
        EXPECT_EQ(kvt_tick(480), 1);
        EXPECT_TRUE(rendering.none()) << block;
    }
    kvt_wait_for_housekeeping();
    EXPECT_EQ(ffi::poll_audio_device(device), KALVO_OK);
    const std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.reports.size(), 1u);
    EXPECT_EQ(recorder.reports[0].first, KALVO_REPORT_VOICE_FAILED);
    const std::string clip = "clip c1000000-0000-4000-8000-000000000007 stopped playing: ";
    // The message starts by naming the clip. Its one id decodes as demo clip 7, and the report's
    // value is the voice number the start reported.
    ASSERT_TRUE(recorder.reports[0].second.starts_with(clip)) << recorder.reports[0].second;
    ASSERT_EQ(recorder.report_ids[0].first.size(), 1u);
    EXPECT_EQ(ffi::testing::demo_clip_number(recorder.report_ids[0].first[0]), 7);
    ASSERT_EQ(recorder.started.size(), 1u);
    EXPECT_EQ(recorder.report_ids[0].second, recorder.started[0].first);
    const std::string text = recorder.reports[0].second.substr(clip.size());
    const std::string layer = "Running pipeline [CallFrame { pipeline: PipelineIndex(";
    const std::string cause = "] failed: out of memory: the run's arena cannot supply ";
    // The chain begins with the outer pipeline layer.
    EXPECT_EQ(text.find(layer), 0u) << text;
    EXPECT_NE(text.find("] failed: " + layer), std::string::npos) << text;
    // The second occurrence of layer is also the last, so the text holds exactly two layers, the
    // second after "] failed: ".
    EXPECT_EQ(text.find(layer, layer.size() + 1), text.rfind(layer)) << text;  // two layers
    EXPECT_NE(text.find(cause), std::string::npos) << text;
    // The chain ends with the out-of-memory cause and its byte count.
    EXPECT_TRUE(text.ends_with(" bytes")) << text;
}

}  // namespace
