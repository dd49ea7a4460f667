/* kalvo: a real-time audio engine behind a C interface.
 *
 * The library exports five functions. A host creates one API object (`kalvo_create_api`), asks
 * it for up to three tables of functions (`kalvo_query_interface`: 1 document, 2 processor, 3
 * audio device) and reads every outcome as a `kalvo_result`.
 *
 * Rules that every function of the tables follows:
 * - Needed pointer arguments are checked first: a NULL one gives KALVO_ERROR_NULL_POINTER and
 *   nothing is written. An array pointer may be NULL when its count is 0.
 * - A function that creates a handle sets its out-handle to NULL right after those checks and
 *   writes it only on success; the four document-open slots leave it untouched when they fail.
 * - Sized records begin with their byte size as the host's header declares it; a size below 8
 *   gives KALVO_ERROR_INVALID_STRUCT_SIZE. The library reads (or writes) a field only when the
 *   size covers the whole field, and never writes `size`. A field of an input record that is
 *   not covered, or 0, takes its default. `kalvo_api_config` must cover all of its 88 bytes.
 * - The sizes of a device or processor config are memory: a config whose slots, inputs, lanes,
 *   rings and arena together need more memory than the machine has free now (or counts past
 *   any memory) gives KALVO_ERROR_INVALID_ARGUMENT before anything is made.
 * - Every destroy or close function ignores NULL.
 * - No C++ exception leaves the library: a failure nothing foresaw gives KALVO_ERROR_UNKNOWN.
 * - Texts are NUL-terminated UTF-8. Texts and arrays handed to a callback are valid only during
 *   the call; a text holding a NUL byte is handed over as the empty text.
 *
 * The header uses only fixed-width integers, float and pointers, so its layout is the same for
 * every compiler of the platform.
 *
 * Threads and real time. Every call belongs to one of two sides:
 * - Control calls run on any thread that may wait: they allocate, read the project's files,
 *   compile, take the library's locks and wait for them, and some wait for a library thread to
 *   end. They are `kalvo_create_api`, `kalvo_destroy_api`, every slot of the document and
 *   device tables, and the processor slots marked "control" below.
 * - Audio calls are the processor slots marked "audio": a host makes them from its audio
 *   callback. They are real-time safe: they wait for no lock (the one lock they touch, around
 *   the stream worker's sources, they only try), read no file and allocate or free nothing.
 *   What they let go of (a stopped voice's state, a replaced program, an emptied trigger or
 *   binding) travels to the controller on a ring of fixed size and is freed when it polls; only
 *   when that ring is full, because the controller has not polled for long, is a value freed on
 *   the audio thread, and the next poll reports how many were (report kind 13).
 *
 * What may run at the same time:
 * - The exports, from any threads. Destroying the API object must not overlap a call that reads
 *   it; the handles made from it do not need it.
 * - On one document: the queries, `prepare_program` and `load_device_program`, from several
 *   threads at once (preparations of one document load its assets one after the other).
 *   `destroy_document` must not overlap another call on the document.
 * - On one processor: its audio calls one at a time (from one thread, or from several that never
 *   overlap), and beside them any control call: preparing and destroying programs, bindings and
 *   triggers, polling the controller, setting its callbacks. `destroy_processor` must not overlap
 *   an audio call, `destroy_controller` no call on the controller. A binding or trigger is used
 *   by one call at a time; a prepared program is only read, so triggers and bindings may be
 *   prepared from it on several threads at once, also while it is bound, until
 *   `destroy_program`.
 * - On one device: every slot from any threads, also at once (they take the device's locks;
 *   `load_device_program` holds them while it loads the assets, and the others wait), except
 *   `close_audio_device`, which must not overlap another call on the device. No device slot
 *   is for a real-time thread.
 *
 * Where callbacks arrive:
 * - The diagnostics callback: inside the document-open slots, on their thread.
 * - The report callback: a load failure inside `prepare_program` or `load_device_program`, on
 *   their thread before they return; every other report inside `poll_controller` or
 *   `poll_audio_device`, on the polling thread. The voice-started and voice-ended callbacks:
 *   inside those polls only. No library lock is held while they run, so they may set the
 *   callbacks, and a device's callbacks may call its slots other than `close_audio_device`.
 * - The host's file callbacks (`kalvo_host_fs`): inside the open slot, `prepare_program` and
 *   `load_device_program`, on their threads, and on the stream worker thread of every processor
 *   and device that plays a streamed clip of the document, which opens, reads and closes the
 *   streamed assets while voices play; so they run for different files at once. A callback that
 *   blocks holds that thread up: streamed audio that is late plays as silence (report kind 6).
 * - The release callback: once, on the thread that lets go of the last holder (below). That is
 *   mostly a host thread inside a destroy call or a poll, but it may be a library thread (a
 *   stream worker closing the last file it had open, a device's own threads freeing what the
 *   device replaced) or, when the processor's ring of released values is full, the audio
 *   thread.
 *
 * How long what the host hands over must live:
 * - Texts and arrays handed to a callback live for the call; the texts the document queries
 *   hand out live until `destroy_document`.
 * - The entries of `open_document_from_borrowed_memory`, and what the callbacks of
 *   `open_document_from_host_files` read, must stay valid until the release callback has run
 *   (without one, for as long as anything made from the document exists). The library holds
 *   them through the document, every program prepared from it, every binding of such a program
 *   that was not bound, a processor from the moment it binds one until `destroy_processor` at
 *   the latest (and its controller, for what the processor let go of, until the next poll or
 *   `destroy_controller`), and a device that loaded the document until `close_audio_device` at
 *   the latest. So `destroy_document` releases them only when nothing made from the document
 *   is left. */
