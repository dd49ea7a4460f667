// Stored records that tests of projects over one audio asset write: a public audio clip over the
// asset a1000000-0000-4000-8000-000000000001, and the content hash its registry entry names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kalvo::document::testing {

// The JSON of a public clip named `name` that plays frames [0, `frames`) of the asset as its body,
// loaded as `load` says (the stored load: "\"in_memory\"" or a stream record), through one mono
// channel whose steps are `steps` (a JSON array) into the clip's output.
std::string audio_clip_json(std::string_view name, std::string_view load, std::uint64_t frames,
                            std::string_view steps = "[]");

// The SHA-256 of `bytes` as a registry stores it: 64 lowercase hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace kalvo::document::testing
