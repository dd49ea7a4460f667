/*
 * Formats the stored JSON of a public one-channel audio clip over the shared test asset, and the
 * lowercase hex SHA-256 text that registry entries record.
 */
#include "src/document/testing/audio_clip_json.hpp"

#include <fmt/format.h>

#include "support/sha256.hpp"

namespace kalvo::document::testing {

// frames fills both tail_start and tail_end, so the body is [0, frames) and the tail is empty.
// name is inserted unescaped and must hold no quote or backslash; load and steps are pasted in as
// raw JSON.
std::string audio_clip_json(std::string_view name, std::string_view load, std::uint64_t frames,
                            std::string_view steps) {
    return fmt::format(R"({{
  "name": "{}", "description": "", "color": 0, "public": true,
  "core": {{"audio": {{
    "asset_id": "a1000000-0000-4000-8000-000000000001",
    "range": {{"head_start": 0, "body_start": 0, "tail_start": {}, "tail_end": {}}},
    "load": {}
  }}}},
  "core_input_values": {{}}, "instances": {{}}, "inputs": [], "modulators": [],
  "mixer": {{
    "channels": [{{"id": "ca000000-0000-4000-8000-000000000001", "name": "Main",
                  "input_type": {{"audio": "mono"}}, "steps": {}}}],
    "outputs": ["ca000000-0000-4000-8000-000000000001"]
  }},
  "connections": {{
    "modulations": [],
    "outputs": [["ca000000-0000-4000-8000-000000000001", {{"core_output": "output"}}]]
  }}
}})",
                       name, frames, frames, load, steps);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    std::string text;
    // "{:02x}" gives two lowercase digits per byte, 64 for the 32-byte digest.
    for (const std::uint8_t byte : support::sha256(bytes)) text += fmt::format("{:02x}", byte);
    return text;
}

}  // namespace kalvo::document::testing