#ifndef KALVO_KALVO_H
#define KALVO_KALVO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KALVO_EXPORT __attribute__((visibility("default")))
#else
#define KALVO_EXPORT
#endif

#if defined(__cplusplus) && __cplusplus >= 201103L
#define KALVO_NOEXCEPT noexcept
#define KALVO_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define KALVO_NOEXCEPT
#define KALVO_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* ---- Result codes ---------------------------------------------------------------------- */

typedef int32_t kalvo_result;

#define KALVO_OK ((kalvo_result)0)
#define KALVO_STATUS_VOICE_LIMIT_REACHED ((kalvo_result)1)
#define KALVO_ERROR_NULL_POINTER ((kalvo_result)-1)
#define KALVO_ERROR_INVALID_HANDLE ((kalvo_result)-2)
#define KALVO_ERROR_INVALID_STRUCT_SIZE ((kalvo_result)-3)
#define KALVO_ERROR_INVALID_ARGUMENT ((kalvo_result)-4)
#define KALVO_ERROR_OUT_OF_BOUNDS ((kalvo_result)-5)
#define KALVO_ERROR_VERSION_MISMATCH ((kalvo_result)-6)
#define KALVO_ERROR_INTERFACE_NOT_FOUND ((kalvo_result)-7)
#define KALVO_ERROR_CLIP_NOT_FOUND ((kalvo_result)-8)
#define KALVO_ERROR_VOICE_NOT_FOUND ((kalvo_result)-9)
#define KALVO_ERROR_NOT_FOUND ((kalvo_result)-10)
#define KALVO_ERROR_INVALID_PATH ((kalvo_result)-11)
#define KALVO_ERROR_DOCUMENT_LOAD ((kalvo_result)-12)
#define KALVO_ERROR_COMPILATION ((kalvo_result)-13)
#define KALVO_ERROR_SAMPLE_RATE_MISMATCH ((kalvo_result)-14)
#define KALVO_ERROR_NO_AUDIO_DEVICE ((kalvo_result)-15)
#define KALVO_ERROR_AUDIO_LOOP_CLOSED ((kalvo_result)-16)
#define KALVO_ERROR_UNSUPPORTED_FORMAT_VERSION ((kalvo_result)-17)
#define KALVO_ERROR_CLIP_OUTPUTS_ONLY_NOTES ((kalvo_result)-18)
#define KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE ((kalvo_result)-19)
#define KALVO_ERROR_UNSUPPORTED_BUFFER_SIZE ((kalvo_result)-20)
#define KALVO_ERROR_PROGRAM_NOT_BOUND ((kalvo_result)-21)
#define KALVO_ERROR_COMMAND_QUEUE_FULL ((kalvo_result)-22)
#define KALVO_ERROR_NOT_LISTENING_FOR_VOICES ((kalvo_result)-23)
#define KALVO_ERROR_UNKNOWN ((kalvo_result)-1000)

