// The API object, the result-code table and the interface tables behind the five exported
// functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kalvo/kalvo.h"

// The API object: immutable after creation. Nothing made from it keeps a reference to it: each
// handle copies what it needs.
struct kalvo_api {
    std::optional<std::string> texts[4];  // lossy UTF-8 copies of the config's texts
    kalvo_diagnostic_callback diagnostic_callback = nullptr;
    void* diagnostic_user = nullptr;
    std::uint32_t diagnostic_level = 0;  // 0 to 3
    kalvo_report_callback report_callback = nullptr;
    void* report_user = nullptr;
};

namespace kalvo::ffi {

// "ErrorNullPointer" and so on: the name of a code inside a message text; "ErrorUnknown" for a
// value outside the table.
std::string_view result_short_name(kalvo_result result);

// The tables that `kalvo_query_interface` hands out.
extern const kalvo_document_interface document_interface;
extern const kalvo_processor_interface processor_interface;
extern const kalvo_device_interface device_interface;

}  // namespace kalvo::ffi
