/*
 * Drives the whole C API from one fuzzer input. The bytes are split into named files, and those
 * files are opened as an in-memory document. Every document query is then run, including one index
 * past each end. After that a program is prepared and bound to a small processor, triggers with
 * inputs at their maximum are started, and blocks are rendered. The callbacks count diagnostics
 * and reports and read every text and id they are given, so a bad pointer in a record is actually
 * touched. Each handle is destroyed before its owner: processor objects before the program, the
 * document before the api.
 */
#include "ffi/testing/fuzz_open_memory.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace kalvo::ffi::testing {
namespace {

// A header is a line "=== name", and the bytes after its line feed are that file's contents.
constexpr std::string_view header_mark = "=== ";

// Whether a header line starts at `at`, which is the start of the input or just after a line
// feed.
bool header_at(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Lengths are compared by subtraction. The caller keeps `at` below the size, so the
    // subtraction cannot wrap.
    return bytes.size() - at >= header_mark.size() &&
           std::memcmp(bytes.data() + at, header_mark.data(), header_mark.size()) == 0;
}

// What the callbacks were given. Their texts are read through, as a host's would be.
struct Counts {
    std::uint64_t diagnostics = 0;
    std::uint64_t reports = 0;
    std::uint64_t text_bytes = 0;
};

std::uint64_t text_length(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

void count_diagnostic(const kalvo_diagnostic* diagnostic, void* user) {
    Counts& counts = *static_cast<Counts*>(user);
    ++counts.diagnostics;
    counts.text_bytes += text_length(diagnostic->message);
    // The id path holds id_path_length ids of 16 bytes each, and every byte is read: a path of 2
    // ids reads 32 bytes, each adding its lowest bit.
    for (std::uint64_t i = 0; i < diagnostic->id_path_length * 16; ++i)
        counts.text_bytes += diagnostic->id_path[i] & 1u;
}

void count_report(const kalvo_runtime_report* report, void* user) {
    Counts& counts = *static_cast<Counts*>(user);
    ++counts.reports;
    counts.text_bytes += text_length(report->message) + text_length(report->detail);
    // Only the first byte of each id is read, which is enough to touch every id's storage.
    for (std::uint64_t i = 0; i < report->id_count; ++i) counts.text_bytes += report->ids[i].bytes[0] & 1u;
}

void ignore_started(std::uint32_t, const kalvo_clip_id*, void*) {}
void ignore_ended(std::uint32_t, void*) {}

struct Tables {
    const kalvo_document_interface* documents = nullptr;
    const kalvo_processor_interface* processors = nullptr;
};

// Every query of the document, one index past each end too. Returns the clip ids in order.
std::vector<kalvo_clip_id> query_document(const kalvo_document_interface& d,
                                          const kalvo_document* document, Counts& counts) {
    std::vector<kalvo_clip_id> clips;
    kalvo_document_info info{};
    info.size = sizeof info;
    if (d.get_document_info(document, &info) == KALVO_OK) {
        counts.text_bytes += info.name_length + info.description_length;
        // The `<=` asks for one author past the end on purpose. With author_count 2 the indices
        // are 0, 1 and 2, and only successful calls add to the count.
        for (std::uint64_t i = 0; i <= info.author_count; ++i) {
            const char* text = nullptr;
            std::uint64_t length = 0;
            if (d.get_document_author(document, i, &text, &length) == KALVO_OK)
                counts.text_bytes += length;
        }
    }
    std::uint64_t count = 0;
    if (d.get_clip_count(document, &count) != KALVO_OK) return clips;
    for (std::uint64_t i = 0; i <= count; ++i) {
        kalvo_clip_info clip{};
        clip.size = sizeof clip;
        // A failed query, such as the one past the last clip, is skipped, so only clips that
        // answered appear in the returned list.
        if (d.get_clip_info(document, i, &clip) != KALVO_OK) continue;
        clips.push_back(clip.id);
        counts.text_bytes += clip.name_length + clip.description_length;
        std::uint64_t inputs = 0;
        if (d.get_clip_input_count(document, clip.id, &inputs) != KALVO_OK) continue;
        for (std::uint64_t j = 0; j <= inputs; ++j) {
            kalvo_clip_input_info input{};
            input.size = sizeof input;
            if (d.get_clip_input_info(document, clip.id, j, &input) == KALVO_OK)
                counts.text_bytes += input.name_length + input.description_length;
        }
    }
    return clips;
}

// The initial values of a trigger of `clip`: each of its first inputs at its maximum.
std::vector<kalvo_voice_input_value> maximum_inputs(const kalvo_document_interface& d,
                                                    const kalvo_document* document,
                                                    kalvo_clip_id clip) {
    std::vector<kalvo_voice_input_value> values;
    std::uint64_t inputs = 0;
    if (d.get_clip_input_count(document, clip, &inputs) != KALVO_OK) return values;
    // At most the first eight inputs get values, and the input index j becomes the value's input
    // index.
    for (std::uint64_t j = 0; j < std::min<std::uint64_t>(inputs, 8); ++j) {
        kalvo_clip_input_info input{};
        input.size = sizeof input;
        if (d.get_clip_input_info(document, clip, j, &input) != KALVO_OK) continue;
        // Any kind other than bool or integer is sent as a float value.
        const std::uint32_t type = input.kind == KALVO_INPUT_BOOL      ? KALVO_VALUE_BOOL
                                   : input.kind == KALVO_INPUT_INTEGER ? KALVO_VALUE_INT
                                                                       : KALVO_VALUE_FLOAT;
        kalvo_value value = input.max;
        // The maximum is copied first, then a bool is forced to 1 whatever its maximum held.
        if (type == KALVO_VALUE_BOOL) value.as_bool = 1;
        values.push_back({static_cast<std::uint32_t>(j), type, value});
    }
    return values;
}

// The processor part: a program of the document bound to a small processor, a few clips
// started, a few blocks. Every handle made here is destroyed here.
void play_document(const kalvo_api* api, const Tables& tables, kalvo_document* document,
                   const std::vector<kalvo_clip_id>& clips, FuzzOpenResult& result) {
    const kalvo_processor_interface& p = *tables.processors;
    kalvo_program* program = nullptr;
    // The prepare result is stored before it is checked, so a failed prepare still shows in the
    // result.
    result.prepare = p.prepare_program(document, fuzz_sample_rate, fuzz_block_frames, &program);
    if (result.prepare != KALVO_OK) return;

    kalvo_processor_config config{};
    config.size = sizeof config;
    config.arena_bytes = fuzz_arena_bytes;
    config.voice_slots = fuzz_voice_slots;
    config.stream_lanes = 2;
    config.listen_for_voices = 1;
    kalvo_processor* processor = nullptr;
    kalvo_controller* controller = nullptr;
    // When creating the processor fails, only the program exists yet, so it is the only handle
    // destroyed.
    if (p.create_processor(api, fuzz_sample_rate, &config, &processor, &controller) != KALVO_OK) {
        p.destroy_program(program);
        return;
    }
    p.set_voice_started_callback(controller, ignore_started, nullptr);
    p.set_voice_ended_callback(controller, ignore_ended, nullptr);

    // A binding that binds is the processor's from then on.
    kalvo_program_binding* binding = nullptr;
    // A binding that failed to bind is destroyed and nulled here, so the blocks below run only
    // with a program actually bound.
    if (p.prepare_program_binding(program, nullptr, &binding) == KALVO_OK &&
        p.bind_program(processor, binding) != KALVO_OK) {
        p.destroy_program_binding(binding);
        binding = nullptr;
    }
    if (binding != nullptr) {
        std::array<float, fuzz_block_frames * fuzz_channels> buffer{};
        // Keys start at 1 and grow with each prepare attempt, failed ones included. With a limit
        // of N, at most N triggers are attempted.
        std::uint64_t key = 1;
        for (const kalvo_clip_id& clip : clips) {
            if (key > fuzz_max_triggers) break;
            const std::vector<kalvo_voice_input_value> values =
                maximum_inputs(*tables.documents, document, clip);
            kalvo_trigger* trigger = nullptr;
            // With no inputs, values.data() may be null; it is paired with a count of 0.
            if (p.prepare_trigger(program, clip, key++, values.data(), values.size(), &trigger) !=
                KALVO_OK)
                continue;
            // A trigger that starts a voice is the processor's from then on.
            std::uint32_t voice = 0;
            if (p.start_trigger(processor, trigger, &voice) == KALVO_OK)
                ++result.voices_started;
            else
                p.destroy_trigger(trigger);
        }
        // Block and poll results are discarded, so one failing block does not stop the rest of the
        // loop.
        for (int block = 0; block < fuzz_blocks; ++block) {
            (void)p.process_block(processor, buffer.data(), fuzz_channels, fuzz_block_frames);
            (void)p.poll_controller(controller);
        }
        (void)p.stop_all_voices(processor);
        (void)p.process_block(processor, buffer.data(), fuzz_channels, fuzz_block_frames);
        (void)p.poll_controller(controller);
    }
    // The program goes last, after the processor that may hold a binding made from it.
    p.destroy_processor(processor);
    p.destroy_controller(controller);
    p.destroy_program(program);
}

}  // namespace

// Splits the input into named files. Headers count only at the start of the input or just after a
// line feed.
std::vector<FuzzFile> split_fuzz_files(std::span<const std::uint8_t> bytes) {
    std::vector<FuzzFile> files;
    // The start of every header line, in order.
    std::vector<std::size_t> headers;
    for (std::size_t at = 0; at < bytes.size();) {
        if (header_at(bytes, at)) headers.push_back(at);
        const auto feed = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(),
                                    std::uint8_t{'\n'});
        // When no line feed remains, `feed` is the end, so `at` becomes size + 1 and the scan
        // stops.
        at = static_cast<std::size_t>(feed - bytes.begin()) + 1;
    }
    // Input without any header is treated as one file, document.json, holding every byte.
    if (headers.empty()) {
        files.push_back({"document.json", bytes});
        return files;
    }
    // Headers past fuzz_max_files are ignored, together with their contents.
    for (std::size_t h = 0; h < headers.size() && files.size() < fuzz_max_files; ++h) {
        const std::size_t name_start = headers[h] + header_mark.size();
        const auto feed = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(name_start),
                                    bytes.end(), std::uint8_t{'\n'});
        // The name runs to the next line feed, or to the end of the input when there is none.
        const std::size_t name_end = static_cast<std::size_t>(feed - bytes.begin());
        FuzzFile file;
        file.name.assign(reinterpret_cast<const char*>(bytes.data()) + name_start,
                         name_end - name_start);
        // The clamp covers a header that is the last line with no line feed, where name_end is
        // already the size.
        const std::size_t data_start = std::min(name_end + 1, bytes.size());
        // The line feed before the next header ends the header's line, not the file.
        const std::size_t data_end = h + 1 < headers.size() ? headers[h + 1] - 1 : bytes.size();
        // For "=== a\n=== b" file a starts at 6 but the next header gives an end of 5; the max
        // turns that into an empty file.
        file.data = bytes.subspan(data_start, std::max(data_end, data_start) - data_start);
        files.push_back(std::move(file));
    }
    return files;
}