/* The interface version of this header, for `kalvo_api_config.version`. */
#define KALVO_API_VERSION ((uint32_t)0x10000)

/* The indices of `kalvo_query_interface`. */
#define KALVO_INTERFACE_DOCUMENT ((uint32_t)1)
#define KALVO_INTERFACE_PROCESSOR ((uint32_t)2)
#define KALVO_INTERFACE_DEVICE ((uint32_t)3)

/* ---- Handles and ids ------------------------------------------------------------------- */

typedef struct kalvo_api kalvo_api;
typedef struct kalvo_document kalvo_document;
typedef struct kalvo_processor kalvo_processor;
typedef struct kalvo_controller kalvo_controller;
typedef struct kalvo_program kalvo_program;
typedef struct kalvo_program_binding kalvo_program_binding;
typedef struct kalvo_trigger kalvo_trigger;
typedef struct kalvo_audio_device kalvo_audio_device;

/* A clip's id: the 16 bytes of its UUID in the order of its hyphenated text. */
typedef struct kalvo_clip_id {
    uint8_t bytes[16];
} kalvo_clip_id;

/* ---- Diagnostics and runtime reports --------------------------------------------------- */

/* Severities of a diagnostic. */
#define KALVO_SEVERITY_WARNING ((uint32_t)2)
#define KALVO_SEVERITY_ERROR ((uint32_t)3)

/* Diagnostic codes: what kind of problem an opened document has. Code 11 is not used. */
#define KALVO_DIAGNOSTIC_DANGLING_INSTANCE_REF ((uint32_t)0)
#define KALVO_DIAGNOSTIC_CHANNEL_TYPE ((uint32_t)1)
#define KALVO_DIAGNOSTIC_DANGLING_MODULATOR_SOURCE ((uint32_t)2)
#define KALVO_DIAGNOSTIC_DANGLING_CHANNEL_SOURCE ((uint32_t)3)
#define KALVO_DIAGNOSTIC_MIXER_SEND_CYCLE ((uint32_t)4)
#define KALVO_DIAGNOSTIC_CHANNEL_INPUT_TYPE_MISMATCH ((uint32_t)5)
#define KALVO_DIAGNOSTIC_MISSING_ASSET ((uint32_t)6)
#define KALVO_DIAGNOSTIC_DEPENDENCY_CYCLE ((uint32_t)7)
#define KALVO_DIAGNOSTIC_DEPENDS_ON_BROKEN_CLIPS ((uint32_t)8)
#define KALVO_DIAGNOSTIC_PUBLIC_CLIP_UNNAMED ((uint32_t)9)
#define KALVO_DIAGNOSTIC_TREE_PLACES_MISSING_CLIP ((uint32_t)10)
#define KALVO_DIAGNOSTIC_PUBLIC_CLIP_OUTPUTS_NOTES ((uint32_t)12)
#define KALVO_DIAGNOSTIC_BASE_OUTSIDE_INPUT_RANGE ((uint32_t)13)
#define KALVO_DIAGNOSTIC_STORED_VALUE_OUT_OF_RANGE ((uint32_t)14)
#define KALVO_DIAGNOSTIC_SOURCE_TYPE_MISMATCH ((uint32_t)15)
#define KALVO_DIAGNOSTIC_DANGLING_INPUT_SOURCE ((uint32_t)16)
#define KALVO_DIAGNOSTIC_STORED_VALUE_KIND_MISMATCH ((uint32_t)17)
#define KALVO_DIAGNOSTIC_MAPPING_SHAPE_MISMATCH ((uint32_t)18)
#define KALVO_DIAGNOSTIC_ASSET_FILE_MISSING ((uint32_t)19)
#define KALVO_DIAGNOSTIC_ASSET_FILE_UNOPENABLE ((uint32_t)20)
#define KALVO_DIAGNOSTIC_ASSET_FILE_UNREADABLE ((uint32_t)21)
#define KALVO_DIAGNOSTIC_ASSET_IMPORT_MISMATCH ((uint32_t)22)
#define KALVO_DIAGNOSTIC_CLIP_RANGE_PAST_ASSET_END ((uint32_t)23)
#define KALVO_DIAGNOSTIC_ASSET_FILE_CHANGED ((uint32_t)24)
#define KALVO_DIAGNOSTIC_INPUT_VALUE_MISSING ((uint32_t)25)
#define KALVO_DIAGNOSTIC_INPUT_RANGE_NOT_FINITE ((uint32_t)26)
#define KALVO_DIAGNOSTIC_INSTANCE_CHAIN_TOO_DEEP ((uint32_t)27)
#define KALVO_DIAGNOSTIC_TOO_MANY_CHOICE_OPTIONS ((uint32_t)28)
/* A clip whose voice would hold more pipeline states than one voice can: it is left out of the
 * document's programs, as is every clip that holds it. */
