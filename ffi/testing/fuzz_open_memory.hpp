// The entry point for fuzzing the C interface's in-memory open and what a host does with the
// document it gives: any bytes in, a summary out, never a crash.
//
// Framing. The bytes are a sequence of files, each introduced by a header line: "=== " followed
// by the file's name, up to a line feed. The file's contents are the bytes after that line feed
// up to the line feed that ends just before the next header line, or up to the end of the
// input. Bytes before the first header belong to no file. A name may hold any byte but a line
// feed (a NUL ends it where the C interface reads it); at most `fuzz_max_files` files are taken.
// An input with no header at all is one file, "document.json". So a project folder becomes
//
//     === document.json
//     {"formatVersion": 14, ...}
//     === clips/....json
//     ...
//
// The files are opened with `open_document_from_memory` by an API object whose diagnostics and
// report callbacks count what they are given (so the scans and document issues run and their
// texts are read). When the document opens: every query (clips, their inputs, the document's
// info and authors, also one index past each end), a processor of `fuzz_voice_slots` slots and a
// small arena at 48,000 Hz, a program prepared for blocks of `fuzz_block_frames` frames and
// bound, up to `fuzz_max_triggers` of the document's clips triggered (with their inputs at
// their maximum), `fuzz_blocks` blocks processed with the controller polled after each, every
// voice stopped and one more block. Every handle is destroyed before the entry returns.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kalvo/kalvo.h"

namespace kalvo::ffi::testing {

inline constexpr std::uint64_t fuzz_max_files = 64;
inline constexpr std::uint32_t fuzz_sample_rate = 48000;
inline constexpr std::uint32_t fuzz_block_frames = 64;
inline constexpr std::uint32_t fuzz_channels = 2;
inline constexpr std::uint64_t fuzz_voice_slots = 4;
inline constexpr std::uint64_t fuzz_arena_bytes = std::uint64_t{1} << 20;
inline constexpr std::uint64_t fuzz_max_triggers = 3;
inline constexpr int fuzz_blocks = 4;

// One framed file: its name and a view of its contents inside the input.
struct FuzzFile {
    std::string name;
    std::span<const std::uint8_t> data;
};

// Splits `bytes` into files by the framing above.
std::vector<FuzzFile> split_fuzz_files(std::span<const std::uint8_t> bytes);

struct FuzzOpenResult {
    kalvo_result open = KALVO_ERROR_UNKNOWN;     // of `open_document_from_memory`
    std::uint64_t diagnostics = 0;               // delivered to the callback
    std::uint64_t reports = 0;                   // delivered to the callback
    std::uint64_t clips = 0;                     // the document's clip count
    kalvo_result prepare = KALVO_ERROR_UNKNOWN;  // of `prepare_program`, when it opened
    std::uint64_t voices_started = 0;            // `start_trigger` calls that gave KALVO_OK
};

FuzzOpenResult open_memory_fuzz_input(std::span<const std::uint8_t> bytes);

}  // namespace kalvo::ffi::testing
