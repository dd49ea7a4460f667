/* Every field of every record of the header at its offset, and every record and table at its
 * size, as the host's side of the interface expects them. */
#include <stddef.h>
#include <string.h>

#include "harness.h"
#include "kalvo/kalvo.h"

/* One row of the table: the offset or size the compiler gives for the header, and the one the
   host's side of the interface expects. */
typedef struct {
    const char* name;
    size_t actual;
    size_t expected;
} Layout;

/* Stringizes type and field, so FIELD(kalvo_api_info, version, 8) becomes
   {"kalvo_api_info.version", offsetof(kalvo_api_info, version), 8}, and the row names itself in
   any failure. */
#define FIELD(type, field, offset) {#type "." #field, offsetof(type, field), offset}
/* Same shape for a whole record, named "sizeof type". */
#define SIZE(type, size) {"sizeof " #type, sizeof(type), size}

int main(void) {
    /* The values assume 8-byte pointers and 64-bit counts: kalvo_voice_input_value packs three
       4-byte fields at 0, 4 and 8 for 12 bytes, and kalvo_host_fs ends in 32 reserved bytes from
       offset 32 to reach 64. For the function tables only a few slots are pinned, 8 bytes apart
       from offset 8. get_document_author at 88 is the last slot of a 96-byte table, and
       poll_controller at 176 and get_device_buffer_size at 112 likewise end theirs. */
    const Layout layout[] = {
        SIZE(kalvo_clip_id, 16),
        FIELD(kalvo_api_config, size, 0),
        FIELD(kalvo_api_config, version, 8),
        FIELD(kalvo_api_config, text_1, 16),
        FIELD(kalvo_api_config, text_2, 24),
        FIELD(kalvo_api_config, text_3, 32),
        FIELD(kalvo_api_config, text_4, 40),
        FIELD(kalvo_api_config, diagnostic_callback, 48),
        FIELD(kalvo_api_config, diagnostic_user, 56),
        FIELD(kalvo_api_config, diagnostic_level, 64),
        FIELD(kalvo_api_config, report_callback, 72),
        FIELD(kalvo_api_config, report_user, 80),
        SIZE(kalvo_api_config, 88),
        FIELD(kalvo_api_info, size, 0),
        FIELD(kalvo_api_info, version, 8),
        SIZE(kalvo_api_info, 16),
        FIELD(kalvo_diagnostic, size, 0),
        FIELD(kalvo_diagnostic, severity, 8),
        FIELD(kalvo_diagnostic, code, 12),
        FIELD(kalvo_diagnostic, message, 16),
        FIELD(kalvo_diagnostic, id_path, 24),
        FIELD(kalvo_diagnostic, id_path_length, 32),
        SIZE(kalvo_diagnostic, 40),
        FIELD(kalvo_runtime_report, size, 0),
        FIELD(kalvo_runtime_report, kind, 8),
        FIELD(kalvo_runtime_report, message, 16),
        FIELD(kalvo_runtime_report, detail, 24),
        FIELD(kalvo_runtime_report, ids, 32),
        FIELD(kalvo_runtime_report, id_count, 40),
        FIELD(kalvo_runtime_report, value, 48),
        FIELD(kalvo_runtime_report, count, 56),
        SIZE(kalvo_runtime_report, 64),
        FIELD(kalvo_clip_info, size, 0),
        FIELD(kalvo_clip_info, id, 8),
        FIELD(kalvo_clip_info, name, 24),
        FIELD(kalvo_clip_info, name_length, 32),
        FIELD(kalvo_clip_info, description, 40),
        FIELD(kalvo_clip_info, description_length, 48),
        SIZE(kalvo_clip_info, 56),
        FIELD(kalvo_clip_input_info, size, 0),
        FIELD(kalvo_clip_input_info, name, 8),
        FIELD(kalvo_clip_input_info, name_length, 16),
        FIELD(kalvo_clip_input_info, kind, 24),
        FIELD(kalvo_clip_input_info, default_value, 28),
        FIELD(kalvo_clip_input_info, min, 32),
        FIELD(kalvo_clip_input_info, max, 36),
        FIELD(kalvo_clip_input_info, description, 40),
        FIELD(kalvo_clip_input_info, description_length, 48),
        SIZE(kalvo_clip_input_info, 56),
        FIELD(kalvo_document_info, size, 0),
        FIELD(kalvo_document_info, name, 8),
        FIELD(kalvo_document_info, name_length, 16),
        FIELD(kalvo_document_info, description, 24),
        FIELD(kalvo_document_info, description_length, 32),
        FIELD(kalvo_document_info, author_count, 40),
        SIZE(kalvo_document_info, 48),
        FIELD(kalvo_file_entry, name, 0),
        FIELD(kalvo_file_entry, data, 8),
        FIELD(kalvo_file_entry, length, 16),
        SIZE(kalvo_file_entry, 24),
        FIELD(kalvo_host_fs, open, 0),
        FIELD(kalvo_host_fs, read, 8),
        FIELD(kalvo_host_fs, seek, 16),
        FIELD(kalvo_host_fs, close, 24),
        FIELD(kalvo_host_fs, reserved, 32),
        SIZE(kalvo_host_fs, 64),
        FIELD(kalvo_device_config, size, 0),
        FIELD(kalvo_device_config, arena_bytes, 8),
        FIELD(kalvo_device_config, sample_rate, 16),
        FIELD(kalvo_device_config, buffer_size, 20),
        FIELD(kalvo_device_config, voice_slots, 24),
        FIELD(kalvo_device_config, inputs_per_voice, 32),
        FIELD(kalvo_device_config, stream_lanes, 40),
        SIZE(kalvo_device_config, 48),
        FIELD(kalvo_processor_config, size, 0),
        FIELD(kalvo_processor_config, arena_bytes, 8),
        FIELD(kalvo_processor_config, voice_slots, 16),
        FIELD(kalvo_processor_config, inputs_per_voice, 24),
        FIELD(kalvo_processor_config, stream_lanes, 32),
        FIELD(kalvo_processor_config, update_room, 40),
        FIELD(kalvo_processor_config, listen_for_voices, 48),
        SIZE(kalvo_processor_config, 56),
        FIELD(kalvo_voice_input_value, input, 0),
        FIELD(kalvo_voice_input_value, type, 4),
        FIELD(kalvo_voice_input_value, value, 8),
        SIZE(kalvo_voice_input_value, 12),
        SIZE(kalvo_document_interface, 96),
        FIELD(kalvo_document_interface, open_document_from_path, 8),
        FIELD(kalvo_document_interface, destroy_document, 40),
        FIELD(kalvo_document_interface, get_document_author, 88),
        SIZE(kalvo_processor_interface, 184),
        FIELD(kalvo_processor_interface, create_processor, 8),
        FIELD(kalvo_processor_interface, process_block, 112),
        FIELD(kalvo_processor_interface, poll_controller, 176),
        SIZE(kalvo_device_interface, 120),
        FIELD(kalvo_device_interface, open_audio_device, 8),
        FIELD(kalvo_device_interface, poll_audio_device, 72),
        FIELD(kalvo_device_interface, get_device_buffer_size, 112),
    };
    /* Every row is checked even after a failure, so one run lists every mismatched offset and
       size. */
    for (size_t i = 0; i < sizeof layout / sizeof layout[0]; ++i)
        CHECK_ROW(layout[i].actual == layout[i].expected, layout[i].name);
    /* The exit code is nonzero if any row failed. */
    return finish();
}