#define KALVO_DIAGNOSTIC_VOICE_STATE_TOO_LARGE ((uint32_t)29)

/* One problem of a document, handed to the diagnostics callback while the document opens. */
typedef struct kalvo_diagnostic {
    uint64_t size; /* always 40 */
    uint32_t severity;
    uint32_t code;
    const char* message;
    /* The ids of the entity the problem is about, outermost first (16 bytes each), or NULL. */
    const uint8_t* id_path;
    uint64_t id_path_length;
} kalvo_diagnostic;

/* Kinds of runtime report. */
#define KALVO_REPORT_ASSET_MISSING ((uint32_t)0)
#define KALVO_REPORT_ASSET_CANNOT_OPEN ((uint32_t)1)
#define KALVO_REPORT_ASSET_CANNOT_DECODE ((uint32_t)2)
#define KALVO_REPORT_ASSET_CHANGED_SINCE_IMPORT ((uint32_t)3)
#define KALVO_REPORT_ASSET_TOO_LONG ((uint32_t)4)
#define KALVO_REPORT_VOICE_FAILED ((uint32_t)5)
#define KALVO_REPORT_STREAM_TOO_SLOW ((uint32_t)6)
#define KALVO_REPORT_STREAM_FAILED ((uint32_t)7)
#define KALVO_REPORT_NO_FREE_STREAM_LANE ((uint32_t)8)
#define KALVO_REPORT_DEVICE_STOPPED ((uint32_t)9)
#define KALVO_REPORT_VOICE_REPORTS_DROPPED ((uint32_t)10)
#define KALVO_REPORT_ASSET_CANNOT_READ ((uint32_t)11)
#define KALVO_REPORT_ASSET_NOT_THE_IMPORTED_FILE ((uint32_t)12)
#define KALVO_REPORT_VALUES_FREED_ON_RENDER_THREAD ((uint32_t)13)

/* Something that went wrong without failing a call. */
typedef struct kalvo_runtime_report {
    uint64_t size; /* always 64 */
    uint32_t kind;
    uint32_t reserved_0;
    const char* message;
    const char* detail;               /* or NULL */
    const kalvo_clip_id* ids;         /* or NULL when `id_count` is 0 */
    uint64_t id_count;
    uint32_t value;                   /* the voice id for kinds 5 to 8, else 0 */
    uint32_t reserved_1;
    uint64_t count;                   /* lost items for kinds 10 and 13, else 0 */
} kalvo_runtime_report;

typedef void (*kalvo_diagnostic_callback)(const kalvo_diagnostic* diagnostic, void* user);
typedef void (*kalvo_report_callback)(const kalvo_runtime_report* report, void* user);
typedef void (*kalvo_voice_started_callback)(uint32_t voice_id, const kalvo_clip_id* clip,
                                             void* user);