FuzzOpenResult open_memory_fuzz_input(std::span<const std::uint8_t> bytes) {
    FuzzOpenResult result;
    Counts counts;
    kalvo_api_config config{};
    config.size = sizeof config;
    config.version = KALVO_API_VERSION;
    config.diagnostic_callback = count_diagnostic;
    config.diagnostic_user = &counts;
    config.report_callback = count_report;
    config.report_user = &counts;
    kalvo_api_info info{};
    kalvo_api* api = nullptr;
    // If the api cannot be created, the default result is returned with nothing counted.
    if (kalvo_create_api(&config, &info, &api) != KALVO_OK) return result;
    Tables tables;
    const void* table = nullptr;
    if (kalvo_query_interface(api, KALVO_INTERFACE_DOCUMENT, &table) == KALVO_OK)
        tables.documents = static_cast<const kalvo_document_interface*>(table);
    if (kalvo_query_interface(api, KALVO_INTERFACE_PROCESSOR, &table) == KALVO_OK)
        tables.processors = static_cast<const kalvo_processor_interface*>(table);
    // Without both tables nothing can be opened, so the api is released at once.
    if (tables.documents == nullptr || tables.processors == nullptr) {
        kalvo_destroy_api(api);
        return result;
    }

    const std::vector<FuzzFile> files = split_fuzz_files(bytes);
    std::vector<kalvo_file_entry> entries;
    entries.reserve(files.size());
    // Each entry points into a file's name and into the caller's bytes, so `files` must stay
    // unchanged until the document is open.
    for (const FuzzFile& file : files)
        entries.push_back({file.name.c_str(), file.data.data(), file.data.size()});
    kalvo_document* document = nullptr;
    result.open = tables.documents->open_document_from_memory(api, entries.data(), entries.size(),
                                                              &document);
    if (result.open == KALVO_OK) {
        const std::vector<kalvo_clip_id> clips = query_document(*tables.documents, document, counts);
        result.clips = clips.size();
        play_document(api, tables, document, clips, result);
        tables.documents->destroy_document(document);
    }
    kalvo_destroy_api(api);
    // The counts are copied only after the api is destroyed, so any report delivered during
    // teardown is included.
    result.diagnostics = counts.diagnostics;
    result.reports = counts.reports;
    return result;
}

}  // namespace kalvo::ffi::testing