typedef void (*kalvo_voice_ended_callback)(uint32_t voice_id, void* user);
typedef void (*kalvo_release_callback)(void* user);

/* ---- The API object -------------------------------------------------------------------- */

typedef struct kalvo_api_config {
    uint64_t size;    /* at least 88 */
    uint32_t version; /* KALVO_API_VERSION */
    uint32_t reserved_0;
    /* Optional texts that the library keeps for the life of the API object. */
    const char* text_1;
    const char* text_2;
    const char* text_3;
    const char* text_4;
    kalvo_diagnostic_callback diagnostic_callback; /* or NULL */
    void* diagnostic_user;
    /* 0 to 3: at 3 warnings are not delivered; 4 or more counts as 0. */
    uint32_t diagnostic_level;
    uint32_t reserved_1;
    kalvo_report_callback report_callback; /* or NULL */
    void* report_user;
} kalvo_api_config;

/* Filled by `kalvo_create_api`; its size is not read: provide all 16 bytes. */
typedef struct kalvo_api_info {
    uint64_t size;
    uint32_t version;
    uint32_t reserved_0;
} kalvo_api_info;

/* ---- Document files -------------------------------------------------------------------- */

/* One file of a project held in memory; `data` may be NULL when `length` is 0. */
typedef struct kalvo_file_entry {
    const char* name;
    const uint8_t* data;
    uint64_t length;
} kalvo_file_entry;

/* The host's own files. Every callback may be called from library threads too (the stream
 * workers; see "Where callbacks arrive" above), concurrently for different files; one file is
 * used by one thread at a time. Paths are '/'-separated and relative to the project; a path that
 * holds ':' never reaches the host (it fails as "path escapes root: {path}"). Origins of `seek`:
 * 0 start, 1 current position, 2 end. */
typedef struct kalvo_host_fs {
    /* On KALVO_OK writes a non-NULL handle and the file's size; KALVO_ERROR_NOT_FOUND when the
     * file does not exist; anything else is a failure. */
    kalvo_result (*open)(void* user, const char* path, void** out_handle, uint64_t* out_size);
    /* Bytes read, 0 at the end, negative on failure. */
    int64_t (*read)(void* user, void* handle, uint8_t* buffer, uint64_t length);
    /* The new position from the start, negative on failure. */
    int64_t (*seek)(void* user, void* handle, int64_t offset, uint32_t origin);
    void (*close)(void* user, void* handle);
    void* reserved[4]; /* must be NULL */
} kalvo_host_fs;

/* ---- Document queries ------------------------------------------------------------------ */

typedef struct kalvo_clip_info {
    uint64_t size;
    kalvo_clip_id id;
    const char* name;
    uint64_t name_length;
    const char* description;
    uint64_t description_length;
} kalvo_clip_info;

/* Kinds of clip input. */
#define KALVO_INPUT_BOOL ((uint32_t)0)
#define KALVO_INPUT_INTEGER ((uint32_t)1)
#define KALVO_INPUT_DECIMAL ((uint32_t)2)

/* One 4-byte value: a bool as a u32 (0 or 1), an i32 or an f32, by the input's kind. */
typedef union kalvo_value {
    uint32_t as_bool;
    int32_t as_int;
    float as_float;
} kalvo_value;

typedef struct kalvo_clip_input_info {
    uint64_t size;
    const char* name;
    uint64_t name_length;
    uint32_t kind;
    kalvo_value default_value;
    kalvo_value min; /* 0 for a bool */
    kalvo_value max; /* 0 for a bool */
    const char* description;
    uint64_t description_length;
} kalvo_clip_input_info;

typedef struct kalvo_document_info {
    uint64_t size;
    const char* name;
    uint64_t name_length;
    const char* description;
    uint64_t description_length;
    uint64_t author_count;
} kalvo_document_info;

/* ---- Audio device, processor and voices ------------------------------------------------ */

typedef struct kalvo_device_config {
    uint64_t size;
    uint64_t arena_bytes;      /* 0: 20,971,520 */
    uint32_t sample_rate;      /* 0: the device's default; a rate the device (or the engine,
                                  8,000 to 384,000 Hz) cannot play at gives
                                  KALVO_ERROR_UNSUPPORTED_SAMPLE_RATE */
    uint32_t buffer_size;      /* 0: the device's default */
    uint32_t voice_slots;      /* 0: 64 */
    uint32_t reserved_0;
    uint64_t inputs_per_voice; /* 0: 8 */
    uint64_t stream_lanes;     /* 0: 32 */
} kalvo_device_config;

typedef struct kalvo_processor_config {
    uint64_t size;
    uint64_t arena_bytes;       /* 0: 20,971,520 */
    uint64_t voice_slots;       /* 0: 64 */
    uint64_t inputs_per_voice;  /* 0: 8 */
    uint64_t stream_lanes;      /* 0: 32 */
    uint64_t update_room;       /* 0: 4 x voice_slots */
    uint32_t listen_for_voices; /* 0 or 1 */
    uint32_t reserved_0;
} kalvo_processor_config;

/* Types of a voice input value. */
#define KALVO_VALUE_BOOL ((uint32_t)0)
#define KALVO_VALUE_INT ((uint32_t)1)
#define KALVO_VALUE_FLOAT ((uint32_t)2)

/* An initial value of one clip input. */
typedef struct kalvo_voice_input_value {
    uint32_t input; /* the index of the clip's input, in its declared order */
    uint32_t type;
    kalvo_value value;
} kalvo_voice_input_value;

/* ---- Interface tables ------------------------------------------------------------------ */

/* Opening projects and reading what they hold: control calls. A document keeps the project's
 * files (their file system) for as long as it or anything made from it lives; see the lifetime
 * rules above. */
typedef struct kalvo_document_interface {
    uint64_t size; /* 96 */
    kalvo_result (*open_document_from_path)(const kalvo_api* api, const char* path,
                                            kalvo_document** out);
    kalvo_result (*open_document_from_memory)(const kalvo_api* api,
                                              const kalvo_file_entry* entries, uint64_t count,
                                              kalvo_document** out);
    kalvo_result (*open_document_from_borrowed_memory)(const kalvo_api* api,
                                                       const kalvo_file_entry* entries,
                                                       uint64_t count,
                                                       kalvo_release_callback release,
                                                       void* user, kalvo_document** out);
    kalvo_result (*open_document_from_host_files)(const kalvo_api* api,
                                                  const kalvo_host_fs* host_fs, void* user,
                                                  kalvo_release_callback release,
                                                  kalvo_document** out);
    void (*destroy_document)(kalvo_document* document);
    kalvo_result (*get_clip_count)(const kalvo_document* document, uint64_t* out_count);
    kalvo_result (*get_clip_info)(const kalvo_document* document, uint64_t index,
                                  kalvo_clip_info* out_info);
    kalvo_result (*get_clip_input_count)(const kalvo_document* document, kalvo_clip_id clip,
                                         uint64_t* out_count);
    kalvo_result (*get_clip_input_info)(const kalvo_document* document, kalvo_clip_id clip,
                                        uint64_t index, kalvo_clip_input_info* out_info);
    kalvo_result (*get_document_info)(const kalvo_document* document,
                                      kalvo_document_info* out_info);
    kalvo_result (*get_document_author)(const kalvo_document* document, uint64_t index,
                                        const char** out_text, uint64_t* out_length);
} kalvo_document_interface;

/* The processor path: the host renders inside its own audio callback. `create_processor` gives
 * two handles that share no lock: the processor, for the audio calls, and its controller, which
 * the host polls on a control thread for voice events and reports. Everything that allocates,
 * compiles or loads happens in the control calls; an audio call only moves what they prepared.
 * A program change: control `prepare_program`, then `prepare_program_binding` against the
 * program bound now; audio `bind_program`; control `destroy_program` of the old program. */
typedef struct kalvo_processor_interface {
    uint64_t size; /* 184 */
    /* control */
    kalvo_result (*create_processor)(const kalvo_api* api, uint32_t sample_rate,
                                     const kalvo_processor_config* config,
                                     kalvo_processor** out_processor,
                                     kalvo_controller** out_controller);
    /* control: waits for the processor's stream worker to end. */
    void (*destroy_processor)(kalvo_processor* processor);
    /* control: builds, loads the assets (reporting load failures before it returns) and
     * compiles for `sample_rate`; `block_size` is the block the program runs in (a longer
     * block is rendered in pieces of it). */
    kalvo_result (*prepare_program)(kalvo_document* document, uint32_t sample_rate,
                                    uint32_t block_size, kalvo_program** out);
    /* control: also while the program is bound or bindings of it live. */
    void (*destroy_program)(kalvo_program* program);
    /* control: `previous` is NULL, or the program bound now, whose voices the binding keeps
     * where it can. */
    kalvo_result (*prepare_program_binding)(const kalvo_program* program,
                                            const kalvo_program* previous,
                                            kalvo_program_binding** out);
    /* audio: on success the processor owns the binding (do not destroy it). */
    kalvo_result (*bind_program)(kalvo_processor* processor, kalvo_program_binding* binding);
    /* control: only for a binding that was not bound. */
    void (*destroy_program_binding)(kalvo_program_binding* binding);
    /* audio */
    kalvo_result (*set_processor_gain)(kalvo_processor* processor, float gain);
    /* control */
    kalvo_result (*prepare_trigger)(const kalvo_program* program, kalvo_clip_id clip,
                                    uint64_t trigger_key, const kalvo_voice_input_value* values,
                                    uint64_t count, kalvo_trigger** out);
    /* audio: on success the processor owns the trigger (do not destroy it). */
    kalvo_result (*start_trigger)(kalvo_processor* processor, kalvo_trigger* trigger,
                                  uint32_t* out_voice_id);
    /* control: only for a trigger that did not start. */
    void (*destroy_trigger)(kalvo_trigger* trigger);
    /* audio */
    kalvo_result (*stop_voice)(kalvo_processor* processor, uint32_t voice_id);
    /* audio */
    kalvo_result (*stop_all_voices)(kalvo_processor* processor);
    /* audio: fills `buffer` channel-major: `channels` runs of `frames` floats. It never waits
     * for the stream worker: streamed audio that has not arrived plays as silence and is
     * reported (kind 6), so a host that renders faster than real time paces its blocks. */
    kalvo_result (*process_block)(kalvo_processor* processor, float* buffer, uint32_t channels,
                                  uint32_t frames);
    /* audio */
    kalvo_result (*get_active_voice_count)(const kalvo_processor* processor,
                                           uint64_t* out_count);
    /* audio: the three input setters. */
    kalvo_result (*set_voice_input_bool)(kalvo_processor* processor, uint32_t voice_id,
                                         uint64_t input, int32_t value);
    kalvo_result (*set_voice_input_int)(kalvo_processor* processor, uint32_t voice_id,
                                        uint64_t input, int32_t value);
    kalvo_result (*set_voice_input_float)(kalvo_processor* processor, uint32_t voice_id,
                                          uint64_t input, float value);
    /* control, like the three after it. */
    void (*destroy_controller)(kalvo_controller* controller);
    kalvo_result (*set_voice_started_callback)(kalvo_controller* controller,
                                               kalvo_voice_started_callback callback,
                                               void* user);
    kalvo_result (*set_voice_ended_callback)(kalvo_controller* controller,
                                             kalvo_voice_ended_callback callback, void* user);
    /* Frees what the processor let go of and delivers its voice events and reports, on this
     * thread. */
    kalvo_result (*poll_controller)(kalvo_controller* controller);
} kalvo_processor_interface;

/* The device path: the library plays on the system's default output device from a real-time
 * thread of its own, beside a housekeeping thread and a stream worker. Every slot is a control
 * call; voice events and reports wait in the device until `poll_audio_device` delivers them on
 * the polling thread. */
typedef struct kalvo_device_interface {
    uint64_t size; /* 120 */
    kalvo_result (*open_audio_device)(const kalvo_api* api, const kalvo_device_config* config,
                                      kalvo_audio_device** out);
    void (*close_audio_device)(kalvo_audio_device* device);
    kalvo_result (*load_device_program)(kalvo_audio_device* device, kalvo_document* document);
    kalvo_result (*set_device_gain)(kalvo_audio_device* device, float gain);
    kalvo_result (*start_device_voice)(kalvo_audio_device* device, kalvo_clip_id clip,
                                       uint64_t trigger_key,
                                       const kalvo_voice_input_value* values, uint64_t count);
    kalvo_result (*stop_all_device_voices)(kalvo_audio_device* device);
    kalvo_result (*set_device_voice_started_callback)(kalvo_audio_device* device,
                                                      kalvo_voice_started_callback callback,
                                                      void* user);
    kalvo_result (*set_device_voice_ended_callback)(kalvo_audio_device* device,
                                                    kalvo_voice_ended_callback callback,
                                                    void* user);
    kalvo_result (*poll_audio_device)(kalvo_audio_device* device);
    kalvo_result (*set_device_voice_input_bool)(kalvo_audio_device* device, uint32_t voice_id,
                                                uint64_t input, int32_t value);
    kalvo_result (*set_device_voice_input_int)(kalvo_audio_device* device, uint32_t voice_id,
                                               uint64_t input, int32_t value);
    kalvo_result (*set_device_voice_input_float)(kalvo_audio_device* device, uint32_t voice_id,
                                                 uint64_t input, float value);
    kalvo_result (*get_device_sample_rate)(kalvo_audio_device* device, uint32_t* out_rate);
    kalvo_result (*get_device_buffer_size)(kalvo_audio_device* device, uint32_t* out_frames);
} kalvo_device_interface;

/* ---- The exported functions ------------------------------------------------------------ */

/* Checks the config, fills `info` (also when the config is refused) and creates the API object. */
KALVO_EXPORT kalvo_result kalvo_create_api(const kalvo_api_config* config, kalvo_api_info* info,
                                           kalvo_api** out) KALVO_NOEXCEPT;
/* NULL is ignored. Handles made from the API object live on. */
KALVO_EXPORT void kalvo_destroy_api(kalvo_api* api) KALVO_NOEXCEPT;
/* The newest project format version the library reads: 14. */
KALVO_EXPORT uint32_t kalvo_document_format_version(void) KALVO_NOEXCEPT;
/* Stores the address of the table of `index` (KALVO_INTERFACE_*) in `*out_table`. */
KALVO_EXPORT kalvo_result kalvo_query_interface(const kalvo_api* api, uint32_t index,
                                                const void** out_table) KALVO_NOEXCEPT;
/* The name of a result code ("KALVO_OK" ...); never NULL. */
KALVO_EXPORT const char* kalvo_result_to_string(kalvo_result result) KALVO_NOEXCEPT;

/* ---- Layout checks --------------------------------------------------------------------- */

KALVO_STATIC_ASSERT(sizeof(void*) == 8, "kalvo needs a 64-bit platform");
KALVO_STATIC_ASSERT(sizeof(kalvo_clip_id) == 16, "kalvo_clip_id is 16 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_api_config) == 88, "kalvo_api_config is 88 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_api_info) == 16, "kalvo_api_info is 16 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_diagnostic) == 40, "kalvo_diagnostic is 40 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_runtime_report) == 64, "kalvo_runtime_report is 64 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_clip_info) == 56, "kalvo_clip_info is 56 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_clip_input_info) == 56, "kalvo_clip_input_info is 56 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_document_info) == 48, "kalvo_document_info is 48 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_file_entry) == 24, "kalvo_file_entry is 24 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_host_fs) == 64, "kalvo_host_fs is 64 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_device_config) == 48, "kalvo_device_config is 48 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_processor_config) == 56, "kalvo_processor_config is 56 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_voice_input_value) == 12, "kalvo_voice_input_value is 12 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_document_interface) == 96, "the document table is 96 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_processor_interface) == 184, "the processor table is 184 bytes");
KALVO_STATIC_ASSERT(sizeof(kalvo_device_interface) == 120, "the device table is 120 bytes");

#ifdef __cplusplus
}
#endif

#endif /* KALVO_KALVO_H */
